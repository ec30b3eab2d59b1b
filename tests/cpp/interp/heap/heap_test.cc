#include "interp/heap/heap.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/expect_fatal.h"

#include "interp/heap/names.h"

namespace jeq::interp {
namespace {

HeapId new_list(Heap& h, std::vector<Value> items = {}) {
  bool refs = false;
  for (const Value& v : items) refs = refs || v.is(ValueKind::Ref);
  return h.allocate_object(List{testing::values(h, items), refs}).value();
}

HeapId new_str(Heap& h, std::string text) { return h.allocate_object(HeapStr{std::move(text), 0}).value(); }

TEST(HeapStore, SlotZeroIsTheEmptyTupleAndIdsCountUp) {
  Heap h;
  EXPECT_EQ(h.get(0).kind(), HeapKind::Tuple);
  EXPECT_EQ(h.refcount(0), 1u);
  EXPECT_EQ(h.page_count(), 1u);
  EXPECT_EQ(new_str(h, "a"), 1u);
  for (HeapId want = 2; want < 256; ++want) EXPECT_EQ(new_str(h, "x"), want);
  EXPECT_EQ(h.page_count(), 1u);
  EXPECT_EQ(new_str(h, "y"), 256u);
  EXPECT_EQ(h.page_count(), 2u);
}

TEST(HeapStore, CapacityHintPlacesPagesAhead) {
  EXPECT_EQ(Heap({}, 0).page_count(), 1u);
  EXPECT_EQ(Heap({}, 256).page_count(), 1u);
  EXPECT_EQ(Heap({}, 257).page_count(), 2u);
  Heap h({}, 600);
  EXPECT_EQ(h.page_count(), 3u);
  for (int i = 0; i < 700; ++i) new_str(h, "x");
  EXPECT_EQ(h.page_count(), 3u);
}

TEST(HeapStore, FreedIdsComeBackLastFreedFirst) {
  Heap h;
  for (int i = 0; i < 8; ++i) new_str(h, "s");
  h.dec_ref(3);
  h.dec_ref(7);
  EXPECT_EQ(new_str(h, "a"), 7u);
  EXPECT_EQ(new_str(h, "b"), 3u);
  EXPECT_EQ(new_str(h, "c"), 9u);
}

TEST(HeapStore, SlotAddressesStayPut) {
  Heap h;
  const HeapId first = new_str(h, "first");
  const HeapObject* addr = &h.get(first);
  const HeapStr* text = h.get(first).get<HeapStr>();
  for (int i = 0; i < 100000; ++i) new_list(h);
  EXPECT_EQ(&h.get(first), addr);
  EXPECT_EQ(h.get(first).get<HeapStr>(), text);
  EXPECT_EQ(text->text, "first");
}

// The slot table holds every object a bound admits: a heap filled with the
// smallest objects until its bound refuses one ends with that refusal, its
// bound the one asked for, under the bound or with none. A bound beyond what
// the table can hold comes down to what it holds.
TEST(HeapStore, TheSlotTableHoldsEveryObjectTheBoundAdmits) {
  for (const uint64_t limit : {uint64_t{0}, uint64_t{100}, uint64_t{64 * 1000 + 1}, uint64_t{1} << 20}) {
    ResourceTracker t;
    t.memory_limit = limit;
    Heap h(t);
    EXPECT_EQ(h.account().bound(), limit);
    uint64_t made = 0;
    for (;;) {
      auto id = h.allocate_iterator<RangeIterator>(int64_t{0}, int64_t{1}, uint64_t{0});
      if (!id.ok()) {
        EXPECT_EQ(id.error().bound, limit);
        break;
      }
      ++made;
    }
    EXPECT_EQ(made, limit / sizeof(HeapSlot)) << limit;
    EXPECT_EQ(h.next_id(), made + 2) << limit;  // the empty tuple's and the refused one's
  }
  EXPECT_EQ(Heap().account().bound(), kBuiltinMemoryCeiling);
  ResourceTracker unbounded;
  unbounded.memory_limit = UINT64_MAX;
  const Heap h(unbounded);
  EXPECT_LT(h.account().bound(), UINT64_MAX);
  EXPECT_GE(h.account().bound(), uint64_t{64} << 30);
}

// Heaps live at once each reserve a table of their own (as runs in one
// process do): their slots never meet, and each frees its own.
TEST(HeapStore, ManyHeapsLiveAtOnce) {
  std::vector<std::unique_ptr<Heap>> heaps;
  std::vector<HeapId> ids;
  for (int i = 0; i < 64; ++i) {
    heaps.push_back(std::make_unique<Heap>());
    for (int j = 0; j < 300; ++j) new_str(*heaps.back(), "x");
    ids.push_back(new_str(*heaps.back(), "heap " + std::to_string(i)));
  }
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(heaps[i]->get(ids[i]).get<HeapStr>()->text, "heap " + std::to_string(i));
    EXPECT_EQ(heaps[i]->page_count(), 2u);
  }
}

// A payload on its way to a slot moves with its kind; the object it leaves
// holds none, and one assigned over destroys what it held.
TEST(HeapStore, PayloadsMoveWithTheirKind) {
  HeapObject a(HeapStr{std::string(100, 'a'), 0});
  EXPECT_EQ(a.kind(), HeapKind::Str);
  HeapObject b(std::move(a));
  EXPECT_FALSE(a.has_payload());  // NOLINT: the moved-from state is the point
  EXPECT_EQ(a.get<HeapStr>(), nullptr);
  ASSERT_NE(b.get<HeapStr>(), nullptr);
  EXPECT_EQ(b.get<HeapStr>()->text, std::string(100, 'a'));
  EXPECT_EQ(b.get<List>(), nullptr);
  b = HeapObject(Instance(42));
  EXPECT_EQ(b.kind(), HeapKind::Instance);
  EXPECT_EQ(b.get<HeapStr>(), nullptr);
  EXPECT_EQ(b.get<Instance>()->class_id, 42u);
  b.reset();
  EXPECT_FALSE(b.has_payload());

  Heap h;
  const HeapId id = h.allocate_object(HeapObject(HeapStr{std::string(40, 'b'), 0})).value();
  EXPECT_EQ(h.get(id).kind(), HeapKind::Str);
  EXPECT_EQ(h.get_as<HeapStr>(id)->text, std::string(40, 'b'));
  EXPECT_EQ(h.refcount(id), 1u);
  EXPECT_EQ(h.gc_state(id), GcState::Kept);
  h.dec_ref(id);
  EXPECT_EQ(h.account().live(), 0u);
}

// A slot freed as a collection candidate is reused clean: the object built
// in it has one reference, no reader and is no candidate, also when its
// charge runs the collector while it sits there.
TEST(HeapStore, AReusedSlotCarriesNothingOfItsLastObject) {
  ResourceTracker t;
  t.memory_limit = 20000;
  Heap h(t);
  for (int i = 0; i < 20; ++i) {  // garbage cycles: candidates for the collector
    const HeapId l = new_list(h);
    h.inc_ref(l);
    testing::list_push(h, l, Value::ref(l));
    h.dec_ref(l);
  }
  const HeapId was = new_list(h);
  h.inc_ref(was);
  h.dec_ref(was);
  ASSERT_EQ(h.gc_state(was), GcState::Candidate);
  h.dec_ref(was);
  ASSERT_FALSE(h.is_live(was));
  const uint64_t held = h.account().live();
  ASSERT_GT(h.candidate_count(), 0u);
  // Fits only once the cycles are collected: its charge runs the collector
  // while it sits in the freed slot.
  const std::string text(20000 - held / 2, 'z');
  const HeapId id = h.allocate_object(HeapStr{text, 0}).value();
  EXPECT_EQ(id, was);
  EXPECT_EQ(h.candidate_count(), 0u);
  ASSERT_TRUE(h.is_live(id));
  EXPECT_EQ(h.refcount(id), 1u);
  EXPECT_EQ(h.readers(id), 0u);
  EXPECT_EQ(h.gc_state(id), GcState::Kept);
  EXPECT_EQ(h.get_as<HeapStr>(id)->text, text);
  h.dec_ref(id);
  EXPECT_EQ(h.account().live(), 0u);
}

// The end of a heap destroys every payload still placed, and only those:
// in slots taken again after a free, beside freed ones, across pages, and
// while a container sits as a candidate. The name the functions' payloads
// share counts the payloads alive.
TEST(HeapStore, TheEndDestroysEveryPlacedPayload) {
  const auto name = std::make_shared<const std::string>("fn");
  {
    Heap h;
    std::vector<HeapId> ids;
    for (int i = 0; i < 700; ++i) ids.push_back(h.allocate_object(ExternalFunction{name}).value());
    long freed = 0;
    for (size_t i = 0; i < ids.size(); i += 3, ++freed) h.dec_ref(ids[i]);
    for (int i = 0; i < 117; ++i) h.allocate_object(ExternalFunction{name}).value();
    // A candidate's block past the pooled sizes comes from the allocator:
    // left behind, the leak check of the sanitizer build reports it.
    const HeapId l = new_list(h, std::vector<Value>(40, Value::integer(1)));
    h.inc_ref(l);
    h.dec_ref(l);
    ASSERT_EQ(h.gc_state(l), GcState::Candidate);
    ASSERT_GT(h.free_ids().size(), 0u);
    EXPECT_EQ(name.use_count(), 1 + 700 - freed + 117);
  }
  EXPECT_EQ(name.use_count(), 1);
}

TEST(HeapStore, ReaderGuardCountsAndCloses) {
  Heap h;
  const HeapId id = new_list(h);
  {
    HeapPtr p = h.read_ptr(id);
    EXPECT_EQ(p.kind(), HeapKind::List);
    EXPECT_EQ(h.readers(id), 1u);
    HeapPtr q = h.read_ptr(id);
    EXPECT_EQ(h.readers(id), 2u);
    HeapPtr moved = std::move(q);
    EXPECT_EQ(h.readers(id), 2u);
  }
  EXPECT_EQ(h.readers(id), 0u);
  h.dec_ref(id);
}

TEST(HeapStore, ContainerAllocationsAreCounted) {
  Heap h;
  new_str(h, "s");
  h.allocate_object(LongInt{BigInt(5)}).value();
  EXPECT_EQ(h.allocation_counter(), 0u);
  new_list(h);
  h.allocate_object(ItertoolsIterator{ItertoolsKind::Count, {}, {}, {}}).value();
  EXPECT_EQ(h.allocation_counter(), 1u);
  h.allocate_object(ItertoolsIterator{ItertoolsKind::Chain, {}, {}, {}}).value();
  h.allocate_object(Instance(0)).value();
  EXPECT_EQ(h.allocation_counter(), 3u);
}

TEST(HeapStore, ExternalFunctionsAreSharedByName) {
  Heap h;
  const Value a = h.external_function_ref("fetch").value();
  const Value b = h.external_function_ref("fetch").value();
  const Value c = h.external_function_ref("store").value();
  EXPECT_EQ(a.as_ref(), b.as_ref());
  EXPECT_NE(a.as_ref(), c.as_ref());
  EXPECT_EQ(h.refcount(a.as_ref()), 2u);
  EXPECT_EQ(h.allocation_counter(), 0u);
  EXPECT_EQ(h.get(a.as_ref()).type_of(), Type(TypeCode::Function));
  h.release(a);
  h.release(b);
  EXPECT_EQ(h.external_functions().count("fetch"), 0u);
  EXPECT_EQ(h.external_functions().count("store"), 1u);
  const Value d = h.external_function_ref("fetch").value();
  EXPECT_EQ(h.refcount(d.as_ref()), 1u);
  h.release(c);
  h.release(d);
  EXPECT_TRUE(h.external_functions().empty());
}

using HeapFatalTest = ::testing::Test;

TEST(HeapFatalTest, FatalTexts) {
  auto five = [] {
    auto h = std::make_unique<Heap>();
    for (int i = 0; i < 4; ++i) new_str(*h, "x");
    return h;
  };
  EXPECT_FATAL_MATCHES(five()->get(5), "StableHeap::get - HeapId\\(5\\) out of bounds");
  EXPECT_FATAL_MATCHES(
      {
        auto h = five();
        h->dec_ref(2);
        h->get(2);
      },
      "HeapEntries::get - data already freed");
  EXPECT_FATAL_MATCHES(
      {
        auto h = five();
        h->dec_ref(2);
        h->read_ptr(2);
      },
      "HeapPtr::entry: slot has been freed");
  EXPECT_FATAL_MATCHES(five()->read_ptr(5), "HeapReader::read_ptr - id out of bounds");
  EXPECT_FATAL_MATCHES(
      {
        auto h = five();
        HeapPtr p = h->read_ptr(1);
        h->dec_ref(1);
      },
      "Heap::dec_ref: cannot free HeapId\\(1\\) with 1 active reader\\(s\\)");
  EXPECT_FATAL_MATCHES(
      {
        auto h = five();
        const HeapId l = new_list(*h);
        h->dict_view_len(l);
      },
      "dict view must always reference a dict");
  EXPECT_FATAL_MATCHES(five()->instance_class(1),
                       "internal error: entered unreachable code: instance_class called on non-instance heap value");
  EXPECT_FATAL_MATCHES(five()->dataclass_instance_class(1),
                       "internal error: entered unreachable code: dataclass dispatch on a non-instance");
  EXPECT_FATAL_MATCHES(
      five()->host_class_type(1),
      "internal error: entered unreachable code: host_class_type called with a non-host-class-type heap id");
  EXPECT_FATAL_MATCHES(five()->dec_ref(9), "HeapReader::read_ptr - id out of bounds");
}

TEST(HeapStore, TypedAccessors) {
  Heap h;
  Dict d;
  testing::push_run(h, d.entries, DictEntry{Value::integer(1), Value::integer(2), 1});
  const HeapId dict = h.allocate_object(std::move(d)).value();
  EXPECT_EQ(h.dict_view_len(dict), 1u);
  const HeapId cls = h.allocate_object(ClassObject{}).value();
  const HeapId inst = h.allocate_object(Instance(cls)).value();
  h.inc_ref(cls);
  EXPECT_EQ(h.instance_class(inst), cls);
  EXPECT_EQ(h.dataclass_instance_class(inst), cls);
  h.dec_ref(inst);
  h.dec_ref(cls);
  h.dec_ref(dict);
  EXPECT_FALSE(h.is_live(cls));
}

}  // namespace
}  // namespace jeq::interp
