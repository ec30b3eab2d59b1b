// UTF-16 and UTF-32. Well-formed units are decoded into a small buffer on
// the stack and appended a buffer at a time; the loop leaves the buffer
// only at an error site, at the end, or when the buffer is full.
#include <array>
#include <bit>
#include <cstring>

#include "base/result.h"
#include "interp/types/codec/decode.h"
#include "interp/types/codec/decode_output.h"

namespace jeq::interp {
namespace {

// Output bytes decoded between two appends; one more character (4 bytes)
// or ASCII block (8 bytes) may pass it.
constexpr size_t kBufferFill = 4096;
constexpr size_t kBufferSize = kBufferFill + 8;

template <int Bytes, bool Big>
inline uint32_t read_unit(const unsigned char* p) {
  uint32_t u = 0;
  for (int i = 0; i < Bytes; ++i) u |= static_cast<uint32_t>(p[i]) << (Big ? 8 * (Bytes - 1 - i) : 8 * i);
  return u;
}

inline bool is_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// Whether the eight units of `Bytes` bytes at `p` are all ASCII: every byte
// but each unit's low one is zero, and the low one is below 0x80. The mask
// is laid out in memory order, so the test holds on any host.
template <int Bytes, bool Big>
constexpr std::array<uint64_t, Bytes> ascii_masks() {
  std::array<unsigned char, 8 * Bytes> bytes{};
  for (int i = 0; i < 8 * Bytes; ++i) {
    const bool low = Big ? i % Bytes == Bytes - 1 : i % Bytes == 0;
    bytes[static_cast<size_t>(i)] = low ? 0x80 : 0xFF;
  }
  return std::bit_cast<std::array<uint64_t, Bytes>>(bytes);
}

template <int Bytes, bool Big>
inline bool ascii_block(const unsigned char* p) {
  static constexpr std::array<uint64_t, Bytes> masks = ascii_masks<Bytes, Big>();
  uint64_t acc = 0;
  for (int i = 0; i < Bytes; ++i) {
    uint64_t w;
    std::memcpy(&w, p + 8 * i, 8);
    acc |= w & masks[static_cast<size_t>(i)];
  }
  return acc == 0;
}

// Decodes well-formed units from `p` into `out` until the buffer is full,
// fewer than one unit's bytes remain, or the unit at `p` begins an error
// site. Returns the bytes written; `p` is left at the first unit not decoded.
template <int Bytes, bool Big>
size_t decode_run(const unsigned char* s, size_t n, size_t& p, char* out) {
  char* at = out;
  char* const full = out + kBufferFill;
  while (at < full && n - p >= Bytes) {
    if (n - p >= 8 * Bytes && ascii_block<Bytes, Big>(s + p)) {
      for (int i = 0; i < 8; ++i) at[i] = static_cast<char>(s[p + Bytes * i + (Big ? Bytes - 1 : 0)]);
      at += 8;
      p += 8 * Bytes;
      continue;
    }
    const uint32_t u = read_unit<Bytes, Big>(s + p);
    if (Bytes == 4) {
      if (u >= 0x110000 || is_surrogate(u)) break;
      put_utf8(at, u);
      p += 4;
      continue;
    }
    if (!is_surrogate(u)) {
      put_utf8(at, u);
      p += 2;
      continue;
    }
    if (u >= 0xDC00 || n - p < 4) break;
    const uint32_t low = read_unit<2, Big>(s + p + 2);
    if (low < 0xDC00 || low > 0xDFFF) break;
    put_utf8(at, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
    p += 4;
  }
  return static_cast<size_t>(at - out);
}

// A bad sequence at a unit that decode_run stopped at: where it ends, its
// reason, and whether it is a surrogate that surrogatepass would pass on.
struct Site {
  size_t end;
  std::string_view reason;
  bool surrogate;
};

// A cut tail runs to the end of the input, so the decoding ends after the
// handler's output whatever the handler.
template <bool Big>
Site utf16_site(const unsigned char* s, size_t n, size_t p) {
  if (n - p == 1) return {n, "truncated data", false};
  if (read_unit<2, Big>(s + p) >= 0xDC00) return {p + 2, "illegal encoding", true};
  if (n - p < 4) return {n, "unexpected end of data", true};
  // A high surrogate without its low one: the next unit is decoded on its own.
  return {p + 2, "illegal UTF-16 surrogate", true};
}

template <bool Big>
Site utf32_site(const unsigned char* s, size_t n, size_t p) {
  if (n - p < 4) return {n, "truncated data", false};
  if (is_surrogate(read_unit<4, Big>(s + p))) {
    return {p + 4, "code point in surrogate code point range(0xd800, 0xe000)", true};
  }
  return {p + 4, "code point not in range(0x110000)", false};
}

template <int Bytes, bool Big>
Result<std::string, RunError> decode_wide(Heap& heap, std::string_view codec_name, std::string_view input, size_t p,
                                          std::string_view errors) {
  auto started = DecodeOutput::start(heap, codec_name, input, errors);
  JEQ_TRY(started);
  DecodeOutput out = std::move(*started);
  const auto* s = reinterpret_cast<const unsigned char*>(input.data());
  const size_t n = input.size();
  char buffer[kBufferSize];
  while (p < n) {
    const size_t written = decode_run<Bytes, Big>(s, n, p, buffer);
    JEQ_TRY(out.append(std::string_view(buffer, written)));
    if (written >= kBufferFill || p == n) continue;
    const Site site = Bytes == 2 ? utf16_site<Big>(s, n, p) : utf32_site<Big>(s, n, p);
    JEQ_TRY(out.error_site(p, site.end, site.reason, site.surrogate));
    p = site.end;
  }
  return out.take_text();
}

}  // namespace

Result<std::string, RunError> decode_utf16(Heap& heap, std::string_view input, size_t start, ByteOrder order,
                                           std::string_view errors) {
  if (order == ByteOrder::Big) return decode_wide<2, true>(heap, "utf-16-be", input, start, errors);
  return decode_wide<2, false>(heap, "utf-16-le", input, start, errors);
}

Result<std::string, RunError> decode_utf32(Heap& heap, std::string_view input, size_t start, ByteOrder order,
                                           std::string_view errors) {
  if (order == ByteOrder::Big) return decode_wide<4, true>(heap, "utf-32-be", input, start, errors);
  return decode_wide<4, false>(heap, "utf-32-le", input, start, errors);
}

}  // namespace jeq::interp
