/*
 * Raises a memory charge before a text buffer may grow, so a run at its maximum is refused before
 * the allocation is tried. LimitedStringBuilder and ChargedTextBuffer both get their next charge
 * from next_text_charge and pass only the increase to check_charge. They store the new charge once
 * that succeeds, then touch the buffer. Formatting writes go through record, whose stored error
 * str_value_from_builder turns into the result.
 */
#include "interp/types/text/builder.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/result.h"
#include "interp/ops/seq.h"
#include "unicode/utf8.h"

namespace jeq::interp {
namespace {

uint64_t effective_maximum(const Heap& heap) {
  const auto& limit = heap.tracker().memory_limit;
  return limit ? *limit : kBuiltinMemoryCeiling;
}

// Checks one increase of a charge: against the maximum on its own, then
// against what the run holds with it.
Result<void, ResourceError> check_charge(Heap& heap, uint64_t increase) {
  JEQ_TRY(heap.tracker().check_memory(increase));
  if (auto r = heap.account().check(increase); !r.ok()) return err(r.error().into_resource_error());
  return {};
}

}  // namespace

Result<LimitedStringBuilder, ResourceError> LimitedStringBuilder::with_capacity(Heap& heap, uint64_t n) {
  JEQ_TRY(check_charge(heap, n));
  LimitedStringBuilder b(heap);
  try {
    // The reservation follows the check, so an n above the maximum never reaches the allocator.
    b.buffer_.reserve(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return err(ResourceError::memory(effective_maximum(heap), n));
  } catch (const std::length_error&) {
    return err(ResourceError::memory(effective_maximum(heap), n));
  }
  b.charged_ = n;
  return b;
}

// With size 10 and charged 12, k = 5 needs 15 and moves to 24, while k = 20 needs 30, more than
// double, and moves to 30. From a charge of 0 the need always wins.
uint64_t next_text_charge(uint64_t size, uint64_t k, uint64_t charged) {
  uint64_t needed = 0;
  if (__builtin_add_overflow(size, k, &needed)) needed = UINT64_MAX;
  if (needed <= charged) return charged;
  uint64_t doubled = 0;
  if (__builtin_mul_overflow(charged, uint64_t{2}, &doubled)) doubled = UINT64_MAX;
  return needed > doubled ? needed : doubled;
}

Result<void, ResourceError> LimitedStringBuilder::grow(uint64_t k) {
  const uint64_t charge = next_text_charge(buffer_.size(), k, charged_);
  if (charge == charged_) return {};
  JEQ_TRY(check_charge(*heap_, charge - charged_));
  // Stored only after the check, so a refused increase leaves the old charge standing.
  charged_ = charge;
  return {};
}

Result<void, ResourceError> ChargedTextBuffer::push_beyond_room(std::string_view s) {
  // Charge and buffer can run out separately. With a charge of 0 and a buffer of 15, a first
  // append of 5 bytes raises the charge to 5 and leaves the buffer alone.
  const uint64_t charge = next_text_charge(used_, s.size(), charged_);
  if (charge != charged_) {
    JEQ_TRY(check_charge(*heap_, charge - charged_));
    charged_ = charge;
  }
  const size_t needed = used_ + s.size();
  if (needed > buffer_.size()) {
    // The growth of an appended std::string: double the capacity, or the
    // need when that is more.
    const size_t doubled = buffer_.size() * 2;
    try {
      buffer_.resize(needed < doubled ? doubled : needed);
    } catch (const std::bad_alloc&) {
      return err(ResourceError::memory(effective_maximum(*heap_), s.size()));
    } catch (const std::length_error&) {
      return err(ResourceError::memory(effective_maximum(*heap_), s.size()));
    }
  }
  // `s` must not point into buffer_, since the resize above may have moved it.
  std::memcpy(buffer_.data() + used_, s.data(), s.size());
  used_ = needed;
  // The smaller bound decides: charge 5, buffer 15 and 5 bytes used leave room 0, so the next
  // non-empty append comes back here to be charged.
  room_ = std::min<uint64_t>(charged_, buffer_.size()) - used_;
  return {};
}

Result<void, ResourceError> LimitedStringBuilder::push_char(char32_t cp) {
  char bytes[4];
  const size_t n = unicode::utf8_encode(cp, bytes);
  return push_str(std::string_view(bytes, n));
}

Result<void, ResourceError> LimitedStringBuilder::push_repeated(std::string_view unit, uint64_t count) {
  uint64_t k = 0;
  // An overflowing product saturates, so the check sees a huge request and not a small wrapped
  // one.
  if (__builtin_mul_overflow(unit.size(), count, &k)) k = UINT64_MAX;
  JEQ_TRY(grow(k));
  try {
    if (unit.size() == 1) {
      buffer_.append(static_cast<size_t>(count), unit[0]);
    } else {
      for (uint64_t i = 0; i < count; ++i) buffer_.append(unit);
    }
  } catch (const std::bad_alloc&) {
    return err(ResourceError::memory(effective_maximum(*heap_), k));
  } catch (const std::length_error&) {
    return err(ResourceError::memory(effective_maximum(*heap_), k));
  }
  return {};
}

bool LimitedStringBuilder::record(Result<void, ResourceError> r) {
  if (r.ok()) return true;
  error_ = r.take_error();
  return false;
}

bool LimitedStringBuilder::write(std::string_view s) { return !error_ && record(push_str(s)); }

bool LimitedStringBuilder::write_char(char32_t cp) { return !error_ && record(push_char(cp)); }

bool LimitedStringBuilder::write_u64(uint64_t n) {
  // The largest uint64_t has 20 digits, so to_chars cannot run out of space.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  return write(std::string_view(digits, static_cast<size_t>(end - digits)));
}

bool LimitedStringBuilder::write_hex(uint32_t n, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  char out[8];
  // Filled from the right, lowest digit first: n = 0xE9 with 4 digits gives 00e9. `digits` must
  // not exceed 8, the size of `out`.
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kHex[n & 0xF];
    n >>= 4;
  }
  return write(std::string_view(out, static_cast<size_t>(digits)));
}

Result<Value, RunError> str_value_from_builder(Heap& heap, LimitedStringBuilder builder) {
  // Tested before the text is taken, because after a failed write the buffer holds only part of
  // it.
  if (builder.error()) return err(builder.error()->into_run_error());
  return str_value_from_text(heap, builder.take_text());
}

}  // namespace jeq::interp
