// Reading the generated two-level tables: a block number per 2^shift code
// points, then the block's values. Identical blocks are stored once.
#pragma once

#include <cstddef>

namespace jeq::unicode::detail {

inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

// `cp` must be at most kMaxCodePoint; the generator sizes every index to
// cover exactly that range, which the static_asserts of the users check.
template <class I, size_t NI, class V, size_t NV>
inline V two_level(const I (&index)[NI], const V (&blocks)[NV], unsigned shift, char32_t cp) {
  const size_t block = index[cp >> shift];
  return blocks[(block << shift) | (cp & ((char32_t{1} << shift) - 1))];
}

template <class I, size_t NI>
constexpr bool covers_all(const I (&)[NI], unsigned shift) {
  return NI == ((size_t{kMaxCodePoint} + 1) >> shift);
}

}  // namespace jeq::unicode::detail
