// center, ljust, rjust and zfill over a byte view: each method as a whole,
// and its work once the arguments are read. Widths count the Kind's units;
// the size of a padded result is checked as the Kind's kSizeCheck says and
// reserved exactly before it is built, so building it never grows the
// buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/heap/heap.h"
#include "interp/types/text/kind.h"
#include "interp/types/text/method_args.h"
#include "interp/value/static_string.h"

namespace jeq::interp::text {

// An empty text with room for n bytes, once n passed the size check.
Result<std::string, RunError> reserved_text(Heap& heap, uint64_t n, SizeCheck check);

// `left` copies of `fill`, the text, then `right` copies.
Result<std::string, RunError> padded(Heap& heap, std::string_view text, uint64_t left, std::string_view fill,
                                     uint64_t right, SizeCheck check);

// `pad` zeros before the text, after its sign when it starts with "+" or
// "-".
Result<std::string, RunError> zero_padded(Heap& heap, std::string_view text, uint64_t pad, SizeCheck check);

// center, ljust or rjust (`m`) to `width` units with the fill unit `fill`:
// a copy of the text when it is that wide already; else ljust puts the
// margin on the right, rjust on the left, and center half of it (rounded
// down) on the left and the rest on the right.
template <class Kind>
Result<Value, RunError> justified(Heap& heap, StaticString m, std::string_view text, uint64_t width,
                                  std::string_view fill) {
  const uint64_t n = Kind::unit_count(text);
  if (n >= width) return Kind::make_piece(heap, text);
  const uint64_t margin = width - n;
  const uint64_t left = m == StaticString::Ljust ? 0 : m == StaticString::Rjust ? margin : margin / 2;
  auto out = padded(heap, text, left, fill, margin - left, Kind::kSizeCheck);
  JEQ_TRY(out);
  return Kind::make(heap, std::move(*out));
}

// zfill to `width` units.
template <class Kind>
Result<Value, RunError> zero_filled(Heap& heap, std::string_view text, uint64_t width) {
  const uint64_t n = Kind::unit_count(text);
  if (n >= width) return Kind::make_piece(heap, text);
  auto out = zero_padded(heap, text, width - n, Kind::kSizeCheck);
  JEQ_TRY(out);
  return Kind::make(heap, std::move(*out));
}

// center, ljust and rjust: the width, then the fill unit read by
// Kind::fill; both positional.
template <class Kind>
Result<Value, RunError> justify_method(Vm& vm, StaticString m, std::string_view text, ArgValues args) {
  Heap& heap = vm.heap();
  TakenArgs<2> taken(heap);
  JEQ_TRY(take_positional(std::move(args), Kind::name(m), vm, taken));
  auto width = read_width(vm, taken.take(0));
  JEQ_TRY(width);
  std::string fill = " ";
  if (taken.has(1)) {
    OwnedValue given(heap, taken.take(1));
    auto read = Kind::fill(vm, m, given.get());
    JEQ_TRY(read);
    fill = std::move(*read);
  }
  return justified<Kind>(heap, m, text, *width, fill);
}

template <class Kind>
Result<Value, RunError> zfill_method(Vm& vm, std::string_view text, ArgValues args) {
  auto arg = take_exactly_one(std::move(args), Kind::name(StaticString::Zfill), vm.heap());
  JEQ_TRY(arg);
  auto width = read_width(vm, *arg);
  JEQ_TRY(width);
  return zero_filled<Kind>(vm.heap(), text, *width);
}

}  // namespace jeq::interp::text
