/*
 * Builds repeated strs, bytes, lists and tuples, and picks the `*` implementation for a heap
 * object by its kind. A sequence product first turns the other operand into a count, then has the
 * size estimate checked, and only then copies. Items are copied as plain records, with their
 * references counted in a second pass, so failures before that pass have no counts to undo.
 */
#include "interp/ops/repeat.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "interp/ops/big.h"
#include "interp/ops/kind_ops.h"
#include "interp/ops/long_int.h"
#include "interp/ops/seq.h"
#include "interp/ops/tuple_like.h"

namespace jeq::interp {
namespace {

Result<std::string, RunError> repeated(Heap& heap, std::string_view text, uint64_t count) {
  // The product saturates, so one too large for 64 bits reaches the check as a huge size instead
  // of wrapping to a small one. It has to come before the plain multiplications below.
  JEQ_TRY(check_allocation_estimate(heap, sat_mul(text.size(), count)));
  std::string out;
  if (text.empty() || count == 0) return out;
  out.reserve(text.size() * count);
  out.append(text);
  // Doubling copies: log2(count) appends instead of count.
  while (out.size() * 2 <= text.size() * count) out.append(out);
  // Adds what doubling could not reach, always less than out already holds. For "ab" times 5 the
  // size goes 2, 4, 8, stops because 16 exceeds 10, and the last 2 bytes come from the front. The
  // reserve keeps the buffer in place while out is appended to itself.
  out.append(out.data(), text.size() * count - out.size());
  return out;
}

}  // namespace

Result<ValueVec, RunError> repeat_items(Heap& heap, std::span<const Value> items, uint64_t count) {
  JEQ_TRY(check_allocation_estimate(heap, sat_mul(sat_mul(items.size(), 16), count)));
  if (items.empty() || count == 0) return ValueVec();
  const size_t n = items.size();
  // Block copies: short sources are first repeated into a block of about
  // 4096 items, and the block is appended as a whole. The deadline is looked
  // at after every 64th block; a passed one discards the partial copy.
  constexpr size_t kBlockItems = 4096;
  MemoryAccount& account = heap.account();
  ValueVec out;
  if (auto room = out.reserve(account, n * count); !room.ok()) return err(room.error().into_run_error());
  // Never 0, since count is not 0 here and a shorter source fits the block at least once, so the
  // divisions below are sound. With 3 items and a count of 3000 a block holds 1365 repetitions:
  // two blocks give 2730 and the last loop adds 270.
  const uint64_t per_block = n >= kBlockItems ? 1 : std::min<uint64_t>(count, kBlockItems / n);
  ValueVec block;
  if (auto room = block.reserve(account, n * per_block); !room.ok()) return err(room.error().into_run_error());
  for (uint64_t i = 0; i < per_block; ++i) append_reserved(block, items.data(), n);
  for (uint64_t i = 0; i < count / per_block; ++i) {
    append_reserved(out, block.data(), block.size());
    auto t = heap.tracker().check_time_every_64(i);
    // No reference has been taken yet, so leaving here only drops plain records.
    if (!t.ok()) return err(t.error().into_run_error());
  }
  for (uint64_t i = 0; i < count % per_block; ++i) append_reserved(out, items.data(), n);
  // Then the references, one repetition at a time with the deadline looked
  // at after every 64th; a passed deadline takes back what was added.
  std::vector<HeapId> refs;
  // An object that occurs twice among the items is listed twice, so each repetition counts it once
  // per copy.
  for (const Value& v : items) {
    if (v.is(ValueKind::Ref)) refs.push_back(v.as_ref());
  }
  if (refs.empty()) return out;
  for (uint64_t rep = 0; rep < count; ++rep) {
    for (HeapId id : refs) heap.inc_ref(id);
    auto t = heap.tracker().check_time_every_64(rep);
    if (!t.ok()) {
      // The bound includes rep, whose references were taken just before the check: a failure at
      // rep 63 takes back 64 rounds.
      for (uint64_t undo = 0; undo <= rep; ++undo) {
        for (HeapId id : refs) heap.dec_ref(id);
      }
      return err(t.error().into_run_error());
    }
  }
  return out;
}

Result<std::optional<uint64_t>, RunError> repeat_count(Heap& heap, const Value& v) {
  if (auto s = small_int(v)) return std::optional<uint64_t>(*s > 0 ? static_cast<uint64_t>(*s) : 0);
  const BigInt* big = heap_long_int(heap, v);
  if (big == nullptr) return std::optional<uint64_t>();
  // The sign must be settled before the limb is read, because mpz_getlimbn gives the magnitude and
  // a negative number would become a positive count.
  if (big->sign() != BigIntSign::Positive) return std::optional<uint64_t>(uint64_t(0));
  if (big->significant_bits() > 64) {
    return err(exc_error(ExcType::OverflowError, "cannot fit 'int' into an index-sized integer"));
  }
  // At most 64 bits remain, so with 64-bit limbs the lowest one is the whole value; 2^63, too big
  // for a signed 64-bit integer, still passes as a count.
  return std::optional<uint64_t>(static_cast<uint64_t>(mpz_getlimbn(big->raw(), 0)));
}

StepResult str_repeat_value(Heap& heap, std::string_view text, uint64_t count) {
  auto r = repeated(heap, text, count);
  if (!r.ok()) return r.take_error();
  return str_value_from_text(heap, std::move(r).value());
}

StepResult bytes_repeat_value(Heap& heap, std::string_view bytes, uint64_t count) {
  auto r = repeated(heap, bytes, count);
  if (!r.ok()) return r.take_error();
  return heap.new_object(HeapBytes{std::move(r).value(), 0});
}

// Declares `name` in the calling function and may return from it, with the error or with
// NotHandled. It expands to several statements, so it cannot be the unbraced body of an if. The
// double dereference unwraps the Result, then the optional.
#define JEQ_TAKE_COUNT(name, heap, other)                       \
  auto name##_r = repeat_count(heap, other);                    \
  if (!name##_r.ok()) return name##_r.take_error();             \
  if (!name##_r->has_value()) return StepResult::not_handled(); \
  const uint64_t name = **name##_r

StepResult str_mul(Heap& heap, HeapId seq, const Value& other) {
  JEQ_TAKE_COUNT(count, heap, other);
  HeapPtr p = heap.read_ptr(seq);
  return str_repeat_value(heap, p.get<HeapStr>()->text, count);
}

StepResult bytes_mul(Heap& heap, HeapId seq, const Value& other) {
  JEQ_TAKE_COUNT(count, heap, other);
  HeapPtr p = heap.read_ptr(seq);
  return bytes_repeat_value(heap, p.get<HeapBytes>()->bytes, count);
}

StepResult list_mul(Heap& heap, HeapId seq, const Value& other) {
  JEQ_TAKE_COUNT(count, heap, other);
  HeapPtr p = heap.read_ptr(seq);
  const List* source = p.get<List>();
  auto items = repeat_items(heap, source->items, count);
  if (!items.ok()) return items.take_error();
  // The copy holds references exactly when the source does and is not empty.
  bool refs = false;
  if (!items->empty()) {
    for (const Value& v : source->items) refs = refs || v.is(ValueKind::Ref);
  }
  return heap.new_object(List{std::move(items).value(), refs});
}

StepResult tuple_mul(Heap& heap, HeapId seq, const Value& other) {
  JEQ_TAKE_COUNT(count, heap, other);
  HeapPtr p = heap.read_ptr(seq);
  auto items = repeat_items(heap, p.get<Tuple>()->items, count);
  if (!items.ok()) return items.take_error();
  // An empty product ends as the shared empty tuple, while list_mul goes through new_object even
  // then.
  return new_tuple_value(heap, std::move(items).value());
}

#undef JEQ_TAKE_COUNT

namespace {

using MulFn = StepResult (*)(Heap&, HeapId, const Value&);

// Adapts long_int_mul, which takes the number itself, to the table's signature by id.
StepResult long_int_mul_by_id(Heap& heap, HeapId id, const Value& other) {
  HeapPtr p = heap.read_ptr(id);
  return long_int_mul(heap, p.get<LongInt>()->value, other);
}

// The braces null every slot, so a kind not assigned here falls through to the lookup in
// mul_by_kind.
constexpr std::array<MulFn, kHeapKindCount> make_mul_table() {
  std::array<MulFn, kHeapKindCount> t{};
  t[static_cast<size_t>(HeapKind::Str)] = str_mul;
  t[static_cast<size_t>(HeapKind::Bytes)] = bytes_mul;
  t[static_cast<size_t>(HeapKind::List)] = list_mul;
  t[static_cast<size_t>(HeapKind::Tuple)] = tuple_mul;
  t[static_cast<size_t>(HeapKind::LongInt)] = long_int_mul_by_id;
  t[static_cast<size_t>(HeapKind::NamedTuple)] = namedtuple_mul;
  return t;
}
constexpr std::array<MulFn, kHeapKindCount> kMul = make_mul_table();

}  // namespace

StepResult mul_by_kind(Heap& heap, HeapId object, const Value& other) {
  const HeapKind kind = heap.get(object).kind();
  MulFn fn = kMul[static_cast<size_t>(kind)];
  // Consulted only when kMul has no entry, so an entry there takes precedence over the kind's own
  // mul.
  if (fn == nullptr) fn = kind_ops(kind).mul;
  if (fn == nullptr) return StepResult::not_handled();
  return fn(heap, object, other);
}

}  // namespace jeq::interp
