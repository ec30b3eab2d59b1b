// The byte codecs behind base64 and binascii: RFC 4648 base64, base32 and
// base16, hexadecimal with separators, Base85, Z85, Ascii85 and CRC-32.
// Every routine sizes its output (or a tight bound) from its input and has
// the run's memory bound checked for it before writing; decoders report
// malformed input with the module's exception and text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/heap/heap.h"

namespace jeq::interp::modules {

// A byte-for-byte translation applied while decoding (URL-safe digits,
// altchars, map01, case folding); identity by default.
struct ByteMap {
  std::array<uint8_t, 256> to{};
  ByteMap() {
    for (unsigned i = 0; i < 256; ++i) to[i] = static_cast<uint8_t>(i);
  }
  ByteMap& set(uint8_t from, uint8_t into) {
    to[from] = into;
    return *this;
  }
  ByteMap& upper_case() {
    for (unsigned c = 'a'; c <= 'z'; ++c) {
      for (unsigned i = 0; i < 256; ++i) {
        if (to[i] == c) to[i] = static_cast<uint8_t>(c - 'a' + 'A');
      }
    }
    return *this;
  }
};

inline constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
inline constexpr std::string_view kBase32HexAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
inline constexpr std::string_view kBase85Alphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&()*+-;<=>?@^_`{|}~";
inline constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Standard alphabet with "=" padding; `newline` appends one line feed.
Result<std::string, RunError> base64_encode(Heap& heap, std::string_view data, bool newline = false);
// The decoder with its pad-run state machine; every error is binascii.Error.
Result<std::string, RunError> base64_decode(Heap& heap, std::string_view data, bool strict,
                                            const ByteMap& map = ByteMap());
RunError base64_count_error(uint64_t decoded);
// Lines of at most 57 input bytes, each ended by a line feed.
Result<std::string, RunError> base64_encode_lines(Heap& heap, std::string_view data);

Result<std::string, RunError> base32_encode(Heap& heap, std::string_view data, std::string_view alphabet);
// `map` already holds map01 and the case folding.
Result<std::string, RunError> base32_decode(Heap& heap, std::string_view data, std::string_view alphabet,
                                            const ByteMap& map);

// Two hexadecimal digits per byte; with a separator, one before every
// group of |bytes_per_sep| bytes but the first (groups counted from the
// right when bytes_per_sep is positive).
Result<std::string, RunError> hex_encode(Heap& heap, std::string_view data, bool upper,
                                         std::optional<char> sep = std::nullopt, int32_t bytes_per_sep = 0);
// base16 decoding: digits checked before the length.
Result<std::string, RunError> b16_decode(Heap& heap, std::string_view data, bool casefold);
// unhexlify: the length checked before the digits.
Result<std::string, RunError> hex_decode(Heap& heap, std::string_view data);

Result<std::string, RunError> encode85(Heap& heap, std::string_view data, std::string_view alphabet, bool pad);
Result<std::string, RunError> decode85(Heap& heap, std::string_view data, std::string_view alphabet,
                                       std::string_view name);

// The standard CRC-32 (reflected polynomial 0xEDB88320) continued from
// `crc`.
uint32_t crc32_update(uint32_t crc, std::string_view data);

}  // namespace jeq::interp::modules
