// Inline access to the 16.0.0 normalization data, shared by the character
// queries and the normalizer.
#pragma once

#include <cstdint>

#include "unicode/generated/ucd16.h"
#include "unicode/unicode.h"
#include "unicode/unicode16.h"

namespace jeq::unicode::detail {

// Combining class in the low byte; above it two quick-check bits per form,
// in the order of Form.
inline uint16_t norm_info(char32_t cp) {
  return two_level(data16::kNormInfoIndex, data16::kNormInfoBlocks, data16::kNormInfoShift, clamp(cp));
}

inline uint8_t info_ccc(uint16_t info) { return static_cast<uint8_t>(info); }

inline unsigned info_qc(uint16_t info, Form form) { return (info >> (8 + 2 * static_cast<unsigned>(form))) & 3; }

}  // namespace jeq::unicode::detail
