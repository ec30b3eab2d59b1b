// Base85 and Z85: four bytes as five digits of an 85-character alphabet.
#include <cstring>

#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/modules/bytes_args.h"
#include "interp/modules/codecs.h"

namespace jeq::interp::modules {

// Converts bytes to 85-character text and back, four bytes to five digits with the most
// significant first, in an alphabet the caller supplies. Both directions size the output for whole
// blocks and fill up a short last block, encoding with zero bytes and decoding with digit 84.
// Decoding then cuts the surplus, while encoding cuts it only when `pad` is false.
Result<std::string, RunError> encode85(Heap& heap, std::string_view data, std::string_view alphabet, bool pad) {
  const size_t n = data.size();
  auto buffer = checked_output(heap, (n + 3) / 4 * 5);
  JEQ_TRY(buffer);
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
  char* o = buffer->data();
  for (size_t i = 0; i < n; i += 4, o += 5) {
    uint32_t v;
    if (i + 4 <= n) {
      std::memcpy(&v, in + i, 4);
      v = __builtin_bswap32(v);
    } else {
      v = 0;
      for (size_t k = 0; k < 4; ++k) v = v << 8 | (i + k < n ? in[i + k] : 0);
    }
    for (int k = 4; k >= 0; --k) {
      o[k] = alphabet[v % 85];
      v /= 85;
    }
  }
  // One digit goes for each byte the last block lacked: n = 5 gives ten digits, and 4 - 1 = 3 are
  // cut, leaving seven. The outer % 4 keeps a full last block whole.
  if (!pad) buffer->resize(buffer->size() - (4 - n % 4) % 4);
  return buffer;
}

Result<std::string, RunError> decode85(Heap& heap, std::string_view data, std::string_view alphabet,
                                       std::string_view name) {
  uint8_t digit[256];
  std::memset(digit, 0xFF, sizeof digit);
  for (size_t i = 0; i < alphabet.size(); ++i) digit[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  const size_t n = data.size();
  const size_t padding = (5 - n % 5) % 5;
  auto buffer = checked_output(heap, (n + 4) / 5 * 4);
  JEQ_TRY(buffer);
  auto* o = reinterpret_cast<uint8_t*>(buffer->data());
  for (size_t start = 0; start < n; start += 5, o += 4) {
    uint64_t v = 0;
    for (size_t k = 0; k < 5; ++k) {
      // A position past the end counts as the highest digit. This rounds the value up, so the
      // leading bytes kept after the cut are the ones encoded.
      uint8_t d = 84;
      if (start + k < n) {
        d = digit[static_cast<uint8_t>(data[start + k])];
        if (d == 0xFF) {
          return err(exc_error(ExcType::ValueError,
                               "bad " + std::string(name) + " character at position " + std::to_string(start + k)));
        }
      }
      v = v * 85 + d;
    }
    // Five digits reach 85^5 - 1 = 4437053124, above the 32-bit limit of 4294967295, which is why
    // v has 64 bits.
    if (v > 0xFFFFFFFFu) {
      return err(exc_error(ExcType::ValueError,
                           std::string(name) + " overflow in hunk starting at byte " + std::to_string(start)));
    }
    const uint32_t be = __builtin_bswap32(static_cast<uint32_t>(v));
    std::memcpy(o, &be, 4);
  }
  buffer->resize(buffer->size() - padding);
  return buffer;
}

}  // namespace jeq::interp::modules
