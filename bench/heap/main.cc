// Heap allocation, cycle collection and dict lookups against plain baselines,
// with the allocations made by typed lookups.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/bench.h"
#include "interp/heap/dict.h"
#include "interp/heap/heap.h"
#include "support/count_allocations.h"

namespace {

using namespace jeq::interp;
using Clock = std::chrono::steady_clock;

// The machine's services are never reached by typed keys.
class NoCode : public InterpContext {
 public:
  using InterpContext::InterpContext;
  // Returns success with an empty optional: the caller gets neither an error nor a value, and no
  // code is run.
  jeq::Result<std::optional<Value>, RunError> call_instance_dunder(HeapId, std::string_view,
                                                                   std::vector<Value>) override {
    return std::optional<Value>();
  }
  jeq::Result<std::optional<Value>, RunError> instance_getattr(HeapId, StringId) override {
    return std::optional<Value>();
  }
  jeq::Result<bool, RunError> eq_bool(const Value&, const Value&) override { return false; }
};

// Stores to a volatile must be carried out, so writing the hit counts here keeps the compiler from
// dropping the lookups that produce them.
volatile uint64_t g_sink = 0;

// Allocates 1000 objects, frees them in reverse order and repeats this 10000 times, 10^7 pairs in
// all with at most 1000 alive. The malloc side follows the same pattern with blocks of the size of
// a HeapSlot.
void bench_alloc() {
  constexpr int kBatch = 1000;
  constexpr int kRounds = 10000;
  Heap heap({}, kBatch + 1);
  std::vector<HeapId> ids(kBatch);
  const double heap_s = jeq::bench::best_of(3, [&] {
    for (int r = 0; r < kRounds; ++r) {
      for (int i = 0; i < kBatch; ++i) ids[i] = heap.allocate_object(HeapStr{}).value();
      for (int i = kBatch - 1; i >= 0; --i) heap.dec_ref(ids[i]);
    }
  });
  std::vector<void*> ptrs(kBatch);
  const double malloc_s = jeq::bench::best_of(3, [&] {
    for (int r = 0; r < kRounds; ++r) {
      for (int i = 0; i < kBatch; ++i) {
        ptrs[i] = std::malloc(sizeof(HeapSlot));
        // Touches the block through a volatile pointer, as a compiler may otherwise remove a
        // malloc whose memory is never used.
        static_cast<volatile char*>(ptrs[i])[0] = 1;
      }
      for (int i = kBatch - 1; i >= 0; --i) std::free(ptrs[i]);
    }
  });
  std::printf("alloc+free 1e7: heap %.3fs, malloc %.3fs, ratio %.2f (target <= 1.0)\n", heap_s, malloc_s,
              heap_s / malloc_s);
}

// n slots: pairs of lists that refer to each other, the first of each pair a
// candidate; every other pair is still held from outside.
double collect_per_slot(uint64_t n) {
  Heap heap({}, n + 1);
  std::vector<HeapId> held;
  // Each step makes two lists, so n = 10000 gives 5000 pairs.
  for (uint64_t i = 0; i + 1 < n; i += 2) {
    const HeapId a = heap.allocate_object(List{}).value();
    const HeapId b = heap.allocate_object(List{}).value();
    (void)heap.get_as<List>(a)->items.push_back(heap.account(), Value::ref(b));
    heap.get_as<List>(a)->has_refs = true;
    // The entry in a took over the only count of b, but a is still held by this function as well
    // as by b, so it needs a second count.
    heap.inc_ref(a);
    (void)heap.get_as<List>(b)->items.push_back(heap.account(), Value::ref(a));
    heap.get_as<List>(b)->has_refs = true;
    // Pairs alternate: i = 0 becomes garbage, i = 2 stays held, i = 4 is garbage again. The
    // collector thus has to tell dead cycles from live ones in equal numbers.
    if ((i / 2) % 2 == 0) {
      heap.dec_ref(a);  // candidate, held only by b
    } else {
      held.push_back(a);
      // Raising and lowering the count leaves it as it was; the pair is there for the decrement to
      // a nonzero count, which makes a a candidate.
      heap.inc_ref(a);
      heap.dec_ref(a);  // candidate, still held
    }
  }
  const auto t0 = Clock::now();
  heap.collect_cycles();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  // Runs after the clock was read, so giving up the outside references is not part of the
  // collection time.
  for (HeapId id : held) heap.dec_ref(id);
  return s / static_cast<double>(n);
}

// Checks that collection is linear: over a hundredfold range of sizes the time per slot should
// stay about level. Each size takes the best of three fresh heaps, and best times of 12, 15 and 18
// ns give a spread of 1.50.
void bench_collect() {
  const uint64_t sizes[] = {10000, 100000, 1000000};
  double per[3];
  for (int i = 0; i < 3; ++i) {
    per[i] = 1e30;
    for (int r = 0; r < 3; ++r) per[i] = std::min(per[i], collect_per_slot(sizes[i]));
    std::printf("collect %7llu slots: %.1f ns per slot\n", static_cast<unsigned long long>(sizes[i]), per[i] * 1e9);
  }
  const double lo = std::min({per[0], per[1], per[2]});
  const double hi = std::max({per[0], per[1], per[2]});
  std::printf("collect per-slot spread %.2fx (target <= 2)\n", hi / lo);
}

void bench_dict() {
  constexpr int kN = 1000000;
  Interns interns;
  Heap heap;
  NoCode ctx(heap, interns);
  std::vector<std::string> texts;
  texts.reserve(kN);
  // The product reaches about 7.9 * 10^9 and would overflow a 32-bit int, hence the cast before
  // multiplying.
  for (int i = 0; i < kN; ++i) texts.push_back("key" + std::to_string(int64_t(i) * 7919));
  std::vector<Value> str_keys;
  for (int i = 0; i < kN; ++i) str_keys.push_back(Value::ref(heap.allocate_object(HeapStr{texts[i], 0}).value()));

  const double dict_s = jeq::bench::best_of(3, [&] {
    Dict ints;
    Dict strs;
    for (int i = 0; i < kN; ++i) (void)dict_set_item(ints, Value::integer(int64_t(i) * 7919), Value::integer(i), ctx);
    for (int i = 0; i < kN; ++i) {
      // The dict takes over one reference for each key it stores, so the count is raised first.
      // str_keys keeps its own reference and the same keys serve all three runs.
      heap.inc_ref(str_keys[i].as_ref());
      (void)dict_set_item(strs, str_keys[i], Value::integer(i), ctx);
    }
    uint64_t found = 0;
    for (int i = 0; i < kN; ++i) {
      auto r = dict_find_key(ints, Value::integer(int64_t(i) * 7919), ctx);
      found += r.ok() && r->position ? 1 : 0;
    }
    for (int i = 0; i < kN; ++i) {
      auto r = dict_find_key(strs, str_keys[i], ctx);
      found += r.ok() && r->position ? 1 : 0;
    }
    g_sink = found;
    // Gives back the key references taken above. The dict of ints holds none, so it needs no such
    // call. This is timed, just as the maps on the other side are destroyed within their timed
    // function.
    dict_drop(strs, heap);
  });
  const double map_s = jeq::bench::best_of(3, [&] {
    std::unordered_map<int64_t, int64_t> ints;
    std::unordered_map<std::string, int64_t> strs;
    for (int i = 0; i < kN; ++i) ints.emplace(int64_t(i) * 7919, i);
    for (int i = 0; i < kN; ++i) strs.emplace(texts[i], i);
    uint64_t found = 0;
    for (int i = 0; i < kN; ++i) found += ints.count(int64_t(i) * 7919);
    for (int i = 0; i < kN; ++i) found += strs.count(texts[i]);
    g_sink = found;
  });
  std::printf(
      "dict 1e6 int + 1e6 str inserts and lookups: dict %.3fs, unordered_map %.3fs, ratio %.2f (target <= 1.5)\n",
      dict_s, map_s, dict_s / map_s);

  Dict d;
  for (int i = 0; i < 1000; ++i) {
    (void)dict_set_item(d, Value::integer(i), Value::none(), ctx);
    heap.inc_ref(str_keys[i].as_ref());
    (void)dict_set_item(d, str_keys[i], Value::none(), ctx);
  }
  const Value probe_miss = Value::ref(heap.allocate_object(HeapStr{"absent", 0}).value());
  // Read after the dict is filled and the missing key is allocated, so only allocations made by
  // the lookups count.
  const size_t before = jeq::testing::allocation_counts().count;
  uint64_t hits = 0;
  // Three lookups a round make 300000. The int probes run to 1999 while the keys stop at 999, so
  // half of them miss; the string keys are all present and the last probe never is. That makes
  // 50000 + 100000 = 150000 hits.
  for (int i = 0; i < 100000; ++i) {
    auto a = dict_find_key(d, Value::integer(i % 2000), ctx);
    auto b = dict_find_key(d, str_keys[i % 1000], ctx);
    auto c = dict_find_key(d, probe_miss, ctx);
    hits += (a.ok() && a->position ? 1 : 0) + (b.ok() && b->position ? 1 : 0) + (c.ok() && c->position ? 1 : 0);
  }
  g_sink = hits;
  std::printf("typed lookups: %zu allocations in 300000 lookups (target 0)\n",
              jeq::testing::allocation_counts().count - before);
  dict_drop(d, heap);
  heap.release(probe_miss);
  // Returns the references str_keys has held since the keys were allocated; those of the dict were
  // already given back by dict_drop.
  for (const Value& k : str_keys) heap.release(k);
}

}  // namespace

int main() {
  bench_alloc();
  bench_collect();
  bench_dict();
  return 0;
}
