// Checks on the generated two-level tables, for the files that compile
// them; the lookup itself is detail::two_level in unicode.h.
#pragma once

#include <cstddef>

#include "unicode/unicode.h"

namespace jeq::unicode::detail {

template <class I, size_t NI>
constexpr bool covers_all(const I (&)[NI], unsigned shift) {
  return NI == ((size_t{kMaxCodePoint} + 1) >> shift);
}

}  // namespace jeq::unicode::detail
