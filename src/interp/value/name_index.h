// Exact-text lookup over a fixed list of names without hashing or
// allocation: the names are grouped by length, and inside a group sorted by
// their first eight bytes read as one little-endian word. A lookup selects the
// group by the text's length, binary-searches the head word and compares the
// remaining bytes only for candidates whose head already matched.
#pragma once

#include <algorithm>
#include <bit>
#include <array>
#include <cstddef>
#include <cstdint>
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
      entries_[i] = Entry{name_head_word(names[i]), static_cast<uint16_t>(names[i].size()),
                          static_cast<uint16_t>(i)};
    }
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      if (a.length != b.length) return a.length < b.length;
      if (a.head != b.head) return a.head < b.head;
      return a.index < b.index;
    });
    size_t pos = 0;
    for (size_t len = 0; len <= MaxLen + 1; ++len) {
      while (pos < N && entries_[pos].length < len) ++pos;
      starts_[len] = static_cast<uint16_t>(pos);
    }
  }

  std::optional<uint16_t> find(std::string_view text) const {
    if (text.size() > MaxLen) return std::nullopt;
    const size_t len = text.size();
    const Entry* first = entries_.data() + starts_[len];
    const Entry* last = entries_.data() + starts_[len + 1];
    const uint64_t head = name_head_word_fast(text);
    const Entry* e = std::lower_bound(first, last, head,
                                      [](const Entry& a, uint64_t h) { return a.head < h; });
    for (; e != last && e->head == head; ++e) {
      if (len <= 8 || std::memcmp(names_[e->index].data() + 8, text.data() + 8, len - 8) == 0) {
        return e->index;
      }
    }
    return std::nullopt;
  }

 private:
  std::array<std::string_view, N> names_;
  std::array<Entry, N> entries_{};
  std::array<uint16_t, MaxLen + 2> starts_{};
};

}  // namespace jeq::interp
