// Named tuples made by a class object the test builds (the factory comes
// later), and named tuples coming from the host without a class.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "interp/heap/test_util.h"
#include "interp/ops/seq.h"
#include "interp/vm/calls.h"
#include "interp/vm/text.h"
#include "support/run_harness.h"

namespace jeq::interp {
namespace {

// Checks method calls on named tuples by two routes. The first test gives a host-built tuple to a
// script run for each case and compares the run's summary text. The fixture works a level lower:
// it allocates a class object on its own heap, sends calls through call_attr and turns each result
// or error into text. Its tests handle references by hand, so a value they keep must be released
// before TearDown looks for live slots.
TEST(NamedTupleMethods, HostTuplesWithoutAClass) {
  auto ints = [](std::vector<int64_t> v) {
    std::vector<TeskObject> out;
    for (int64_t i : v) out.push_back(TeskObject::integer(i));
    return out;
  };
  // With p holding (1, 2), index(1, -5, 10**20) gives 0: the start clamps to 0 and the stop, too
  // big for 64 bits, clamps to the length.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"p.index(3)", "ValueError: tuple.index(x): x not in tuple"},
      {"(p.index(2), p.index(1, -5, 10**20), p.count(2))", "ok (1, 0, 1)"},
      {"p.index(1, 'a')", "TypeError: slice indices must be integers or have an __index__ method"},
      {"p.count()", "TypeError: tuple.count() takes exactly one argument (0 given)"},
      {"p.__getnewargs__()", "ok ((1, 2),)"},
      {"p._asdict()", "AttributeError: 'P' object has no attribute '_asdict'"},
      {"p._make([1, 2])", "AttributeError: 'P' object has no attribute '_make'"},
      {"p.foo()", "AttributeError: 'P' object has no attribute 'foo'"},
  };
  for (const auto& [source, expected] : cases) {
    testing::RunHarness h;
    h.input("p", TeskObject::named_tuple(TeskNamedTuple{"P", {"x", "y"}, ints({1, 2})}));
    EXPECT_EQ(h.run(source).summary(), expected) << source;
  }
}

class NamedTupleClassCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    install_builtins();
    install_modules();
    // The program's text hardly matters; it supplies the intern table and the global count that
    // sizes the Vm's values.
    auto p = CompiledProgram::compile("x = 1\n", "u.py", {});
    ASSERT_TRUE(p.ok());
    program = std::make_unique<CompiledProgram>(std::move(*p));
    heap = std::make_unique<Heap>();
    vm = std::make_unique<Vm>(*program, *heap, testing::values(*heap, std::vector<Value>(program->global_count)));
    const StringId x = program->interns.intern_str("x");
    const StringId y = program->interns.intern_str("y");
    // cls holds the single reference to the class until TearDown. Field names are interned in the
    // program's table, as are the keyword names the tests pass.
    cls = Value::ref(heap->allocate_object(NamedTupleClass{"P", {x, y}, {}, {}, Value::none(), false}).value());
  }
  // The class and the Vm go first, so that nothing they hold is counted as a leak by the scan.
  void TearDown() override {
    heap->release(cls);
    vm.reset();
    heap->collect_cycles();
    for (uint64_t id = 1; id < heap->next_id(); ++id) EXPECT_FALSE(heap->is_live(id)) << "leaked slot " << id;
    EXPECT_EQ(heap->account().live(), 0u);
  }

  AttrName name_of(const std::string& text) {
    if (auto s = static_string_from_text(text)) return id_of(*s);
    return program->interns.intern_str(text);
  }
  // receiver.name(args): the repr of the result, or "Type: message".
  std::string call(const Value& receiver, const std::string& name, ArgValues args) {
    // The call uses up one reference to the receiver; this extra one keeps the caller's own valid
    // for further calls.
    heap->inc_ref(receiver.as_ref());
    auto r = call_attr(*vm, receiver, name_of(name), std::move(args));
    if (!r.ok()) {
      const RunError& e = r.error();
      return std::string(exc_type_name(e.raise().exc.exc_type)) + ": " + e.raise().exc.arg.value_or("");
    }
    const Value v = std::get<call::Value>(*r).value;
    // The repr is taken before the release, which may free v.
    auto text = value_repr(*vm, v);
    heap->release(v);
    return text.ok() ? *text : "<no repr>";
  }
  Value list(std::vector<Value> items) { return new_list_value(*heap, testing::values(*heap, items)).value(); }
  // An instance made by the class's _make.
  Value instance(int64_t a, int64_t b) {
    // Keeps cls alive past the call. The caller owns the returned instance and must release it.
    heap->inc_ref(cls.as_ref());
    auto r = call_attr(*vm, cls, name_of("_make"), ArgValues::one(list({Value::integer(a), Value::integer(b)})));
    return std::get<call::Value>(r.value()).value;
  }
  ArgValues keywords(std::vector<std::pair<std::string, Value>> pairs) {
    RunVec<ValuePair> kw;
    for (const auto& [k, v] : pairs) {
      EXPECT_TRUE(
          kw.push_back(heap->account(), ValuePair{Value::intern_string(program->interns.intern_str(k)), v}).ok());
    }
    return ArgValues::with_keywords(ValueVec(), KwargsValues::of_pairs(std::move(kw)));
  }

  std::unique_ptr<CompiledProgram> program;
  std::unique_ptr<Heap> heap;
  std::unique_ptr<Vm> vm;
  Value cls;
};

TEST_F(NamedTupleClassCalls, MakeReplaceAndAsdict) {
  EXPECT_EQ(call(cls, "_make", ArgValues::one(list({Value::integer(1)}))), "TypeError: Expected 2 arguments, got 1");
  // The class is not counted here, so two arguments read as "2 given"; _replace below counts its
  // instance, so one argument reads as 2.
  EXPECT_EQ(call(cls, "_make", ArgValues::two(Value::integer(1), Value::integer(2))),
            "TypeError: _make() takes exactly one argument (2 given)");
  EXPECT_EQ(call(cls, "foo", ArgValues()), "AttributeError: type object 'P' has no attribute 'foo'");
  const Value p = instance(1, 2);
  EXPECT_EQ(call(p, "_replace", keywords({{"x", Value::integer(3)}, {"z", Value::integer(4)}})),
            "TypeError: Got unexpected field names: ['z']");
  EXPECT_EQ(call(p, "_replace", ArgValues::one(Value::integer(1))),
            "TypeError: _replace() takes 1 positional argument but 2 were given");
  EXPECT_EQ(call(p, "_replace", keywords({{"y", Value::integer(5)}})), "P(x=1, y=5)");
  // Still y=2 after the call above gave y=5: _replace builds a new tuple and leaves p unchanged.
  EXPECT_EQ(call(p, "_replace", ArgValues()), "P(x=1, y=2)");
  EXPECT_EQ(call(p, "_make", ArgValues::one(list({Value::integer(7), Value::integer(8)}))), "P(x=7, y=8)");
  EXPECT_EQ(call(p, "_asdict", ArgValues()), "{'x': 1, 'y': 2}");
  EXPECT_EQ(call(p, "__getnewargs__", ArgValues()), "(1, 2)");
  EXPECT_EQ(call(p, "index", ArgValues::one(Value::integer(2))), "1");
  // Drops the reference from instance(), which TearDown would otherwise report as a leaked slot.
  heap->release(p);
}

}  // namespace
}  // namespace jeq::interp
