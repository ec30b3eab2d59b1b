// The heap's paths for a loop's iterator: placed without the walk over the
// kinds, made with its tuple display in one step, and freed at the loop's
// end without the general release. Each must leave the heap exactly as the
// general path leaves it: the same ids taken and freed in the same order,
// the same charges, counts, candidates and collection trigger.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "interp/heap/heap.h"
#include "interp/heap/set_storage.h"
#include "test_util.h"

namespace jeq::interp {
namespace {

using testing::new_list;
using testing::new_str;
using testing::new_tuple;

// Everything a release or a placement may change, for comparing two heaps
// built alike.
struct HeapState {
  std::vector<HeapId> free;
  std::vector<uint64_t> refcounts;  // by id, 0 for a free slot
  std::vector<GcState> gc;
  uint64_t live_bytes = 0;
  uint64_t candidates = 0;
  uint32_t allocations = 0;
  uint64_t next_id = 0;
  bool operator==(const HeapState&) const = default;
};

HeapState state_of(const Heap& h) {
  HeapState s;
  s.free.assign(h.free_ids().begin(), h.free_ids().end());
  for (HeapId id = 0; id < h.next_id(); ++id) {
    s.refcounts.push_back(h.is_live(id) ? h.refcount(id) : 0);
    s.gc.push_back(h.is_live(id) ? h.gc_state(id) : GcState::Kept);
  }
  s.live_bytes = h.account().live();
  s.candidates = h.candidate_count();
  s.allocations = h.allocation_counter();
  s.next_id = h.next_id();
  return s;
}

std::string describe(const HeapState& s) {
  std::string out = "free [";
  for (HeapId id : s.free) out += std::to_string(id) + " ";
  out += "] refcounts [";
  for (uint64_t r : s.refcounts) out += std::to_string(r) + " ";
  out += "] bytes " + std::to_string(s.live_bytes) + " candidates " + std::to_string(s.candidates) + " allocations " +
         std::to_string(s.allocations) + " next " + std::to_string(s.next_id);
  return out;
}

HeapId placed(Result<HeapId, MemoryExceeded> r) {
  if (!r.ok()) fatal("test object refused by the memory account");
  return *r;
}

// A loop's iterator in each state its end can find it in: released by the
// loop's path on one heap and by dec_ref on a twin, both heaps end alike.
TEST(LoopIterators, LoopEndReleasesAsDecRefReleases) {
  struct Case {
    const char* name;
    std::function<HeapId(Heap&)> build;  // the iterator, the loop's reference to it
  };
  const Case cases[] = {
      {"range iterator",
       [](Heap& h) {
         return placed(h.allocate_object(RangeIterator{0, 1, 5}));
       }},
      {"list iterator, list held elsewhere too",
       [](Heap& h) {
         const HeapId list = new_list(h, {Value::integer(1)});
         h.inc_ref(list);
         return placed(h.allocate_object(ListIterator{list, 1}));
       }},
      {"list iterator, last holder of a list of lists",
       [](Heap& h) {
         const HeapId list = new_list(h, {Value::ref(new_list(h)), Value::integer(2), Value::ref(new_list(h))});
         return placed(h.allocate_object(ListIterator{list, 0}));
       }},
      {"tuple iterator, last holder of a display of numbers",
       [](Heap& h) {
         const HeapId t = new_tuple(h, {Value::integer(-1), Value::integer(0), Value::integer(1)});
         return placed(h.allocate_object(TupleIterator{t, 3, false}));
       }},
      {"tuple iterator, last holder of a display of objects",
       [](Heap& h) {
         const HeapId t = new_tuple(h, {Value::ref(new_list(h)), Value::ref(new_str(h, "s")), Value::integer(3)});
         return placed(h.allocate_object(TupleIterator{t, 0, false}));
       }},
      {"tuple iterator, display of objects held elsewhere too",
       [](Heap& h) {
         const HeapId t = new_tuple(h, {Value::ref(new_list(h))});
         h.inc_ref(t);
         return placed(h.allocate_object(TupleIterator{t, 0, false}));
       }},
      {"iterator held elsewhere too",
       [](Heap& h) {
         const HeapId it = placed(h.allocate_object(ListIterator{new_list(h), 0}));
         h.inc_ref(it);
         return it;
       }},
      {"iterator already a collection candidate",
       [](Heap& h) {
         const HeapId it = placed(h.allocate_object(TupleIterator{new_tuple(h, {Value::integer(1)}), 0, false}));
         h.inc_ref(it);
         h.dec_ref(it);
         return it;
       }},
      {"range iterator held elsewhere too",
       [](Heap& h) {
         const HeapId it = placed(h.allocate_object(RangeIterator{3, 2, 1}));
         h.inc_ref(it);
         return it;
       }},
      {"dict iterator",
       [](Heap& h) {
         const HeapId d = placed(h.allocate_object(Dict{}));
         return placed(h.allocate_object(DictKeyIterator{d, 0, 0, false}));
       }},
  };
  for (const Case& c : cases) {
    Heap general;
    Heap loop;
    const HeapId by_release = c.build(general);
    const HeapId by_loop = c.build(loop);
    ASSERT_EQ(by_release, by_loop) << c.name;
    ASSERT_EQ(state_of(general), state_of(loop)) << c.name;
    general.dec_ref(by_release);
    loop.release_loop_iterator(by_loop);
    EXPECT_EQ(state_of(loop), state_of(general))
        << c.name << "\nloop:    " << describe(state_of(loop)) << "\ngeneral: " << describe(state_of(general));
  }
}

// A range's reference given up as its loop iterator is made: freed at once
// where it was the last, else only dropped, as dec_ref would.
TEST(LoopIterators, RangeReleasedAsDecRefReleases) {
  for (const bool shared : {false, true}) {
    Heap general;
    Heap loop;
    HeapId ids[2] = {};
    for (Heap* h : {&general, &loop}) {
      new_str(*h, "before");
      const HeapId r = placed(h->allocate_object(Range{0, 10, 1}));
      if (shared) h->inc_ref(r);
      ids[h == &loop] = r;
    }
    general.dec_ref(ids[0]);
    loop.release_range(ids[1]);
    EXPECT_EQ(state_of(loop), state_of(general)) << shared;
    EXPECT_EQ(loop.is_live(ids[1]), shared);
  }
}

// Each iterator kind the loops place directly takes the same slot, charge,
// collection count and references as allocate_object gives it, and a
// refused one gives back the reference to its container as there.
template <class T>
void expect_placed_alike(const char* name, const std::function<T(Heap&)>& payload) {
  // The bytes the container takes, so that a limit can fall just short of
  // the iterator's slot.
  uint64_t before = 0;
  {
    Heap h;
    (void)payload(h);
    before = h.account().live();
  }
  for (const std::optional<uint64_t> limit : {std::optional<uint64_t>{}, std::optional<uint64_t>{before + 48}}) {
    ResourceTracker t;
    t.memory_limit = limit;
    Heap general(t);
    Heap loop(t);
    auto by_object = general.allocate_object(payload(general));
    auto by_iterator = loop.allocate_iterator<T>(payload(loop));
    ASSERT_EQ(by_object.ok(), by_iterator.ok()) << name;
    ASSERT_EQ(by_object.ok(), !limit) << name;
    if (by_object.ok()) {
      EXPECT_EQ(*by_object, *by_iterator) << name;
      EXPECT_EQ(loop.get(*by_iterator).kind(), general.get(*by_object).kind()) << name;
    }
    EXPECT_EQ(state_of(loop), state_of(general))
        << name << "\nloop:    " << describe(state_of(loop)) << "\ngeneral: " << describe(state_of(general));
  }
}

TEST(LoopIterators, IteratorsPlacedAsAllocateObjectPlacesThem) {
  // Each payload holds a new reference to its container, as an iterator
  // made from its iterable does.
  expect_placed_alike<ListIterator>("list", [](Heap& h) {
    const HeapId l = new_list(h, {Value::integer(1)});
    h.inc_ref(l);
    return ListIterator{l, 0};
  });
  expect_placed_alike<TupleIterator>("tuple", [](Heap& h) {
    return TupleIterator{new_tuple(h, {Value::ref(new_list(h))}), 0, false};
  });
  expect_placed_alike<RangeIterator>("range", [](Heap&) { return RangeIterator{5, -1, 5}; });
  expect_placed_alike<SetIterator>("set", [](Heap& h) {
    const HeapId s = placed(h.allocate_object(Set{}));
    return SetIterator{s, 0, 0, false};
  });
  expect_placed_alike<DictKeyIterator>("dict keys", [](Heap& h) {
    return DictKeyIterator{placed(h.allocate_object(Dict{})), 0, 0, false};
  });
  expect_placed_alike<DictItemIterator>("dict items", [](Heap& h) {
    return DictItemIterator{placed(h.allocate_object(Dict{})), 0, 0, false};
  });
  expect_placed_alike<DictValueIterator>("dict values", [](Heap& h) {
    return DictValueIterator{placed(h.allocate_object(Dict{})), 0, 0, false};
  });
}

// A display and its loop iterator made in one step take the slots, charges
// and counts the display and then its iterator take in turn; where only
// the display would fit, nothing is made or charged, and the two steps are
// left to decide.
TEST(LoopIterators, DisplayAndIteratorInOneStepAsInTurn) {
  struct Case {
    const char* name;
    bool with_ref;
    size_t n;
  };
  const Case cases[] = {{"numbers", false, 3},
                        {"an object among numbers", true, 3},
                        {"one", false, 1},
                        {"a pair with an object", true, 2},
                        {"the longest pooled block", true, small_blocks::kMaxCapacity}};
  for (const Case& c : cases) {
    // A freed slot first, so that the display takes a reused id and the
    // iterator a new one; then the display's items, one an object.
    const auto setup = [&c](Heap& h, std::vector<Value>& items) {
      h.dec_ref(new_str(h, "freed"));
      new_str(h, "kept");
      for (size_t i = 0; i < c.n; ++i) items.push_back(Value::integer(static_cast<int64_t>(i) - 1));
      if (c.with_ref) items[c.n / 2] = Value::ref(new_list(h));
    };
    uint64_t start = 0;
    {
      Heap h;
      std::vector<Value> items;
      setup(h, items);
      start = h.account().live();
    }
    // The display's own charge is its slot, and its block where it has one
    // (more than two items).
    const uint64_t display = (c.n <= 2 ? 0 : 16 * c.n + 16) + 64;
    for (const bool room_for_iterator : {true, false}) {
      ResourceTracker t;
      t.memory_limit = start + display + (room_for_iterator ? 64 : 63);
      Heap in_turn(t);
      Heap at_once(t);
      std::vector<Value> items[2];
      setup(in_turn, items[0]);
      setup(at_once, items[1]);
      ASSERT_EQ(state_of(in_turn), state_of(at_once)) << c.name;
      const HeapId it = at_once.quick_tuple_iterator(items[1].data(), c.n);
      if (!room_for_iterator) {
        EXPECT_EQ(it, Heap::kEmptyTuple) << c.name;
        EXPECT_EQ(state_of(at_once), state_of(in_turn)) << c.name;
        continue;
      }
      ASSERT_NE(it, Heap::kEmptyTuple) << c.name;
      const HeapId tuple = in_turn.quick_tuple(items[0].data(), c.n);
      ASSERT_NE(tuple, Heap::kEmptyTuple) << c.name;
      const HeapId iterator = placed(in_turn.allocate_iterator<TupleIterator>(tuple, uint64_t{0}, false));
      EXPECT_EQ(it, iterator) << c.name;
      const TupleIterator* made = at_once.get(it).get<TupleIterator>();
      ASSERT_NE(made, nullptr) << c.name;
      EXPECT_EQ(made->tuple, tuple) << c.name;
      EXPECT_EQ(made->position, 0u) << c.name;
      EXPECT_FALSE(made->named) << c.name;
      const Tuple* display_made = at_once.get(made->tuple).get<Tuple>();
      ASSERT_NE(display_made, nullptr) << c.name;
      EXPECT_EQ(display_made->has_refs, c.with_ref) << c.name;
      ASSERT_EQ(display_made->items.size(), c.n) << c.name;
      EXPECT_EQ(display_made->items[0].as_int(), -1) << c.name;
      EXPECT_EQ(state_of(at_once), state_of(in_turn))
          << c.name << "\nat once: " << describe(state_of(at_once)) << "\nin turn: " << describe(state_of(in_turn));
      // The loop's end gives back every charge of both.
      at_once.release_loop_iterator(it);
      in_turn.dec_ref(iterator);
      EXPECT_EQ(state_of(at_once), state_of(in_turn)) << c.name;
    }
  }
}

}  // namespace
}  // namespace jeq::interp
