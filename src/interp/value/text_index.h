// The interner's private map from text to table position: open addressing
// over (hash, position) slots with linear probing, so a lookup touches one
// contiguous run of slots and compares a text only when the full 64-bit
// hash already matched.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace jeq::interp {

class TextIndex {
 public:
  static uint64_t hash(std::string_view text) { return std::hash<std::string_view>()(text); }

  void reserve(size_t n) {
    size_t want = 16;
    while (want / 8 * 7 < n) want *= 2;
    if (want > slots_.size()) rehash(want);
  }

  // The position stored for `text`; `text_at(position)` gives the stored texts.
  template <class TextAt>
  std::optional<uint32_t> find(std::string_view text, uint64_t h, const TextAt& text_at) const {
    if (slots_.empty()) return std::nullopt;
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.position == kEmpty) return std::nullopt;
      if (s.hash == h && text_at(s.position) == text) return s.position;
    }
  }

  // Records a new text's position; the caller has checked that it is absent.
  void insert(uint64_t h, uint32_t position) {
    if ((count_ + 1) * 8 > slots_.size() * 7) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    place(h, position);
    ++count_;
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    uint64_t hash = 0;
    uint32_t position = kEmpty;
  };

  void place(uint64_t h, uint32_t position) {
    const size_t mask = slots_.size() - 1;
    size_t i = h & mask;
    while (slots_[i].position != kEmpty) i = (i + 1) & mask;
    slots_[i] = Slot{h, position};
  }

  void rehash(size_t size) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    for (const Slot& s : old) {
      if (s.position != kEmpty) place(s.hash, s.position);
    }
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace jeq::interp
