#include "interp/heap/set_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "interp/heap/hash.h"
#include "interp/heap/instance_attrs.h"
#include "test_util.h"

namespace jeq::interp {
namespace {

using testing::ScriptedContext;

bool same(const Value& a, const Value& b) { return std::memcmp(&a, &b, sizeof(Value)) == 0; }

// A live set driven through set_add and set_remove_value next to a model:
// the elements in insertion order, and an index kept the plain way, refiled
// from scratch into its emptied slots after every removal. After each step
// the set must hold the model's elements in the model's order, find each at
// its position, and have exactly the model index's buckets and room, so
// that every later add grows both at the same moment.
class SetRemovalTest : public ::testing::Test {
 protected:
  ~SetRemovalTest() override { release_set_storage(heap, set); }

  uint64_t hash_of(const Value& v) {
    auto h = set_element_hash(v, ctx);
    EXPECT_TRUE(h.ok());
    return h.ok() ? static_cast<uint64_t>(*h) : 0;
  }
  size_t model_position(const Value& v) const {
    for (size_t p = 0; p < order.size(); ++p) {
      if (same(order[p], v)) return p;
    }
    return order.size();
  }

  void add(const Value& v) {
    // set_add takes a reference of its own; the pool keeps the first.
    if (v.is(ValueKind::Ref)) heap.inc_ref(v.as_ref());
    auto added = set_add(set, v, ctx);
    ASSERT_TRUE(added.ok());
    const bool fresh = model_position(v) == order.size();
    ASSERT_EQ(*added, fresh);
    if (!fresh) return;
    order.push_back(v);
    hashes.push_back(hash_of(v));
    const auto hash_at = [this](uint64_t p) { return hashes[p]; };
    ASSERT_TRUE(model_index.make_room(model_account, hash_at).ok());
    model_index.insert(hashes.back(), hashes.size() - 1, hash_at);
  }

  void remove(const Value& v) {
    auto removed = set_remove_value(set, v, ctx);
    ASSERT_TRUE(removed.ok());
    const size_t p = model_position(v);
    ASSERT_EQ(*removed, p < order.size());
    if (p == order.size()) return;
    order.erase(order.begin() + static_cast<ptrdiff_t>(p));
    hashes.erase(hashes.begin() + static_cast<ptrdiff_t>(p));
    model_index.clear();
    model_index.refile_all(hashes.size(), [this](uint64_t q) { return hashes[q]; });
  }

  void check(const std::vector<Value>& absent) {
    ASSERT_EQ(set.entries().size(), order.size());
    for (size_t p = 0; p < order.size(); ++p) {
      ASSERT_TRUE(same(set.entries()[p].value, order[p])) << p;
      auto found = set_find_hashed(set, order[p], static_cast<int64_t>(hashes[p]), ctx);
      ASSERT_TRUE(found.ok());
      ASSERT_EQ(*found, std::optional<uint64_t>(p));
    }
    for (const Value& v : absent) {
      if (model_position(v) != order.size()) continue;
      auto found = set_find_hashed(set, v, static_cast<int64_t>(hash_of(v)), ctx);
      ASSERT_TRUE(found.ok());
      ASSERT_FALSE(found->has_value());
    }
    ASSERT_EQ(set.index.items(), order.size());
    ASSERT_EQ(set.index.buckets(), model_index.buckets());
    ASSERT_EQ(set.index.growth_left(), model_index.growth_left());
  }

  Heap heap;
  Interns interns;
  ScriptedContext ctx{heap, interns};
  SetStorage set;
  std::vector<Value> order;
  std::vector<uint64_t> hashes;
  MemoryAccount model_account{UINT64_MAX};
  HashIndex model_index;
};

// Ints take the int path, interned and heap strs the quick one, floats the
// general lookup. Random ints and texts spread over the whole table, so that dense
// tables have runs of full windows whose slots an erase can only mark
// deleted; consecutive ints fill windows in order.
TEST_F(SetRemovalTest, InterleavedAddsAndRemovalsMatchARebuiltIndex) {
  struct Pool {
    const char* name;
    int kind;  // 0 random ints, 1 consecutive ints, 2 texts, 3 floats, 4 all of them, 5 heap texts
    size_t size;
  };
  const Pool pools[] = {{"random ints", 0, 60}, {"consecutive ints", 1, 300}, {"texts", 2, 120}, {"floats", 3, 40},
                        {"mixed", 4, 200},      {"heap texts", 5, 150}};
  for (const Pool& pool : pools) {
    SCOPED_TRACE(pool.name);
    std::mt19937_64 rng(17);
    std::vector<Value> elements;
    for (size_t i = 0; i < pool.size; ++i) {
      const int kind = pool.kind == 4 ? static_cast<int>(i % 4) : pool.kind;
      switch (kind) {
        case 0: elements.push_back(Value::integer(static_cast<int64_t>(rng() >> 2))); break;
        case 1: elements.push_back(Value::integer(static_cast<int64_t>(i))); break;
        case 2:
          elements.push_back(Value::intern_string(interns.intern_str("w" + std::to_string(rng() % 100000))));
          break;
        case 3: elements.push_back(Value::floating(static_cast<double>(rng() % 1000000) / 7.0)); break;
        // Distinct texts: the model tells elements apart by their bytes.
        default: elements.push_back(Value::ref(testing::new_str(heap, "h" + std::to_string(i * 7919)))); break;
      }
    }
    const auto any = [&] { return elements[rng() % elements.size()]; };
    // Filled to most of the pool, then held near a full table by removals
    // and adds at random (adds a little more likely, so that the table
    // grows through them), then emptied from the middle and filled again.
    for (size_t i = 0; i < pool.size * 3 / 4; ++i) add(any());
    ASSERT_NO_FATAL_FAILURE(check(elements));
    for (int step = 0; step < 1500; ++step) {
      if (rng() % 9 < 5) {
        add(any());
      } else {
        remove(any());
      }
      ASSERT_NO_FATAL_FAILURE(check(elements)) << "step " << step;
    }
    while (!order.empty()) {
      remove(order[order.size() / 2]);
      ASSERT_NO_FATAL_FAILURE(check({}));
    }
    for (const Value& v : elements) add(v);
    ASSERT_NO_FATAL_FAILURE(check({}));
    release_set_storage(heap, set);
    // Every reference the set took or dropped was counted: the pool's own
    // is the last.
    for (const Value& v : elements) {
      if (!v.is(ValueKind::Ref)) continue;
      EXPECT_EQ(heap.refcount(v.as_ref()), 1u);
      heap.release(v);
    }
    set = SetStorage();
    order.clear();
    hashes.clear();
    model_index = HashIndex();
  }
}

// A table filled to its last free slot, where many slots sit in full
// windows: removing any one element leaves room for exactly one add, which
// must not grow the index; the next add grows it.
TEST_F(SetRemovalTest, RemovalFromAFullTableLeavesRoomForOneAdd) {
  std::mt19937_64 rng(23);
  std::vector<Value> elements;
  for (int i = 0; i < 29; ++i) elements.push_back(Value::integer(static_cast<int64_t>(rng() >> 2)));
  for (size_t at = 0; at < 28; ++at) {
    SCOPED_TRACE(at);
    for (size_t i = 0; i < 28; ++i) add(elements[i]);
    ASSERT_EQ(set.index.buckets(), 32u);
    ASSERT_EQ(set.index.growth_left(), 0u);
    const Value gone = elements[at];
    remove(gone);
    ASSERT_NO_FATAL_FAILURE(check({gone}));
    add(elements[28]);
    EXPECT_EQ(set.index.buckets(), 32u);
    ASSERT_NO_FATAL_FAILURE(check({gone}));
    add(gone);
    EXPECT_EQ(set.index.buckets(), 64u);
    ASSERT_NO_FATAL_FAILURE(check({}));
    // The re-added element goes last.
    EXPECT_TRUE(same(set.entries()[27].value, elements[28]));
    EXPECT_TRUE(same(set.entries()[28].value, gone));
    release_set_storage(heap, set);
    set = SetStorage();
    order.clear();
    hashes.clear();
    model_index = HashIndex();
  }
}

// Small sets (the tables of 4, 8 and 16 buckets, and the first of 32)
// cycling one element out and back in, over and over: the last entry (no
// entry moves), the first (all move) and one in the middle, for ints, equal
// bools among ints, and strs. Every cycle must leave the order, the lookups
// and the room of an index rebuilt from the remaining elements.
TEST_F(SetRemovalTest, SmallSetsCyclingOneElementMatchARebuiltIndex) {
  enum Kind { Ints, IntsAndBools, Texts };
  struct Case {
    const char* name;
    Kind kind;
  };
  const Case cases[] = {{"ints", Ints}, {"ints and bools", IntsAndBools}, {"texts", Texts}};
  for (const Case& c : cases) {
    for (size_t n = 1; n <= 17; ++n) {
      SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(n));
      std::vector<Value> elements;
      for (size_t i = 0; i < n; ++i) {
        if (c.kind == Texts) {
          elements.push_back(Value::intern_string(interns.intern_str("t" + std::to_string(i * 31))));
        } else if (c.kind == IntsAndBools && i < 2) {
          elements.push_back(Value::boolean(i == 1));
        } else {
          elements.push_back(Value::integer(static_cast<int64_t>(i * 5)));
        }
      }
      for (const Value& v : elements) add(v);
      ASSERT_NO_FATAL_FAILURE(check({}));
      for (int round = 0; round < 6; ++round) {
        const size_t at = round % 3 == 0 ? order.size() - 1 : round % 3 == 1 ? 0 : order.size() / 2;
        const Value gone = order[at];
        remove(gone);
        ASSERT_NO_FATAL_FAILURE(check({gone})) << "round " << round;
        // A bool goes out under its equal int, and the int finds no bool.
        if (gone.is(ValueKind::Bool)) {
          EXPECT_EQ(set_remove_int(set, gone.as_bool() ? 1 : 0), IntElement::Absent);
        }
        add(gone);
        ASSERT_NO_FATAL_FAILURE(check({})) << "round " << round;
        EXPECT_TRUE(same(set.entries().back().value, gone));
      }
      release_set_storage(heap, set);
      set = SetStorage();
      order.clear();
      hashes.clear();
      model_index = HashIndex();
    }
  }
}

// Pops may leave slots marked deleted, which hold room back until the next
// removal refiles the index as a rebuild would.
TEST_F(SetRemovalTest, RemovalAfterPopsGivesBackTheirRoom) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 27; ++i) add(Value::integer(static_cast<int64_t>(rng() >> 3)));
  for (int i = 0; i < 6; ++i) {
    std::optional<Value> last = set_pop_last(set);
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(same(*last, order.back()));
    order.pop_back();
    hashes.pop_back();
  }
  remove(order[3]);
  EXPECT_EQ(set.index.growth_left() + set.index.items(), set.index.capacity());
  ASSERT_NO_FATAL_FAILURE(check({}));
}

// A storage of ints and floats charged to its own account: ints go through
// the int entries, floats through the general lookup and removal, and an
// add that needs room through the growing append. `closed` closes the holes
// after every removal, as a storage that moved every later entry down at
// each removal would hold them.
struct NumberStorage {
  NumberStorage(uint64_t bound, bool closed) : account(bound), closed(closed) {}
  // False when the account refused the growth.
  bool add(const Value& v) {
    if (v.is(ValueKind::Int)) {
      const IntElement quick = set_add_int(set, v.as_int());
      if (quick == IntElement::Added || quick == IntElement::Present) return true;
    }
    auto hash = set_element_hash(v, ctx);
    EXPECT_TRUE(hash.ok());
    auto found = set_find_hashed(set, v, *hash, ctx);
    EXPECT_TRUE(found.ok());
    if (found->has_value()) return true;
    return set_append_entry_growing(set, SetEntry{v, static_cast<uint64_t>(*hash)}, account).ok();
  }
  void discard(const Value& v) {
    EXPECT_TRUE(set_remove_value(set, v, ctx).ok());
    if (closed) (void)set.entries();
  }
  // The elements in order, each found at its position once the holes are
  // closed.
  std::vector<std::string> elements() {
    std::vector<std::string> out;
    const RunVec<SetEntry>& entries = set.entries();
    for (size_t p = 0; p < entries.size(); ++p) {
      const Value& v = entries[p].value;
      auto found = set_find_hashed(set, v, static_cast<int64_t>(entries[p].hash), ctx);
      EXPECT_TRUE(found.ok() && *found == std::optional<uint64_t>(p)) << p;
      out.push_back(v.is(ValueKind::Int) ? std::to_string(v.as_int()) : std::to_string(v.as_float()));
    }
    return out;
  }

  Heap heap;
  Interns interns;
  ScriptedContext ctx{heap, interns};
  MemoryAccount account;
  bool closed;
  SetStorage set;  // after the account: its blocks credit it when destroyed
};

// One step of a random run over the ints below `range` and as many floats
// between them: an add with probability adds/16, else a removal.
struct NumberStep {
  bool add;
  Value v;
};
std::vector<NumberStep> number_run(uint64_t seed, size_t steps) {
  std::mt19937_64 rng(seed);
  std::vector<NumberStep> out;
  // Phases: growth from empty, churn near a steady size, mostly removals,
  // then growth again, each over its own range.
  const struct {
    size_t until;
    uint64_t adds;
    int64_t range;
  } phases[] = {{steps / 4, 13, 300}, {steps / 2, 8, 300}, {steps * 3 / 4, 3, 300}, {steps, 12, 2000}};
  size_t phase = 0;
  for (size_t i = 0; i < steps; ++i) {
    while (i >= phases[phase].until) ++phase;
    const bool add = rng() % 16 < phases[phase].adds;
    const int64_t n = static_cast<int64_t>(rng() % phases[phase].range);
    out.push_back({add, rng() % 4 == 0 ? Value::floating(static_cast<double>(n) + 0.5) : Value::integer(n)});
  }
  return out;
}

// Holes change nothing a run can see of the storage's blocks: after every
// step a storage that keeps its holes has the charge, the entries block's
// capacity and the index of one that closes them at each removal, and
// closed, the same elements in the same order.
TEST(SetHoles, BlocksAndChargesMatchAStorageThatNeverKeepsHoles) {
  for (uint64_t seed : {3u, 11u, 29u}) {
    SCOPED_TRACE(seed);
    NumberStorage holes(UINT64_MAX, false);
    NumberStorage closed(UINT64_MAX, true);
    size_t steps_with_holes = 0;
    const std::vector<NumberStep> run = number_run(seed, 6000);
    for (size_t i = 0; i < run.size(); ++i) {
      if (run[i].add) {
        ASSERT_TRUE(holes.add(run[i].v));
        ASSERT_TRUE(closed.add(run[i].v));
      } else {
        holes.discard(run[i].v);
        closed.discard(run[i].v);
      }
      steps_with_holes += holes.set.has_holes() ? 1 : 0;
      ASSERT_EQ(holes.account.live(), closed.account.live()) << "step " << i;
      ASSERT_EQ(holes.set.raw_entries.capacity(), closed.set.raw_entries.capacity()) << "step " << i;
      ASSERT_EQ(holes.set.len(), closed.set.len()) << "step " << i;
      ASSERT_EQ(holes.set.index.buckets(), closed.set.index.buckets()) << "step " << i;
      ASSERT_EQ(holes.set.index.growth_left(), closed.set.index.growth_left()) << "step " << i;
      if (i % 101 == 0 || i + 1 == run.size()) {
        ASSERT_EQ(holes.elements(), closed.elements()) << "step " << i;
      }
    }
    // The run kept holes over many steps, so the comparison saw them.
    EXPECT_GT(steps_with_holes, run.size() / 4);
  }
}

// Under a memory bound both storages are refused at the same step, and the
// refusal leaves them alike.
TEST(SetHoles, TheMemoryBoundRefusesTheSameGrowth) {
  const std::vector<NumberStep> run = number_run(5, 4000);
  uint64_t peak = 0;
  {
    NumberStorage probe(UINT64_MAX, true);
    for (const NumberStep& s : run) {
      if (s.add) {
        ASSERT_TRUE(probe.add(s.v));
      } else {
        probe.discard(s.v);
      }
      peak = std::max(peak, probe.account.live());
    }
  }
  for (uint64_t bound : {peak / 3, peak / 2, peak * 3 / 4, peak - 1}) {
    SCOPED_TRACE(bound);
    NumberStorage holes(bound, false);
    NumberStorage closed(bound, true);
    size_t refused = run.size();
    for (size_t i = 0; i < run.size() && refused == run.size(); ++i) {
      if (run[i].add) {
        const bool a = holes.add(run[i].v);
        const bool b = closed.add(run[i].v);
        ASSERT_EQ(a, b) << "step " << i;
        if (!a) refused = i;
      } else {
        holes.discard(run[i].v);
        closed.discard(run[i].v);
      }
    }
    ASSERT_LT(refused, run.size());
    EXPECT_EQ(holes.account.live(), closed.account.live());
    EXPECT_EQ(holes.set.raw_entries.capacity(), closed.set.raw_entries.capacity());
    EXPECT_EQ(holes.elements(), closed.elements());
  }
}

// A live set's storage with heap texts, removals leaving holes before, among
// and after the elements that stay; the trailing removal takes the holes
// before it too.
class SetHolesHeapTest : public ::testing::Test {
 protected:
  Value text(const std::string& t) { return Value::ref(testing::new_str(heap, t)); }
  // The storage of a new Set object holding the texts t0..t{n-1} (the
  // set's references the only ones), then without those at `gone`.
  HeapId set_with_holes(size_t n, const std::vector<size_t>& gone, std::vector<Value>& elements) {
    SetStorage s;
    for (size_t i = 0; i < n; ++i) {
      elements.push_back(text("t" + std::to_string(i)));
      EXPECT_TRUE(set_add(s, elements.back(), ctx).ok());
    }
    for (size_t i : gone) {
      heap.inc_ref(elements[i].as_ref());
      auto removed = set_remove_value(s, elements[i], ctx);
      EXPECT_TRUE(removed.ok() && *removed);
      heap.release(elements[i]);
    }
    return heap.allocate_object(Set{std::move(s)}).value();
  }
  SetStorage& storage(HeapId id) { return heap.get_as<Set>(id)->storage; }

  Heap heap;
  Interns interns;
  ScriptedContext ctx{heap, interns};
};

// Releasing a set with holes releases every element it holds once.
TEST_F(SetHolesHeapTest, TeardownReleasesEveryElementOnce) {
  const uint64_t empty = heap.account().live();
  std::vector<Value> elements;
  const HeapId id = set_with_holes(10, {0, 3, 4, 8}, elements);
  ASSERT_TRUE(storage(id).has_holes());
  // The last element taken out goes with the holes just before it.
  heap.inc_ref(elements[9].as_ref());
  ASSERT_TRUE(*set_remove_value(storage(id), elements[9], ctx));
  heap.release(elements[9]);
  EXPECT_EQ(storage(id).raw_entries.size(), 8u);
  EXPECT_EQ(storage(id).len(), 5u);
  heap.dec_ref(id);
  for (const Value& v : elements) EXPECT_FALSE(heap.is_live(v.as_ref()));
  EXPECT_EQ(heap.account().live(), empty);
}

// A set with holes holding the last reference to a member of a cycle keeps
// it through a collection; taken out, the cycle is collected.
TEST_F(SetHolesHeapTest, ACollectionSeesTheReferencesAmongTheHoles) {
  std::vector<Value> elements;
  const HeapId id = set_with_holes(6, {0, 2}, elements);
  // Two instances holding each other (an attribute each), which hash by
  // identity.
  const HeapId cls = heap.allocate_object(ClassObject{}).value();
  heap.inc_ref(cls);
  heap.inc_ref(cls);
  const HeapId a = heap.allocate_object(Instance(cls)).value();
  const HeapId b = heap.allocate_object(Instance(cls)).value();
  heap.inc_ref(b);
  ASSERT_TRUE(instance_store(ctx, a, Value::intern_string(121), Value::ref(b)).ok());
  heap.inc_ref(a);
  ASSERT_TRUE(instance_store(ctx, b, Value::intern_string(121), Value::ref(a)).ok());
  ASSERT_TRUE(set_add(storage(id), Value::ref(a), ctx).ok());  // the set takes the creation reference
  ASSERT_TRUE(set_add(storage(id), text("t6"), ctx).ok());
  heap.inc_ref(elements[4].as_ref());
  ASSERT_TRUE(*set_remove_value(storage(id), elements[4], ctx));
  heap.release(elements[4]);
  ASSERT_TRUE(storage(id).has_holes());
  heap.dec_ref(b);  // b's creation reference: now only a holds b
  const auto collect = [&] {
    heap.inc_ref(id);
    heap.dec_ref(id);  // the set a candidate too
    heap.collect_cycles();
  };
  collect();
  ASSERT_TRUE(heap.is_live(a));
  ASSERT_TRUE(heap.is_live(b));
  // Taken out from among the others, a leaves a hole that must count as no
  // reference to it: an outside holder of b keeps the pair.
  heap.inc_ref(b);
  ASSERT_TRUE(*set_remove_value(storage(id), Value::ref(a), ctx));
  ASSERT_TRUE(storage(id).has_holes());
  collect();
  ASSERT_TRUE(heap.is_live(a));
  ASSERT_TRUE(heap.is_live(b));
  heap.dec_ref(b);
  collect();
  EXPECT_FALSE(heap.is_live(a));
  EXPECT_FALSE(heap.is_live(b));
  std::vector<std::string> left;
  for (const SetEntry& e : storage(id).entries()) left.push_back(heap.get_as<HeapStr>(e.value.as_ref())->text);
  EXPECT_EQ(left, (std::vector<std::string>{"t1", "t3", "t5", "t6"}));
  heap.dec_ref(id);
  heap.dec_ref(cls);
}

}  // namespace
}  // namespace jeq::interp
