/*
 * Exercises a dict made of an entry list in insertion order and a hash index that maps each key to
 * its entry position. Stores, removals and lookups go through the general calls, the lookups by
 * text or name, and the quick integer paths, and the tests check that list and index still agree
 * afterwards. Ownership is the other theme: stores take over the references passed in, even on
 * failure, and hand a displaced value back to the caller. Liveness checks on the heap show whether
 * each reference was given up.
 */
#include "interp/heap/dict.h"

#include <gtest/gtest.h>
#include <cstring>

#include "support/expect_fatal.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "interp/heap/hash.h"
#include "interp/heap/set_storage.h"
#include "test_util.h"

namespace jeq::interp {
namespace {

using testing::file_str_entry;
using testing::new_list;
using testing::new_str;
using testing::new_tuple;
using testing::ScriptedContext;

// Gives each test its own heap, interns and context, with short wrappers around the dict calls. A
// dict that holds heap references is emptied with dict_drop before the test ends.
class DictTest : public ::testing::Test {
 protected:
  Value str(const char* text) { return Value::intern_string(interns.intern_str(text)); }
  void set(Dict& d, Value k, Value v) {
    auto r = dict_set_item(d, k, v, ctx);
    ASSERT_TRUE(r.ok());
    // A store on an existing key returns the value it displaced, which now belongs to the caller
    // and must be released here.
    if (*r) heap.release(**r);
  }
  std::string error_of(Dict& d, Value k, Value v) {
    auto r = dict_set_item(d, k, v, ctx);
    return r.ok() ? "no error" : *r.error().raise().exc.arg;
  }
  // The copies take no references, so they serve only for comparison while the dict still holds
  // the keys.
  std::vector<Value> keys(const Dict& d) {
    std::vector<Value> out;
    for (const DictEntry& e : d.entries) out.push_back(e.key);
    return out;
  }
  // An empty result normally means the key is absent; a lookup error also returns empty, but marks
  // the test as failed first.
  std::optional<Value> get(Dict& d, Value k) {
    auto r = dict_get(d, k, ctx);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::nullopt;
  }

  Heap heap;
  Interns interns;
  // Members are initialised in declaration order, so the heap and interns this context is built
  // from must stay above it.
  ScriptedContext ctx{heap, interns};
};

// Compares bytes, not Python equality: integer 1 and float 1.0 differ here although they are the
// same dict key. That lets the tests tell which of two equal keys was kept.
bool same(const Value& a, const Value& b) { return std::memcmp(&a, &b, sizeof(Value)) == 0; }

TEST_F(DictTest, EqualKeyReplacesKeyAndValueInPlace) {
  Dict d;
  set(d, Value::integer(1), str("a"));
  set(d, Value::integer(2), str("b"));
  // Calls the dict directly instead of using set(), because the displaced value is itself under
  // test and set() would release it.
  auto r = dict_set_item(d, Value::floating(1.0), str("c"), ctx);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->has_value());
  EXPECT_TRUE(same(**r, str("a")));
  ASSERT_EQ(d.len(), 2u);
  EXPECT_TRUE(same(d.entries[0].key, Value::floating(1.0)));
  EXPECT_TRUE(same(d.entries[0].value, str("c")));

  // The old key object is released.
  const HeapId big = heap.allocate_object(LongInt{*float_to_big_int(std::ldexp(1.0, 70))}).value();
  set(d, Value::ref(big), Value::none());
  set(d, Value::floating(std::ldexp(1.0, 70)), Value::integer(5));
  // 2^70 does not fit in 64 bits, so the first key is a heap integer, and the float 2^70 equals it
  // exactly. Replacing the key must drop the dict's reference, which was the only one.
  EXPECT_FALSE(heap.is_live(big));
  EXPECT_EQ(d.len(), 3u);
  dict_drop(d, heap);
}

// Removing "a" moves "b" and "c" from positions 1 and 2 to 0 and 1, so the index has to be
// renumbered as well. The lookups near the end would go wrong if it still held the old positions.
TEST_F(DictTest, RemovalKeepsOrderAndReinsertGoesLast) {
  Dict d;
  for (const char* k : {"a", "b", "c"}) set(d, str(k), Value::none());
  auto r = dict_remove(d, str("a"), ctx);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->has_value());
  EXPECT_TRUE(same((*r)->first, str("a")));
  auto k = keys(d);
  ASSERT_EQ(k.size(), 2u);
  EXPECT_TRUE(same(k[0], str("b")));
  EXPECT_TRUE(same(k[1], str("c")));
  set(d, str("a"), Value::none());
  k = keys(d);
  ASSERT_EQ(k.size(), 3u);
  EXPECT_TRUE(same(k[2], str("a")));
  EXPECT_TRUE(get(d, str("b")).has_value());
  EXPECT_TRUE(get(d, str("c")).has_value());
  // Removing an absent key is a success with an empty result, not an error.
  auto none = dict_remove(d, str("zz"), ctx);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

// The pairs 1:a, 2:b, 1:c give 1:c, 2:b. The heap string "a" is displaced during the build, where
// no caller receives it, so dict_from_pairs has to release it itself.
TEST_F(DictTest, FromPairsKeepsFirstPositionLastValue) {
  const HeapId v1 = new_str(heap, "a");
  auto r = dict_from_pairs(testing::run_vec<ValuePair>(heap, {{Value::integer(1), Value::ref(v1)},
                                                              {Value::integer(2), str("b")},
                                                              {Value::integer(1), str("c")}}),
                           ctx);
  ASSERT_TRUE(r.ok());
  Dict& d = *r;
  ASSERT_EQ(d.len(), 2u);
  EXPECT_TRUE(same(d.entries[0].key, Value::integer(1)));
  EXPECT_TRUE(same(d.entries[0].value, str("c")));
  EXPECT_TRUE(same(d.entries[1].value, str("b")));
  EXPECT_FALSE(heap.is_live(v1));
}

// The three heap objects are at different stages when the second pair fails: one already stored,
// one being the rejected key, one not reached yet. All three must be freed, since the call owns
// the whole run of pairs.
TEST_F(DictTest, FromPairsReleasesEverythingOnError) {
  const HeapId a = new_str(heap, "a");
  const HeapId bad = new_list(heap);
  const HeapId later = new_str(heap, "later");
  auto r = dict_from_pairs(testing::run_vec<ValuePair>(heap, {{Value::integer(1), Value::ref(a)},
                                                              {Value::ref(bad), Value::none()},
                                                              {Value::integer(3), Value::ref(later)}}),
                           ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*r.error().raise().exc.arg, "cannot use 'list' as a dict key (unhashable type: 'list')");
  EXPECT_FALSE(heap.is_live(a));
  EXPECT_FALSE(heap.is_live(bad));
  EXPECT_FALSE(heap.is_live(later));
}

TEST_F(DictTest, UnhashableKeysLeaveTheDictUnchanged) {
  Dict d;
  set(d, Value::integer(1), Value::none());
  const HeapId value = new_str(heap, "v");
  EXPECT_EQ(error_of(d, Value::ref(new_list(heap)), Value::ref(value)),
            "cannot use 'list' as a dict key (unhashable type: 'list')");
  // The failed store had taken over the value, so it frees it; the caller must not release it
  // again.
  EXPECT_FALSE(heap.is_live(value));
  // The message names two types: the tuple that was used as the key, and the list inside it that
  // cannot be hashed.
  const Value t = Value::ref(new_tuple(heap, {Value::integer(1), Value::ref(new_list(heap))}));
  EXPECT_EQ(error_of(d, t, Value::none()), "cannot use 'tuple' as a dict key (unhashable type: 'list')");
  EXPECT_EQ(d.len(), 1u);
  EXPECT_TRUE(d.has_refs);  // set before hashing, kept on failure
  // The index must not have gained an item for a key that never reached the entry list.
  EXPECT_EQ(d.index.items(), 1u);
}

// The interned "a" and the heap string "a" are equal by text, so the second store replaces both
// key and value in the one entry. The dict then owns the heap key, which dict_drop must free.
TEST_F(DictTest, SetStrItemKeepsTheLastValue) {
  Dict d;
  ASSERT_TRUE(dict_set_str_item(d, str("a"), Value::integer(1), ctx).ok());
  const HeapId key = new_str(heap, "a");
  ASSERT_TRUE(dict_set_str_item(d, Value::ref(key), Value::integer(2), ctx).ok());
  ASSERT_EQ(d.len(), 1u);
  EXPECT_TRUE(same(d.entries[0].value, Value::integer(2)));
  EXPECT_TRUE(same(d.entries[0].key, Value::ref(key)));
  dict_drop(d, heap);
  EXPECT_FALSE(heap.is_live(key));
}

// A key that is not a string breaks the precondition of this call, so it ends in a fatal stop
// rather than in an error result the caller could handle.
TEST(DictFatalTest, SetStrItemRefusesOtherKeys) {
  Heap heap;
  Interns interns;
  ScriptedContext ctx(heap, interns);
  Dict d;
  EXPECT_FATAL_MATCHES((void)dict_set_str_item(d, Value::integer(1), Value::none(), ctx),
                       "json object keys are always string values");
}

// Bucket counts are powers of two. From 8 buckets up, seven eighths may be filled; 4 buckets hold
// 3. So 14 entries fit in 16 buckets, while 15 need 32, which have room for 28.
TEST_F(DictTest, CapacitySizes) {
  const struct {
    uint64_t n, buckets, room;
  } cases[] = {{0, 0, 0}, {1, 4, 3}, {3, 4, 3}, {4, 8, 7}, {8, 16, 14}, {14, 16, 14}, {15, 32, 28}, {100, 128, 112}};
  for (const auto& c : cases) {
    const Dict d = std::move(dict_with_capacity(heap.account(), c.n).value());
    EXPECT_EQ(d.index.buckets(), c.buckets) << c.n;
    EXPECT_EQ(d.index.growth_left(), c.room) << c.n;
  }
  // With nothing to hold, the index points at the shared empty table.
  EXPECT_TRUE(dict_with_capacity(heap.account(), 0).value().index.is_shared_empty());
}

// Asking for 15 gives 32 buckets with room for 28, so 28 stores leave the size alone and the 29th
// doubles it. The final loop shows that growth filed every key again.
TEST_F(DictTest, RoomBeforeGrowth) {
  Dict d = std::move(dict_with_capacity(heap.account(), 15).value());
  for (int i = 0; i < 28; ++i) set(d, Value::integer(i), Value::none());
  EXPECT_EQ(d.index.buckets(), 32u);
  set(d, Value::integer(28), Value::none());
  EXPECT_EQ(d.index.buckets(), 64u);
  for (int i = 0; i < 29; ++i) EXPECT_TRUE(get(d, Value::integer(i)).has_value()) << i;
}

// A user-defined __hash__ is costly and can have effects, so a store may call it once and must
// reuse the result when the table grows. The counter in the context shows this.
TEST_F(DictTest, EachUserHashRunsOncePerInsert) {
  ClassObject c;
  c.name.text = "K";
  testing::file_str_entry(heap, c.namespace_dict, interns, "__hash__", Value::def_function(1));
  const HeapId cls = heap.allocate_object(std::move(c)).value();
  // Ids taken modulo 7 leave at most seven distinct hashes for 200 keys, so lookups must step past
  // many keys that share a hash.
  ctx.on_dunder = [](HeapId id, std::string_view) -> Result<std::optional<Value>, RunError> {
    return std::optional<Value>(Value::integer(static_cast<int64_t>(id % 7)));  // many collisions
  };
  Dict d;
  std::vector<HeapId> instances;
  for (int i = 0; i < 200; ++i) {
    // Each instance gives up a class reference when it dies, so one is added for it beforehand.
    heap.inc_ref(cls);
    const HeapId inst = heap.allocate_object(Instance(cls)).value();
    instances.push_back(inst);
    // The dict takes over this second reference. The first stays with the instances list, so a
    // removed key can still be looked up later.
    heap.inc_ref(inst);
    set(d, Value::ref(inst), Value::integer(i));
  }
  EXPECT_EQ(ctx.dunder_calls, 200);
  // Steps 0, 3, up to 198 remove 67 keys. Each removal hands back key and value; the value is a
  // plain integer, so only the key needs releasing.
  for (int i = 0; i < 200; i += 3) {
    auto r = dict_remove(d, Value::ref(instances[i]), ctx);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->has_value());
    heap.release((*r)->first);
  }
  // One hash per removal probe, none for the rebuilds.
  EXPECT_EQ(ctx.dunder_calls, 200 + 67);
  for (int i = 0; i < 200; ++i) {
    auto v = get(d, Value::ref(instances[i]));
    EXPECT_EQ(v.has_value(), i % 3 != 0) << i;
  }
  // Removed instances die here, while the others live on through the dict until dict_drop. The
  // class goes last, when no instance needs it.
  for (HeapId id : instances) heap.dec_ref(id);
  dict_drop(d, heap);
  heap.dec_ref(cls);
}

TEST_F(DictTest, NanAndSignedZeroKeys) {
  Dict d;
  const double nan = std::nan("");
  set(d, Value::floating(nan), str("n"));
  EXPECT_TRUE(get(d, Value::floating(nan)).has_value());
  // Negating flips the sign bit, and a NaN with different bits is another key. The same bits are
  // found, although a NaN never compares equal to itself.
  EXPECT_FALSE(get(d, Value::floating(-nan)).has_value());
  set(d, Value::floating(0.0), str("zero"));
  set(d, Value::floating(-0.0), str("minus"));
  // The NaN and a single zero remain: 0.0, -0.0 and integer 0 are equal keys, so the second zero
  // store replaced the first.
  EXPECT_EQ(d.len(), 2u);
  EXPECT_TRUE(same(*get(d, Value::floating(0.0)), str("minus")));
  EXPECT_TRUE(same(*get(d, Value::integer(0)), str("minus")));
}

// The lookup takes bare text, so it must match interned and heap strings alike and pass over the
// integer key. A miss returns a null pointer.
TEST_F(DictTest, GetStrFindsInternedAndHeapKeys) {
  Dict d;
  set(d, str("x"), Value::integer(1));
  set(d, Value::ref(new_str(heap, "long heap key")), Value::integer(2));
  set(d, Value::integer(5), Value::integer(3));
  const Value* x = dict_get_str(d, "x", heap, interns);
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(same(*x, Value::integer(1)));
  const Value* y = dict_get_str(d, "long heap key", heap, interns);
  ASSERT_NE(y, nullptr);
  EXPECT_TRUE(same(*y, Value::integer(2)));
  EXPECT_EQ(dict_get_str(d, "missing", heap, interns), nullptr);
  dict_drop(d, heap);
}

// The name lookup takes the hash the interns keep (program and static names
// alike), so it must meet keys filed under the hash of their text, whether
// the key is that interned id or a heap str.
TEST_F(DictTest, GetNameFindsKeysFiledUnderTheirTextsHash) {
  Dict d;
  set(d, str("x"), Value::integer(1));
  set(d, Value::ref(new_str(heap, "long heap key")), Value::integer(2));
  set(d, Value::ref(new_str(heap, "__name__")), Value::integer(3));
  const struct {
    std::string_view name;
    std::optional<int64_t> want;
  } cases[] = {{"x", 1}, {"long heap key", 2}, {"__name__", 3}, {"missing", std::nullopt}, {"__doc__", std::nullopt}};
  for (const auto& c : cases) {
    // Interning "long heap key" yields an id while the stored key is a separate heap string, so
    // the match has to rest on the text and not on the id.
    const StringId id = interns.intern_str(c.name);
    const Value* v = dict_get_name(d, id, heap, interns);
    if (!c.want) {
      EXPECT_EQ(v, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_TRUE(same(*v, Value::integer(*c.want))) << c.name;
  }
  // Confirms that "__name__" really has a static id, so the cases above cover static names as well
  // as program ones.
  EXPECT_LT(interns.intern_str("__name__"), kFirstProgramString);
  dict_drop(d, heap);
}

TEST_F(DictTest, DropReleasesFactoryToo) {
  Dict d;
  const HeapId f = new_list(heap);
  // The factory reference belongs to the dict through its kind, apart from the entries, so
  // dropping the entries alone would leave it live.
  d.kind = std::make_unique<DictKind>(DictKind{DictKind::Tag::DefaultDict, Value::ref(f)});
  set(d, Value::ref(new_str(heap, "k")), Value::ref(new_list(heap)));
  dict_drop(d, heap);
  EXPECT_FALSE(heap.is_live(f));
  // The three freed ids are the factory, the key string and the list stored as its value.
  EXPECT_EQ(heap.free_ids().size(), 3u);
}

// The quick int paths among keys that share an int's hash: -1 and -2 (both
// filed under -2), True under 1, and 2.0, which only the general lookup may
// compare with an int. A store that finds its key replaces key and value in
// place; one the quick path cannot decide leaves the dict as it was.
TEST_F(DictTest, QuickIntPathsTellKeysOfOneHashApart) {
  // Capacity 8 gives 16 buckets with room for 14, so the four entries this test reaches never
  // force growth.
  Dict d = std::move(dict_with_capacity(heap.account(), 8).value());
  set(d, Value::integer(-2), str("a"));
  set(d, Value::boolean(true), str("b"));
  set(d, Value::floating(2.0), str("c"));
  struct Case {
    int64_t key;
    uint64_t found;
  };
  // The second field is an entry position or a marker. Looking up 1 finds True at position 1; -1
  // shares its hash with -2 but is a different integer, so it is a certain miss; 2 meets the float
  // 2.0 and stays undecided.
  const Case finds[] = {{-2, 0}, {-1, kKeyMissing}, {1, 1}, {0, kKeyMissing}, {2, kKeyUndecided}, {3, kKeyMissing}};
  for (const Case& c : finds) EXPECT_EQ(dict_find_quick(d, Value::integer(c.key), ctx), c.found) << c.key;

  EXPECT_TRUE(dict_store_quick(d, Value::integer(-1), str("x"), ctx));
  EXPECT_TRUE(dict_store_quick(d, Value::integer(1), str("y"), ctx));
  // False means nothing was stored, so "z" must not show up below and the float key keeps "c".
  EXPECT_FALSE(dict_store_quick(d, Value::integer(2), str("z"), ctx));
  const Case after[] = {{-2, 0}, {-1, 3}, {1, 1}, {2, kKeyUndecided}};
  for (const Case& c : after) EXPECT_EQ(dict_find_quick(d, Value::integer(c.key), ctx), c.found) << c.key;
  ASSERT_EQ(d.len(), 4u);
  // The store under 1 turned the key True into integer 1 at the same position, and the new key -1
  // was appended last.
  const Value keys_now[] = {Value::integer(-2), Value::integer(1), Value::floating(2.0), Value::integer(-1)};
  const Value values_now[] = {str("a"), str("y"), str("c"), str("x")};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(same(d.entries[i].key, keys_now[i])) << i;
    EXPECT_TRUE(same(d.entries[i].value, values_now[i])) << i;
  }
  EXPECT_EQ(d.index.items(), 4u);
  dict_drop(d, heap);
}

// Int keys crowded into few windows, a third of them removed (leaving
// deleted slots), then stored again by the quick path, which files a new
// key where its miss ended: afterwards every key is found at its own
// position and every removed one is missing.
TEST_F(DictTest, QuickIntStoresFillErasedSlotsAndStayFindable) {
  Dict d;
  std::vector<int64_t> keys;
  for (int64_t k = 0; k < 2000; ++k) {
    keys.push_back(k * 1024);
    set(d, Value::integer(keys.back()), Value::integer(k));
  }
  std::vector<int64_t> removed;
  // Removes 667 of the 2000 keys, which also shifts the positions of the entries behind each one.
  for (size_t i = 0; i < keys.size(); i += 3) {
    auto r = dict_remove(d, Value::integer(keys[i]), ctx);
    ASSERT_TRUE(r.ok() && r->has_value());
    removed.push_back(keys[i]);
  }
  // Slots that are neither in use nor still free for growth are the deleted ones. Without some of
  // them the stores below would not test their reuse.
  const uint64_t deleted = d.index.capacity() - d.index.items() - d.index.growth_left();
  EXPECT_GT(deleted, 0u);
  uint64_t quick = 0;
  for (int64_t k = 0; k < 600; ++k) {
    // The extra 512 keeps each new key apart from all the multiples of 1024, including the removed
    // ones.
    const Value key = Value::integer(k * 1024 + 512);
    // The quick path may decline, and then the general store files the key. The count afterwards
    // makes sure this stays the exception: more than 500 of 600 stores must be quick.
    if (dict_store_quick(d, key, Value::none(), ctx)) {
      ++quick;
    } else {
      set(d, key, Value::none());
    }
  }
  EXPECT_GT(quick, 500u);
  EXPECT_EQ(d.index.items(), d.len());
  // Every entry must be found at its own position, so a key filed in the wrong slot or an outdated
  // position shows up here.
  for (uint64_t p = 0; p < d.len(); ++p) EXPECT_EQ(dict_find_quick(d, d.entries[p].key, ctx), p) << p;
  for (const int64_t k : removed) EXPECT_EQ(dict_find_quick(d, Value::integer(k), ctx), kKeyMissing) << k;
  dict_drop(d, heap);
}

// Small ints hash to themselves: 10^5 consecutive keys filed side by side
// from slot 0 would make one solid run of groups over three quarters of the
// table, which a miss landing in it would read to the run's end.
TEST_F(DictTest, MissesAmongConsecutiveIntKeysReadFewGroups) {
  constexpr int64_t kKeys = 100000;
  Dict d;
  // The set is filled with the same keys because its storage uses the same kind of index, and both
  // must spread them alike.
  SetStorage s;
  for (int64_t k = 0; k < kKeys; ++k) {
    set(d, Value::integer(k), Value::none());
    ASSERT_TRUE(set_add(s, Value::integer(k), ctx).ok());
  }
  for (const HashIndex* index : {&d.index, &s.index}) {
    // Consecutive keys stay in order in neighbouring slots, one slot left
    // free after every eight: each is found in its first window.
    for (int64_t k = 0; k < kKeys; k += 997) {
      std::vector<uint64_t> slots;
      // Keys went in as 0, 1, 2 and so on, so position k belongs to key k. Returning true goes on
      // to the next match, so a key filed twice would give two slots. Key 997 is expected in slot
      // 997 + 124 = 1121.
      index->for_each_match(static_cast<uint64_t>(k), [&](uint64_t slot, uint64_t position) {
        if (position == static_cast<uint64_t>(k)) slots.push_back(slot);
        return true;
      });
      EXPECT_EQ(slots, std::vector<uint64_t>{static_cast<uint64_t>(k + k / 8)});
    }
    uint64_t groups = 0;
    uint64_t worst = 0;
    constexpr int64_t kMisses = 10000;
    for (int64_t i = 0; i < kMisses; ++i) {
      // The multiplier scatters the probes over a range of 2^40, and adding kKeys puts each at
      // 100000 or above, past the largest stored key 99999, so every one is a miss.
      const uint64_t hash = value_hash(Value::integer(i * 2654435761 % (int64_t(1) << 40) + kKeys), ctx).value();
      const uint64_t g = index->probe_groups(hash);
      groups += g;
      worst = std::max(worst, g);
    }
    // The average shows that misses are cheap overall; the separate limit on the worst one catches
    // a single long run that the average would hide.
    EXPECT_LT(static_cast<double>(groups) / kMisses, 1.5);
    EXPECT_LE(worst, 8u);
  }
  release_set_storage(heap, s);
}

}  // namespace
}  // namespace jeq::interp
