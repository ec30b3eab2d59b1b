// reversed() of a short list or tuple placed in one step must leave the heap
// exactly as the general drain leaves it (iterator made and freed, block
// reserved, list placed): the same result id, account, free ids, collection
// count and candidates, under every memory bound around the fit, including
// the bounds the general drain refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../heap/test_util.h"
#include "interp/builtins/builtins.h"
#include "interp/heap/context.h"
#include "interp/ops/iter_drain.h"
#include "interp/ops/seq.h"
#include "interp/types/kind_rows.h"
#include "interp/value/interns.h"

namespace jeq::interp {
namespace {

using testing::new_list;
using testing::new_tuple;

struct Shape {
  const char* name;
  bool tuple;
  size_t items;
  bool with_refs;
  size_t freed_before;  // objects made and dropped first: free ids on top
  bool shared;          // the source held elsewhere too
};

// What a heap shows after the call.
struct Seen {
  std::string result;
  uint64_t live = 0;
  uint64_t next_id = 0;
  std::vector<HeapId> free_ids;
  uint32_t counter = 0;
  uint64_t candidates = 0;
  bool source_live = false;
  bool operator==(const Seen&) const = default;
};

std::string show(Heap& heap, const Result<Value, RunError>& r) {
  if (!r.ok()) return "error";
  std::string out = "id " + std::to_string(r->as_ref()) + ":";
  for (const Value& v : heap.get(r->as_ref()).get<List>()->items) {
    out += v.is(ValueKind::Ref) ? " ref" + std::to_string(v.as_ref()) : " " + std::to_string(v.as_int());
  }
  return out;
}

// Builds the shape's heap under `limit`, calls reversed on the source by the
// quick step (falling back to the general drain when it declines) or by the
// general drain alone, and reports the heap. `took` tells whether the quick
// step placed the list itself, `setup` what the heap held before the call.
Seen run(const Shape& s, std::optional<uint64_t> limit, bool quick, bool* took = nullptr, uint64_t* setup = nullptr) {
  types::install_kinds();
  ResourceTracker tracker;
  tracker.memory_limit = limit;
  Heap heap(std::move(tracker));
  Interns interns;
  testing::ScriptedContext ctx(heap, interns);
  std::vector<HeapId> dropped;
  for (size_t i = 0; i < s.freed_before; ++i) dropped.push_back(new_list(heap));
  std::vector<Value> items;
  for (size_t i = 0; i < s.items; ++i) {
    items.push_back(s.with_refs && i % 3 == 0 ? Value::ref(new_list(heap, {Value::integer(int64_t(i))}))
                                              : Value::integer(int64_t(i)));
  }
  const HeapId source = s.tuple ? new_tuple(heap, items) : new_list(heap, items);
  if (s.shared) heap.inc_ref(source);
  for (HeapId id : dropped) heap.dec_ref(id);
  const Value seq = Value::ref(source);
  if (setup != nullptr) *setup = heap.account().live();
  Result<Value, RunError> r = Value();
  const HeapId placed = quick ? reversed_short_sequence(heap, seq) : 0;
  if (took != nullptr) *took = placed != 0;
  if (placed != 0) {
    r = Value::ref(placed);
  } else {
    auto drained = collect_iterable(ctx, seq);
    if (drained.ok()) {
      std::reverse(drained->begin(), drained->end());
      r = new_list_value(heap, std::move(*drained));
    } else {
      r = err(drained.take_error());
    }
  }
  Seen seen{show(heap, r),          heap.account().live(), heap.next_id(), {}, heap.allocation_counter(),
            heap.candidate_count(), heap.is_live(source)};
  seen.free_ids.assign(heap.free_ids().begin(), heap.free_ids().end());
  if (r.ok()) heap.release(*r);
  if (s.shared) heap.dec_ref(source);
  heap.collect_cycles();
  EXPECT_EQ(heap.account().live(), 0u) << s.name;
  return seen;
}

TEST(ReversedCopy, LeavesTheHeapAsTheGeneralDrainDoes) {
  const Shape shapes[] = {
      {"list of refs, free ids on top", false, 7, true, 2, true},
      {"list of refs, no free id", false, 7, true, 0, true},
      {"plain tuple", true, 5, false, 1, true},
      {"tuple of refs", true, 4, true, 0, true},
      {"empty list", false, 0, false, 0, true},
      {"longest quick list", false, kReversedQuickItems - 1, true, 3, true},
      {"too long for the quick step", false, kReversedQuickItems, false, 0, true},
      {"source held by the call alone", false, 3, true, 1, false},
  };
  for (const Shape& s : shapes) {
    // The quick step must be what is compared where it can apply.
    bool took = false;
    uint64_t setup = 0;
    const Seen free_run = run(s, std::nullopt, true, &took, &setup);
    EXPECT_EQ(took, s.shared && s.items < kReversedQuickItems) << s.name;
    EXPECT_EQ(free_run, run(s, std::nullopt, false)) << s.name;
    // Bounds from what the heap holds before the call (with the dropped
    // objects its making held at once) up past the iterator, block and list
    // together, in the steps the account charges in: each refuses or fits
    // the same way both ways.
    constexpr uint64_t kSlot = Heap::kSlotUnits * Heap::kChargeUnit;
    const uint64_t peak = setup + 2 * kSlot + block_charge(s.items, sizeof(Value));
    bool refused_some = false;
    for (uint64_t limit = setup + s.freed_before * kSlot; limit <= peak; limit += 8) {
      const Seen general = run(s, limit, false);
      refused_some = refused_some || general.result == "error";
      EXPECT_EQ(run(s, limit, true), general) << s.name << " under " << limit;
    }
    EXPECT_TRUE(refused_some) << s.name;
  }
}

}  // namespace
}  // namespace jeq::interp
