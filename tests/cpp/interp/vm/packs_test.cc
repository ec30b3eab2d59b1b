// Argument packs and the calls made on objects the tests build: the forms
// prepend keeps, partials with their stored arguments, keyword merging, the
// nesting budget and the memory check of partial copies, open files as
// context managers and stores into frozen instances.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "interp/builtins/builtins.h"
#include "interp/compile/program.h"
#include "interp/heap/instance_attrs.h"
#include "interp/heap/test_util.h"
#include "interp/modules/modules.h"
#include "interp/types/exchange/exchange.h"
#include "interp/types/partial/parts.h"
#include "interp/vm/calls.h"
#include "support/tesk_render.h"

namespace jeq::interp {
namespace {

using Form = ArgValues::Form;

// Gives each test a machine whose program has already run, so f exists and returns its arguments
// as (a, k). Tests build objects by hand and must balance their references, because TearDown fails
// on any slot still live.
class PacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_builtins();
    install_modules();
    // Compiling alone does not define f. The run further down executes the def and leaves the
    // function in global 0.
    auto p = CompiledProgram::compile("def f(*a, **k):\n    return (a, k)\n", "p.py", {});
    ASSERT_TRUE(p.ok());
    program = std::make_unique<CompiledProgram>(std::move(*p));
    fill_call_shapes(program->functions);
    heap = std::make_unique<Heap>();
    vm = std::make_unique<Vm>(*program, *heap, testing::values(*heap, std::vector<Value>(program->global_count)));
    LoopResult r = vm->run();
    ASSERT_TRUE(r.ok());
    // The finished run hands back an exit that may own a value. It is released here so that it
    // does not count as a leak.
    release_exit(*heap, *r);
  }
  // The order matters: destroying the machine drops the globals, then the collector reclaims
  // objects that just refer to each other, and what is still live after that is a real leak. The
  // account must also return to zero, which catches memory charged but not given back.
  void TearDown() override {
    vm.reset();
    heap->collect_cycles();
    for (uint64_t id = 1; id < heap->next_id(); ++id) EXPECT_FALSE(heap->is_live(id)) << "leaked slot " << id;
    EXPECT_EQ(heap->account().live(), 0u);
  }

  // Returns a fresh reference, so the caller owns it and the global keeps its own.
  Value f() { return clone_ref(vm->globals[0], *heap); }
  Value str(const std::string& text) { return Value::ref(testing::new_str(*heap, text)); }
  // Borrows the value; the caller still has to release it. A failed conversion is recorded as a
  // test failure and gives an empty text.
  std::string render(const Value& v) {
    auto t = value_to_tesk(*vm, v);
    EXPECT_TRUE(t.ok());
    return t.ok() ? testing::render_tesk(*t) : "";
  }
  KwargsValues keywords(std::vector<ValuePair> pairs) { return KwargsValues::of_pairs(testing::run_vec(*heap, pairs)); }
  // The partial takes over the references passed in, so callers hand it owned values such as f()
  // and do not release them.
  HeapId partial(Value function, std::vector<Value> args, std::vector<ValuePair> kwargs) {
    return heap->allocate_object(Partial{function, testing::values(*heap, args), testing::run_vec(*heap, kwargs)})
        .value();
  }

  // Members are destroyed in reverse order, so the machine goes before the heap and the program it
  // refers to.
  std::unique_ptr<CompiledProgram> program;
  std::unique_ptr<Heap> heap;
  std::unique_ptr<Vm> vm;
};

// Each added argument moves the pack up one form: none to One, One to Two, Two to ArgsKwargs.
// Keywords keep it at ArgsKwargs even with a single positional argument.
TEST_F(PacksTest, PrependKeepsTheSmallestForm) {
  const Value r = Value::integer(0);
  struct Row {
    // Builds the pack when its row runs, because prepend_arg consumes it.
    std::function<ArgValues()> pack;
    Form form;
    size_t positional;
    size_t keywords;
  };
  // The id of a one-character interned string is its character code, so 'x' can be written
  // directly.
  const Value x = Value::intern_string(StringId{'x'});
  const Row rows[] = {
      {[] { return ArgValues{}; }, Form::One, 1, 0},
      {[] { return ArgValues::one(Value::integer(1)); }, Form::Two, 2, 0},
      {[] { return ArgValues::two(Value::integer(1), Value::integer(2)); }, Form::ArgsKwargs, 3, 0},
      {[&] {
         return ArgValues::with_keywords(ValueVec{}, keywords({{x, Value::integer(1)}}));
       },
       Form::ArgsKwargs, 1, 1},
      {[&] {
         return ArgValues::from_vec(testing::values(*heap, {Value::integer(1), Value::integer(2), Value::integer(3)}));
       },
       Form::ArgsKwargs, 4, 0},
      {[&] {
         // A pack marked Kwargs that holds no keywords counts as empty, so the result shrinks to
         // One.
         ArgValues a;
         a.form = Form::Kwargs;
         return a;
       },
       Form::One, 1, 0},
      {[&] {
         // The form alone does not decide: this ArgsKwargs pack holds one positional argument and
         // no keywords, so it becomes Two.
         ArgValues a;
         a.form = Form::ArgsKwargs;
         a.positional = testing::values(*heap, {Value::integer(1)});
         return a;
       },
       Form::Two, 2, 0},
  };
  for (const Row& row : rows) {
    auto p = prepend_arg(*heap, row.pack(), r);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->form, row.form);
    EXPECT_EQ(p->positional_count(), row.positional);
    EXPECT_EQ(p->keywords.size(), row.keywords);
    // The new argument is 0 and the packs start with 1, which shows that the new one went in front
    // and the rest moved by one.
    EXPECT_EQ(p->positional_at(0).as_int(), 0);
    if (row.positional > 1) {
      EXPECT_EQ(p->positional_at(1).as_int(), 1);
    }
    release_args(*heap, *p);
  }
}

TEST_F(PacksTest, PartialMergesStoredAndGivenArguments) {
  const Value x = Value::intern_string(StringId{'x'});
  const Value y = Value::intern_string(StringId{'y'});
  const HeapId p = partial(f(), {Value::integer(1)}, {{x, Value::integer(2)}});
  ArgValues args = ArgValues::with_keywords(testing::values(*heap, {Value::integer(3)}),
                                            keywords({{x, Value::integer(4)}, {y, Value::integer(5)}}));
  // The call consumes the reference to the partial, so p is not released afterwards. Stored
  // positional arguments come first, giving (1, 3), and the given x=4 replaces the stored x=2
  // while y is added behind it.
  auto r = call_value_to_completion(*vm, "test", Value::ref(p), std::move(args));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(render(*r), "((1, 3), {'x': 4, 'y': 5})");
  heap->release(*r);
}

// Nine stored keys meet three given ones, one of which is a repeat: 9 + 3 - 1 = 11. The value of
// k8 changes at its old index 8, and a and b follow in the order given.
TEST_F(PacksTest, MergeReplacesInPlacePastTheScanLimit) {
  RunVec<ValuePair> stored;
  for (int i = 0; i < 9; ++i)
    testing::push_run(*heap, stored, ValuePair{str("k" + std::to_string(i)), Value::integer(i)});
  // The given k8 is a different object from the stored one, so keys have to match by text. The
  // merge also releases the spare key, or TearDown would find it live.
  auto merged = merge_keywords(*heap, program->interns, stored,
                               keywords({{str("a"), Value::integer(10)},
                                         {str("k8"), Value::integer(11)},
                                         {Value::intern_string(StringId{'b'}), Value::integer(12)}}));
  ASSERT_TRUE(merged.ok());
  ASSERT_EQ(stored.size(), 11u);
  EXPECT_EQ(stored[8].second.as_int(), 11);
  EXPECT_EQ(render(stored[9].first), "'a'");
  EXPECT_EQ(stored[10].second.as_int(), 12);
  for (const ValuePair& kv : stored) {
    heap->release(kv.first);
    heap->release(kv.second);
  }
}

// Each partial layer spends one unit of the budget of 12, so twelve layers around type succeed and
// thirteen fail with a recursion error.
TEST_F(PacksTest, NestedPartialsSpendTheNestingBudget) {
  auto chain = [&](int depth) {
    Value inner = Value::builtin(BuiltinKind::of_function(BuiltinFunctionKind::Type));
    for (int i = 0; i < depth; ++i) inner = Value::ref(partial(inner, {}, {}));
    return inner;
  };
  auto ok = call_value(*vm, chain(12), ArgValues::one(Value::integer(5)));
  ASSERT_TRUE(ok.ok());
  // Calling a builtin gives its value at once, so no frame has to run before the result can be
  // read.
  auto* v = std::get_if<call::Value>(&*ok);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(render(v->value), "<class 'int'>");
  auto deep = call_value(*vm, chain(13), ArgValues::one(Value::integer(5)));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(*deep.error().raise().exc.arg, "maximum recursion depth exceeded");
  // The units spent must be given back after failure as well as success, or later calls would fail
  // at a smaller depth.
  EXPECT_EQ(vm->nested_call_budget, 12u);
}

TEST_F(PacksTest, PartialCopiesAreCheckedAgainstTheMemoryLimit) {
  std::vector<Value> many(100, Value::integer(1));
  const HeapId p = partial(f(), many, {{Value::intern_string(StringId{'x'}), Value::integer(2)}});
  // The limit is lowered after the partial exists, so it is the copy made for the call that is
  // refused. That copy takes 100 * 16 bytes for the positional arguments and 32 for the keyword
  // pair, 1632 in all.
  heap->tracker().memory_limit = 1000;
  auto r = call_value(*vm, Value::ref(p), ArgValues{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), RunErrorKind::UncatchableExc);
  EXPECT_EQ(*r.error().raise().exc.arg, "memory limit exceeded: 1632 bytes > 1000 bytes");
}

TEST_F(PacksTest, OpenFilesEnterThemselvesAndCloseAtExit) {
  OpenFile closed;
  closed.closed = true;
  const HeapId shut = heap->allocate_object(std::move(closed)).value();
  // Entering checks the closed flag first. The call consumes the reference to the file, even
  // though it fails.
  auto entered = call_attr(*vm, Value::ref(shut), AttrName(id_of(StaticString::Enter)), ArgValues{});
  ASSERT_FALSE(entered.ok());
  EXPECT_EQ(entered.error().raise().exc.exc_type, ExcType::ValueError);
  EXPECT_EQ(*entered.error().raise().exc.arg, "I/O operation on closed file.");

  const HeapId open = heap->allocate_object(OpenFile{}).value();
  // The call drops one reference, so a second one keeps the file alive for the check of its closed
  // flag.
  heap->inc_ref(open);
  auto exited =
      call_attr(*vm, Value::ref(open), AttrName(id_of(StaticString::Exit)),
                ArgValues::from_vec(testing::values(*heap, {Value::integer(1), Value::integer(2), Value::integer(3)})));
  ASSERT_TRUE(exited.ok());
  // None is falsy, so leaving the with block does not swallow an exception.
  EXPECT_TRUE(std::get<call::Value>(*exited).value.is(ValueKind::None));
  EXPECT_TRUE(heap->get(open).get<OpenFile>()->closed);
  heap->dec_ref(open);
}

TEST_F(PacksTest, FrozenInstancesRefuseStores) {
  ClassObject frozen;
  frozen.name.text = "P";
  frozen.dataclass.frozen = true;
  const HeapId cls = heap->allocate_object(std::move(frozen)).value();
  // The instance takes over the reference to its class, so releasing the instance at the end frees
  // both.
  const HeapId inst = heap->allocate_object(Instance(cls)).value();
  auto r = set_attr(*vm, Value::ref(inst), AttrName(StringId{'x'}), Value::integer(1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::FrozenInstanceError);
  EXPECT_EQ(*r.error().raise().exc.arg, "cannot assign to field 'x'");
  // The refusal must come before anything is written, so the instance still has no attributes.
  EXPECT_EQ(instance_len(*heap->get(inst).get<Instance>()), 0u);
  heap->dec_ref(inst);
}

}  // namespace
}  // namespace jeq::interp
