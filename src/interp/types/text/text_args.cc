/*
 * Turns argument values into text or slice bounds, maps character positions to byte ranges, and
 * estimates how large a replacement can grow. Functions given a Value hand it to an OwnedValue
 * first, so early error returns release it too.
 */
#include "interp/types/text/text_args.h"

#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/ops/char_index.h"
#include "interp/ops/index.h"
#include "interp/ops/step.h"

namespace jeq::interp {

RunError expected_str_error() { return exc_error(ExcType::TypeError, "expected str"); }

RunError empty_separator_error() { return exc_error(ExcType::ValueError, "empty separator"); }

Result<std::string, RunError> str_arg_to_string(Value v, Heap& heap, const Interns& interns) {
  OwnedValue owned(heap, v);
  const auto text = str_text(v, heap, interns);
  if (!text) return err(expected_str_error());
  // The copy is made before `owned` releases the value, so the result does not depend on it.
  return std::string(*text);
}

Result<std::optional<int64_t>, RunError> opt_slice_index(Vm& vm, Value v) {
  OwnedValue owned(vm.heap(), v);
  if (v.is(ValueKind::None)) return std::optional<int64_t>();
  auto i = value_to_slice_index(vm, v);
  JEQ_TRY(i);
  if (!*i) return err(slice_index_type_error());
  return *i;
}

uint64_t clamp_index(int64_t index, uint64_t n) {
  if (index < 0) {
    // The sum is taken in 128 bits so a large `n` cannot overflow it; with n = 5, -2 gives 3,
    // while -9 gives -4 and becomes 0.
    const __int128 shifted = static_cast<__int128>(index) + n;
    return shifted < 0 ? 0 : static_cast<uint64_t>(shifted);
  }
  return static_cast<uint64_t>(index) < n ? static_cast<uint64_t>(index) : n;
}

std::string_view char_slice(std::string_view text, uint64_t start, uint64_t end, uint64_t count) {
  if (start >= end) return {};
  if (count == text.size()) return text.substr(start, end - start);
  const size_t from = utf8_byte_offset(text, start);
  const std::string_view rest = text.substr(from);
  if (end >= count) return rest;
  // `end - start` is counted within `rest`, so this walk covers only the slice's own characters.
  return rest.substr(0, utf8_byte_offset(rest, end - start));
}

uint64_t replace_size_estimate(uint64_t source_len, uint64_t old_len, uint64_t new_len, int64_t count) {
  if (new_len < old_len) return source_len;
  const uint64_t possible = old_len == 0 ? saturating_add(source_len, uint64_t{1}) : source_len / old_len;
  const uint64_t number =
      count >= 0 && static_cast<uint64_t>(count) < possible ? static_cast<uint64_t>(count) : possible;
  // For source 10, old 2, new 5 and count 3: 6 bytes go, 4 stay and 15 are added, giving 19.
  const uint64_t removed = saturating_mul(number, old_len);
  const uint64_t kept = removed > source_len ? 0 : source_len - removed;
  return saturating_add(kept, saturating_mul(number, new_len));
}

}  // namespace jeq::interp
