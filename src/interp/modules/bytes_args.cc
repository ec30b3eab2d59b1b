/*
 * Turns Python arguments into byte views for the codecs and turns finished output into heap
 * objects. The two checking functions build on value_as_bytes and differ in whether they also take
 * a str. Output starts in checked_output, is filled by the codec, and ends in new_bytes_value.
 */
#include "interp/modules/bytes_args.h"

#include <cstring>

#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/ops/seq.h"
#include "interp/ops/step.h"

namespace jeq::interp::modules {

std::optional<std::string_view> value_as_bytes(Vm& vm, const Value& v) {
  return bytes_data(vm.heap(), vm.interns(), v);
}

Result<std::string_view, RunError> expect_bytes_like(Vm& vm, const Value& v, std::string_view prefix) {
  if (auto bytes = value_as_bytes(vm, v)) return *bytes;
  return err(exc_error(ExcType::TypeError,
                       std::string(prefix) + "a bytes-like object is required, not '" + vm.type_name_of(v) + "'"));
}

Result<std::string_view, RunError> expect_ascii_or_bytes(Vm& vm, const Value& v, std::string_view description) {
  // A str is tried first because value_as_bytes would reject it.
  if (auto text = str_text(v, vm.heap(), vm.interns())) {
    if (!is_ascii(*text)) {
      return err(exc_error(ExcType::ValueError, "string argument should contain only ASCII characters"));
    }
    return *text;
  }
  if (auto bytes = value_as_bytes(vm, v)) return *bytes;
  return err(exc_error(ExcType::TypeError,
                       "argument should be " + std::string(description) + ", not '" + vm.type_name_of(v) + "'"));
}

bool is_ascii(std::string_view text) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const char* p = text.data();
  size_t n = text.size();
  // Long texts: eight words OR-ed together per step, one test per 64 bytes.
  while (n >= 64) {
    uint64_t w[8];
    // Copying avoids any alignment requirement on the text.
    std::memcpy(w, p, 64);
    // A high bit set in any byte survives the OR. A 77-byte text takes one such step, one word and
    // five single bytes.
    if (((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) & kHigh) != 0) return false;
    p += 64;
    n -= 64;
  }
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if ((w & kHigh) != 0) return false;
    p += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  }
  return true;
}

Result<std::string, RunError> checked_output(Heap& heap, uint64_t size) {
  // Must precede the resize, so that an oversized request fails before memory is taken.
  JEQ_TRY(check_allocation_estimate(heap, size));
  std::string out;
  out.resize(static_cast<size_t>(size));
  return out;
}

Result<Value, RunError> new_bytes_value(Heap& heap, std::string bytes) {
  return heap.new_object(HeapBytes{std::move(bytes), 0});
}

}  // namespace jeq::interp::modules
