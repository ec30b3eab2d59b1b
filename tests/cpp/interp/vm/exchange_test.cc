// Values crossing the boundary both ways: the bound and the clock on what
// leaves, depth without native recursion, the kinds that leave and come
// back, boundary ids and identity, host classes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "interp/builtins/builtins.h"
#include "interp/compile/program.h"
#include "interp/heap/date_values.h"
#include "interp/heap/dict.h"
#include "interp/heap/test_util.h"
#include "interp/types/exchange/exchange.h"
#include "interp/value/static_string.h"
#include "interp/vm/calls.h"
#include "support/run_harness.h"
#include "support/small_stack.h"
#include "support/tesk_render.h"

namespace jeq::interp {
namespace {

using testing::RunHarness;

// Makes `name` a host function of the run.
RunHarness& host_function(RunHarness& h, const std::string& name) {
  // Returns the harness itself, so that calls can be nested for several functions or followed by
  // other settings.
  return h.input(name, TeskObject::function(TeskFunction{name, std::nullopt}));
}

// A machine over a finished program that defines `f`, for conversions of
// heap objects built in the test; the heap must be empty at the end.
class ExchangeUnit : public ::testing::Test {
 protected:
  // Runs the program to its end so that its globals exist, then keeps the Vm for conversions. The
  // program is moved to its final place on the heap before the Vm is given a reference to it.
  void SetUp() override {
    install_builtins();
    // f comes first because the tests build Coroutine{0, ...} and expect the text to name f. deep
    // is nested 100000 lists down. The repr of K fails with a message and that of B without one,
    // for the two forms of the error text.
    auto p = CompiledProgram::compile(
        "async def f():\n    pass\n\n\ndeep = []\ni = 0\nwhile i < 100000:\n    deep = [deep]\n    i += 1\n"
        "class K:\n    def __repr__(self):\n        raise ValueError('bad')\n"
        "class B:\n    def __repr__(self):\n        raise ValueError\n"
        "bad = K()\nbare = B()\n",
        "p.py", {});
    ASSERT_TRUE(p.ok());
    program = std::make_unique<CompiledProgram>(std::move(*p));
    fill_call_shapes(program->functions);
    heap = std::make_unique<Heap>(tracker);
    vm = std::make_unique<Vm>(*program, *heap, testing::values(*heap, std::vector<Value>(program->global_count)));
    LoopResult r = vm->run();
    ASSERT_TRUE(r.ok());
    // The result of the run may hold references of its own; they must be given back or the leak
    // check in TearDown would fail.
    release_exit(*heap, *r);
  }
  // The order matters: the test's own references go first, then the Vm with the globals, then
  // objects that only refer to one another, which reference counts cannot free. Only after that
  // can each slot be expected dead and the accounted memory be zero.
  void TearDown() override {
    for (const Value& v : owned) heap->release(v);
    vm.reset();
    heap->collect_cycles();
    for (uint64_t id = 1; id < heap->next_id(); ++id) EXPECT_FALSE(heap->is_live(id)) << "leaked slot " << id;
    EXPECT_EQ(heap->account().live(), 0u);
  }

  template <class T>
  Value object(T payload) {
    // The one reference made here is recorded in owned and released by TearDown. The returned
    // value is therefore borrowed: a test that stores it inside another object must add a
    // reference for that object.
    const Value v = heap->new_object(std::move(payload)).value();
    owned.push_back(v);
    return v;
  }
  // A failed conversion is recorded and replaced by None, so that the calling test goes on without
  // reading a missing value.
  TeskObject out(const Value& v) {
    auto t = value_to_tesk(*vm, v);
    EXPECT_TRUE(t.ok());
    return t.ok() ? std::move(*t) : TeskObject::none();
  }
  // A global of the program, borrowed.
  Value global(std::string_view name) const {
    // A name is looked up in two steps, first its interned id and then its slot in the module
    // namespace. A name missing from either yields a test failure and None instead of a read of a
    // wrong slot.
    const auto id = program->interns.find_str(name);
    const auto slot = id ? program->module_namespace.find(*id) : std::nullopt;
    if (!slot) {
      ADD_FAILURE() << "no global " << name;
      return Value::none();
    }
    return vm->globals[*slot];
  }
  // A dict_keys view of a dict holding `key` (borrowed).
  Value keys_of(const Value& key) {
    const Value d = object(Dict{});
    // The dict takes over the key reference it is given, while the caller's key is only borrowed,
    // hence the clone.
    auto stored = dict_set_item(*heap->get_as<Dict>(d.as_ref()), clone_ref(key, *heap), Value::integer(1), *vm);
    EXPECT_TRUE(stored.ok());
    // The view holds a reference to its dict beside the one in owned; without this the dict would
    // be released once too often.
    heap->inc_ref(d.as_ref());
    return object(DictKeys{d.as_ref()});
  }

  // Has no limit set here. Tests that need one set it through heap->tracker() after SetUp, so the
  // long loop of the program is not bound by it.
  ResourceTracker tracker;
  // Members are destroyed in reverse order of declaration, so the Vm goes before the heap and the
  // program it was built on.
  std::unique_ptr<CompiledProgram> program;
  std::unique_ptr<Heap> heap;
  std::unique_ptr<Vm> vm;
  std::vector<Value> owned;
};

TEST_F(ExchangeUnit, KindsWithoutAStructureOfTheirOwnLeaveAsTheirText) {
  // A ring read from its middle: position 0 is ring[1], and position 1 wraps round to ring[0].
  // Copying the ring from its start would give [2, 1].
  Deque q;
  q.ring = testing::values(*heap, {Value::integer(2), Value::integer(1)});
  q.head = 1;  // head to tail: 1, then 2
  q.len = 2;
  const TeskObject deque = out(object(std::move(q)));
  EXPECT_EQ(deque.kind(), TeskKind::List);
  EXPECT_EQ(testing::render_tesk(deque), "[1, 2]");

  const auto math = static_string_from_text("math");
  ASSERT_TRUE(math.has_value());
  EXPECT_EQ(out(object(Module{id_of(*math), Dict{}})).text(), "<module 'math'>");
  EXPECT_EQ(out(object(Coroutine{0, ValueVec{}, 0})).text(), "<coroutine object f>");
  GatherFuture g;
  // Each coroutine already has its reference in owned, and the future releases its awaitables as
  // well, so the loop below adds one reference for each.
  g.awaitables = testing::run_vec<HeapId>(*heap, {object(Coroutine{0, ValueVec{}, 0}).as_ref(),
                                                  object(Coroutine{0, ValueVec{}, 0}).as_ref()});
  for (const HeapId id : g.awaitables) heap->inc_ref(id);
  EXPECT_EQ(out(object(std::move(g))).text(), "<gather(2)>");
}

TEST_F(ExchangeUnit, ATypeValueOfAClassLeavesAsItsClassRecord) {
  // The class is borrowed from the globals, and the type value built from it is not recorded in
  // owned, so no reference is added for either.
  const HeapId cls = global("K").as_ref();
  const TeskObject t = out(Value::builtin(BuiltinKind::of_type(Type::instance(cls))));
  ASSERT_EQ(t.as_type().code(), kTeskTypeClass);
  const TeskClassType& c = t.as_type().class_type();
  EXPECT_EQ(c.name, "K");
  EXPECT_EQ(c.origin, ClassOrigin::Sandbox);
  // The record carries the same id the heap gives for the class, which is what lets a class sent
  // back by the host be recognised.
  EXPECT_EQ(c.id, heap->boundary_uuid(cls));
  // K defines __repr__, yet the record of a sandbox class carries no attributes.
  EXPECT_TRUE(c.attrs.empty());
}

TEST_F(ExchangeUnit, DatesLeaveWithTheirFields) {
  // A negative span is stored with only its days negative: -1 microsecond is -1 day plus 86399
  // seconds and 999999 microseconds.
  const TeskObject minus = out(object(timedelta_from_micros(-1).value()));
  EXPECT_EQ(minus.as_time_delta().days, -1);
  EXPECT_EQ(minus.as_time_delta().seconds, 86399u);
  EXPECT_EQ(minus.as_time_delta().microseconds, 999999u);
  // The heap value counts seconds and nanoseconds: 86400 seconds become one day, and 1000
  // nanoseconds one microsecond.
  EXPECT_EQ(testing::render_tesk(out(object(TimeDelta{86400, 1000}))), "datetime.timedelta(days=1, microseconds=1)");

  // This reference passes into the Time below and is released with it, so it is not put in owned.
  const Value utc = TimeZone::utc(*heap).value();
  Time t = Time::validate_fields(1, 2, 3, 4, 1).value();
  t.tzinfo = utc.as_ref();
  const TeskObject time = out(object(t));
  EXPECT_EQ(time.as_time().offset_seconds, std::optional<int32_t>(0));
  EXPECT_FALSE(time.as_time().timezone_name);
  EXPECT_EQ(time.as_time().fold, 1);
  EXPECT_EQ(testing::render_tesk(time), "datetime.time(1, 2, 3, 4, fold=1, tzinfo=datetime.timezone.utc)");

  // Here the zone has two holders, owned and the datetime, so one more reference is needed. The
  // test sets the copied offset and name by hand, and they must agree with the zone.
  const Value named = TimeZone::new_value(*heap, TimeZone{-5400, "X"}).value();
  owned.push_back(named);
  heap->inc_ref(named.as_ref());
  DateTime dt = DateTime::new_checked(*heap, 2024, 2, 29, 13, 0, 0, 0, std::nullopt, std::nullopt).value();
  dt.offset_seconds = -5400;
  dt.zone_name = "X";  // an aware value keeps a copy of its zone's offset and name
  dt.tzinfo = named.as_ref();
  // An offset of -5400 seconds shows as a timedelta of -1 day and 86400 - 5400 = 81000 seconds.
  EXPECT_EQ(testing::render_tesk(out(object(dt))),
            "datetime.datetime(2024, 2, 29, 13, 0, tzinfo=datetime.timezone(datetime.timedelta(days=-1, "
            "seconds=81000), 'X'))");
  EXPECT_EQ(testing::render_tesk(out(object(Date{2024, 2, 29}))), "datetime.date(2024, 2, 29)");
}

TEST_F(ExchangeUnit, WithoutALimitTheTreeIsBoundByTheCeiling) {
  // With no memory limit the bound is 1 GiB; a lower limit takes its place.
  EXPECT_EQ(exchange_bound(*heap), 1073741824u);
  heap->tracker().memory_limit = 5000;
  EXPECT_EQ(exchange_bound(*heap), 5000u);
  // 70 nodes of 72 bytes: the 70th passes 5000.
  std::vector<Value> items(69, Value::integer(1));
  // The list is a node too: 69 items and the list make 70 * 72 = 5040 bytes, while 69 nodes, 4968
  // bytes, would still fit.
  auto t = value_to_tesk(*vm, object(List{testing::values(*heap, items), false}));
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().raise().exc.arg, "memory limit exceeded: 5040 bytes > 5000 bytes");
  // The program must not be able to catch this and carry on past its memory limit.
  EXPECT_EQ(t.error().kind(), RunErrorKind::UncatchableExc);
}

TEST_F(ExchangeUnit, TheClockRunsWhileATreeIsBuilt) {
  // The time already used is set above the limit, so the first check fails however fast the
  // machine is, and the test depends only on when that check comes.
  heap->tracker().time_limit = Duration::from_nanos(1000);
  heap->tracker().time_used_total = Duration::from_nanos(2000);
  std::vector<Value> items(62, Value::integer(1));
  // The 64th node meets the first check: a list of 62 items makes 63.
  const Value small = object(List{testing::values(*heap, items), false});
  // Succeeds although the time is over, because 63 nodes end before a check is made.
  EXPECT_TRUE(value_to_tesk(*vm, small).ok());
  items.resize(100000, Value::integer(1));
  auto t = value_to_tesk(*vm, object(List{testing::values(*heap, items), false}));
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().raise().exc.exc_type, ExcType::TimeoutError);
  // A conversion that fails must stop its clock too, or the time spent afterwards would be
  // counted.
  EXPECT_FALSE(heap->tracker().clock_start) << "the clock is left as it was found";
}

// A dict whose keys and values are plain leaves leaves pair by pair, each
// part a node of its own against the bound and the clock, key first: with
// int keys of 72 bytes and str values of 80 the total that passes the bound
// tells the order, and the clock's first check falls on the 64th node as it
// does in a list.
TEST_F(ExchangeUnit, APlainDictIsChargedAndTimedNodeByNode) {
  // Each pair gets a str of its own, whose reference passes to the dict; the dict itself is held
  // by owned. A pair costs 72 + 80 = 152 bytes, so the dict's node and 32 pairs make 72 + 32 * 152
  // = 4936.
  const auto plain_dict = [this](int64_t pairs) {
    const Value d = object(Dict{});
    for (int64_t i = 0; i < pairs; ++i) {
      const Value text = Value::ref(heap->allocate_str(std::string("vvvvvvvv")).value());
      auto stored = dict_set_item(*heap->get_as<Dict>(d.as_ref()), Value::integer(i), text, *vm);
      EXPECT_TRUE(stored.ok());
    }
    return d;
  };
  struct Row {
    uint64_t limit;
    const char* error;
  };
  // The dict's node and 32 pairs make 4936 bytes: the 33rd key passes 5000
  // (its value first would have made 5016), its value 5050.
  for (const Row& row : {Row{5000, "memory limit exceeded: 5008 bytes > 5000 bytes"},
                         Row{5050, "memory limit exceeded: 5088 bytes > 5050 bytes"}}) {
    SCOPED_TRACE(row.limit);
    heap->tracker().memory_limit = row.limit;
    auto t = value_to_tesk(*vm, plain_dict(40));
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().raise().exc.arg, row.error);
  }
  // Without the limit the same dict leaves whole and in insertion order, so the last pair is key
  // 39.
  heap->tracker().memory_limit = std::nullopt;
  auto fits = value_to_tesk(*vm, plain_dict(40));
  ASSERT_TRUE(fits.ok());
  ASSERT_EQ(fits->pairs().size(), 40u);
  EXPECT_EQ(fits->pairs()[39].key.as_int(), 39);
  EXPECT_EQ(fits->pairs()[39].value.text(), "vvvvvvvv");

  heap->tracker().time_limit = Duration::from_nanos(1000);
  heap->tracker().time_used_total = Duration::from_nanos(2000);
  // The dict is node 1 and pair k takes nodes 2k and 2k + 1, so 31 pairs end at node 63. With 32
  // pairs, the 32nd key is node 64 and meets the check.
  EXPECT_TRUE(value_to_tesk(*vm, plain_dict(31)).ok()) << "63 nodes meet no check";
  auto t = value_to_tesk(*vm, plain_dict(32));
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().raise().exc.exc_type, ExcType::TimeoutError);
}

// Walks down the first item of nested lists; the depth and the innermost node.
std::pair<size_t, const TeskObject*> innermost(const TeskObject& t) {
  // Loops instead of recursing, since it is called on the small stack. The returned pointer points
  // into the tree passed in, so that tree must outlive it.
  const TeskObject* node = &t;
  size_t depth = 0;
  while (node->kind() == TeskKind::List && !node->items().empty()) {
    node = &node->items().front();
    ++depth;
  }
  return {depth, node};
}

TEST_F(ExchangeUnit, DeepValuesLeaveWithoutNativeRecursion) {
  // The value is converted, walked and destroyed on a small stack, where one native call per level
  // could not fit. The 100000 levels are cut at the recursion limit, and a marker stands in place
  // of the rest.
  jeq::testing::run_on_small_stack([this] {
    TeskObject t = out(global("deep"));
    auto [depth, node] = innermost(t);
    EXPECT_EQ(node->kind(), TeskKind::Repr);
    EXPECT_EQ(node->text(), "<deeply nested>");
    EXPECT_EQ(depth, kDefaultRecursionLimit);
  });
}

TEST(ExchangeDepth, DeepInputsEnterWithoutNativeRecursion) {
  // The limit that cuts values on the way out does not cut them on the way in: the loop counts the
  // full 100000 levels and stops at the innermost list, which is empty and therefore false.
  // Building, passing and destroying the input also happen on the small stack.
  jeq::testing::run_on_small_stack([] {
    TeskObject deep = TeskObject::list({});
    for (int i = 0; i < 100000; ++i) {
      std::vector<TeskObject> one;
      one.push_back(std::move(deep));
      deep = TeskObject::list(std::move(one));
    }
    RunHarness h;
    h.input("x", std::move(deep));
    auto r = h.run("d = 0\nwhile x:\n    x = x[0]\n    d += 1\nd\n");
    EXPECT_EQ(r.summary(), "ok 100000");
  });
}

TEST(ExchangeOut, CyclesAreCutOnlyOnTheirOwnPath) {
  RunHarness h;
  // The tuple holds the list and the list holds the tuple. Going down from t, the list is new but
  // the tuple is already on the path, so the cut falls there and takes the tuple's form, (...). An
  // instance met again on its own path shows as plain dots.
  auto r = h.run("l = [0]\nt = (l,)\nl[0] = t\nt\n");
  ASSERT_TRUE(r.ok) << r.error_text();
  EXPECT_EQ(r.result, "([(...)],)");
  const TeskObject& cycle = r.value->items()[0].items()[0];
  ASSERT_EQ(cycle.kind(), TeskKind::Cycle);
  EXPECT_EQ(cycle.as_cycle().placeholder, "(...)");

  r = h.run("class C:\n    pass\nc = C()\nc.me = c\nc\n");
  ASSERT_TRUE(r.ok) << r.error_text();
  const TeskClassInstance& c = r.value->as_class_instance();
  ASSERT_EQ(c.attrs.size(), 1u);
  EXPECT_EQ(c.attrs[0].key.text(), "me");
  EXPECT_EQ(c.attrs[0].value.kind(), TeskKind::Cycle);
  EXPECT_EQ(c.attrs[0].value.as_cycle().placeholder, "...");
}

TEST(ExchangeOut, AHostCallWhoseArgumentPassesTheBoundEndsTheRun) {
  RunHarness h;
  host_function(h, "keep").memory_limit(1000000);
  // Only 65 lists exist, but each level refers twice to the one below, so written out as a tree
  // they would double 64 times. Shared lists are charged at each appearance, and the bound stops
  // the work at 13889 nodes of 72 bytes, 1000008 in total.
  auto r = h.run("a = [1]\ni = 0\nwhile i < 64:\n    a = [a, a]\n    i += 1\nkeep(a)\n");
  EXPECT_EQ(r.summary(), "MemoryError: memory limit exceeded: 1000008 bytes > 1000000 bytes");
  // The argument is converted before the host is asked, so the host must not see a call whose
  // argument failed.
  for (const auto& p : r.pauses) EXPECT_NE(p.kind, "call");
}

TEST_F(ExchangeUnit, AFailingReprIsShownInItsText) {
  // A dict view leaves as its repr. When a key's own repr raises, the conversion still succeeds
  // and the text carries the error, with empty brackets if it has no message.
  const TeskObject bad = out(keys_of(global("bad")));
  EXPECT_EQ(bad.kind(), TeskKind::Repr);
  EXPECT_EQ(bad.text(), "<dict_keys object, error on repr(): ValueError('bad')>");
  EXPECT_EQ(out(keys_of(global("bare"))).text(), "<dict_keys object, error on repr(): ValueError()>");
}

// In a version 4 UUID the high half of byte 6 is 4 and the top two bits of byte 8 are binary 10:
// 0x4a >> 4 is 4, and 0xb1 >> 6 is 2.
bool is_v4(const BoundaryId& id) { return (id[6] >> 4) == 4 && (id[8] >> 6) == 2; }

TEST(ExchangeOut, InstancesKeepTheirBoundaryIds) {
  RunHarness h;
  // c appears twice side by side, not inside itself, so it is sent in full both times, under one
  // id. The third instance has an id of its own, and the three share one class id.
  auto r = h.run("class C:\n    pass\nc = C()\nc.x = 1\n(c, c, C())\n");
  ASSERT_TRUE(r.ok) << r.error_text();
  const auto& items = r.value->items();
  ASSERT_EQ(items.size(), 3u);
  const TeskClassInstance& a = items[0].as_class_instance();
  const TeskClassInstance& b = items[1].as_class_instance();
  const TeskClassInstance& other = items[2].as_class_instance();
  EXPECT_EQ(a.instance_id, b.instance_id);
  EXPECT_NE(a.instance_id, other.instance_id);
  for (const TeskClassInstance* c : {&a, &b, &other}) {
    EXPECT_EQ(c->type.name, "C");
    EXPECT_EQ(c->type.origin, ClassOrigin::Sandbox);
    EXPECT_EQ(c->type.id, a.type.id);
    EXPECT_FALSE(c->type.is_dataclass);
    EXPECT_TRUE(c->type.attrs.empty());
    EXPECT_TRUE(is_v4(c->instance_id));
    EXPECT_TRUE(is_v4(c->type.id));
  }
  EXPECT_EQ(testing::render_tesk(items[0]), "<C object>");
  ASSERT_EQ(a.attrs.size(), 1u);
  EXPECT_EQ(a.attrs[0].key.text(), "x");
  EXPECT_EQ(a.attrs[0].value.as_int(), 1);
  EXPECT_TRUE(other.attrs.empty());

  // Having __dataclass_fields__ on the class is what marks it a dataclass, even when the dict is
  // empty. The class object itself leaves as its repr text, unlike a type value, which leaves as a
  // class record.
  r = h.run("class C:\n    pass\nc = C()\nC.__dataclass_fields__ = {}\n(c, type(c))\n");
  ASSERT_TRUE(r.ok) << r.error_text();
  EXPECT_TRUE(r.value->items()[0].as_class_instance().type.is_dataclass);
  EXPECT_EQ(r.value->items()[1].kind(), TeskKind::Repr);
  EXPECT_EQ(r.value->items()[1].text(), "<class 'C'>");
}

// An instance's attributes as "key=value" in the order they cross.
std::string attribute_text(const TeskClassInstance& c) {
  // Expects each key to be a str; the values are shown as their repr, so strs keep their quotes.
  std::string out;
  for (const TeskPair& p : c.attrs) {
    if (!out.empty()) out += " ";
    out += p.key.text() + "=" + testing::render_tesk(p.value);
  }
  return out;
}

TEST(ExchangeOut, InstanceAttributesCrossInTheOrderTheyWereAdded) {
  RunHarness h;
  // Setting an attribute again keeps its first place: b ends as y=5 x=4. The names of w and m run
  // downwards, so sorting by name would show, and k gets a name that is no identifier between two
  // ordinary ones. m has 70 attributes to check the order on a large instance.
  auto r = h.run(
      "class C:\n    pass\n"
      "a = C()\na.x = 1\na.y = 2\n"
      "b = C()\nb.y = 3\nb.x = 4\nb.y = 5\n"
      "w = C()\nfor n in 'edcba':\n    setattr(w, n, n.upper())\n"
      "k = C()\nk.p = 1\nobject.__setattr__(k, 'no name', 2)\nk.q = 3\nk.p = 4\n"
      "m = C()\nfor i in range(70):\n    setattr(m, 'v' + str(69 - i), i)\n"
      "(a, b, w, k, m)\n");
  ASSERT_TRUE(r.ok) << r.error_text();
  const auto& items = r.value->items();
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(attribute_text(items[0].as_class_instance()), "x=1 y=2");
  EXPECT_EQ(attribute_text(items[1].as_class_instance()), "y=5 x=4");
  EXPECT_EQ(attribute_text(items[2].as_class_instance()), "e='E' d='D' c='C' b='B' a='A'");
  EXPECT_EQ(attribute_text(items[3].as_class_instance()), "p=4 no name=2 q=3");
  const TeskClassInstance& m = items[4].as_class_instance();
  ASSERT_EQ(m.attrs.size(), 70u);
  for (size_t i = 0; i < 70; ++i) {
    // Attribute i was added as v(69 - i) with the value i: the first is v69 = 0 and the last v0 =
    // 69.
    EXPECT_EQ(m.attrs[i].key.text(), "v" + std::to_string(69 - i));
    EXPECT_EQ(m.attrs[i].value.as_int(), static_cast<int64_t>(i));
  }
}

// An instance's boundary id is its own for its life: an instance made in a
// freed one's slot draws a new id, and the freed one's id finds nothing.
// Numbers and strs take a shorter way into a tree and back than the other
// kinds: in every place a child can hold (items, keys, values, attributes,
// a container inside an entry) they leave and come back as the rest do.
// A value's text leaves as a tree and comes back equal, with the same repr.
void expect_round_trip(const char* v) {
  SCOPED_TRACE(v);
  RunHarness h;
  auto out = h.run(std::string("x = ") + v + "\nx\n");
  ASSERT_TRUE(out.ok) << out.error_text();
  // A second harness takes the value as an input, so nothing of the first run can help it to be
  // recognised.
  RunHarness back;
  // Passes a clone because out is read again at the end, when its summary is compared.
  back.input("x", out.value->clone());
  // Equality alone would let 1, 1.0 and True stand for one another; comparing the repr as well
  // catches a change of kind or of order.
  auto same = back.run(std::string("x == ") + v + " and repr(x) == repr(" + v + ")\n");
  EXPECT_EQ(same.summary(), "ok True");
  // The input is still set for a second run, which sends the value out once more and must give the
  // first summary.
  auto again = back.run("x\n");
  EXPECT_EQ(again.summary(), out.summary());
}

TEST(ExchangeRoundTrip, NumbersAndStrsCrossInEveryPlace) {
  // Each text is pasted into the programs as source, several times over, so it has to be a
  // complete expression without side effects. -2**63 is the smallest signed 64-bit integer.
  const char* const values[] = {
      "{'a': 1, 'b': 'two', 'c': 3.5, 'd': None, 'e': True, 'f': -2**63}",
      "{(1, 'k'): ['v', 2], 'n': {'m': [None, False]}, 'long' * 10: 'x' * 40, b'k': 'after bytes'}",
      "[1, 'a', (2, 'b'), {3}, frozenset({4.5}), [[['deep', 0]]], '', 'é' * 9]",
      "{1: {2: {3: 'three'}}, 'list': [{'in': 'list'}], 'tuple key': {(1, ('a', 2.0)): 'x'}}",
      // Plain pairs broken by a container value, a container key, a bytes
      // value and a bytes key, each followed by plain pairs again.
      "{'a': 1, 'b': [2], 'c': 3, (4,): 'd', 'e': b'x', 'f': 'g', b'h': 5, 6: 7.5, True: None}",
      "{'only': [1]}",
      "{(): 1}",
  };
  for (const char* v : values) expect_round_trip(v);

  RunHarness h;
  // Attributes take the same ways as items: an int and a str, followed by a list that holds both
  // kinds.
  auto r = h.run("class C:\n    pass\nc = C()\nc.n = 1\nc.s = 'text'\nc.l = [2, 'u']\nc\n");
  ASSERT_TRUE(r.ok) << r.error_text();
  EXPECT_EQ(attribute_text(r.value->as_class_instance()), "n=1 s='text' l=[2, 'u']");
}

// Tuples of one and two items (held in their slot) leave and come back in
// every place a value can hold: alone, nested, as items, keys, values and
// set members, holding containers and holding each other.
TEST(ExchangeRoundTrip, ShortTuplesCrossInEveryPlace) {
  // Empty tuples appear beside those of one and two items, and as members of them, so the short
  // forms also meet a neighbour of another size.
  const char* const values[] = {
      "(1,)",
      "('a', [2])",
      "[(1,), ('a', 2.5), ((3,), (4, (5,))), (None, ())]",
      "{(1,): (2,), (3, 4): ('x', None), 'k': ([1], {2: (3,)})}",
      "{(1, 2), (3,), ((4,), 'n')}",
      "(frozenset({(1,)}), b'b')",
  };
  for (const char* v : values) expect_round_trip(v);
}

// A number or a str past the recursion limit leaves as the same marker as
// any other value there.
TEST(ExchangeRoundTrip, NumbersAndStrsPastTheLimitLeaveAsMarkers) {
  // Counts how often the marker appears in a rendered result, moving one character on after each
  // find.
  const auto markers = [](const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("<deeply nested>"); at != std::string::npos; at = text.find("<deeply nested>", at + 1)) {
      ++n;
    }
    return n;
  };
  bool leaves_cut = false;
  // The limit is 50, so these depths lie on both sides of it: shallow values leave whole, one
  // depth cuts exactly at the innermost items, and greater ones cut an enclosing list.
  for (int depth = 40; depth < 60; ++depth) {
    SCOPED_TRACE(depth);
    const std::string nest = "for _ in range(" + std::to_string(depth) + "):\n    x = [x]\nx\n";
    RunHarness h;
    h.recursion_limit(50);
    auto plain = h.run("x = [1, 's', 2.5, None]\n" + nest);
    // The same shape as the line above, with bytes and empty containers in place of numbers and
    // strs. Whatever the depth, both must show the same number of markers.
    auto other = h.run("x = [b'1', b's', (), []]\n" + nest);
    auto plain_dict = h.run("x = {1: 's', 2.5: None}\n" + nest);
    auto other_dict = h.run("x = {b'1': b's', (): []}\n" + nest);
    ASSERT_TRUE(plain.ok && other.ok && plain_dict.ok && other_dict.ok);
    EXPECT_EQ(markers(plain.result), markers(other.result));
    EXPECT_EQ(markers(plain_dict.result), markers(other_dict.result));
    // Four markers mean that the innermost list was kept and each of its items was cut. If no
    // depth reached that, equal counts of zero or one would prove nothing about numbers and strs.
    leaves_cut = leaves_cut || markers(plain.result) == 4;
  }
  EXPECT_TRUE(leaves_cut);
}

TEST(ExchangeIdentity, AFreedInstanceTakesItsBoundaryIdAlong) {
  // Shared by both handlers, which hold their own copies of the pointer; the instances are cloned
  // because the call owns its arguments.
  auto ids = std::make_shared<std::vector<TeskObject>>();
  RunHarness h;
  host_function(host_function(h, "keep"), "first");
  h.on_call("keep", [ids](const FunctionCallPause& c) {
    ids->push_back(c.args[0].clone());
    return ExternalResult{ExternalResult::Return{TeskObject::none()}};
  });
  h.on_call("first",
            [ids](const FunctionCallPause&) { return ExternalResult{ExternalResult::Return{(*ids)[0].clone()}}; });
  // Dropping c frees the first instance before d is made, so d may take its slot. first() then
  // answers with the record of the freed instance, which must be refused and not matched to d.
  auto r = h.run("class C:\n    pass\nc = C()\nc.a = 1\nkeep(c)\nc = None\nd = C()\nd.a = 2\nkeep(d)\nfirst()\n");
  ASSERT_EQ(ids->size(), 2u);
  EXPECT_NE((*ids)[0].as_class_instance().instance_id, (*ids)[1].as_class_instance().instance_id);
  EXPECT_EQ(attribute_text((*ids)[1].as_class_instance()), "a=2");
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.error_text().find("no longer exists"), std::string::npos) << r.error_text();
}

// The number of names and of values is not checked here, so a test can build the unequal pair that
// must be refused.
TeskObject named(std::vector<std::string> fields, std::vector<TeskObject> values) {
  return TeskObject::named_tuple(TeskNamedTuple{"P", std::move(fields), std::move(values)});
}

std::vector<TeskObject> ints(std::initializer_list<int64_t> v) {
  std::vector<TeskObject> out;
  for (int64_t i : v) out.push_back(TeskObject::integer(i));
  return out;
}

// Only the first byte of the id is set from the argument; that is enough to tell the classes in
// these tests apart.
TeskClassType host_class(uint8_t id, std::string name, std::vector<TeskPair> attrs, bool dataclass = false) {
  TeskClassType t;
  t.name = std::move(name);
  t.attrs = std::move(attrs);
  t.id[0] = id;
  t.origin = ClassOrigin::Host;
  t.is_dataclass = dataclass;
  return t;
}

std::vector<TeskPair> pairs(std::string key, TeskObject value) {
  std::vector<TeskPair> out;
  out.push_back(TeskPair{TeskObject::string(std::move(key)), std::move(value)});
  return out;
}

// class_id says which class the instance belongs to and id which instance it is. Two calls with
// the same class_id mean one class, even if the name or the class attributes differ.
TeskObject host_instance(uint8_t class_id, uint8_t id, std::vector<TeskPair> attrs, std::string name = "H",
                         std::vector<TeskPair> class_attrs = {}, bool dataclass = false) {
  TeskClassInstance c;
  c.type = host_class(class_id, std::move(name), std::move(class_attrs), dataclass);
  c.attrs = std::move(attrs);
  c.instance_id[0] = id;
  return TeskObject::class_instance(std::move(c));
}

TEST(ExchangeIn, RefusedInputsNameTheirKind) {
  // Holds a function rather than a finished object, so that each input is made just before it is
  // handed to its harness.
  struct Case {
    std::function<TeskObject()> make;
    const char* text;
  };
  // A zone name is valid only together with an offset, an offset must be shorter than a day of
  // 86400 seconds, and fold is 0 or 1.
  TeskDateTime named_without_offset;
  named_without_offset.timezone_name = "Z";
  TeskDateTime day_offset;
  day_offset.offset_seconds = 86400;
  TeskTime fold2;
  fold2.fold = 2;
  // The dates fail by a single step: 2023 has no 29 February, the seconds of a timedelta end at
  // 86399 and its days at 999999999. The text names the kind at fault, and a repr is accepted only
  // on the way out.
  const Case cases[] = {
      {[] {
         return named({"x", "y"}, ints({1}));
       },
       "NamedTuple field_names and values must have the same length"},
      {[] {
         return TeskObject::date(TeskDate{2023, 2, 29});
       },
       "date"},
      {[&] { return TeskObject::date_time(named_without_offset); }, "datetime"},
      {[&] { return TeskObject::date_time(day_offset); }, "datetime"},
      {[&] { return TeskObject::time(fold2); }, "time"},
      {[] {
         return TeskObject::time_delta(TeskTimeDelta{0, 86400, 0});
       },
       "timedelta"},
      {[] {
         return TeskObject::time_delta(TeskTimeDelta{1000000000, 0, 0});
       },
       "timedelta"},
      {[] {
         return TeskObject::time_zone(TeskTimeZone{86400, std::nullopt});
       },
       "timezone"},
      {[] {
         std::vector<TeskPair> bad;
         bad.push_back(TeskPair{TeskObject::list({}), TeskObject::integer(1)});
         return host_instance(1, 1, std::move(bad));
       },
       "unhashable class instance attr keys"},
      {[] {
         std::vector<TeskPair> bad;
         bad.push_back(TeskPair{TeskObject::list({}), TeskObject::integer(1)});
         return TeskObject::type(TeskType::class_type(host_class(1, "H", std::move(bad))));
       },
       "unhashable class attr keys"},
      {[] { return TeskObject::repr("x"); }, "'Repr' is not a valid input value"},
  };
  for (const Case& c : cases) {
    RunHarness h;
    h.input("x", c.make());
    auto r = h.run("x\n");
    EXPECT_EQ(r.summary(), std::string("RuntimeError: invalid input type: ") + c.text);
    // Inputs are converted before the program starts, so the error has no frame to show.
    EXPECT_TRUE(r.frames.empty());
  }
}

TEST(ExchangeIn, AcceptedInputsComeBackAsTheyWent) {
  struct Case {
    std::function<TeskObject()> make;
    const char* rendered;
    const char* type_name;
  };
  // Two things do not come back letter for letter: a path is normalised, a//b/./c to a/b/c, and a
  // binary read mode shows as 'rb' under the type BufferedReader. The field name zzz_not_interned
  // is not in the program's text, so it must be added when the input arrives.
  const Case cases[] = {
      {[] {
         return TeskObject::date(TeskDate{2024, 2, 29});
       },
       "datetime.date(2024, 2, 29)", "date"},
      {[] { return TeskObject::path("a//b/./c"); }, "PosixPath('a/b/c')", "PosixPath"},
      {[] {
         return TeskObject::file_handle(TeskFileHandle{"/workspace/a.txt", FileMode{FileAccess::Read, true}, 5});
       },
       "<BufferedReader name='/workspace/a.txt' mode='rb' position=5>", "BufferedReader"},
      {[] {
         return TeskObject::time_delta(TeskTimeDelta{-1, 86399, 999999});
       },
       "datetime.timedelta(days=-1, seconds=86399, microseconds=999999)", "timedelta"},
      {[] {
         TeskDateTime d{2024, 2, 29, 1, 2, 3, 4, 3600, std::string("CET")};
         return TeskObject::date_time(std::move(d));
       },
       "datetime.datetime(2024, 2, 29, 1, 2, 3, 4, tzinfo=datetime.timezone(datetime.timedelta(seconds=3600), "
       "'CET'))",
       "datetime"},
      {[] {
         return named({"x", "y"}, ints({1, 2}));
       },
       "P(x=1, y=2)", "namedtuple"},
      {[] {
         return named({"zzz_not_interned", "y"}, ints({1, 2}));
       },
       "P(zzz_not_interned=1, y=2)", "namedtuple"},
  };
  for (const Case& c : cases) {
    RunHarness h;
    h.input("x", c.make());
    auto r = h.run("x\n");
    ASSERT_TRUE(r.ok) << r.error_text();
    EXPECT_EQ(r.result, c.rendered);
    EXPECT_EQ(r.value->type_name(), c.type_name);
  }
}

TEST(ExchangeIn, NamedTuplesCompareAsTuplesAndReadTheirFields) {
  RunHarness h;
  h.input("p", named({"x", "zzz_not_interned"}, ints({1, 2})));
  // The named tuple orders and equals as the plain tuple (1, 2), on either side of the operator,
  // while its fields can still be read by name.
  auto r = h.run("(p < (1, 3), (1, 2) <= p, p < (1, 2), p == (1, 2), p.zzz_not_interned, repr(p))\n");
  EXPECT_EQ(r.summary(), "ok (True, True, False, True, 2, 'P(x=1, zzz_not_interned=2)')");
}

TEST(ExchangeIn, UtcIsSharedButANamedZeroIsNot) {
  RunHarness h;
  // An offset of zero without a name becomes the one shared UTC object, so two inputs are
  // identical. With a name it needs an object of its own, or the name would be lost.
  h.input("a", TeskObject::time_zone(TeskTimeZone{0, std::nullopt}));
  h.input("b", TeskObject::time_zone(TeskTimeZone{0, std::nullopt}));
  h.input("z", TeskObject::time_zone(TeskTimeZone{0, "Z"}));
  auto r = h.run("(a is b, z is a)\n");
  EXPECT_EQ(r.summary(), "ok (True, False)");
}

TEST(ExchangeIdentity, SandboxObjectsComeBackAsThemselves) {
  // Sends the argument straight back. The clone carries the boundary id, and that id must lead to
  // the live instance: a new object would be equal in content but fail the test with is.
  auto echo = [](const FunctionCallPause& c) { return ExternalResult{ExternalResult::Return{c.args[0].clone()}}; };
  RunHarness h;
  host_function(h, "keep").on_call("keep", echo);
  auto r = h.run("class C:\n    pass\nc = C()\nkeep(c) is c\n");
  EXPECT_EQ(r.summary(), "ok True");

  // The class record of what keep received, answered by back().
  auto record = std::make_shared<std::optional<TeskObject>>();
  RunHarness k;
  host_function(host_function(k, "keep"), "back");
  k.on_call("keep", [record](const FunctionCallPause& c) {
    *record = c.args[0].clone();
    return ExternalResult{ExternalResult::Return{TeskObject::none()}};
  });
  // Answers with a class record put together from the kept fields, so the class can only be found
  // by its id.
  k.on_call("back", [record](const FunctionCallPause&) {
    const TeskClassType& t = (*record)->as_class_instance().type;
    TeskClassType copy;
    copy.name = t.name;
    copy.id = t.id;
    copy.origin = t.origin;
    copy.is_dataclass = t.is_dataclass;
    return ExternalResult{ExternalResult::Return{TeskObject::type(TeskType::class_type(std::move(copy)))}};
  });
  r = k.run("class C:\n    pass\nc = C()\nkeep(c)\nback() is C\n");
  EXPECT_EQ(r.summary(), "ok True");
  // Both names are cleared because the instance also keeps its class alive. The id then finds
  // nothing, and the error speaks of a return type, since the value came from a host call and not
  // from an input.
  r = k.run("class C:\n    pass\nc = C()\nkeep(c)\nc = None\nC = None\nback()\n");
  EXPECT_EQ(r.summary(), "RuntimeError: invalid return type: sandbox class 'C' (id " +
                             boundary_id_text((*record)->as_class_instance().type.id) + ") no longer exists");

  RunHarness gone;
  host_function(host_function(gone, "keep"), "back");
  gone.on_call("keep", [record](const FunctionCallPause& c) {
    *record = c.args[0].clone();
    return ExternalResult{ExternalResult::Return{TeskObject::none()}};
  });
  gone.on_call("back", [record](const FunctionCallPause&) {
    return ExternalResult{ExternalResult::Return{(*record)->clone()}};
  });
  // Here the class lives on and only the instance is gone, so the error names the instance and its
  // own id.
  r = gone.run("class C:\n    pass\nc = C()\nkeep(c)\nc = None\nback()\n");
  EXPECT_EQ(r.summary(), "RuntimeError: invalid return type: sandbox instance of 'C' (id " +
                             boundary_id_text((*record)->as_class_instance().instance_id) + ") no longer exists");
}

TEST(ExchangeHost, HostClassesAreOneObjectPerId) {
  RunHarness h;
  h.input("x", host_instance(1, 1, pairs("a", TeskObject::integer(1)), "H", pairs("c", TeskObject::integer(0))));
  h.input("y", host_instance(1, 2, pairs("a", TeskObject::integer(1))));
  h.input("z", host_instance(1, 3, pairs("a", TeskObject::integer(2))));
  h.input("w", host_instance(2, 4, pairs("a", TeskObject::integer(1))));
  // The first three share class id 1 and are of one type; x and y also have the same attributes,
  // so they are equal. w has the same class name and attributes but class id 2, which makes it
  // unequal.
  auto r = h.run("(type(x) is type(y), type(x) == type(y), x == y, x == z, x == w)\n");
  EXPECT_EQ(r.summary(), "ok (True, True, True, False, False)");

  r = h.run("x\n");
  ASSERT_TRUE(r.ok) << r.error_text();
  const TeskClassInstance& x = r.value->as_class_instance();
  EXPECT_EQ(x.instance_id[0], 1);
  EXPECT_EQ(x.type.id[0], 1);
  EXPECT_EQ(x.type.origin, ClassOrigin::Host);
  // The class came in with the attribute c, but inside an instance its record leaves without
  // attributes; they are sent when the type itself is the result, as below.
  EXPECT_TRUE(x.type.attrs.empty());
  EXPECT_EQ(testing::render_tesk(*r.value), "<H object>");

  // Another instance of class 1 arrives during the run, with a new name and the dataclass mark but
  // no class attributes. The existing class takes over the name and the mark and keeps c, so
  // type(x) shows the change although x came earlier.
  host_function(h, "later").on_call_return("later", [] { return host_instance(1, 9, {}, "H2", {}, true); });
  r = h.run("later()\ntype(x)\n");
  ASSERT_TRUE(r.ok) << r.error_text();
  const TeskClassType& t = r.value->as_type().class_type();
  EXPECT_EQ(t.name, "H2");
  EXPECT_TRUE(t.is_dataclass);
  EXPECT_EQ(t.origin, ClassOrigin::Host);
  ASSERT_EQ(t.attrs.size(), 1u);
  EXPECT_EQ(t.attrs[0].key.text(), "c");
  EXPECT_EQ(t.attrs[0].value.as_int(), 0);
}

}  // namespace
}  // namespace jeq::interp
