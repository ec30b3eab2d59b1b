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

// The builder's text as a str (interned when 0 or 1 byte long), or its
// recorded failure as the uncatchable MemoryError.
Result<Value, RunError> str_value_from_builder(Heap& heap, LimitedStringBuilder builder);

}  // namespace jeq::interp
