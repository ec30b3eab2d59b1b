// The Unicode 17.0.0 tables; the lookups are inline in unicode.h.
#include "unicode/generated/ucd17.inc"
#include "unicode/table.h"
#include "unicode/unicode.h"

namespace jeq::unicode {

namespace d = data17;

// The same coverage check for the 17.0.0 indexes: a table cut short fails the build instead of
// being read past its end.
static_assert(detail::covers_all(d::kCategoryIndex, d::kCategoryShift));
static_assert(detail::covers_all(d::kFlagsIndex, d::kFlagsShift));
static_assert(detail::covers_all(d::kUpperIndex, d::kUpperShift));
static_assert(detail::covers_all(d::kLowerIndex, d::kLowerShift));

namespace {

// Indexed by the enumerator's value, so this order must match GeneralCategory.
constexpr std::string_view kCodes[kCategoryCount] = {"Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl",
                                                     "No", "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc",
                                                     "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn"};

}  // namespace

std::string_view category_code(GeneralCategory category) {
  const auto i = static_cast<size_t>(category);
  return i < kCategoryCount ? kCodes[i] : std::string_view("Cn");
}

namespace detail {

CaseMapping case_sequence(char32_t cp, uint32_t code) {
  // Starts as the character mapped to itself, which is the answer when the code holds no usable
  // sequence.
  CaseMapping m{{cp, 0, 0}, 1};
  // Code 44 gives offset 44 >> 3 = 5 and size (44 >> 1) & 3 = 2. The size is at most 3, which fits
  // m.cp; bit 0 is not read here.
  const size_t offset = code >> 3;
  const uint8_t size = static_cast<uint8_t>((code >> 1) & 3);
  if (size == 0 || offset + size > std::size(d::kCaseSeq)) return m;
  for (uint8_t i = 0; i < size; ++i) m.cp[i] = d::kCaseSeq[offset + i];
  m.size = size;
  return m;
}

}  // namespace detail

size_t table_bytes() { return d::kDataBytes; }

}  // namespace jeq::unicode
