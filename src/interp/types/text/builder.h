// LimitedStringBuilder: a growable text (or byte) buffer whose growth is
// charged against the run's memory maximum (the configured limit, else the
// built-in ceiling) before it happens. The charge grows by doubling, so a
// text built by many small appends is checked a logarithmic number of times;
// each increase of the charge is compared with the maximum on its own, and
// with what the run already holds against the run's bound.
// An allocation the system refuses ends the building the same way.
//
// Used as a formatting sink, the first failure is recorded and refuses every
// later write; str_value_from_builder then reports it. One builder lives for
// one method call on the run's thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/heap/heap.h"

namespace jeq::interp {

class LimitedStringBuilder {
 public:
  // An empty builder: nothing reserved, nothing charged.
  explicit LimitedStringBuilder(Heap& heap) : heap_(&heap) {}
  // A builder with `n` bytes reserved and charged; fails when n is above
  // the maximum.
  static Result<LimitedStringBuilder, ResourceError> with_capacity(Heap& heap, uint64_t n);

  LimitedStringBuilder(LimitedStringBuilder&&) noexcept = default;
  LimitedStringBuilder& operator=(LimitedStringBuilder&&) noexcept = default;

  // Appends after the growth check; on failure nothing is appended. An
  // append within the charge and the buffer's room needs neither the check
  // nor an allocation, and is made inline.
  Result<void, ResourceError> push_str(std::string_view s) {
    const size_t room = buffer_.capacity() - buffer_.size();
    if (s.size() <= room && buffer_.size() + s.size() <= charged_) {
      buffer_.append(s);
      return {};
    }
    return push_repeated(s, 1);
  }
  Result<void, ResourceError> push_char(char32_t cp);
  // `count` copies of `unit`, charged as one append.
  Result<void, ResourceError> push_repeated(std::string_view unit, uint64_t count);

  // The formatting sink: false once a write failed (this one or an earlier
  // one), the failure kept in error().
  bool write(std::string_view s);
  bool write_char(char32_t cp);
  bool write_u64(uint64_t n);
  // `digits` lower-case hexadecimal digits of n, zero-padded.
  bool write_hex(uint32_t n, int digits);

  const std::optional<ResourceError>& error() const { return error_; }
  std::string_view text() const { return buffer_; }
  uint64_t charged() const { return charged_; }
  std::string take_text() { return std::move(buffer_); }

 private:
  Result<void, ResourceError> grow(uint64_t k);
  bool record(Result<void, ResourceError> r);

  Heap* heap_;
  std::string buffer_;
  std::optional<ResourceError> error_;
  uint64_t charged_ = 0;
};

// The charge a builder holding `size` bytes under a charge of `charged`
// moves to before `k` more bytes: `charged` while they fit, else their
// need or double the charge, whichever is more (saturating).
uint64_t next_text_charge(uint64_t size, uint64_t k, uint64_t charged);

// Copies `s` to `to`: a text of up to 16 bytes as two overlapping moves
// of a fixed size (a library call costs more than such a copy), a longer
// one by memcpy.
inline void copy_short_or_long(char* to, std::string_view s) {
  const char* from = s.data();
  const size_t n = s.size();
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(to, from, n);
      return;
    }
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n >= 2) {
    std::memcpy(to, from, 2);
    std::memcpy(to + n - 2, from + n - 2, 2);
  } else if (n == 1) {
    *to = *from;
  }
}

// A text built by many short appends where each must cost only a copy
// (join). It charges exactly as a LimitedStringBuilder charges the same
// appends, checked at the same appends with the same errors, and its text
// ends with the capacity the builder's would have had (the run's account
// charges a str by its capacity). The buffer is kept as long as that
// capacity, so an append within both is a plain copy.
class ChargedTextBuffer {
 public:
  explicit ChargedTextBuffer(Heap& heap) : heap_(&heap) { buffer_.resize(buffer_.capacity()); }

  Result<void, ResourceError> push_str(std::string_view s) {
    char* at = buffer_.data() + used_;
    auto r = put(at, room_, s);
    used_ = static_cast<size_t>(at - buffer_.data());
    return r;
  }
  // An append through a cursor kept by the caller (in registers across a
  // loop): `at` is where the text ends and `room` what fits after it; both
  // move past the appended bytes. Between such appends the buffer's own
  // count is stale, so a walk that uses them ends with take_text(at).
  Result<void, ResourceError> put(char*& at, size_t& room, std::string_view s) {
    if (s.size() <= room) [[likely]] {
      copy_short_or_long(at, s);
      at += s.size();
      room -= s.size();
      return {};
    }
    used_ = static_cast<size_t>(at - buffer_.data());
    auto r = push_beyond_room(s);
    at = buffer_.data() + used_;
    room = room_;
    return r;
  }
  // The cursor of put: where the text ends now, and what fits after it.
  char* end() { return buffer_.data() + used_; }
  size_t room() const { return room_; }

  std::string take_text() { return take_text(buffer_.data() + used_); }
  std::string take_text(const char* end) {
    buffer_.resize(static_cast<size_t>(end - buffer_.data()));
    used_ = 0;
    room_ = 0;
    return std::move(buffer_);
  }

 private:
  Result<void, ResourceError> push_beyond_room(std::string_view s);

  Heap* heap_;
  std::string buffer_;  // as long as its capacity; the text is its first used_ bytes
  size_t used_ = 0;
  uint64_t charged_ = 0;
  size_t room_ = 0;  // what both the charge and the buffer hold beyond the text
};

// The builder's text as a str (interned when 0 or 1 byte long), or its
// recorded failure as the uncatchable MemoryError.
Result<Value, RunError> str_value_from_builder(Heap& heap, LimitedStringBuilder builder);

}  // namespace jeq::interp
