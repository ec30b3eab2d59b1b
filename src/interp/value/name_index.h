// Exact-text lookup over a fixed list of names without hashing or
// allocation: the names are grouped by length and first byte, and inside a
// group compared as whole words (the first eight bytes as one little-endian
// word, the rest byte-wise only once the head matched).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace jeq::interp {

constexpr uint64_t name_head_word(std::string_view s) {
  uint64_t w = 0;
  const size_t n = s.size() < 8 ? s.size() : 8;
  for (size_t i = 0; i < n; ++i) w |= uint64_t(static_cast<uint8_t>(s[i])) << (8 * i);
  return w;
}

inline uint64_t name_head_word_fast(std::string_view s) {
  uint64_t w = 0;
  if (s.size() >= 8) {
    std::memcpy(&w, s.data(), 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
  }
  return name_head_word(s);
}

template <size_t N, size_t MaxLen>
class NameIndex {
 public:
  struct Entry {
    uint64_t head = 0;
    uint16_t length = 0;
    uint16_t index = 0;
  };

  // names[i] is found as i. Every name must be at most MaxLen bytes long.
  constexpr explicit NameIndex(const std::array<std::string_view, N>& names) : names_(names) {
    for (size_t i = 0; i < N; ++i) {
      // Not a constant expression: a name beyond MaxLen fails the build.
      if (names[i].size() > MaxLen) std::abort();
      entries_[i] = Entry{name_head_word(names[i]), static_cast<uint16_t>(names[i].size()), static_cast<uint16_t>(i)};
    }
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      if (a.length != b.length) return a.length < b.length;
      if ((a.head & 0xff) != (b.head & 0xff)) return (a.head & 0xff) < (b.head & 0xff);
      return a.index < b.index;
    });
    // starts_[bucket] is the first entry of the bucket (length, first byte);
    // the empty name sits in the bucket of length 0 and byte 0.
    size_t pos = 0;
    for (size_t b = 0; b < kBuckets + 1; ++b) {
      while (pos < N && bucket_of(entries_[pos]) < b) ++pos;
      starts_[b] = static_cast<uint16_t>(pos);
    }
  }

  std::optional<uint16_t> find(std::string_view text) const {
    if (text.size() > MaxLen) return std::nullopt;
    const size_t len = text.size();
    const size_t bucket = len * 256 + (len == 0 ? 0 : static_cast<uint8_t>(text[0]));
    const uint64_t head = name_head_word_fast(text);
    for (size_t i = starts_[bucket], end = starts_[bucket + 1]; i < end; ++i) {
      const Entry& e = entries_[i];
      if (e.head != head) continue;
      if (len <= 8 || std::memcmp(names_[e.index].data() + 8, text.data() + 8, len - 8) == 0) return e.index;
    }
    return std::nullopt;
  }

 private:
  static constexpr size_t kBuckets = (MaxLen + 1) * 256;
  static constexpr size_t bucket_of(const Entry& e) { return e.length * size_t{256} + (e.head & 0xff); }

  std::array<std::string_view, N> names_;
  std::array<Entry, N> entries_{};
  std::array<uint16_t, kBuckets + 1> starts_{};
};

}  // namespace jeq::interp
