#include "interp/heap/guarded_find.h"

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "interp/heap/dict.h"
#include "interp/heap/hash.h"
#include "interp/heap/set_storage.h"
#include "interp/value/siphash.h"
#include "test_util.h"

namespace jeq::interp {
namespace {

using testing::new_str;
using testing::ScriptedContext;

bool same(const Value& a, const Value& b) { return std::memcmp(&a, &b, sizeof(Value)) == 0; }

class GuardedFindTest : public ::testing::Test {
 protected:
  GuardedFindTest() {
    ClassObject c;
    c.name.text = "Obj";
    cls = heap.allocate_object(std::move(c)).value();
  }
  ~GuardedFindTest() override { release_set_storage(heap, set); }
  // An instance that the scripted equality recognises by its id.
  Value instance() {
    heap.inc_ref(cls);
    return Value::ref(heap.allocate_object(Instance(cls)).value());
  }
  Value str(const char* text) { return Value::ref(new_str(heap, text)); }
  // The hash a set files `v` under.
  auto hash_of(const Value& v) {
    auto h = set_element_hash(v, ctx);
    EXPECT_TRUE(h.ok());
    return h.ok() ? *h : 0;
  }
  void add(Value v, int64_t hash) {
    ASSERT_TRUE(set_append_entry(set, SetEntry{v, static_cast<uint64_t>(hash)}, heap.account()).ok());
  }
  void remove_at(size_t pos) {
    RunVec<SetEntry>& entries = set.entries();
    heap.release(entries[pos].value);
    entries.erase(pos, pos + 1);
    set.index.clear();
    set.index.refile_all(entries.size(), [&entries](uint64_t p) { return entries[p].hash; });
  }
  Result<std::optional<uint64_t>, RunError> find(const Value& key, int64_t hash) {
    return set_find_hashed(set, key, hash, ctx);
  }

  Heap heap;
  Interns interns;
  ScriptedContext ctx{heap, interns};
  HeapId cls = 0;
  SetStorage set;
};

TEST_F(GuardedFindTest, TypedComparisonFindsNumbersWithoutEq) {
  add(Value::integer(1), 1);
  auto r = find(Value::floating(1.0), 1);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, std::optional<uint64_t>(0));
  Dict d;
  auto s = dict_set_item(d, Value::integer(1), Value::intern_string(97), ctx);
  ASSERT_TRUE(s.ok());
  auto g = dict_get(d, Value::boolean(true), ctx);
  ASSERT_TRUE(g.ok());
  ASSERT_TRUE(g->has_value());
  EXPECT_TRUE(same(**g, Value::intern_string(97)));
  EXPECT_EQ(ctx.eq_calls, 0);
}

// Dict keys that are tuples of numbers and strs are compared item by item
// without ==; a set's tuple elements keep the general == (see above).
TEST_F(GuardedFindTest, TupleDictKeysOfTypedItemsAreComparedWithoutEq) {
  Dict d;
  auto tuple = [&](std::vector<Value> items) { return Value::ref(testing::new_tuple(heap, std::move(items))); };
  auto file = [&](Value key, int64_t hash) {
    ASSERT_TRUE(reserve_entry(d, heap.account()).ok());
    push_reserved(d.entries, DictEntry{key, Value::none(), static_cast<uint64_t>(hash)});
    d.index.insert(static_cast<uint64_t>(hash), d.entries.size() - 1, [&d](uint64_t p) { return d.entries[p].hash; });
  };
  file(tuple({Value::ref(new_str(heap, "ka")), Value::integer(2)}), 5);
  file(tuple({tuple({Value::integer(1), Value::floating(2.5)}), Value::intern_string(97)}), 7);
  file(tuple({Value::integer(7), instance()}), 6);
  struct Case {
    const char* what;
    Value key;
    int64_t hash;
    std::optional<uint64_t> found;
    int eq_calls;
  };
  const Case cases[] = {
      {"an equal pair of other objects", tuple({Value::ref(new_str(heap, "ka")), Value::floating(2.0)}), 5, 0, 0},
      {"a pair differing in its last item", tuple({Value::ref(new_str(heap, "ka")), Value::integer(3)}), 5,
       std::nullopt, 0},
      {"a longer tuple", tuple({Value::ref(new_str(heap, "ka")), Value::integer(2), Value::integer(0)}), 5,
       std::nullopt, 0},
      {"an equal nested tuple", tuple({tuple({Value::boolean(true), Value::floating(2.5)}), Value::intern_string(97)}),
       7, 1, 0},
      // The instance item needs ==: the scripted one answers by identity.
      {"a tuple with another instance", tuple({Value::integer(7), instance()}), 6, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    ctx.eq_calls = 0;
    auto r = guarded_find(d.entries, d.index, c.key, static_cast<uint64_t>(c.hash), ctx);
    ASSERT_TRUE(r.ok()) << c.what;
    EXPECT_EQ(*r, c.found) << c.what;
    EXPECT_EQ(ctx.eq_calls, c.eq_calls) << c.what;
    heap.release(c.key);
  }
  // At the recursion limit == of two tuples cannot enter its level: the
  // lookup leaves the pair to the general comparison, which reports it.
  ctx.set_depth(heap.tracker().effective_recursion_limit());
  ctx.eq_calls = 0;
  const Value key = tuple({Value::ref(new_str(heap, "ka")), Value::integer(2)});
  ASSERT_TRUE(guarded_find(d.entries, d.index, key, 5, ctx).ok());
  EXPECT_EQ(ctx.eq_calls, 1);
  ctx.set_depth(0);
  heap.release(key);
  dict_drop(d, heap);
}

// Int keys are decided in place among ints and bools filed under their
// hash; any other kind there leaves them to the general lookup and its ==.
TEST_F(GuardedFindTest, IntKeysDecideByValueUntilAnotherKindSharesTheirHash) {
  const Value inst = instance();
  add(Value::integer(3), 3);
  add(Value::boolean(true), 1);
  add(inst, 5);
  add(Value::integer(-2), -2);
  add(Value::floating(9.0), 9);
  struct Case {
    const char* what;
    int64_t key;
    std::optional<uint64_t> found;
    uint64_t int_answer;
    int eq_calls;
  };
  const Case cases[] = {
      {"an equal int", 3, 0, 0, 0},
      {"a bool equal to the int", 1, 1, 1, 0},
      {"no element under the hash", 4, std::nullopt, kIntKeyMissing, 0},
      {"-1, filed with -2's hash, is not -2", -1, std::nullopt, kIntKeyMissing, 0},
      {"an instance under the hash takes ==", 5, std::nullopt, kIntKeyUndecided, 1},
      {"a float under the hash is compared by type", 9, 4, kIntKeyUndecided, 0},
  };
  for (const Case& c : cases) {
    ctx.eq_calls = 0;
    const uint64_t h = static_cast<uint64_t>(c.key == -1 ? -2 : c.key);
    EXPECT_EQ(int_key_find(set.raw_entries, set.index, c.key, h), c.int_answer) << c.what;
    auto r = find(Value::integer(c.key), static_cast<int64_t>(h));
    ASSERT_TRUE(r.ok()) << c.what;
    EXPECT_EQ(*r, c.found) << c.what;
    EXPECT_EQ(ctx.eq_calls, c.eq_calls) << c.what;
  }
}

// The int entries of a live set keep insertion order and the index in
// step through growth and removal, and step aside where they cannot decide.
TEST_F(GuardedFindTest, IntAddAndRemoveKeepOrderAndIndex) {
  for (int64_t i = 0; i < 100; ++i) {
    auto added = set_add(set, Value::integer(i * 7 % 100), ctx);
    ASSERT_TRUE(added.ok());
    EXPECT_TRUE(*added);
  }
  EXPECT_EQ(set_add_int(set, 14), IntElement::Present);
  for (int64_t i = 0; i < 100; i += 2) {
    auto removed = set_remove_value(set, Value::integer(i), ctx);
    ASSERT_TRUE(removed.ok());
    EXPECT_TRUE(*removed);
  }
  EXPECT_EQ(set_remove_int(set, 4), IntElement::Absent);
  std::vector<int64_t> expected;
  for (int64_t i = 0; i < 100; ++i) {
    if (i * 7 % 100 % 2 == 1) expected.push_back(i * 7 % 100);
  }
  ASSERT_EQ(set.entries().size(), expected.size());
  for (size_t p = 0; p < expected.size(); ++p) {
    EXPECT_EQ(set.entries()[p].value.as_int(), expected[p]);
    auto r = find(Value::integer(expected[p]), expected[p]);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, std::optional<uint64_t>(p));
  }
  add(instance(), 1000);
  EXPECT_EQ(set_add_int(set, 1000), IntElement::Undecided);
  EXPECT_EQ(set_remove_int(set, 1000), IntElement::Undecided);
  EXPECT_EQ(ctx.eq_calls, 0);
}

// Inserting into a storage no code can reach: an int is a duplicate of an
// equal int or bool; a heap object or another number filed under its hash
// is left to the general insert and its ==.
TEST_F(GuardedFindTest, IntInsertDecidesOnlyAmongIntsAndBools) {
  add(Value::boolean(true), 1);
  add(instance(), 5);
  add(Value::floating(2.0), 2);
  ASSERT_TRUE(set_reserve_entry(set, heap.account()).ok());
  EXPECT_EQ(set_insert_int(set, 1), IntElement::Present);
  EXPECT_EQ(set_insert_int(set, 5), IntElement::Undecided);
  EXPECT_EQ(set_insert_int(set, 2), IntElement::Undecided);
  EXPECT_EQ(set_insert_int(set, 3), IntElement::Added);
  ASSERT_EQ(set.entries().size(), 4u);
  EXPECT_EQ(set.entries()[3].value.as_int(), 3);
  auto r = find(Value::integer(3), 3);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, std::optional<uint64_t>(3));
  EXPECT_EQ(ctx.eq_calls, 0);
}

TEST_F(GuardedFindTest, SecondOfTwoCollidingInstancesAfterOneCallEach) {
  const Value a = instance();
  const Value b = instance();
  add(a, 42);
  add(b, 42);
  const Value key = instance();
  std::map<HeapId, int> calls;
  ctx.on_eq = [&](const Value& left, const Value& right) -> Result<bool, RunError> {
    EXPECT_TRUE(same(right, key));
    ++calls[left.as_ref()];
    return left.as_ref() == b.as_ref();
  };
  auto r = find(key, 42);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, std::optional<uint64_t>(1));
  EXPECT_EQ(calls[a.as_ref()], 1);
  EXPECT_EQ(calls[b.as_ref()], 1);
  heap.release(key);
}

TEST_F(GuardedFindTest, EqRemovingItsOwnElementGivesNotFound) {
  const Value a = instance();
  add(a, 7);
  add(Value::integer(99), 8);
  const Value key = instance();
  ctx.on_eq = [&](const Value& left, const Value&) -> Result<bool, RunError> {
    for (size_t i = 0; i < set.entries().size(); ++i) {
      if (same(set.entries()[i].value, left)) remove_at(i);
    }
    return true;
  };
  auto r = find(key, 7);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(ctx.eq_calls, 1);
  EXPECT_EQ(set.len(), 1u);
  heap.release(key);
}

TEST_F(GuardedFindTest, EqInsertingCollisionsEndsInTimeout) {
  add(instance(), 5);
  const Value key = instance();
  heap.tracker().time_limit = Duration{0, 20000000};
  heap.tracker().start_clock();
  ctx.on_eq = [&](const Value&, const Value&) -> Result<bool, RunError> {
    add(instance(), 5);
    return false;
  };
  auto r = find(key, 5);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), RunErrorKind::UncatchableExc);
  EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::TimeoutError);
  EXPECT_GT(ctx.eq_calls, 1);
  heap.release(key);
}

TEST_F(GuardedFindTest, RaisingEqReturnsItsErrorContainerUnchanged) {
  const Value a = instance();
  add(a, 3);
  const Value key = instance();
  ctx.on_eq = [](const Value&, const Value&) -> Result<bool, RunError> {
    return err(exc_error(ExcType::ValueError, "eq failed"));
  };
  auto r = find(key, 3);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*r.error().raise().exc.arg, "eq failed");
  ASSERT_EQ(set.len(), 1u);
  EXPECT_TRUE(same(set.entries()[0].value, a));
  EXPECT_EQ(heap.refcount(a.as_ref()), 1u);  // the lookup's own references are gone
  heap.release(key);
}

TEST_F(GuardedFindTest, InstanceKeyAmongStrsReachesEqWithTheStrOnTheLeft) {
  const Value s1 = Value::ref(new_str(heap, "first"));
  const Value s2 = Value::intern_string(interns.intern_str("second"));
  add(s1, 11);
  add(s2, 11);
  const Value key = instance();
  std::vector<Value> lefts;
  ctx.on_eq = [&](const Value& left, const Value& right) -> Result<bool, RunError> {
    EXPECT_TRUE(same(right, key));
    lefts.push_back(left);
    return same(left, s2);
  };
  auto r = find(key, 11);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, std::optional<uint64_t>(1));
  ASSERT_EQ(lefts.size(), 2u);
  EXPECT_TRUE(same(lefts[0], s1));
  EXPECT_TRUE(same(lefts[1], s2));
  heap.release(key);
}

// Strs, heap or interned, and tuples of ints and strs are decided in place
// by their texts and items, with the answer of the general lookup; an
// element of another kind filed under the same hash leaves them to it.
TEST_F(GuardedFindTest, StrAndTupleKeysDecideInPlaceUntilAnotherKindSharesTheirHash) {
  auto tuple = [&](std::vector<Value> items) { return Value::ref(testing::new_tuple(heap, std::move(items))); };
  auto file = [&](Value v) { add(v, hash_of(v)); };
  file(str("heap text"));
  file(Value::intern_string(interns.intern_str("interned text")));
  file(tuple({Value::integer(1), str("item")}));
  file(Value::intern_string(interns.intern_str("x")));
  const Value shared = str("shared hash");
  add(instance(), hash_of(shared));
  const Value tuple_shared = tuple({Value::integer(2), Value::integer(3)});
  add(instance(), hash_of(tuple_shared));
  // Texts past 16 bytes are compared apart from the short ones; a stored
  // pair filed under the hash of a pair whose text differs in one middle
  // byte only is met by that pair's lookup and must be told from it.
  const char* long_text = "a text longer than sixteen bytes";
  const char* long_near = "a text longer tHan sixteen bytes";
  file(tuple({str(long_text), Value::integer(4)}));
  const Value long_probe = tuple({str(long_near), Value::integer(4)});
  add(tuple({str(long_text), Value::integer(4)}), hash_of(long_probe));
  ctx.on_eq = [](const Value&, const Value&) -> Result<bool, RunError> { return false; };
  struct Case {
    const char* what;
    Value key;
    uint64_t quick;
    std::optional<uint64_t> found;
    int eq_calls;
  };
  const Case cases[] = {
      {"a heap str equal to a heap str", str("heap text"), 0, 0, 0},
      {"an interned str equal to a heap str", Value::intern_string(interns.intern_str("heap text")), 0, 0, 0},
      {"a heap str equal to an interned str", str("interned text"), 1, 1, 0},
      {"a one-character heap str equal to its interned form", str("x"), 3, 3, 0},
      {"an absent str of the same length", str("heap texT"), kKeyMissing, std::nullopt, 0},
      {"a str whose hash an instance shares", shared, kKeyUndecided, std::nullopt, 1},
      {"an equal tuple of an int and a heap str", tuple({Value::integer(1), str("item")}), 2, 2, 0},
      {"an equal tuple holding the interned form",
       tuple({Value::integer(1), Value::intern_string(interns.intern_str("item"))}), 2, 2, 0},
      {"a tuple differing in its last item", tuple({Value::integer(1), str("itex")}), kKeyMissing, std::nullopt, 0},
      {"a tuple whose hash an instance shares", tuple_shared, kKeyUndecided, std::nullopt, 1},
      {"a tuple holding an instance", tuple({instance()}), kKeyUndecided, std::nullopt, 0},
      {"an equal tuple holding another long text", tuple({str(long_text), Value::integer(4)}), 6, 6, 0},
      {"a tuple whose long text differs within, under a stored one's hash", long_probe, kKeyMissing, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    ctx.eq_calls = 0;
    uint64_t hash = 0;
    EXPECT_EQ(quick_key_find(set.raw_entries, set.index, c.key, ctx, hash), c.quick) << c.what;
    if (c.quick != kKeyUndecided) {
      EXPECT_EQ(static_cast<int64_t>(hash), hash_of(c.key)) << c.what;
    }
    EXPECT_EQ(ctx.eq_calls, 0) << c.what;
    auto r = find(c.key, hash_of(c.key));
    ASSERT_TRUE(r.ok()) << c.what;
    EXPECT_EQ(*r, c.found) << c.what;
    EXPECT_EQ(ctx.eq_calls, c.eq_calls) << c.what;
  }
  for (const Case& c : cases) heap.release(c.key);
}

// A str added through the quick path is present when an equal str, heap or
// interned, is stored, and the reference it came with is dropped; absent,
// it is filed after the last entry where every lookup finds it; another
// kind filed under its hash leaves it, untouched, to the general add.
TEST_F(GuardedFindTest, StrAddsDecideInPlaceUntilAnotherKindSharesTheirHash) {
  auto interned = [&](const char* text) { return Value::intern_string(interns.intern_str(text)); };
  auto file = [&](Value v) { add(v, hash_of(v)); };
  file(str("heap text"));
  file(interned("interned text"));
  file(interned("x"));
  const Value shared = str("shared hash");
  add(instance(), hash_of(shared));
  ctx.on_eq = [](const Value&, const Value&) -> Result<bool, RunError> { return false; };
  struct Case {
    const char* what;
    Value key;
    IntElement answer;
  };
  const Case cases[] = {
      {"a heap str equal to a stored heap str", str("heap text"), IntElement::Present},
      {"an interned str equal to a stored heap str", interned("heap text"), IntElement::Present},
      {"a heap str equal to a stored interned str", str("interned text"), IntElement::Present},
      {"a one-character heap str equal to its interned form", str("x"), IntElement::Present},
      {"a str whose hash an instance shares", shared, IntElement::Undecided},
      {"an absent heap str of a stored length", str("heap texT"), IntElement::Added},
      {"an absent interned str", interned("absent"), IntElement::Added},
      {"the interned form of the str added first", interned("heap texT"), IntElement::Present},
      {"a heap str equal to the interned str added", str("absent"), IntElement::Present},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(set_reserve_entry(set, heap.account()).ok()) << c.what;
    const size_t before = set.entries().size();
    const bool counted = c.key.is(ValueKind::Ref);
    if (counted) heap.inc_ref(c.key.as_ref());  // the reference the add takes
    EXPECT_EQ(set_add_quick(set, c.key, ctx), c.answer) << c.what;
    EXPECT_EQ(ctx.eq_calls, 0) << c.what;
    EXPECT_EQ(set.entries().size(), before + (c.answer == IntElement::Added ? 1 : 0)) << c.what;
    EXPECT_EQ(set.index.items(), set.entries().size()) << c.what;
    if (c.answer == IntElement::Added) {
      EXPECT_TRUE(same(set.entries()[before].value, c.key)) << c.what;
      auto r = find(c.key, hash_of(c.key));
      ASSERT_TRUE(r.ok()) << c.what;
      EXPECT_EQ(*r, std::optional<uint64_t>(before)) << c.what;
    }
    if (counted) {
      // Dropped when present; held by the set when added; still the
      // caller's when undecided.
      EXPECT_EQ(heap.refcount(c.key.as_ref()), c.answer == IntElement::Present ? 1u : 2u) << c.what;
      if (c.answer == IntElement::Undecided) heap.release(c.key);
    }
  }
  for (const Case& c : cases) heap.release(c.key);
}

// A pair of ints or hashed strs not hashed before is hashed in the lookup itself: the
// hash it files and keeps is the stream of its items' hashes, as every
// tuple's. At the recursion limit a tuple not hashed yet, or one meeting
// another stored tuple of its hash and length before itself, is left to the
// general lookup (which then raises or asks ==); a stored tuple met first
// is found by identity, as the general lookup finds it with no == asked.
TEST_F(GuardedFindTest, IntPairKeysHashedInPlaceAndTupleKeysAtTheRecursionLimit) {
  auto pair = [&](int64_t a, int64_t b) {
    return Value::ref(testing::new_tuple(heap, {Value::integer(a), Value::integer(b)}));
  };
  auto stream_hash = [](int64_t a, int64_t b) {
    SipHasher13 stream;
    stream.write_le64(int_stored_hash(a));
    stream.write_le64(int_stored_hash(b));
    return hash_from_raw(stream.finish());
  };
  auto cache_of = [&](const Value& t) { return heap.get_as<Tuple>(t.as_ref())->hash_cache; };
  // -1 and -2 hash alike, so the first two pairs share one hash.
  const int64_t stored[][2] = {{-1, 5}, {-2, 5}, {1, 2}, {INT64_MIN, INT64_MAX}, {0, -1}};
  std::vector<Value> kept;
  for (const auto& p : stored) {
    const Value t = pair(p[0], p[1]);
    kept.push_back(t);
    // Hashed as a store hashes it, its hash kept.
    auto code = value_hash(t, ctx);
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, hash_code_from_hash(stream_hash(p[0], p[1])));
    add(t, stream_hash(p[0], p[1]));
  }
  ctx.on_eq = [](const Value&, const Value&) -> Result<bool, RunError> { return false; };
  for (size_t i = 0; i < std::size(stored); ++i) {
    for (const int64_t b : {stored[i][1], stored[i][1] - 1}) {
      const Value key = pair(stored[i][0], b);
      const bool present = b == stored[i][1];
      uint64_t hash = 0;
      EXPECT_EQ(quick_key_find(set.raw_entries, set.index, key, ctx, hash), present ? i : kKeyMissing) << i << " " << b;
      EXPECT_EQ(static_cast<int64_t>(hash), stream_hash(stored[i][0], b)) << i << " " << b;
      EXPECT_EQ(cache_of(key), hash_code_from_hash(stream_hash(stored[i][0], b))) << i << " " << b;
      heap.release(key);
    }
  }
  EXPECT_EQ(ctx.eq_calls, 0);
  // Pairs holding heap strs, hashed before (read in place) or not (hashed
  // by the tuple's own hash), file the stream of their items' hashes too.
  auto item_hash = [&](const char* text) {
    const Value s = Value::ref(new_str(heap, text));
    auto code = value_hash(s, ctx);
    heap.release(s);
    return code.ok() ? hash_from_code(*code) : 0;
  };
  for (const bool hashed : {true, false}) {
    for (const bool both : {true, false}) {
      const Value left = Value::ref(new_str(heap, "left"));
      const Value right = both ? Value::ref(new_str(heap, "right")) : Value::integer(-1);
      if (hashed) {
        ASSERT_TRUE(value_hash(left, ctx).ok());
        ASSERT_TRUE(value_hash(right, ctx).ok());
      }
      SipHasher13 stream;
      stream.write_le64(static_cast<uint64_t>(item_hash("left")));
      stream.write_le64(both ? static_cast<uint64_t>(item_hash("right")) : int_stored_hash(-1));
      const Value key = Value::ref(testing::new_tuple(heap, {left, right}));
      uint64_t hash = 0;
      EXPECT_EQ(quick_key_find(set.raw_entries, set.index, key, ctx, hash), kKeyMissing) << hashed << both;
      EXPECT_EQ(static_cast<int64_t>(hash), hash_from_raw(stream.finish())) << hashed << both;
      EXPECT_EQ(cache_of(key), hash_code_from_raw(stream.finish())) << hashed << both;
      heap.release(key);
    }
  }

  ctx.set_depth(heap.tracker().effective_recursion_limit());
  const Value fresh = pair(1, 2);
  const Value hashed_equal = pair(-2, 5);
  heap.get_as<Tuple>(hashed_equal.as_ref())->hash_cache = cache_of(kept[1]);
  struct Case {
    const char* what;
    Value key;
    uint64_t quick;
  };
  const Case cases[] = {
      {"a pair never hashed", fresh, kKeyUndecided},
      {"a stored pair itself, behind another of its hash", kept[1], kKeyUndecided},
      {"a stored pair itself, first of its hash", kept[0], 0},
      {"a stored pair alone under its hash", kept[2], 2},
      {"an equal pair, not the stored one", hashed_equal, kKeyUndecided},
  };
  for (const Case& c : cases) {
    uint64_t hash = 0;
    EXPECT_EQ(quick_key_find(set.raw_entries, set.index, c.key, ctx, hash), c.quick) << c.what;
  }
  EXPECT_EQ(cache_of(fresh), 0u);
  for (size_t i = 0; i < 3; ++i) {
    ctx.eq_calls = 0;
    auto r = find(kept[i], stream_hash(stored[i][0], stored[i][1]));
    ASSERT_TRUE(r.ok()) << i;
    EXPECT_EQ(*r, std::optional<uint64_t>(i)) << i;
    EXPECT_EQ(ctx.eq_calls, i == 1 ? 1 : 0) << i;
  }
  ctx.set_depth(0);
  heap.release(fresh);
  heap.release(hashed_equal);
}

TEST_F(GuardedFindTest, StoredHashMustMatchInEveryBit) {
  // Same seven-bit tag and same probe start, different stored hash.
  add(Value::intern_string(interns.intern_str("k")), 0x10);
  const Value key = instance();
  auto r = find(key, 0x20);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(ctx.eq_calls, 0);
  heap.release(key);
}

TEST_F(GuardedFindTest, ElementChangedDuringEqRestartsAndFindsTheNewOne) {
  const Value a = instance();
  add(a, 9);
  const Value key = instance();
  std::vector<Value> lefts;
  ctx.on_eq = [&](const Value& left, const Value&) -> Result<bool, RunError> {
    lefts.push_back(left);
    if (lefts.size() == 1) {
      remove_at(0);
      add(Value::integer(1000), 9);
      add(Value::ref(new_str(heap, "pad")), 12);
      return false;
    }
    return same(left, Value::integer(1000));
  };
  // The stale position is never reported: the lookup starts over and
  // compares what now sits under the hash.
  auto r = find(key, 9);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, std::optional<uint64_t>(0));
  ASSERT_EQ(lefts.size(), 2u);
  EXPECT_TRUE(same(lefts[1], Value::integer(1000)));
  heap.release(key);
}

}  // namespace
}  // namespace jeq::interp
