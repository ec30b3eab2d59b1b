#include <gtest/gtest.h>

#include <random>

#include "interp/heap/heap.h"
#include "interp/heap/instance_attrs.h"
#include "test_util.h"

namespace jeq::interp {
namespace {

using testing::list_push;
using testing::new_list;
using testing::new_str;
using testing::new_tuple;

// Stores attributes under one-character names (their ids need no interns).
void store_attrs(Heap& h, HeapId inst, std::vector<std::pair<Value, Value>> attrs) {
  Interns interns;
  testing::ScriptedContext ctx(h, interns);
  for (auto& [k, v] : attrs) ASSERT_TRUE(instance_store(ctx, inst, k, v).ok());
}

HeapId new_instance(Heap& h, HeapId cls, std::vector<std::pair<Value, Value>> attrs) {
  const HeapId inst = h.allocate_object(Instance(cls)).value();
  store_attrs(h, inst, std::move(attrs));
  return inst;
}

// A tuple freed by a collection gives its block back like one freed by its
// last release: the account is credited, and the next vector of that
// capacity takes the block (not under the address sanitizer, which must see
// every block freed), charged as a new one.
TEST(Collector, ATuplesBlockFreedByACollectionIsTakenAgainChargedAsNew) {
  Heap h;
  const uint64_t empty = h.account().live();
  const HeapId l = new_list(h);
  h.inc_ref(l);
  const Value items[] = {Value::ref(l), Value::integer(1)};
  auto vec = ValueVec::copy_of(h.account(), items, 2);
  ASSERT_TRUE(vec.ok());
  const Value* block = vec->data();
  const HeapId t = h.allocate_tuple(std::move(*vec), true).value();
  list_push(h, l, Value::ref(t));
  h.dec_ref(l);
  ASSERT_EQ(h.gc_state(l), GcState::Candidate);
  h.collect_cycles();
  EXPECT_FALSE(h.is_live(t));
  EXPECT_FALSE(h.is_live(l));
  EXPECT_EQ(h.account().live(), empty);
  const Value numbers[] = {Value::integer(2), Value::integer(3)};
  auto again = ValueVec::copy_of(h.account(), numbers, 2);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(h.account().live() - empty, 2 * sizeof(Value) + kBlockOverheadBytes);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(again->data(), block);
#else
  (void)block;
#endif
  EXPECT_EQ((*again)[1].as_int(), 3);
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
  h.inc_ref(b);
  store_attrs(h, a, {{Value::intern_string(121), Value::ref(b)}});
  h.inc_ref(a);
  store_attrs(h, b, {{Value::intern_string(121), Value::ref(a)}});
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

// A list holding itself, no longer held from outside, not yet a candidate.
HeapId self_cycle(Heap& h) {
  const HeapId l = new_list(h);
  h.inc_ref(l);
  list_push(h, l, Value::ref(l));
  return l;
}

TEST(Collector, CandidatesAreTakenInIdOrderWhateverOrderTheyCameIn) {
  Heap h;
  const HeapId a = self_cycle(h);
  const HeapId b = self_cycle(h);
  const HeapId c = self_cycle(h);
  ASSERT_LT(a, b);
  ASSERT_LT(b, c);
  for (HeapId id : {c, a, b}) h.dec_ref(id);
  const size_t freed_before = h.free_ids().size();
  h.collect_cycles();
  // The roots in id order, the last root freed first.
  const std::vector<HeapId> freed(h.free_ids().begin() + freed_before, h.free_ids().end());
  EXPECT_EQ(freed, (std::vector<HeapId>{c, b, a}));
}

TEST(Collector, ACandidateFreedAndItsSlotMadeACandidateAgainIsCollectedOnce) {
  Heap h;
  const HeapId held = new_list(h);
  // A candidate that reference counting frees before any collection.
  const HeapId first = new_list(h);
  h.inc_ref(first);
  h.dec_ref(first);
  ASSERT_EQ(h.gc_state(first), GcState::Candidate);
  h.dec_ref(first);
  EXPECT_EQ(h.candidate_count(), 0u);
  // Its slot, reused by a cycle that becomes a candidate, and thousands of
  // candidates that come and go, so that the list drops what went.
  const HeapId again = self_cycle(h);
  ASSERT_EQ(again, first);
  h.dec_ref(again);
  for (int i = 0; i < 5000; ++i) {
    const HeapId t = new_list(h, {Value::ref(held)});
    h.inc_ref(held);
    h.inc_ref(t);
    h.dec_ref(t);
    h.dec_ref(t);
  }
  h.inc_ref(held);
  h.dec_ref(held);
  EXPECT_EQ(h.candidate_count(), 2u);
  const size_t freed_before = h.free_ids().size();
  h.collect_cycles();
  EXPECT_FALSE(h.is_live(again));
  EXPECT_TRUE(h.is_live(held));
  EXPECT_EQ(h.refcount(held), 1u);
  EXPECT_EQ(h.free_ids().size(), freed_before + 1);
  EXPECT_EQ(h.candidate_count(), 0u);
  // Nothing is left to collect: a second collection frees nothing.
  h.inc_ref(held);
  h.dec_ref(held);
  h.collect_cycles();
  EXPECT_EQ(h.free_ids().size(), freed_before + 1);
  h.dec_ref(held);
}

// Trial deletion step by step over a copy of the heap's slots, as the
// collector is defined: every slot scanned for candidates, every edge
// subtracted and restored. What it frees, in order, and the counts and
// states it leaves.
struct ModelSlot {
  bool live = false;
  uint64_t refcount = 0;
  uint64_t readers = 0;
  GcState gc = GcState::Kept;
  std::vector<HeapId> children;
};

std::vector<HeapId> model_collect(std::vector<ModelSlot>& m) {
  std::vector<HeapId> roots, work, freed;
  for (HeapId id = 0; id < m.size(); ++id) {
    if (!m[id].live || m[id].gc != GcState::Candidate) continue;
    if (m[id].readers > 0) {
      m[id].gc = GcState::Kept;
      continue;
    }
    roots.push_back(id);
    m[id].gc = GcState::TrialMarked;
    work.push_back(id);
    while (!work.empty()) {
      const HeapId cur = work.back();
      work.pop_back();
      for (HeapId c : m[cur].children) {
        --m[c].refcount;
        if (m[c].gc != GcState::TrialMarked) {
          m[c].gc = GcState::TrialMarked;
          work.push_back(c);
        }
      }
    }
  }
  work = roots;
  while (!work.empty()) {
    const HeapId cur = work.back();
    work.pop_back();
    if (m[cur].gc != GcState::TrialMarked) continue;
    if (m[cur].refcount > 0 || m[cur].readers > 0) {
      m[cur].gc = GcState::Kept;
      std::vector<HeapId> restore = m[cur].children;
      while (!restore.empty()) {
        const HeapId c = restore.back();
        restore.pop_back();
        ++m[c].refcount;
        if (m[c].gc != GcState::Kept) {
          m[c].gc = GcState::Kept;
          restore.insert(restore.end(), m[c].children.begin(), m[c].children.end());
        }
      }
    } else {
      m[cur].gc = GcState::Garbage;
      for (HeapId c : m[cur].children) {
        if (m[c].gc == GcState::TrialMarked) work.push_back(c);
      }
    }
  }
  while (!roots.empty()) {
    const HeapId id = roots.back();
    roots.pop_back();
    if (!m[id].live || m[id].gc != GcState::Garbage) continue;
    m[id].live = false;
    freed.push_back(id);
    roots.insert(roots.end(), m[id].children.begin(), m[id].children.end());
  }
  return freed;
}

// The model's view of the heap as it stands, for model_collect.
std::vector<ModelSlot> model_of(Heap& h) {
  std::vector<ModelSlot> model(h.next_id());
  for (HeapId id = 0; id < h.next_id(); ++id) {
    if (!h.is_live(id)) continue;
    model[id] = {true, h.refcount(id), h.readers(id), h.gc_state(id), {}};
    child_walk(h.get(id), model[id].children);
  }
  return model;
}

// Collects `h` and compares the outcome with model_collect over the heap as
// it stood: the ids freed in order, and every survivor's count and state.
void expect_collects_as_model(Heap& h, uint32_t seed) {
  std::vector<ModelSlot> model = model_of(h);
  const std::vector<HeapId> expected = model_collect(model);
  const size_t before = h.free_ids().size();
  h.collect_cycles();
  const std::vector<HeapId> freed(h.free_ids().begin() + before, h.free_ids().end());
  EXPECT_EQ(freed, expected) << "seed " << seed;
  for (HeapId id = 0; id < model.size(); ++id) {
    if (!model[id].live) continue;
    ASSERT_TRUE(h.is_live(id)) << "seed " << seed << " id " << id;
    EXPECT_EQ(h.refcount(id), model[id].refcount) << "seed " << seed << " id " << id;
    EXPECT_EQ(h.gc_state(id), model[id].gc) << "seed " << seed << " id " << id;
  }
}

TEST(Collector, FreesWhatFullTrialDeletionFreesInTheSameOrder) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    auto below = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
    Heap h;
    const size_t n = 20 + below(200);
    std::vector<HeapId> ids;
    std::vector<bool> is_list;
    std::vector<bool> is_tuple;
    for (size_t i = 0; i < n; ++i) {
      const size_t kind = below(6);
      const bool list = kind >= 2;
      const bool tuple = kind == 1 && i > 0;
      if (tuple) {
        // Items made before it, as a tuple's always are: tuples of strs
        // (acyclic), and tuples that reach lists.
        std::vector<Value> items;
        bool refs = false;
        for (size_t e = below(4); e > 0; --e) {
          if (below(4) == 0) {
            items.push_back(Value::integer(static_cast<int64_t>(e)));
            continue;
          }
          const HeapId target = ids[below(i)];
          h.inc_ref(target);
          items.push_back(Value::ref(target));
          refs = true;
        }
        // Every other one placed as a display places it, deciding its
        // acyclic mark as it copies the items.
        const HeapId quick = i % 2 == 1 && !items.empty() ? h.quick_tuple(items.data(), items.size()) : 0;
        ids.push_back(quick != 0 ? quick : h.allocate_tuple(testing::values(h, items), refs).value());
      } else {
        ids.push_back(list ? new_list(h) : new_str(h, "s" + std::to_string(i)));
      }
      is_list.push_back(list);
      is_tuple.push_back(tuple);
    }
    for (size_t i = 0; i < n; ++i) {
      if (!is_list[i]) continue;
      // A third of the lists hold ints alone: no reference, whatever their length.
      if (below(3) == 0) {
        for (size_t e = below(4); e > 0; --e) list_push(h, ids[i], Value::integer(static_cast<int64_t>(e)));
        continue;
      }
      for (size_t e = below(4); e > 0; --e) {
        const HeapId target = ids[below(n)];
        h.inc_ref(target);
        list_push(h, ids[i], Value::ref(target));
      }
    }
    // Some lists and tuples made candidates in a random order, then most of
    // the test's own references let go (which frees what no cycle holds and
    // marks more candidates), a few readers left open.
    for (size_t k = below(n); k > 0; --k) {
      const size_t i = below(n);
      if (!(is_list[i] || is_tuple[i]) || !h.is_live(ids[i])) continue;
      h.inc_ref(ids[i]);
      h.dec_ref(ids[i]);
    }
    std::vector<bool> held(n, true);
    for (size_t i = 0; i < n; ++i) {
      if (below(5) != 0) {
        h.dec_ref(ids[i]);
        held[i] = false;
      }
    }
    std::vector<HeapPtr> readers;
    for (size_t i = 0; i < n; ++i) {
      if (h.is_live(ids[i]) && below(is_list[i] ? 15 : 3) == 0) readers.push_back(h.read_ptr(ids[i]));
    }

    expect_collects_as_model(h, seed);
    readers.clear();
    for (size_t i = 0; i < n; ++i) {
      if (held[i]) h.dec_ref(ids[i]);
    }
  }
}

// Instances of classes whose namespaces may reach back to them, dicts, lists
// and tuples. Most point only at what was made before them, so that long
// stretches reach no cycle and hold candidates of their own (which the
// trial deletion's walks pass through), and some point anywhere. The
// outcome is full trial deletion's, whichever of them the collector finds
// acyclic.
TEST(Collector, FreesWhatFullTrialDeletionFreesAmongInstancesAndDicts) {
  enum class Made { Class, Str, List, Tuple, Dict, Instance };
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    auto below = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
    Heap h;
    const size_t n = 10 + below(150);
    std::vector<HeapId> ids;
    std::vector<Made> made;
    // A new reference to an object made before `i`, or now and then to any.
    auto target = [&](size_t i) {
      const HeapId t = ids[i == 0 || below(5) == 0 ? below(ids.size()) : below(i)];
      h.inc_ref(t);
      return Value::ref(t);
    };
    for (size_t i = 0; i < n; ++i) {
      const size_t k = below(10);
      Made m = i < 2    ? Made::Class
               : k == 0 ? Made::Str
               : k < 3  ? Made::List
               : k == 3 ? Made::Tuple
               : k < 6  ? Made::Dict
                        : Made::Instance;
      if (m == Made::Tuple && i == 0) m = Made::List;
      switch (m) {
        case Made::Class: ids.push_back(h.allocate_object(ClassObject{}).value()); break;
        case Made::Str: ids.push_back(new_str(h, "s" + std::to_string(i))); break;
        case Made::List: ids.push_back(new_list(h)); break;
        case Made::Dict: ids.push_back(h.allocate_object(Dict{}).value()); break;
        case Made::Tuple: {
          std::vector<Value> items;
          for (size_t e = 1 + below(3); e > 0; --e) {
            const HeapId t = ids[below(i)];
            h.inc_ref(t);
            items.push_back(Value::ref(t));
          }
          ids.push_back(new_tuple(h, items));
          break;
        }
        case Made::Instance: {
          const HeapId cls = ids[below(2)];
          h.inc_ref(cls);
          ids.push_back(h.allocate_instance(cls).value());
          break;
        }
      }
      made.push_back(m);
    }
    for (size_t i = 0; i < n; ++i) {
      const size_t edges = below(4);
      for (size_t e = 0; e < edges; ++e) {
        const Value v = below(4) == 0 ? Value::integer(static_cast<int64_t>(e)) : target(i);
        switch (made[i]) {
          case Made::List: list_push(h, ids[i], v); break;
          case Made::Dict: testing::file_entry(h, *h.get_as<Dict>(ids[i]), Value::integer(int64_t(e)), v, e); break;
          case Made::Instance: store_attrs(h, ids[i], {{Value::intern_string(StringId(120 + e)), v}}); break;
          case Made::Class:
            testing::file_entry(h, h.get_as<ClassObject>(ids[i])->namespace_dict, Value::integer(int64_t(e)), v, e);
            break;
          default: h.release(v); break;
        }
      }
    }
    for (size_t k = below(2 * n); k > 0; --k) {
      const size_t i = below(n);
      if (made[i] == Made::Str) continue;
      h.inc_ref(ids[i]);
      h.dec_ref(ids[i]);
    }
    std::vector<bool> held(n, true);
    for (size_t i = 0; i < n; ++i) {
      if (below(4) != 0 && h.is_live(ids[i])) {
        h.dec_ref(ids[i]);
        held[i] = false;
      }
    }
    std::vector<HeapPtr> readers;
    for (size_t i = 0; i < n; ++i) {
      if (h.is_live(ids[i]) && below(20) == 0) readers.push_back(h.read_ptr(ids[i]));
    }
    expect_collects_as_model(h, seed);
    readers.clear();
    for (size_t i = 0; i < n; ++i) {
      if (held[i]) h.dec_ref(ids[i]);
    }
  }
}

// Candidates that hold only strs: one held from outside, one held only by a
// cycle found later in id order, one held by that cycle and from outside.
TEST(Collector, CandidatesOfLeavesReachedFromACycleAreDecidedAsTheCycle) {
  Heap h;
  const uint64_t empty = h.account().live();
  const HeapId outside = new_list(h, {Value::ref(new_str(h, "a"))});
  const HeapId only_cycle = new_list(h, {Value::ref(new_str(h, "b")), Value::ref(new_str(h, "c"))});
  const HeapId shared = new_list(h, {Value::ref(new_str(h, "d"))});
  const HeapId x = new_list(h);
  h.inc_ref(x);
  const HeapId y = new_list(h, {Value::ref(x)});
  list_push(h, x, Value::ref(y));
  h.inc_ref(only_cycle);
  list_push(h, x, Value::ref(only_cycle));
  h.inc_ref(shared);
  list_push(h, y, Value::ref(shared));
  for (HeapId id : {outside, shared}) {
    h.inc_ref(id);
    h.dec_ref(id);
  }
  h.dec_ref(only_cycle);  // now held by x alone, and a candidate
  h.dec_ref(x);           // the cycle is held by nothing outside
  ASSERT_EQ(h.candidate_count(), 4u);
  std::vector<ModelSlot> model = model_of(h);
  const std::vector<HeapId> expected = model_collect(model);
  const size_t before = h.free_ids().size();
  h.collect_cycles();
  const std::vector<HeapId> freed(h.free_ids().begin() + before, h.free_ids().end());
  EXPECT_EQ(freed, expected);
  EXPECT_FALSE(h.is_live(only_cycle));
  EXPECT_FALSE(h.is_live(x));
  EXPECT_FALSE(h.is_live(y));
  for (HeapId id : {outside, shared}) {
    ASSERT_TRUE(h.is_live(id));
    EXPECT_EQ(h.refcount(id), 1u);
    EXPECT_EQ(h.gc_state(id), GcState::Kept);
    EXPECT_EQ(h.refcount(h.get_as<List>(id)->items[0].as_ref()), 1u);
  }
  EXPECT_EQ(h.candidate_count(), 0u);
  h.dec_ref(outside);
  h.dec_ref(shared);
  EXPECT_EQ(h.account().live(), empty);
}

// A freed str's id taken by a list: the list is walked as a list.
TEST(Collector, AnIdThatHeldALeafIsWalkedByWhatItHoldsNow) {
  Heap h;
  const uint64_t empty = h.account().live();
  const HeapId s = new_str(h, "gone");
  h.dec_ref(s);
  const HeapId l = self_cycle(h);
  ASSERT_EQ(l, s);
  h.inc_ref(l);
  const HeapId t = new_tuple(h, {Value::ref(l)});
  list_push(h, l, Value::ref(t));
  h.dec_ref(l);  // held by itself and by the tuple it holds
  ASSERT_EQ(h.candidate_count(), 1u);
  h.collect_cycles();
  EXPECT_FALSE(h.is_live(l));
  EXPECT_FALSE(h.is_live(t));
  EXPECT_EQ(h.account().live(), empty);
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

// Lists that hold ints alone, in a large candidate held from outside and in
// a cycle held by nothing: the cycle and the one only it holds go, in the
// order full trial deletion frees them, and every other count is as it was.
TEST(Collector, ListsOfIntsAreDecidedByWhatHoldsThem) {
  Heap h;
  const uint64_t empty = h.account().live();
  std::vector<Value> rows;
  for (int i = 0; i < 100; ++i) rows.push_back(Value::ref(new_list(h, {Value::integer(i), Value::integer(-i)})));
  const HeapId shared = rows[7].as_ref();
  const HeapId outer = new_list(h, rows);
  h.inc_ref(outer);
  h.dec_ref(outer);  // a candidate, held from outside
  const HeapId only_cycle = new_list(h, {Value::integer(5)});
  const HeapId x = new_list(h, {Value::ref(only_cycle)});
  h.inc_ref(shared);
  list_push(h, x, Value::ref(shared));
  h.inc_ref(x);
  list_push(h, x, Value::ref(x));
  h.inc_ref(shared);
  h.dec_ref(shared);  // a candidate of ints alone
  h.dec_ref(x);       // the cycle is held by nothing outside
  std::vector<ModelSlot> model = model_of(h);
  const std::vector<HeapId> expected = model_collect(model);
  const size_t before = h.free_ids().size();
  h.collect_cycles();
  const std::vector<HeapId> freed(h.free_ids().begin() + before, h.free_ids().end());
  EXPECT_EQ(freed, (std::vector<HeapId>{x, only_cycle}));
  EXPECT_EQ(freed, expected);
  EXPECT_EQ(h.refcount(shared), 1u);
  EXPECT_EQ(h.gc_state(shared), GcState::Kept);
  for (HeapId id = 0; id < model.size(); ++id) {
    if (!model[id].live) continue;
    EXPECT_EQ(h.refcount(id), model[id].refcount) << id;
    EXPECT_EQ(h.gc_state(id), model[id].gc) << id;
  }
  EXPECT_EQ(h.candidate_count(), 0u);
  h.dec_ref(outer);
  EXPECT_EQ(h.account().live(), empty);
}

}  // namespace
}  // namespace jeq::interp
