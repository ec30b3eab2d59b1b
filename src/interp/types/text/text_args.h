// The argument and size services the str and bytes methods share: text
// arguments copied out of their values, slice bounds, the character range
// of a search, and the size estimate of replace. Every function that takes a
// Value consumes it: on every path the value is released once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/vm/vm.h"
#include "unicode/utf8.h"

namespace jeq::interp {

// The character at `pos` of a str's (valid UTF-8) text, moving past it; a
// byte that starts no character is taken as its own value.
inline char32_t next_char(std::string_view text, size_t& pos) {
  char32_t cp = 0;
  if (!unicode::utf8_decode(text, pos, cp)) cp = static_cast<unsigned char>(text[pos++]);
  return cp;
}

// TypeError "expected str".
RunError expected_str_error();

// ValueError "empty separator" of split and partition.
RunError empty_separator_error();

// The text of a str argument (interned or heap), copied; any other value is
// "expected str". The value is released either way.
Result<std::string, RunError> str_arg_to_string(Value v, Heap& heap, const Interns& interns);

// A start or end argument: none for None, else the integer of a slice bound
// (big integers saturated), else TypeError "slice indices must be integers
// or None or have an __index__ method". The value is released.
Result<std::optional<int64_t>, RunError> opt_slice_index(Vm& vm, Value v);

// A bound clamped against a length of `n` characters: a negative value
// counts once from the end, and the result lies in 0 .. n.
uint64_t clamp_index(int64_t index, uint64_t n);

// The bytes of characters [start, end) of a text of `count` characters;
// empty when start >= end. An ASCII text (count equal to its size) is cut
// by byte, and an end at the count needs no walk to find it.
std::string_view char_slice(std::string_view text, uint64_t start, uint64_t end, uint64_t count);

inline uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// The size replace would reach at most (old replaced by new, `count`
// times, all when negative), which replace checks against the memory bound
// before any text is built; sizes saturate.
uint64_t replace_size_estimate(uint64_t source_len, uint64_t old_len, uint64_t new_len, int64_t count);

}  // namespace jeq::interp
