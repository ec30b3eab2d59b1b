#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interp/heap/heap.h"
#include "interp/heap/instance_attrs.h"
#include "interp/heap/set_storage.h"
#include "test_util.h"

namespace jeq::interp {
namespace {

using testing::list_push;
using testing::new_list;
using testing::new_str;
using testing::new_tuple;

TEST(Release, LastReferenceFreesTheWholeTreeOuterDeepest) {
  Heap h;
  const HeapId a = new_list(h);
  const HeapId b = new_list(h);
  const HeapId outer = new_list(h, {Value::ref(a), Value::ref(b)});
  h.dec_ref(outer);
  EXPECT_FALSE(h.is_live(outer));
  EXPECT_FALSE(h.is_live(a));
  EXPECT_FALSE(h.is_live(b));
  ASSERT_EQ(h.free_ids().size(), 3u);
  EXPECT_EQ(h.free_ids().front(), outer);
  EXPECT_EQ(h.candidate_count(), 0u);
}

TEST(Release, SurvivingContainersBecomeCandidatesOnce) {
  Heap h;
  const HeapId l = new_list(h);
  h.inc_ref(l);
  h.inc_ref(l);
  h.dec_ref(l);
  EXPECT_EQ(h.gc_state(l), GcState::Candidate);
  EXPECT_EQ(h.candidate_count(), 1u);
  h.dec_ref(l);
  EXPECT_EQ(h.candidate_count(), 1u);
  EXPECT_EQ(h.refcount(l), 1u);
  h.dec_ref(l);
  EXPECT_EQ(h.candidate_count(), 0u);
}

TEST(Release, LeavesAndCountIteratorsAreNeverMarked) {
  Heap h;
  const HeapId s = new_str(h, "text");
  const HeapId count = h.allocate_object(ItertoolsIterator{ItertoolsKind::Count, {}, {}, {}}).value();
  const HeapId chain = h.allocate_object(ItertoolsIterator{ItertoolsKind::Chain, {}, {}, {}}).value();
  for (HeapId id : {s, count, chain}) {
    h.inc_ref(id);
    h.dec_ref(id);
  }
  EXPECT_EQ(h.refcount(s), 1u);
  EXPECT_EQ(h.gc_state(s), GcState::Kept);
  EXPECT_EQ(h.gc_state(count), GcState::Kept);
  EXPECT_EQ(h.gc_state(chain), GcState::Candidate);
  EXPECT_EQ(h.candidate_count(), 1u);
  for (HeapId id : {s, count, chain}) h.dec_ref(id);
  EXPECT_EQ(h.candidate_count(), 0u);
}

// A tuple of plain values can never reach a cycle: it is not marked when
// it survives a release, does not count toward the collection trigger, and
// is freed with its block at its last release. A tuple with a reference is
// a container like any other.
TEST(Release, TuplesWithoutReferencesAreNeverCandidates) {
  Heap h;
  const uint64_t empty = h.account().live();
  const HeapId flat = new_tuple(h, {Value::integer(1), Value::floating(2.5)});
  EXPECT_EQ(h.allocation_counter(), 0u);
  const HeapId inner = new_list(h);
  const HeapId boxed = new_tuple(h, {Value::integer(1), Value::ref(inner)});
  EXPECT_EQ(h.allocation_counter(), 2u);
  for (HeapId id : {flat, boxed}) {
    h.inc_ref(id);
    h.dec_ref(id);
  }
  EXPECT_EQ(h.gc_state(flat), GcState::Kept);
  EXPECT_EQ(h.gc_state(boxed), GcState::Candidate);
  EXPECT_EQ(h.candidate_count(), 1u);
  h.dec_ref(flat);
  EXPECT_FALSE(h.is_live(flat));
  h.dec_ref(boxed);
  EXPECT_FALSE(h.is_live(boxed));
  EXPECT_FALSE(h.is_live(inner));
  EXPECT_EQ(h.candidate_count(), 0u);
  EXPECT_EQ(h.account().live(), empty);
}

// A tuple or list of plain values is freed without the walk, its block
// credited (a tuple of one or two has none: its items are in its slot) and a
// list forgotten as a candidate; a short block goes back to
// the pool and the next vector of its capacity takes it (not under the address sanitizer, which must see
// every block freed), charged again as a new one.
TEST(Release, FlatTuplesAndListsGiveTheirBlocksBackAtTheirLastRelease) {
  Heap h;
  const uint64_t empty = h.account().live();
  for (size_t n = 1; n <= 20; ++n) {
    std::vector<Value> items;
    for (size_t i = 0; i < n; ++i) items.push_back(i % 2 == 0 ? Value::integer(int64_t(i)) : Value::floating(0.5));
    const uint64_t block = 16 * n + 16;
    for (bool tuple : {true, false}) {
      auto vec = ValueVec::copy_of(h.account(), items.data(), items.size());
      ASSERT_TRUE(vec.ok());
      const Value* first = vec->data();
      const HeapId id =
          tuple ? h.allocate_tuple(std::move(*vec), false).value() : h.allocate_list(std::move(*vec), false).value();
      EXPECT_EQ(h.account().live() - empty, 64 + (tuple && n <= 2 ? 0 : block)) << n;
      h.inc_ref(id);
      h.dec_ref(id);
      // A list may change, so it becomes a candidate all the same.
      EXPECT_EQ(h.gc_state(id), tuple ? GcState::Kept : GcState::Candidate) << n;
      h.dec_ref(id);
      EXPECT_FALSE(h.is_live(id));
      EXPECT_EQ(h.account().live(), empty) << n;
      auto again = ValueVec::copy_of(h.account(), items.data(), items.size());
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(h.account().live() - empty, block) << n;
#if !defined(__SANITIZE_ADDRESS__)
      if (n <= small_blocks::kMaxCapacity) {
        EXPECT_EQ(again->data(), first) << n;
      }
#else
      (void)first;
#endif
      EXPECT_EQ(std::memcmp(again->data(), items.data(), n * sizeof(Value)), 0) << n;
    }
  }
  EXPECT_EQ(h.account().live(), empty);
}

// A list grown by appends holds a block with room past its items: freed at
// its last release (alone, shared first so that it is a candidate, or as an
// item of a tuple freed with it) the whole block is credited, and a block
// of a pooled capacity goes to the next vector of exactly that capacity.
TEST(Release, GrownFlatListsGiveTheirWholeBlockBack) {
  enum class Way { Alone, Shared, InTuple };
  for (size_t len : {1, 2, 5, 12, 15, 17, 40}) {
    for (Way way : {Way::Alone, Way::Shared, Way::InTuple}) {
      SCOPED_TRACE("length " + std::to_string(len) + ", way " + std::to_string(static_cast<int>(way)));
      Heap h;
      const uint64_t empty = h.account().live();
      const HeapId list = new_list(h);
      for (size_t i = 0; i < len; ++i) list_push(h, list, Value::integer(static_cast<int64_t>(i)));
      const List* l = h.get_as<List>(list);
      const size_t cap = l->items.capacity();
      const Value* block = l->items.data();
      ASSERT_GT(cap, len);
      EXPECT_EQ(h.account().live() - empty, 64 + 16 * cap + 16);
      HeapId root = list;
      if (way == Way::Shared) {
        h.inc_ref(list);
        h.dec_ref(list);
        EXPECT_EQ(h.gc_state(list), GcState::Candidate);
        EXPECT_EQ(h.candidate_count(), 1u);
      } else if (way == Way::InTuple) {
        root = new_tuple(h, {Value::integer(7), Value::ref(list)});
      }
      const size_t free_before = h.free_ids().size();
      h.dec_ref(root);
      EXPECT_FALSE(h.is_live(list));
      EXPECT_EQ(h.candidate_count(), 0u);
      EXPECT_EQ(h.account().live(), empty);
      // The walk's order: the tuple's id first, then its item's.
      const std::vector<HeapId> freed(h.free_ids().begin() + free_before, h.free_ids().end());
      const std::vector<HeapId> expected = root == list ? std::vector<HeapId>{list} : std::vector<HeapId>{root, list};
      EXPECT_EQ(freed, expected);
      ValueVec again;
      ASSERT_TRUE(again.reserve_first(h.account(), cap).ok());
      EXPECT_EQ(h.account().live() - empty, 16 * cap + 16);
#if !defined(__SANITIZE_ADDRESS__)
      if (cap <= small_blocks::kMaxCapacity) {
        EXPECT_EQ(again.data(), block);
      }
#else
      (void)block;
#endif
    }
  }
}

// Displays of every short length made and dropped by the thousand at once,
// the free ids growing on the way: every charge comes back, freed ids are
// reused last-freed-first, and a display made after takes them in that order.
TEST(Release, ThousandsOfFlatDisplaysDroppedAtOnceCreditEveryCharge) {
  Heap h;
  const uint64_t empty = h.account().live();
  for (size_t n : {size_t{1}, size_t{2}, size_t{4}, size_t{5}, small_blocks::kMaxCapacity}) {
    std::vector<Value> items;
    for (size_t i = 0; i < n; ++i) items.push_back(Value::integer(int64_t(i * 7)));
    const size_t count = 1500;
    std::vector<HeapId> ids;
    for (size_t k = 0; k < count; ++k) {
      const HeapId id = h.quick_tuple(items.data(), n);
      ASSERT_NE(id, Heap::kEmptyTuple) << n;
      ids.push_back(id);
    }
    // A display of one or two holds its items in its slot, with no block.
    EXPECT_EQ(h.account().live() - empty, count * (64 + (n <= 2 ? 0 : 16 * n + 16))) << n;
    const size_t freed_before = h.free_ids().size();
    for (HeapId id : ids) h.dec_ref(id);
    EXPECT_EQ(h.account().live(), empty) << n;
    ASSERT_EQ(h.free_ids().size(), freed_before + count) << n;
    EXPECT_EQ(h.free_ids().back(), ids.back()) << n;
    // A list of the same items, made and dropped, takes the same steps; the
    // first takes the id freed last.
    const HeapId last_freed = ids.back();
    for (size_t k = 0; k < count; ++k) {
      auto vec = ValueVec::copy_of(h.account(), items.data(), n);
      ASSERT_TRUE(vec.ok());
      ids[k] = h.allocate_list(std::move(*vec), false).value();
    }
    EXPECT_EQ(ids.front(), last_freed) << n;
    EXPECT_EQ(h.account().live() - empty, count * (64 + 16 * n + 16)) << n;
    for (HeapId id : ids) h.dec_ref(id);
    EXPECT_EQ(h.account().live(), empty) << n;
    const HeapId next = h.quick_tuple(items.data(), n);
    EXPECT_EQ(next, ids.back()) << n;
    const Tuple* t = h.get(next).get<Tuple>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::memcmp(t->items.data(), items.data(), n * sizeof(Value)), 0) << n;
    h.dec_ref(next);
  }
  EXPECT_EQ(h.account().live(), empty);
}

// The work stack of a release is kept for the next one: releases that
// follow one another, deep and shallow, free exactly their own trees.
TEST(Release, SuccessiveReleasesOfTreesFreeEachWhole) {
  Heap h;
  for (int round = 0; round < 3; ++round) {
    HeapId chain = new_tuple(h, {Value::integer(round)});
    std::vector<HeapId> ids = {chain};
    for (int i = 0; i < 100 * (round + 1); ++i) {
      chain = new_tuple(h, {Value::ref(chain), Value::integer(i)});
      ids.push_back(chain);
    }
    const HeapId other = new_list(h);
    h.inc_ref(other);
    // The middle round's wide list grows the work stack past what is kept.
    std::vector<Value> wide = {Value::ref(chain), Value::ref(other)};
    for (int i = 0; round == 1 && i < 5000; ++i) {
      wide.push_back(Value::ref(new_tuple(h, {Value::integer(i)})));
      ids.push_back(wide.back().as_ref());
    }
    const HeapId holder = new_list(h, wide);
    h.dec_ref(holder);
    for (HeapId id : ids) EXPECT_FALSE(h.is_live(id)) << round;
    EXPECT_EQ(h.refcount(other), 1u);
    h.dec_ref(other);
  }
  EXPECT_EQ(h.account().live(), 0u);
}

TEST(Release, ItemsAreSkippedWithoutTheRefsFlag) {
  Heap h;
  // The bogus id would be fatal if the release looked at it.
  const HeapId l = h.allocate_object(List{testing::values(h, {Value::ref(123456)}), false}).value();
  h.dec_ref(l);
  EXPECT_FALSE(h.is_live(l));
}

TEST(Release, AChildReachedTwiceIsReleasedTwice) {
  Heap h;
  const HeapId l = new_list(h);
  h.inc_ref(l);
  const HeapId t = new_tuple(h, {Value::ref(l), Value::ref(l)});
  h.dec_ref(t);
  EXPECT_FALSE(h.is_live(l));

  const HeapId kept = new_list(h);
  h.inc_ref(kept);
  h.inc_ref(kept);
  const HeapId t2 = new_tuple(h, {Value::ref(kept), Value::ref(kept)});
  h.dec_ref(t2);
  EXPECT_EQ(h.refcount(kept), 1u);
  h.dec_ref(kept);
}

TEST(Release, BoundaryIdLeavesTheMapOnlyWhenItStillNamesTheObject) {
  Heap h;
  const HeapId cls = h.allocate_object(ClassObject{}).value();
  h.inc_ref(cls);
  const HeapId a = h.allocate_object(Instance(cls)).value();
  const BoundaryId uuid = h.boundary_uuid(a);
  EXPECT_EQ(h.boundary_uuid(a), uuid);
  EXPECT_EQ(h.boundary_ids()[uuid], a);
  h.dec_ref(a);
  EXPECT_EQ(h.boundary_ids().count(uuid), 0u);
  EXPECT_FALSE(h.instance_uuid(a));

  h.inc_ref(cls);
  const HeapId b = h.allocate_object(Instance(cls)).value();
  const BoundaryId other = h.boundary_uuid(b);
  EXPECT_NE(other, uuid);
  h.boundary_ids()[other] = 999;  // a newer owner took the key over
  h.dec_ref(b);
  ASSERT_EQ(h.boundary_ids().count(other), 1u);
  EXPECT_EQ(h.boundary_ids()[other], 999u);
  EXPECT_EQ(h.refcount(cls), 1u);
  h.dec_ref(cls);
}

TEST(Release, HostClassTypeIdsAreForgotten) {
  Heap h;
  BoundaryId uuid{};
  uuid[3] = 1;
  HostClassType t;
  t.name = "Host";
  t.uuid = uuid;
  const HeapId id = h.allocate_object(std::move(t)).value();
  h.host_class_type_ids()[uuid] = id;
  h.dec_ref(id);
  EXPECT_TRUE(h.host_class_type_ids().empty());
}

TEST(Release, DictReleasesKeysValuesAndFactory) {
  Heap h;
  const HeapId k = new_str(h, "k");
  const HeapId v = new_list(h);
  const HeapId f = new_list(h);
  Dict d;
  testing::push_run(h, d.entries, DictEntry{Value::ref(k), Value::ref(v), 1});
  d.has_refs = true;
  d.kind = std::make_unique<DictKind>(DictKind{DictKind::Tag::DefaultDict, Value::ref(f)});
  const HeapId dict = h.allocate_object(std::move(d)).value();
  h.dec_ref(dict);
  EXPECT_FALSE(h.is_live(k));
  EXPECT_FALSE(h.is_live(v));
  EXPECT_FALSE(h.is_live(f));
}

// The order of the walk that frees a released object's tree: each child
// reference pushed in child_walk's order, the last pushed taken first, a
// count above one lowered (a container becoming a candidate) and anything
// else freed with its own children pushed. The release takes shortcuts
// around the stack; the ids it frees (the order the next objects reuse them),
// the counts it leaves and the candidates it marks must be the walk's.
class WalkModel {
 public:
  explicit WalkModel(const Heap& h) : heap_(h) {}
  void track(HeapId id) {
    std::vector<HeapId> children;
    child_walk(heap_.get(id), children);
    nodes_[id] = Node{heap_.refcount(id), heap_.get(id).is_container(), heap_.gc_state(id) == GcState::Candidate,
                      std::move(children)};
  }
  void release(HeapId first) {
    std::vector<HeapId> work{first};
    while (!work.empty()) {
      const HeapId id = work.back();
      work.pop_back();
      Node& n = nodes_.at(id);
      if (n.count > 1) {
        --n.count;
        if (n.container) n.candidate = true;
        continue;
      }
      freed.push_back(id);
      n.count = 0;
      n.candidate = false;
      work.insert(work.end(), n.children.begin(), n.children.end());
    }
  }
  // Every tracked object's count and collector state as the heap has them.
  void expect_heap_agrees(const Heap& h) const {
    uint64_t candidates = 0;
    for (const auto& [id, n] : nodes_) {
      ASSERT_EQ(h.is_live(id), n.count > 0) << "object " << id;
      if (n.count == 0) continue;
      EXPECT_EQ(h.refcount(id), n.count) << "object " << id;
      EXPECT_EQ(h.gc_state(id) == GcState::Candidate, n.candidate) << "object " << id;
      candidates += n.candidate ? 1 : 0;
    }
    EXPECT_EQ(h.candidate_count(), candidates);
  }
  // The test's references to `order` dropped one by one, the heap checked
  // against the model after each; then all `made` objects freed, in the
  // model's order, and every charge back to `empty`.
  void release_expecting_all_freed(Heap& h, const std::vector<HeapId>& order, size_t made, uint64_t empty) {
    const size_t free_before = h.free_ids().size();
    for (HeapId id : order) {
      release(id);
      h.dec_ref(id);
      expect_heap_agrees(h);
    }
    const std::vector<HeapId> freed_now(h.free_ids().begin() + free_before, h.free_ids().end());
    EXPECT_EQ(freed_now, freed);
    EXPECT_EQ(freed_now.size(), made);
    EXPECT_EQ(h.account().live(), empty);
  }
  std::vector<HeapId> freed;

 private:
  struct Node {
    uint64_t count;
    bool container;
    bool candidate;
    std::vector<HeapId> children;
  };
  const Heap& heap_;
  std::map<HeapId, Node> nodes_;
};

TEST(Release, FreesInTheWalksOrderAcrossKindsAndSharedChildren) {
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Heap h;
    const uint64_t empty = h.account().live();
    uint64_t state = seed * 0x9e3779b97f4a7c15ULL;
    auto next = [&state](uint64_t below) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return (state >> 33) % below;
    };
    std::vector<HeapId> made;
    // A reference to an object made earlier, owned by the caller, or a number.
    auto item = [&]() {
      if (made.empty() || next(4) == 0) return Value::integer(static_cast<int64_t>(next(100)));
      const HeapId id = made[made.size() - 1 - next(std::min<size_t>(made.size(), 6))];
      h.inc_ref(id);
      return Value::ref(id);
    };
    auto items = [&](size_t n) {
      std::vector<Value> out;
      for (size_t i = 0; i < n; ++i) out.push_back(item());
      return out;
    };
    // The class of the instances, released in turn like the rest.
    const HeapId cls = h.allocate_object(ClassObject{}).value();
    made.push_back(cls);
    Interns interns;
    testing::ScriptedContext ctx(h, interns);
    for (int i = 0; i < 40; ++i) {
      const HeapId earlier = made.empty() ? 0 : made[made.size() - 1 - next(std::min<size_t>(made.size(), 4))];
      switch (next(10)) {
        case 0: {
          if (next(3) != 0) {
            made.push_back(new_str(h, "s" + std::to_string(i)));
            break;
          }
          // A naive datetime holds no reference; an aware one holds its zone.
          DateTime dt;
          if (next(2) == 0) {
            const HeapId zone = h.allocate_object(TimeZone{3600, std::nullopt}).value();
            made.push_back(zone);
            h.inc_ref(zone);
            dt.offset_seconds = 3600;
            dt.tzinfo = zone;
          }
          made.push_back(h.allocate_object(std::move(dt)).value());
          break;
        }
        case 1: made.push_back(new_tuple(h, {Value::integer(i), Value::integer(1)})); break;
        case 2: made.push_back(new_tuple(h, items(1 + next(4)))); break;
        case 3: {
          // Grown by appends, a list's block has room past its items, and
          // past the pooled capacities for the longest.
          const HeapId l = new_list(h, items(next(5)));
          for (size_t k = 0, n = next(3) * 9; k < n; ++k) list_push(h, l, Value::integer(static_cast<int64_t>(k)));
          made.push_back(l);
          break;
        }
        case 4: {
          Dict d;
          for (size_t k = 0, n = next(4); k < n; ++k) testing::file_entry(h, d, item(), item(), k * 977 + 1);
          if (next(3) == 0) d.kind = std::make_unique<DictKind>(DictKind{DictKind::Tag::DefaultDict, item()});
          made.push_back(h.allocate_object(std::move(d)).value());
          break;
        }
        case 5: {
          Set s;
          for (size_t k = 0, n = next(4); k < n; ++k) {
            ASSERT_TRUE(set_append_entry(s.storage, SetEntry{item(), k * 131 + 7}, h.account()).ok());
          }
          made.push_back(h.allocate_object(std::move(s)).value());
          break;
        }
        case 6:
        case 7:
          if (made.empty()) continue;
          // The iterators and views, each over one container (which kind
          // it is does not matter to a release).
          h.inc_ref(earlier);
          switch (next(8)) {
            case 0: made.push_back(h.allocate_object(TupleIterator{earlier, 0, false}).value()); break;
            case 1: made.push_back(h.allocate_object(DictKeyIterator{earlier, 0, 0, false}).value()); break;
            case 2: made.push_back(h.allocate_object(DictItemIterator{earlier, 0, 0, false}).value()); break;
            case 3: made.push_back(h.allocate_object(SetIterator{earlier, 0, 0, false}).value()); break;
            case 4: made.push_back(h.allocate_object(DictKeys{earlier}).value()); break;
            case 5: made.push_back(h.allocate_object(DictValues{earlier}).value()); break;
            case 6: made.push_back(h.allocate_object(DequeIterator{earlier, 0, 0}).value()); break;
            default: made.push_back(h.allocate_object(ListIterator{earlier, 0}).value()); break;
          }
          break;
        case 8: {
          // An instance of a few attributes (past two of them in a block of
          // its own), now and then given a name no program spells, which
          // turns it to the dict form.
          h.inc_ref(cls);
          const HeapId inst = h.allocate_instance(cls).value();
          for (size_t k = 0, n = next(5); k < n; ++k) {
            Value key = Value::intern_string(static_cast<StringId>(120 + k));
            if (next(6) == 0) {
              const HeapId name = new_str(h, "k" + std::to_string(k));
              made.push_back(name);
              h.inc_ref(name);
              key = Value::ref(name);
            }
            ASSERT_TRUE(instance_store(ctx, inst, key, item()).ok());
          }
          made.push_back(inst);
          break;
        }
        default: made.push_back(new_list(h, {item(), item()})); break;
      }
    }
    // Some objects become candidates before the releases, as shared ones do.
    for (HeapId id : made) {
      if (next(5) == 0) {
        h.inc_ref(id);
        h.dec_ref(id);
      }
    }
    WalkModel model(h);
    for (HeapId id : made) model.track(id);
    // The test's own references go in a shuffled order, the newest (the
    // roots of the widest trees) most often first. Every charge is credited
    // back, buffers and slots alike.
    std::vector<HeapId> order = made;
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[next(i)]);
    model.release_expecting_all_freed(h, order, made.size(), empty);
  }
}

// Long containers take the release's paths that read ahead of their items
// (a long list's items, a long walk's stack): lengths around those reaches,
// of rows of a unique str, a shared one and a number, of strs alone, and of
// a dict whose keys are such rows, free in the walk's order and leave every
// shared object's count and candidate mark as the walk would.
TEST(Release, LongContainersFreeInTheWalksOrder) {
  for (size_t n : {1, 8, 9, 100, 255, 256, 257, 300}) {
    SCOPED_TRACE("length " + std::to_string(n));
    Heap h;
    const uint64_t empty = h.account().live();
    std::vector<HeapId> made;
    std::vector<HeapId> shared;
    for (int k = 0; k < 3; ++k) shared.push_back(new_str(h, "shared " + std::to_string(k)));
    auto held_shared = [&](size_t k) {
      h.inc_ref(shared[k % shared.size()]);
      return Value::ref(shared[k % shared.size()]);
    };
    std::vector<Value> rows;
    std::vector<Value> strs;
    Dict keyed;
    for (size_t k = 0; k < n; ++k) {
      const HeapId own = new_str(h, "row " + std::to_string(k));
      made.push_back(own);
      const HeapId row = new_tuple(h, {Value::ref(own), held_shared(k), Value::integer(static_cast<int64_t>(k))});
      made.push_back(row);
      rows.push_back(Value::ref(row));
      // Every other str of the plain list is shared, so that some of its
      // releases only lower a count.
      if (k % 2 == 0) {
        strs.push_back(held_shared(k));
      } else {
        const HeapId s = new_str(h, "item " + std::to_string(k));
        made.push_back(s);
        strs.push_back(Value::ref(s));
      }
      const HeapId key = new_tuple(h, {held_shared(k + 1), Value::integer(static_cast<int64_t>(k))});
      made.push_back(key);
      testing::file_entry(h, keyed, Value::ref(key), held_shared(k + 2), k * 977 + 1);
    }
    const HeapId row_list = new_list(h, std::move(rows));
    const HeapId str_list = new_list(h, std::move(strs));
    const HeapId dict = h.allocate_object(std::move(keyed)).value();
    const HeapId outer = new_list(h, {Value::ref(row_list), Value::integer(5), Value::ref(dict), Value::ref(str_list)});
    made.insert(made.end(), {row_list, str_list, dict, outer});
    made.insert(made.end(), shared.begin(), shared.end());
    WalkModel model(h);
    for (HeapId id : made) model.track(id);
    // The outer list first, with each part freed by the one walk; the
    // shared strs, left with their last references, go after.
    model.release_expecting_all_freed(h, {outer, shared[0], shared[1], shared[2]}, made.size(), empty);
  }
}

// The rows zip and enumerate make, freed with their list: pairs of shared
// objects (a container and a leaf), one object twice, a number with a
// reference, a row that is a candidate, and rows holding the last
// references to an item (once, or twice over) free in the walk's order and
// leave every count and candidate mark as the walk would.
TEST(Release, ListsOfPairsFreeInTheWalksOrder) {
  for (size_t n : {1, 2, 6, 9, 40, 300}) {
    SCOPED_TRACE("length " + std::to_string(n));
    Heap h;
    const uint64_t empty = h.account().live();
    const HeapId box = new_list(h);
    const HeapId text = new_str(h, "shared");
    std::vector<HeapId> made{box, text};
    auto held = [&](HeapId id) {
      h.inc_ref(id);
      return Value::ref(id);
    };
    std::vector<Value> rows;
    for (size_t k = 0; k < n; ++k) {
      HeapId row = 0;
      switch (k % 6) {
        case 0: row = new_tuple(h, {held(box), held(text)}); break;
        case 1: row = new_tuple(h, {held(box), held(box)}); break;
        case 2: row = new_tuple(h, {Value::integer(static_cast<int64_t>(k)), held(text)}); break;
        case 3: {
          const HeapId own = new_str(h, "row " + std::to_string(k));
          made.push_back(own);
          row = new_tuple(h, {Value::ref(own), held(box)});
          break;
        }
        case 4: {
          const HeapId own = new_list(h);
          made.push_back(own);
          row = new_tuple(h, {Value::ref(own), held(own)});
          break;
        }
        default:
          row = new_tuple(h, {held(box)});
          h.inc_ref(row);
          h.dec_ref(row);
          break;
      }
      made.push_back(row);
      rows.push_back(Value::ref(row));
    }
    const HeapId list = new_list(h, std::move(rows));
    made.push_back(list);
    WalkModel model(h);
    for (HeapId id : made) model.track(id);
    model.release_expecting_all_freed(h, {list, box, text}, made.size(), empty);
  }
}

void* free_chain(void* arg) {
  auto* h = static_cast<Heap*>(arg);
  HeapId inner = new_list(*h);
  for (int i = 1; i < 1000000; ++i) inner = new_list(*h, {Value::ref(inner)});
  h->dec_ref(inner);
  return nullptr;
}

TEST(Release, AMillionNestedListsOnASmallStack) {
  Heap h;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, free_chain, &h), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(h.free_ids().size(), 1000000u);
}

}  // namespace
}  // namespace jeq::interp
