// A copy of a few bytes made with fixed-size moves: the short texts most
// strs hold are copied in two loads and two stores, with no call.
#pragma once

#include <cstddef>
#include <cstring>

namespace jeq {

// Copies `n` bytes from `from` to `to` (the ranges do not overlap).
[[gnu::always_inline]] inline void copy_short_bytes(char* to, const char* from, size_t n) {
  if (n >= 8 && n <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, n);
  }
}

}  // namespace jeq
