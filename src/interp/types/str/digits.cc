/*
 * Tests code points by binary search over two ascending tables: each search finds the last entry
 * that starts at or below the code point, and only that entry is checked, so the tables must stay
 * sorted and free of overlaps.
 */
#include "interp/types/str/digits.h"

#include <algorithm>
#include <iterator>

namespace jeq::interp::str_impl {
namespace {

// First code point of each run of ten, ascending.
constexpr char32_t kDecimalRuns[] = {
    0x0030,  0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,  0x0C66,  0x0CE6,
    0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,  0x19D0,  0x1A80,
    0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,
    0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0,
    0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x1E950, 0x1FBF0,
};
static_assert(std::size(kDecimalRuns) == 56);

struct CodeRange {
  char32_t first;
  char32_t last;
};

// The digits beyond the decimal ones, ascending.
constexpr CodeRange kExtraDigits[] = {
    {0x00B2, 0x00B3}, {0x00B9, 0x00B9}, {0x2070, 0x2070}, {0x2074, 0x2079}, {0x2080, 0x2089},
    {0x2460, 0x247C}, {0x2488, 0x2490}, {0x24EA, 0x24EA}, {0x24F5, 0x24FF}, {0x2780, 0x2793},
};

}  // namespace

bool is_decimal_digit(char32_t cp) {
  const auto* after = std::upper_bound(std::begin(kDecimalRuns), std::end(kDecimalRuns), cp);
  // 0x0665 lands on the run at 0x0660 with a distance of 5 and passes; 0x066A has a distance of 10
  // and fails. The test against the table's start covers code points below 0x30, which have no
  // entry before them.
  return after != std::begin(kDecimalRuns) && cp - *(after - 1) < 10;
}

bool is_digit(char32_t cp) {
  if (is_decimal_digit(cp)) return true;
  const auto* after = std::upper_bound(std::begin(kExtraDigits), std::end(kExtraDigits), cp,
                                       [](char32_t c, const CodeRange& r) { return c < r.first; });
  // 0x00B5 finds the range 0x00B2 to 0x00B3 and fails on its end.
  return after != std::begin(kExtraDigits) && cp <= (after - 1)->last;
}

}  // namespace jeq::interp::str_impl
