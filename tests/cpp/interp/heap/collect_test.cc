#include <gtest/gtest.h>

#include "interp/heap/heap.h"
#include "test_util.h"

namespace jeq::interp {
namespace {

using testing::list_push;
using testing::new_list;
using testing::new_str;

HeapId new_instance(Heap& h, HeapId cls, std::vector<std::pair<Value, Value>> attrs) {
  Instance inst;
  inst.class_id = cls;
  for (auto& [k, v] : attrs) {
    if (k.is(ValueKind::Ref) || v.is(ValueKind::Ref)) inst.attrs.has_refs = true;
    testing::push_run(h, inst.attrs.entries, DictEntry{k, v, 0});
  }
  return h.allocate_object(std::move(inst)).value();
}

TEST(Collector, SelfReferencingListIsFreed) {
  Heap h;
  const HeapId l = new_list(h);
  h.inc_ref(l);
  list_push(h, l, Value::ref(l));
  h.dec_ref(l);  // the outside holder lets go
  EXPECT_EQ(h.gc_state(l), GcState::Candidate);
  h.collect_cycles();
  EXPECT_FALSE(h.is_live(l));
  ASSERT_FALSE(h.free_ids().empty());
  EXPECT_EQ(h.free_ids().back(), l);
  EXPECT_EQ(h.candidate_count(), 0u);
  EXPECT_EQ(h.allocation_counter(), 0u);
}

TEST(Collector, MutualInstancesFreedAndSharedObjectLosesTheirReferences) {
  Heap h;
  const HeapId cls = h.allocate_object(ClassObject{}).value();
  const HeapId shared = new_list(h);  // held elsewhere: our reference
  const uint64_t cls_before = h.refcount(cls);
  h.inc_ref(cls);
  h.inc_ref(cls);
  h.inc_ref(shared);
  h.inc_ref(shared);
  const HeapId a = new_instance(h, cls, {{Value::intern_string(120), Value::ref(shared)}});
  const HeapId b = new_instance(h, cls, {{Value::intern_string(120), Value::ref(shared)}});
  Instance* ia = h.get_as<Instance>(a);
  h.inc_ref(b);
  testing::push_run(h, ia->attrs.entries, DictEntry{Value::intern_string(121), Value::ref(b), 0});
  Instance* ib = h.get_as<Instance>(b);
  h.inc_ref(a);
  testing::push_run(h, ib->attrs.entries, DictEntry{Value::intern_string(121), Value::ref(a), 0});
  h.dec_ref(a);
  h.dec_ref(b);
  EXPECT_EQ(h.refcount(shared), 3u);
  h.collect_cycles();
  EXPECT_FALSE(h.is_live(a));
  EXPECT_FALSE(h.is_live(b));
  EXPECT_EQ(h.refcount(shared), 1u);
  EXPECT_EQ(h.refcount(cls), cls_before);
  EXPECT_EQ(h.gc_state(shared), GcState::Kept);
  h.dec_ref(shared);
  h.dec_ref(cls);
}

TEST(Collector, CycleHeldFromOutsideKeepsEveryCount) {
  Heap h;
  const HeapId global = new_list(h);
  const HeapId x = new_list(h);
  const HeapId y = new_list(h);
  list_push(h, x, Value::ref(y));
  h.inc_ref(y);
  list_push(h, y, Value::ref(x));
  h.inc_ref(x);
  list_push(h, global, Value::ref(x));  // takes our reference to x
  h.dec_ref(y);
  const uint64_t cx = h.refcount(x), cy = h.refcount(y);
  ASSERT_EQ(h.candidate_count(), 1u);
  h.collect_cycles();
  EXPECT_TRUE(h.is_live(x));
  EXPECT_TRUE(h.is_live(y));
  EXPECT_EQ(h.refcount(x), cx);
  EXPECT_EQ(h.refcount(y), cy);
  EXPECT_EQ(h.refcount(global), 1u);
  for (HeapId id : {global, x, y}) EXPECT_EQ(h.gc_state(id), GcState::Kept);
  h.dec_ref(global);
  EXPECT_TRUE(h.is_live(x));  // still a cycle
  h.collect_cycles();
  EXPECT_FALSE(h.is_live(x));
  EXPECT_FALSE(h.is_live(y));
}

TEST(Collector, OpenReaderKeepsACandidate) {
  Heap h;
  const HeapId l = new_list(h);
  h.inc_ref(l);
  list_push(h, l, Value::ref(l));
  h.dec_ref(l);
  {
    HeapPtr p = h.read_ptr(l);
    h.collect_cycles();
    EXPECT_TRUE(h.is_live(l));
    EXPECT_EQ(h.gc_state(l), GcState::Kept);
    EXPECT_EQ(h.candidate_count(), 0u);
    EXPECT_EQ(h.refcount(l), 1u);
  }
  // Nothing marks it again, so the next collection has no work.
  h.collect_cycles();
  EXPECT_TRUE(h.is_live(l));
}

TEST(Collector, TriggerWithIntervalOne) {
  ResourceTracker t;
  t.collection_interval = 1;
  Heap h(t);
  EXPECT_FALSE(h.should_collect());
  const HeapId l = new_list(h);
  EXPECT_FALSE(h.should_collect());  // an allocation but no candidate
  h.inc_ref(l);
  h.dec_ref(l);
  EXPECT_TRUE(h.should_collect());
  h.collect_cycles();
  EXPECT_FALSE(h.should_collect());
  EXPECT_TRUE(h.is_live(l));
  h.dec_ref(l);
}

TEST(Collector, DefaultIntervalNeedsManyAllocations) {
  Heap h;
  const HeapId l = new_list(h);
  h.inc_ref(l);
  h.dec_ref(l);
  EXPECT_FALSE(h.should_collect());
  std::vector<HeapId> lists;
  for (int i = 0; i < 99999; ++i) lists.push_back(new_list(h));
  EXPECT_TRUE(h.should_collect());
  for (HeapId id : lists) h.dec_ref(id);
  h.dec_ref(l);
}

TEST(Collector, StrsAndIntsNeverMakeCandidates) {
  Heap h;
  std::vector<HeapId> ids;
  for (int i = 0; i < 50000; ++i) {
    ids.push_back(new_str(h, "s"));
    ids.push_back(h.allocate_object(LongInt{BigInt(i)}).value());
  }
  for (HeapId id : ids) {
    h.inc_ref(id);
    h.dec_ref(id);
  }
  EXPECT_EQ(h.candidate_count(), 0u);
  EXPECT_EQ(h.allocation_counter(), 0u);
  for (HeapId id : ids) h.dec_ref(id);
}

TEST(Collector, GarbageHangingOffACycleIsFreedWithIt) {
  Heap h;
  const HeapId tail = new_list(h);
  const HeapId s = new_str(h, "leaf");
  list_push(h, tail, Value::ref(s));
  const HeapId l = new_list(h, {Value::ref(tail)});
  h.inc_ref(l);
  list_push(h, l, Value::ref(l));
  h.dec_ref(l);
  h.collect_cycles();
  EXPECT_FALSE(h.is_live(l));
  EXPECT_FALSE(h.is_live(tail));
  EXPECT_FALSE(h.is_live(s));
}

}  // namespace
}  // namespace jeq::interp
