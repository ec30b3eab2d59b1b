// len(): the lengths that exist are those of the builtin containers and
// texts; a class cannot supply its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "interp/builtins/builtins.h"
#include "interp/heap/names.h"

namespace jeq::interp {
namespace {

// Counts the bytes that do not have the form 10xxxxxx, since UTF-8 gives each code point exactly
// one such byte: "é" is C3 A9, so only C3 counts and the result is 1.
uint64_t code_points(std::string_view text) {
  uint64_t n = 0;
  for (const char b : text) n += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
  return n;
}

}  // namespace

uint64_t range_len(int64_t start, int64_t stop, int64_t step) {
  // In 128 bits: the distance between two 64-bit values may not fit in 64.
  const __int128 lo = step > 0 ? start : stop;
  const __int128 hi = step > 0 ? stop : start;
  // This return also guards the arithmetic below: the stride is never zero, and span is at least
  // 1, so span - 1 cannot wrap.
  if (step == 0 || lo >= hi) return 0;
  const unsigned __int128 span = static_cast<unsigned __int128>(hi - lo);
  // Widened before negating, because -INT64_MIN does not fit in 64 bits.
  const unsigned __int128 stride =
      step > 0 ? static_cast<unsigned __int128>(step) : static_cast<unsigned __int128>(-static_cast<__int128>(step));
  // Division rounded up: 0, 10, 3 gives (10 - 1) / 3 + 1 = 4, and 10, 0, -3 gives the same after
  // the bounds swap. The largest result, 2^64 - 1, still fits.
  return static_cast<uint64_t>((span - 1) / stride + 1);
}

// nullopt means the value has no length at all, which len_of turns into a TypeError; an empty
// container gives 0 instead.
std::optional<uint64_t> value_len(const Value& v, const Heap& heap, const Interns& interns) {
  if (v.is(ValueKind::InternString)) return code_points(interns.get_str(v.as_string_id()));
  if (v.is(ValueKind::InternBytes)) return interns.bytes(v.as_bytes_id()).bytes.size();
  if (!v.is(ValueKind::Ref)) return std::nullopt;
  const HeapObject& o = heap.get(v.as_ref());
  if (const auto* s = o.get<HeapStr>()) return code_points(s->text);
  if (const auto* b = o.get<HeapBytes>()) return b->bytes.size();
  if (const auto* l = o.get<List>()) return l->items.size();
  if (const auto* d = o.get<Deque>()) return d->len;
  if (const auto* t = o.get<Tuple>()) return t->items.size();
  if (const auto* t = o.get<NamedTuple>()) return t->items.size();
  if (const auto* d = o.get<Dict>()) return d->len();
  if (const auto* k = o.get<DictKeys>()) return heap.dict_view_len(k->dict);
  if (const auto* i = o.get<DictItems>()) return heap.dict_view_len(i->dict);
  if (const auto* w = o.get<DictValues>()) return heap.dict_view_len(w->dict);
  if (const auto* s = o.get<Set>()) return s->storage.len();
  if (const auto* f = o.get<FrozenSet>()) return f->storage.len();
  if (const auto* r = o.get<Range>()) return range_len(r->start, r->stop, r->step);
  return std::nullopt;
}

Result<Value, RunError> len_of(Vm& vm, BuiltinFunctionKind, const Value& v) {
  const std::optional<uint64_t> n = value_len(v, vm.heap(), vm.interns());
  if (!n) return err(exc_error(ExcType::TypeError, "object of type '" + vm.type_name_of(v) + "' has no len()"));
  // A range can get here: from INT64_MIN to INT64_MAX by 1 it has 2^64 - 1 items, which the cast
  // below would turn into -1.
  if (*n > static_cast<uint64_t>(INT64_MAX)) {
    return err(exc_error(ExcType::OverflowError, "Python int too large to convert to C ssize_t"));
  }
  return Value::integer(static_cast<int64_t>(*n));
}

}  // namespace jeq::interp
