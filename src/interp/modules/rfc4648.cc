// base64, base32, base16 and plain hexadecimal. The hot loops read and
// write whole words: six input bytes give eight base64 characters through
// two-character tables, four characters decode to three bytes with one
// validity test for the four.
#include <bit>
#include <cstring>

#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/modules/bytes_args.h"
#include "interp/modules/codecs.h"

namespace jeq::interp::modules {
namespace {

// The word loops read bytes in memory order out of little-endian words.
static_assert(std::endian::native == std::endian::little);

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value.
struct Base64Pairs {
  // Index v holds two 6-bit digits, the high one first: 0x4D6 splits into 19 and 22, stored as
  // "TW".
  char pair[4096][2];
  constexpr Base64Pairs() : pair{} {
    for (unsigned v = 0; v < 4096; ++v) {
      pair[v][0] = kBase64Digits[v >> 6];
      pair[v][1] = kBase64Digits[v & 63];
    }
  }
};
constexpr Base64Pairs kBase64Pairs;

// The two digits of every byte, in lower and in upper case.
struct HexPairs {
  char lower[256][2];
  char upper[256][2];
  constexpr HexPairs() : lower{}, upper{} {
    constexpr char kLower[] = "0123456789abcdef";
    constexpr char kUpper[] = "0123456789ABCDEF";
    for (unsigned b = 0; b < 256; ++b) {
      lower[b][0] = kLower[b >> 4];
      lower[b][1] = kLower[b & 15];
      upper[b][0] = kUpper[b >> 4];
      upper[b][1] = kUpper[b & 15];
    }
  }
};
constexpr HexPairs kHexPairs;

// Digit values of 0-9 and A-F (and a-f when `lower`); 0xFF for the rest.
struct HexValues {
  uint8_t value[256];
  constexpr explicit HexValues(bool lower) : value{} {
    for (unsigned c = 0; c < 256; ++c) {
      // Valid digits are at most 15, so the decoders can OR many looked-up values together and
      // detect a bad character from the high four bits.
      value[c] = 0xFF;
      if (c >= '0' && c <= '9') value[c] = static_cast<uint8_t>(c - '0');
      if (c >= 'A' && c <= 'F') value[c] = static_cast<uint8_t>(c - 'A' + 10);
      if (lower && c >= 'a' && c <= 'f') value[c] = static_cast<uint8_t>(c - 'a' + 10);
    }
  }
};
constexpr HexValues kHexUpperOnly(false);
constexpr HexValues kHexAnyCase(true);

RunError binascii_error(std::string text) { return exc_error(ExcType::BinasciiError, std::move(text)); }

inline uint8_t byte_at(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

inline void put_pair(char* out, const char (&pair)[2]) { std::memcpy(out, pair, 2); }

// Encodes whole groups of three bytes; returns the bytes consumed.
size_t base64_groups(const uint8_t* in, size_t n, char* out) {
  // i stays a multiple of three, and at most two bytes are left for the caller. For n = 9 the
  // first loop takes 6 bytes and the second takes 3.
  size_t i = 0;
  // Eight bytes read big-endian, six of them used: four 12-bit lookups.
  for (; i + 8 <= n; i += 6, out += 8) {
    uint64_t w;
    std::memcpy(&w, in + i, 8);
    // The swap puts the first input byte at the top of w, so the shifts read 12 bits at a time
    // from the left. The low 16 bits are two bytes that the next round reads again, which is why
    // the loop needs eight readable bytes to consume six.
    w = __builtin_bswap64(w);
    put_pair(out, kBase64Pairs.pair[(w >> 52) & 0xFFF]);
    put_pair(out + 2, kBase64Pairs.pair[(w >> 40) & 0xFFF]);
    put_pair(out + 4, kBase64Pairs.pair[(w >> 28) & 0xFFF]);
    put_pair(out + 6, kBase64Pairs.pair[(w >> 16) & 0xFFF]);
  }
  for (; i + 3 <= n; i += 3, out += 4) {
    // "Man" is 0x4D616E: its halves 0x4D6 and 0x16E look up "TW" and "Fu".
    const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    put_pair(out, kBase64Pairs.pair[v >> 12]);
    put_pair(out + 2, kBase64Pairs.pair[v & 0xFFF]);
  }
  return i;
}

// Encodes `n` bytes with padding; returns the end of what was written.
char* base64_block(const uint8_t* in, size_t n, char* out) {
  const size_t done = base64_groups(in, n, out);
  out += done / 3 * 4;
  const size_t left = n - done;
  if (left == 0) return out;
  // One or two bytes remain, and the missing bits count as zero. "M" is 77, giving digits 19 and
  // 16 and two pads, "TQ=="; with two bytes only the last character is a pad.
  const uint32_t b0 = in[done];
  const uint32_t b1 = left == 2 ? in[done + 1] : 0;
  out[0] = kBase64Digits[b0 >> 2];
  out[1] = kBase64Digits[(b0 & 3) << 4 | b1 >> 4];
  out[2] = left == 2 ? kBase64Digits[(b1 & 15) << 2] : '=';
  out[3] = '=';
  return out + 4;
}

}  // namespace

// Raised when one digit is left over, at which point decoded is a multiple of 3. Three bytes came
// from four digits, so decoded = 3 reports 5.
RunError base64_count_error(uint64_t decoded) {
  return binascii_error("Invalid base64-encoded string: number of data characters (" +
                        std::to_string(decoded / 3 * 4 + 1) + ") cannot be 1 more than a multiple of 4");
}

Result<std::string, RunError> base64_encode(Heap& heap, std::string_view data, bool newline) {
  const size_t n = data.size();
  auto out = checked_output(heap, (n + 2) / 3 * 4 + (newline ? 1 : 0));
  JEQ_TRY(out);
  char* o = base64_block(reinterpret_cast<const uint8_t*>(data.data()), n, out->data());
  if (newline) *o = '\n';
  return out;
}

Result<std::string, RunError> base64_encode_lines(Heap& heap, std::string_view data) {
  // 57 is a multiple of 3, so a full line is 76 characters without padding, 77 with its newline,
  // and only the last line can be padded. 60 bytes give 77 + 5 = 82; empty input gives empty
  // output.
  constexpr size_t kLineBytes = 57;
  const size_t lines = (data.size() + kLineBytes - 1) / kLineBytes;
  const size_t full = data.size() / kLineBytes;
  const size_t last = data.size() - full * kLineBytes;
  auto out = checked_output(heap, full * 77 + (last > 0 ? (last + 2) / 3 * 4 + 1 : 0));
  JEQ_TRY(out);
  char* o = out->data();
  for (size_t line = 0; line < lines; ++line) {
    const std::string_view piece = data.substr(line * kLineBytes, kLineBytes);
    o = base64_block(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), o);
    *o++ = '\n';
  }
  return out;
}

Result<std::string, RunError> base64_decode(Heap& heap, std::string_view data, bool strict, const ByteMap& map) {
  constexpr uint8_t kPad = 64;
  constexpr uint8_t kOther = 0xFF;
  // The class of every input byte after the translation: its digit value,
  // the pad, or another byte. Pad and other both have bit 6 or 7 set.
  uint8_t cls[256];
  for (unsigned b = 0; b < 256; ++b) {
    const uint8_t c = map.to[b];
    // The length 64 keeps the array's terminating NUL out of the search, so a zero byte is classed
    // as kOther.
    const auto* at = static_cast<const char*>(std::memchr(kBase64Digits, c, 64));
    cls[b] = at != nullptr ? static_cast<uint8_t>(at - kBase64Digits) : (c == '=' ? kPad : kOther);
  }
  const size_t n = data.size();
  auto buffer = checked_output(heap, (n + 3) / 4 * 3);
  JEQ_TRY(buffer);
  std::string& out = *buffer;
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
  auto* o = reinterpret_cast<uint8_t*>(out.data());
  size_t written = 0;
  if (strict && n > 0 && cls[in[0]] == kPad) return err(binascii_error("Leading padding not allowed"));

  // quad counts the digits in the open group, left holds the bits of the last digit not yet
  // written, and pads counts the pads that followed. pad_complete means digits and pads together
  // reach four.
  unsigned quad = 0;
  uint32_t left = 0;
  unsigned pads = 0;
  bool padding_started = false;
  bool pad_complete = false;
  size_t i = 0;
  while (i < n) {
    // At a group's start no pad run is open: whole groups of four digits
    // decode without the state machine.
    if (quad == 0 && !(strict && padding_started)) {
      while (i + 4 <= n) {
        const uint32_t a = cls[in[i]], b = cls[in[i + 1]], c = cls[in[i + 2]], d = cls[in[i + 3]];
        // One OR tests four classes, since digit values stay below 64. After a break the state
        // machine takes over byte by byte, and this loop resumes once quad is 0 again.
        if (((a | b | c | d) & 0xC0) != 0) break;
        const uint32_t v = a << 18 | b << 12 | c << 6 | d;
        o[written] = static_cast<uint8_t>(v >> 16);
        o[written + 1] = static_cast<uint8_t>(v >> 8);
        o[written + 2] = static_cast<uint8_t>(v);
        written += 3;
        i += 4;
      }
      if (i == n) break;
    }
    const uint8_t c = cls[in[i++]];
    if (c == kPad) {
      if (strict && (quad == 0 || pad_complete)) return err(binascii_error("Excess padding not allowed"));
      if (strict && quad == 1) return err(base64_count_error(written));
      padding_started = true;
      // Two digits need two pads and three need one. Without strict, a pad after no digit or one
      // digit is skipped and quad stays as it is.
      if ((quad == 2 || quad == 3) && !pad_complete) {
        ++pads;
        pad_complete = quad + pads >= 4;
      }
      continue;
    }
    if (c == kOther) {
      if (strict) return err(binascii_error("Only base64 data is allowed"));
      continue;
    }
    if (strict && pad_complete) return err(binascii_error("Excess data after padding"));
    if (strict && padding_started) return err(binascii_error("Discontinuous padding not allowed"));
    // Without strict, a digit after pads continues the same group: quad and left are untouched and
    // only the pad count starts over.
    pads = 0;
    pad_complete = false;
    switch (quad) {
      case 0:
        left = c;
        quad = 1;
        break;
      case 1:
        // Joins the six bits of the first digit with the top two of this one: "TQ" is 19 and 16,
        // giving 19 << 2 | 1 = 77, "M". The low four bits wait in left.
        o[written++] = static_cast<uint8_t>(left << 2 | c >> 4);
        left = c & 15;
        quad = 2;
        break;
      case 2:
        o[written++] = static_cast<uint8_t>(left << 4 | c >> 2);
        left = c & 3;
        quad = 3;
        break;
      default:
        o[written++] = static_cast<uint8_t>(left << 6 | c);
        quad = 0;
        break;
    }
  }
  // Two or three digits are accepted only with their pads: "TQ==" passes, "TQ=" does not. A lone
  // digit has six bits, less than a byte, so no padding completes it.
  if (quad != 0 && !pad_complete) {
    if (quad == 1) return err(base64_count_error(written));
    return err(binascii_error("Incorrect padding"));
  }
  out.resize(written);
  return buffer;
}

Result<std::string, RunError> base32_encode(Heap& heap, std::string_view data, std::string_view alphabet) {
  const size_t n = data.size();
  auto out = checked_output(heap, (n + 4) / 5 * 8);
  JEQ_TRY(out);
  char* o = out->data();
  for (size_t i = 0; i < n; i += 5, o += 8) {
    const size_t take = n - i < 5 ? n - i : 5;
    uint64_t v = 0;
    for (size_t k = 0; k < 5; ++k) v = v << 8 | (k < take ? byte_at(data, i + k) : 0);
    for (int k = 7; k >= 0; --k, v >>= 5) o[k] = alphabet[v & 31];
    if (take < 5) {
      // Digits that carry data for 1 to 4 bytes, the bits rounded up to fives: one byte is 8 bits,
      // so 2 digits and 6 pads. Index 0 is not reached, as take is at least 1 here.
      static constexpr size_t kDigits[5] = {0, 2, 4, 5, 7};
      for (size_t k = kDigits[take]; k < 8; ++k) o[k] = '=';
    }
  }
  return out;
}

Result<std::string, RunError> base32_decode(Heap& heap, std::string_view data, std::string_view alphabet,
                                            const ByteMap& map) {
  uint8_t index[256];
  for (unsigned b = 0; b < 256; ++b) {
    const size_t at = alphabet.find(static_cast<char>(map.to[b]));
    index[b] = at == std::string_view::npos ? 0xFF : static_cast<uint8_t>(at);
  }
  size_t end = data.size();
  while (end > 0 && map.to[byte_at(data, end - 1)] == '=') --end;
  const size_t pad_count = data.size() - end;
  const size_t groups = (end + 7) / 8;
  auto buffer = checked_output(heap, groups * 5);
  JEQ_TRY(buffer);
  std::string& out = *buffer;
  uint64_t acc = 0;
  for (size_t g = 0; g < groups; ++g) {
    acc = 0;
    const size_t stop = g * 8 + 8 < end ? g * 8 + 8 : end;
    for (size_t i = g * 8; i < stop; ++i) {
      const uint8_t v = index[byte_at(data, i)];
      if (v == 0xFF) return err(binascii_error("Non-base32 digit found"));
      acc = acc << 5 | v;
    }
    // A short last group also writes five bytes here, not yet aligned; when there is padding, the
    // block at the end replaces them.
    for (size_t k = 0; k < 5; ++k) out[g * 5 + k] = static_cast<char>(acc >> (32 - 8 * k));
  }
  // One to four bytes use 2, 4, 5 or 7 digits, which leaves 6, 4, 3 or 1 pads.
  if (pad_count != 0 && pad_count != 1 && pad_count != 3 && pad_count != 4 && pad_count != 6) {
    return err(binascii_error("Incorrect padding"));
  }
  if (pad_count != 0 && groups > 0) {
    // The shift fills the padded group up to 40 bits. In the standard alphabet "ME======" gives
    // acc = 388 with 6 pads: keep is 13 / 8 = 1, and the top byte is 388 >> 2 = 97, "a".
    const uint64_t last = acc << (5 * pad_count);
    const size_t keep = (43 - 5 * pad_count) / 8;
    out.resize(out.size() - 5);
    for (size_t k = 0; k < keep; ++k) out.push_back(static_cast<char>(last >> (32 - 8 * k)));
  }
  return buffer;
}

Result<std::string, RunError> hex_encode(Heap& heap, std::string_view data, bool upper, std::optional<char> sep,
                                         int32_t bytes_per_sep) {
  const size_t n = data.size();
  const auto& pairs = upper ? kHexPairs.upper : kHexPairs.lower;
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
  if (!sep || bytes_per_sep == 0 || n == 0) {
    auto out = checked_output(heap, 2 * uint64_t{n});
    JEQ_TRY(out);
    char* o = out->data();
    size_t i = 0;
    // A word of input at a time: sixteen digits assembled, then stored at once.
    for (; i + 8 <= n; i += 8, o += 16) {
      uint64_t w;
      std::memcpy(&w, in + i, 8);
      char digits[16];
      for (int k = 0; k < 8; ++k) put_pair(digits + 2 * k, pairs[(w >> (8 * k)) & 0xFF]);
      std::memcpy(o, digits, 16);
    }
    for (; i < n; ++i, o += 2) put_pair(o, pairs[in[i]]);
    return out;
  }
  // Widening before the negation gives even the lowest int32_t a correct magnitude.
  const uint64_t magnitude = bytes_per_sep < 0 ? -int64_t{bytes_per_sep} : bytes_per_sep;
  const size_t group = magnitude < n ? static_cast<size_t>(magnitude) : n;
  const size_t rest = n % group;
  // A positive count groups from the right, so a short group comes first; a negative one groups
  // from the left. Five bytes split 1-2-2 for 2 and 2-2-1 for -2, with two separators either way.
  const size_t first = bytes_per_sep > 0 && rest != 0 ? rest : group;
  const size_t separators = first < n ? (n - 1 - first) / group + 1 : 0;
  auto out = checked_output(heap, 2 * uint64_t{n} + separators);
  JEQ_TRY(out);
  char* o = out->data();
  size_t until_sep = first;
  for (size_t i = 0; i < n; ++i) {
    if (until_sep == 0) {
      *o++ = *sep;
      until_sep = group;
    }
    --until_sep;
    put_pair(o, pairs[in[i]]);
    o += 2;
  }
  return out;
}

Result<std::string, RunError> b16_decode(Heap& heap, std::string_view data, bool casefold) {
  const uint8_t* value = casefold ? kHexAnyCase.value : kHexUpperOnly.value;
  const size_t n = data.size();
  auto buffer = checked_output(heap, n / 2);
  JEQ_TRY(buffer);
  auto* o = reinterpret_cast<uint8_t*>(buffer->data());
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
  // Bad digits are gathered over the whole input and tested once; whatever they wrote is dropped
  // with the buffer.
  uint8_t bad = 0;
  for (size_t i = 0; i + 1 < n; i += 2) {
    const uint8_t hi = value[in[i]], lo = value[in[i + 1]];
    bad |= hi | lo;
    o[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
  }
  // The unpaired digit is checked too, so a bad character is reported ahead of an odd length:
  // "ABx" fails as non-base16, "ABC" as odd.
  if (n % 2 == 1) bad |= value[in[n - 1]];
  if (bad & 0xF0) return err(binascii_error("Non-base16 digit found"));
  if (n % 2 == 1) return err(binascii_error("Odd-length string"));
  return buffer;
}

Result<std::string, RunError> hex_decode(Heap& heap, std::string_view data) {
  const size_t n = data.size();
  // Here the odd length is reported before any digit is looked at, the reverse of b16_decode. The
  // loop relies on an even n when it reads in[i + 1].
  if (n % 2 == 1) return err(binascii_error("Odd-length string"));
  auto buffer = checked_output(heap, n / 2);
  JEQ_TRY(buffer);
  auto* o = reinterpret_cast<uint8_t*>(buffer->data());
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
  uint8_t bad = 0;
  for (size_t i = 0; i < n; i += 2) {
    const uint8_t hi = kHexAnyCase.value[in[i]], lo = kHexAnyCase.value[in[i + 1]];
    bad |= hi | lo;
    o[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (bad & 0xF0) return err(binascii_error("Non-hexadecimal digit found"));
  return buffer;
}

}  // namespace jeq::interp::modules
