// The memory account of a run and the storage that grows through it: every
// charge is checked against the bound before the memory is taken, refusals
// leave everything as it was, and credits give back exactly what was
// charged, also when storage moves between owners.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "interp/heap/dict.h"
#include "support/expect_fatal.h"
#include "test_util.h"

namespace jeq::interp {
namespace {

Heap bounded(uint64_t bound) {
  ResourceTracker t;
  t.memory_limit = bound;
  return Heap(t);
}

// A heap bounded at 1000 bytes filled with one-letter strs until less than
// `room` bytes are left: `place` is refused at that bound, charges nothing
// and gives its slot back.
template <class Place>
void expect_refused_near_the_bound(uint64_t room, Place&& place) {
  ResourceTracker t;
  t.memory_limit = 1000;
  Heap h(t);
  std::vector<HeapId> fill;
  while (h.account().live() + room <= 1000) fill.push_back(testing::new_str(h, "f"));
  const uint64_t before = h.account().live();
  const uint64_t free_before = h.free_ids().size();
  auto refused = place(h);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().bound, 1000u);
  EXPECT_EQ(h.account().live(), before);
  EXPECT_EQ(h.free_ids().size(), free_before + 1);
  for (HeapId id : fill) h.dec_ref(id);
  EXPECT_EQ(h.account().live(), 0u);
}

TEST(MemoryAccount, ChargesCheckTheTotalAndRefusalsChargeNothing) {
  MemoryAccount a(1000);
  ASSERT_TRUE(a.charge(600).ok());
  ASSERT_TRUE(a.charge(400).ok());  // exactly the bound
  auto refused = a.charge(1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().total, 1001u);
  EXPECT_EQ(refused.error().bound, 1000u);
  EXPECT_EQ(refused.error().into_resource_error().display(), "memory limit exceeded: 1001 bytes > 1000 bytes");
  EXPECT_EQ(a.live(), 1000u);
  a.credit(1000);
  EXPECT_EQ(a.live(), 0u);
  // A total past 2^64 saturates in the message.
  ASSERT_TRUE(a.charge(10).ok());
  EXPECT_EQ(a.charge(UINT64_MAX).error().total, UINT64_MAX);
  EXPECT_TRUE(a.check(990).ok());
  EXPECT_FALSE(a.check(991).ok());
  EXPECT_EQ(a.live(), 10u);  // checks charge nothing
  a.credit(10);
}

TEST(MemoryAccount, CreditBeyondTheChargesIsFatal) {
  MemoryAccount a(100);
  ASSERT_TRUE(a.charge(10).ok());
  EXPECT_FATAL_MATCHES(a.credit(11), "memory account credited 11 bytes with 10 charged");
}

TEST(RunVec, GrowthIsChargedByCapacityAndCreditedWhenReleased) {
  MemoryAccount a(UINT64_MAX);
  {
    ValueVec v;
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(v.push_back(a, Value::integer(i)).ok());
    EXPECT_GE(v.capacity(), 1000u);
    // The charge is the block asked for, not the length.
    EXPECT_EQ(a.live(), block_charge(v.capacity(), sizeof(Value)));
    EXPECT_EQ(v.charged_bytes(), a.live());
    // Few growths: the block grows by an eighth each time.
    EXPECT_LE(v.capacity(), 1000u + 1000u / 8 + 6);
    ValueVec moved = std::move(v);
    EXPECT_EQ(v.charged_bytes(), 0u);  // NOLINT: the moved-from vector is empty by contract
    EXPECT_EQ(a.live(), moved.charged_bytes());
    moved.truncate(10);
    moved.shrink_to_fit();
    EXPECT_EQ(a.live(), block_charge(10, sizeof(Value)));
    EXPECT_EQ(moved[9].as_int(), 9);
  }
  EXPECT_EQ(a.live(), 0u);
}

TEST(RunVec, ACopyOfKnownLengthHoldsNoSlack) {
  MemoryAccount a(UINT64_MAX);
  const Value items[] = {Value::integer(1), Value::integer(2), Value::integer(3)};
  for (size_t n : {size_t{1}, size_t{2}, size_t{3}}) {
    auto v = ValueVec::copy_of(a, items, n);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->size(), n);
    EXPECT_EQ(v->capacity(), n);
    EXPECT_EQ(a.live(), block_charge(n, sizeof(Value)));
    EXPECT_EQ(v->back().as_int(), static_cast<int64_t>(n));
  }
  EXPECT_EQ(a.live(), 0u);
  auto none = ValueVec::copy_of(a, items, 0);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->data(), nullptr);
  EXPECT_EQ(a.live(), 0u);
  // Refused whole: nothing is charged or kept.
  MemoryAccount tight(block_charge(2, sizeof(Value)));
  EXPECT_FALSE(ValueVec::copy_of(tight, items, 3).ok());
  EXPECT_EQ(tight.live(), 0u);
}

TEST(RunVec, ARefusedGrowthKeepsTheOldStorageAndContents) {
  MemoryAccount a(block_charge(8, sizeof(Value)));
  ValueVec v;
  ASSERT_TRUE(v.reserve(a, 8).ok());
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(v.push_back(a, Value::integer(i)).ok());
  const Value* block = v.data();
  auto refused = v.push_back(a, Value::integer(8));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(v.size(), 8u);
  EXPECT_EQ(v.capacity(), 8u);
  EXPECT_EQ(v.data(), block);
  EXPECT_EQ(v.back().as_int(), 7);
  EXPECT_FALSE(v.append(a, v.data(), 1).ok());
  EXPECT_FALSE(v.insert(a, 0, Value::none()).ok());
  EXPECT_EQ(v.front().as_int(), 0);
  EXPECT_EQ(a.live(), v.charged_bytes());
}

TEST(RunVec, OneStorageNeverGrowsOnTwoAccounts) {
  MemoryAccount a(UINT64_MAX);
  MemoryAccount b(UINT64_MAX);
  ValueVec v;
  ASSERT_TRUE(v.push_back(a, Value::none()).ok());
  v.truncate(0);
  EXPECT_FATAL_MATCHES((void)v.reserve(b, 1000), "run storage grown on the account of another run");
}

TEST(HeapAccount, ObjectsChargeTheirSlotAndBuffersAndGiveThemBack) {
  Heap h;
  EXPECT_EQ(h.account().live(), 0u);  // the shared empty tuple is not the run's
  const HeapId s = testing::new_str(h, std::string(1000, 'x'));
  const uint64_t with_str = h.account().live();
  EXPECT_GE(with_str, sizeof(HeapSlot) + 1000);
  const HeapId l = testing::new_list(h, {Value::ref(s), Value::integer(1)});
  EXPECT_GT(h.account().live(), with_str);
  h.inc_ref(l);
  testing::list_push(h, l, Value::ref(l));  // a cycle: credited when the collector frees it
  h.dec_ref(l);
  EXPECT_GT(h.account().live(), 0u);
  h.collect_cycles();
  EXPECT_FALSE(h.is_live(l));
  EXPECT_FALSE(h.is_live(s));
  EXPECT_EQ(h.account().live(), 0u);
}

// A tuple of one or two items holds them in its slot: its charge is the
// slot's alone, the block its items came in credited as they move in. A
// longer one is charged its slot and its exact items' block.
TEST(HeapAccount, ATupleIsChargedItsSlotAndTheBlockOfMoreThanTwoItems) {
  const struct {
    size_t n;
    uint64_t charge;
  } cases[] = {{1, 64}, {2, 64}, {3, 64 + 3 * 16 + 16}, {5, 64 + 5 * 16 + 16}};
  for (const auto& c : cases) {
    Heap h;
    std::vector<Value> values;
    for (size_t i = 0; i < c.n; ++i) values.push_back(Value::integer(static_cast<int64_t>(i) + 1));
    auto items = ValueVec::copy_of(h.account(), values.data(), values.size());
    ASSERT_TRUE(items.ok());
    auto t = h.allocate_object(Tuple{std::move(*items), false, 0});
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(h.account().live(), c.charge) << c.n;
    const Tuple* made = h.get(*t).get<Tuple>();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->items.is_inline(), c.n <= 2) << c.n;
    ASSERT_EQ(made->items.size(), c.n);
    for (size_t i = 0; i < c.n; ++i) EXPECT_EQ(made->items[i].as_int(), static_cast<int64_t>(i) + 1) << c.n;
    h.dec_ref(*t);
    EXPECT_EQ(h.account().live(), 0u) << c.n;
  }
}

TEST(HeapAccount, ABoxedPayloadIsChargedWithItsSlotAndGivenBack) {
  Heap h;
  auto values = ValueVec::of(h.account(), {Value::integer(7)});
  ASSERT_TRUE(values.ok());
  const uint64_t items = h.account().live();
  ItertoolsIterator it;
  it.kind = ItertoolsKind::Repeat;
  it.values = std::move(*values);
  auto id = h.allocate_object(std::move(it));
  ASSERT_TRUE(id.ok());
  EXPECT_GE(h.account().live(), items + sizeof(HeapSlot) + sizeof(ItertoolsIterator));
  EXPECT_EQ(h.get_as<ItertoolsIterator>(*id)->values[0].as_int(), 7);
  h.dec_ref(*id);
  EXPECT_EQ(h.account().live(), 0u);
}

// The small kinds take one 64-byte slot and nothing else; a larger kind is
// charged its slot and its box, and freeing either gives back exactly that.
TEST(HeapAccount, SmallKindsTakeOneSlotAndLargerKindsASlotAndABox) {
  Heap h;
  EXPECT_EQ(sizeof(HeapSlot), 64u);
  const HeapId s = testing::new_str(h, "12345");
  EXPECT_EQ(h.account().live(), 64u);
  h.dec_ref(s);
  // A pair keeps its items in its slot.
  const HeapId t = testing::new_tuple(h, {Value::integer(1), Value::integer(2)});
  EXPECT_EQ(h.account().live(), 64u);
  h.dec_ref(t);
  EXPECT_EQ(h.account().live(), 0u);
  // An instance keeps its class, layout and first two values in its slot.
  const HeapId in = h.allocate_object(Instance(0)).value();
  EXPECT_EQ(h.account().live(), 64u);
  h.dec_ref(in);
  EXPECT_EQ(h.account().live(), 0u);

  const auto boxed = [&h](HeapObject payload, uint64_t box, const char* kind) {
    const HeapId id = h.allocate_object(std::move(payload)).value();
    // Charged in whole units, the slot and the box together.
    const uint64_t units = (64u + block_charge(1, box) + Heap::kChargeUnit - 1) / Heap::kChargeUnit;
    EXPECT_EQ(h.account().live(), units * Heap::kChargeUnit) << kind;
    h.dec_ref(id);
    EXPECT_EQ(h.account().live(), 0u) << kind;
  };
  boxed(Dict{}, sizeof(Dict), "dict");
  boxed(Set{}, sizeof(Set), "set");
  boxed(FrozenSet{}, sizeof(FrozenSet), "frozenset");
  boxed(Deque{}, sizeof(Deque), "deque");
  boxed(Closure{}, sizeof(Closure), "closure");
  boxed(ExceptionObject{}, sizeof(ExceptionObject), "exception");
  boxed(DateTime{}, sizeof(DateTime), "datetime");
}

// A tuple placed by its own path is charged what the general placement
// charges, and a refusal leaves nothing of it: its items' references are
// released and the account reads what it read before.
TEST(HeapAccount, TuplesPlacedDirectlyAreChargedAsAnyObject) {
  ResourceTracker t;
  t.memory_limit = 1000;
  Heap h(t);
  const HeapId general = testing::new_tuple(h, {Value::integer(1), Value::integer(2)});
  const uint64_t one = h.account().live();
  const HeapId direct = h.allocate_tuple(testing::values(h, {Value::integer(1), Value::integer(2)}), false).value();
  EXPECT_EQ(h.account().live(), 2 * one);
  EXPECT_EQ(h.refcount(direct), 1u);
  h.dec_ref(general);
  h.dec_ref(direct);
  EXPECT_EQ(h.account().live(), 0u);

  const HeapId item = testing::new_str(h, "held");
  h.inc_ref(item);
  // Fill the account until the items' block (of three: a pair has none)
  // fits and a slot beside it does not.
  std::vector<HeapId> fill;
  while (h.account().live() + block_charge(3, sizeof(Value)) + sizeof(HeapSlot) <= 1000) {
    fill.push_back(testing::new_str(h, "f"));
  }
  auto items = testing::values(h, {Value::ref(item), Value::integer(3), Value::integer(4)});
  const uint64_t before = h.account().live();
  const uint64_t free_before = h.free_ids().size();
  auto refused = h.allocate_tuple(std::move(items), true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().bound, 1000u);
  EXPECT_EQ(h.refcount(item), 1u);
  EXPECT_EQ(h.free_ids().size(), free_before + 1);
  EXPECT_EQ(h.account().live(), before - block_charge(3, sizeof(Value)));
  for (HeapId id : fill) h.dec_ref(id);
  h.dec_ref(item);
  EXPECT_EQ(h.account().live(), 0u);
}

// A naive datetime placed by its own path is charged what the general
// placement charges: the two fit under the same bound and are refused past
// it, and a refusal charges nothing and gives its slot back.
TEST(HeapAccount, NaiveDateTimesPlacedDirectlyAreChargedAsAnyObject) {
  ResourceTracker t;
  t.memory_limit = 1000;
  Heap h(t);
  const Date day{2024, 5, 17};
  auto general = [&h, &day] {
    return h.allocate_object(DateTime{day, 3600, 5000, std::nullopt, std::nullopt, std::nullopt});
  };
  auto direct = [&h, &day] { return h.allocate_naive_datetime(day, 3600, 5000); };
  auto live_slots = [&h] {
    size_t n = 0;
    for (uint64_t id = 1; id < h.next_id(); ++id) n += h.is_live(id) ? 1 : 0;
    return n;
  };
  const HeapId a = general().value();
  const uint64_t one = h.account().live();
  const HeapId b = direct().value();
  EXPECT_EQ(h.account().live(), 2 * one);
  EXPECT_EQ(h.refcount(b), 1u);
  const DateTime* placed = h.get(b).get<DateTime>();
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->date.day, 17);
  EXPECT_EQ(placed->seconds, 3600u);
  EXPECT_EQ(placed->nanoseconds, 5000u);
  EXPECT_FALSE(placed->offset_seconds || placed->zone_name || placed->tzinfo);
  h.dec_ref(a);
  h.dec_ref(b);
  EXPECT_EQ(h.account().live(), 0u);

  // Filled until one more datetime just fits, then until it does not.
  std::vector<HeapId> fill;
  while (h.account().live() + 2 * one <= 1000) fill.push_back(testing::new_str(h, "f"));
  for (const bool use_direct : {false, true}) {
    const HeapId fits = (use_direct ? direct() : general()).value();
    const uint64_t full = h.account().live();
    const size_t alive = live_slots();
    auto refused = use_direct ? direct() : general();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().bound, 1000u);
    EXPECT_EQ(h.account().live(), full);
    EXPECT_EQ(live_slots(), alive);
    h.dec_ref(fits);
  }
  for (HeapId id : fill) h.dec_ref(id);
  EXPECT_EQ(h.account().live(), 0u);
}

// A str or bytes placed by its own path is charged what the general
// placement charges at every capacity (inline, just past it, grown by
// appends), and a refusal charges nothing and keeps no slot.
TEST(HeapAccount, StrsPlacedDirectlyAreChargedAsAnyObject) {
  struct Kind {
    const char* name;
    std::function<HeapId(Heap&, const std::string&)> general;
    std::function<Result<HeapId, MemoryExceeded>(Heap&, std::string&&)> direct;
    std::function<const std::string&(Heap&, HeapId)> text;
  };
  const Kind kinds[] = {
      {"str", [](Heap& h, const std::string& t) { return testing::new_str(h, t); },
       [](Heap& h, std::string&& t) { return h.allocate_str(std::move(t)); },
       [](Heap& h, HeapId id) -> const std::string& { return h.get_as<HeapStr>(id)->text; }},
      {"bytes",
       [](Heap& h, const std::string& t) {
         return h.allocate_object(HeapBytes{t, 0}).value();
       },
       [](Heap& h, std::string&& t) { return h.allocate_bytes(std::move(t)); },
       [](Heap& h, HeapId id) -> const std::string& { return h.get_as<HeapBytes>(id)->bytes; }},
  };
  std::vector<std::string> texts = {"ab", std::string(15, 'x'), std::string(16, 'x'), std::string(31, 'y'),
                                    std::string(100, 'z')};
  std::string grown;
  for (int i = 0; i < 40; ++i) grown += "abc";
  texts.push_back(grown);
  std::string reserved;
  reserved.reserve(20);
  reserved = "short";
  texts.push_back(reserved);
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    for (const std::string& text : texts) {
      Heap h;
      std::string first = text;
      first.reserve(text.capacity());
      const HeapId general = k.general(h, first);
      const uint64_t one = h.account().live();
      std::string copy = text;
      copy.reserve(text.capacity());
      ASSERT_EQ(copy.capacity(), text.capacity());
      const HeapId direct = k.direct(h, std::move(copy)).value();
      EXPECT_EQ(h.account().live(), 2 * one) << text.size() << " bytes, capacity " << text.capacity();
      EXPECT_EQ(h.refcount(direct), 1u);
      EXPECT_EQ(k.text(h, direct), text);
      h.dec_ref(general);
      h.dec_ref(direct);
      EXPECT_EQ(h.account().live(), 0u);
    }

    expect_refused_near_the_bound(2 * sizeof(HeapSlot), [&k](Heap& h) { return k.direct(h, std::string(200, 'r')); });
  }
}

// A str copied from a range of text is placed and charged as a str of
// std::string(range) at every length around the inline capacity and the
// block sizes, whether the copy is made in the slot or before it; a refusal
// of either way charges nothing and keeps no slot.
TEST(HeapAccount, StrsCopiedFromATextAreChargedAsTheirBuiltString) {
  const std::string source = "0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (size_t n : {0, 1, 2, 7, 8, 14, 15, 16, 17, 23, 24, 29, 30, 31, 32, 33, 47, 48, 63, 64, 65, 80}) {
    SCOPED_TRACE(n);
    const std::string_view range = std::string_view(source).substr(1, n);
    Heap h;
    const HeapId built = h.allocate_str(std::string(range)).value();
    const uint64_t one = h.account().live();
    const HeapId copied = h.allocate_str_copy(range).value();
    EXPECT_EQ(h.account().live(), 2 * one);
    EXPECT_EQ(h.get_as<HeapStr>(copied)->text, range);
    EXPECT_EQ(h.get_as<HeapStr>(copied)->text.capacity(), h.get_as<HeapStr>(built)->text.capacity());
    EXPECT_EQ(h.refcount(copied), 1u);
    h.dec_ref(built);
    h.dec_ref(copied);
    EXPECT_EQ(h.account().live(), 0u);
  }
  for (size_t n : {5, 15, 16, 60}) {
    SCOPED_TRACE(n);
    expect_refused_near_the_bound(sizeof(HeapSlot), [&source, n](Heap& h) {
      return h.allocate_str_copy(std::string_view(source).substr(0, n));
    });
  }
}

// A boxed payload's own storage is charged by itself and read through the
// box: a dict with entries and a deque with items keep them, and every
// charge comes back when they go.
TEST(HeapAccount, BoxedContainersKeepTheirItemsAndCreditEverything) {
  Heap h;
  Interns interns;
  testing::ScriptedContext ctx(h, interns);
  const HeapId d = h.allocate_object(Dict{}).value();
  for (int i = 0; i < 50; ++i) {
    const HeapId key = testing::new_str(h, "key" + std::to_string(i));
    ASSERT_TRUE(dict_set_item(*h.get_as<Dict>(d), Value::ref(key), Value::integer(i), ctx).ok());
  }
  h.get_as<Dict>(d)->has_refs = true;
  Deque q;
  q.ring = testing::values(h, {Value::integer(1), Value::ref(d), Value::integer(3)});
  q.len = 3;
  q.has_refs = true;
  const HeapId dq = h.allocate_object(std::move(q)).value();
  const Dict& dict = *h.get_as<Dict>(d);
  EXPECT_EQ(dict.len(), 50u);
  EXPECT_EQ(dict.entries[49].value.as_int(), 49);
  EXPECT_EQ(h.get_as<HeapStr>(dict.entries[7].key.as_ref())->text, "key7");
  EXPECT_EQ(h.get_as<Deque>(dq)->at(1).as_ref(), d);
  h.dec_ref(dq);  // the deque held the dict's one reference
  EXPECT_FALSE(h.is_live(d));
  EXPECT_EQ(h.account().live(), 0u);
}

TEST(HeapAccount, ARefusedObjectReleasesWhatItHeldAndTakesNoSlot) {
  Heap h = bounded(100000);
  const HeapId s = testing::new_str(h, "an item");
  h.inc_ref(s);  // the list's reference
  ValueVec items = testing::values(h, {Value::ref(s)});
  const uint64_t before = h.account().live();
  const uint64_t next = h.next_id();
  // Leave less room than one slot.
  const uint64_t filler = h.account().bound() - before - sizeof(HeapSlot) / 2;
  ASSERT_TRUE(h.account().charge(filler).ok());
  auto refused = h.allocate_object(List{std::move(items), true});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().bound, 100000u);
  EXPECT_GT(refused.error().total, 100000u);
  EXPECT_EQ(h.refcount(s), 1u);  // the refused list's reference was released
  h.account().credit(filler);
  // The items' block went with the refused list; its slot is free again.
  EXPECT_LT(h.account().live(), before);
  const HeapId again = testing::new_list(h);
  EXPECT_LT(again, next + 1);
  h.dec_ref(again);
  h.dec_ref(s);
  EXPECT_EQ(h.account().live(), 0u);
}

// Storage an object takes on after it is placed is charged to the object:
// a refusal changes nothing, and freeing the object credits it too.
TEST(HeapAccount, StorageAddedToAnObjectIsCreditedWithIt) {
  Heap h = bounded(10000);
  const HeapId s = testing::new_str(h, "object");
  const uint64_t placed = h.account().live();
  ASSERT_TRUE(h.charge_to(s, 1000).ok());
  EXPECT_EQ(h.account().live(), placed + 1008);  // whole charge units
  auto refused = h.charge_to(s, 20000);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().bound, 10000u);
  EXPECT_EQ(h.account().live(), placed + 1008);
  h.credit_from(s, 500);
  EXPECT_EQ(h.account().live(), placed + 1008 - 512);
  EXPECT_FATAL_MATCHES(h.credit_from(s, 5000), "credit_from gives back more than the object was charged");
  h.dec_ref(s);
  EXPECT_EQ(h.account().live(), 0u);
}

TEST(HeapAccount, ChargesRefusedAtTheBoundRunTheCollectorFirst) {
  Heap h = bounded(20000);
  // Garbage cycles fill the account, then a charge that fits only once they
  // are collected succeeds.
  for (int i = 0; i < 20; ++i) {
    const HeapId l = testing::new_list(h);
    h.inc_ref(l);
    testing::list_push(h, l, Value::ref(l));
    h.dec_ref(l);
  }
  EXPECT_GT(h.candidate_count(), 0u);
  const uint64_t held = h.account().live();
  ASSERT_GT(held, 0u);
  auto fits = h.allocate_object(HeapStr{std::string(20000 - 200 - sizeof(HeapSlot), 'z'), 0});
  ASSERT_TRUE(fits.ok()) << fits.error().total;
  EXPECT_EQ(h.candidate_count(), 0u);
  h.dec_ref(*fits);
  EXPECT_EQ(h.account().live(), 0u);
}

TEST(HeapAccount, DictGrowthIsChargedAndARefusedInsertChangesNothing) {
  Heap h = bounded(3000);
  Interns interns;
  testing::ScriptedContext ctx(h, interns);
  Dict d;
  int stored = 0;
  for (;; ++stored) {
    auto r = dict_set_item(d, Value::integer(stored), Value::integer(stored), ctx);
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind(), RunErrorKind::UncatchableExc);
      EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::MemoryError);
      break;
    }
  }
  EXPECT_GT(stored, 10);
  EXPECT_EQ(d.len(), static_cast<size_t>(stored));
  for (int i = 0; i < stored; ++i) {
    auto found = dict_find_key(d, Value::integer(i), ctx);
    ASSERT_TRUE(found.ok() && found->position.has_value()) << i;
  }
  EXPECT_EQ(h.account().live(), d.entries.charged_bytes() + d.index.charged_bytes());
  d = Dict{};
  EXPECT_EQ(h.account().live(), 0u);
}

}  // namespace
}  // namespace jeq::interp
