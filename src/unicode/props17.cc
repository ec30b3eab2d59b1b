// Unicode 17.0.0 character properties and case mappings.
#include "unicode/generated/ucd17.inc"
#include "unicode/table.h"
#include "unicode/unicode.h"

namespace jeq::unicode {

namespace d = data17;
using detail::kMaxCodePoint;
using detail::two_level;

static_assert(detail::covers_all(d::kCategoryIndex, d::kCategoryShift));
static_assert(detail::covers_all(d::kFlagsIndex, d::kFlagsShift));
static_assert(detail::covers_all(d::kCaseIndex, d::kCaseShift));

namespace {

constexpr std::string_view kCodes[kCategoryCount] = {
    "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd", "Ps", "Pe",
    "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn"};

// Bit per category that is not printable.
constexpr uint32_t kNotPrintable =
    1u << int(GeneralCategory::Cc) | 1u << int(GeneralCategory::Cf) |
    1u << int(GeneralCategory::Cs) | 1u << int(GeneralCategory::Co) |
    1u << int(GeneralCategory::Cn) | 1u << int(GeneralCategory::Zl) |
    1u << int(GeneralCategory::Zp) | 1u << int(GeneralCategory::Zs);

inline unsigned flags(char32_t cp) {
  if (cp > kMaxCodePoint) return 0;
  return two_level(d::kFlagsIndex, d::kFlagsBlocks, d::kFlagsShift, cp);
}

// Decodes one mapping of the case records: an even code is twice the
// difference to the mapped code point, an odd one a sequence in the pool.
CaseMapping case_mapping(char32_t cp, int32_t code) {
  CaseMapping m{{cp, 0, 0}, 1};
  if ((code & 1) == 0) {
    m.cp[0] = static_cast<char32_t>(static_cast<int32_t>(cp) + code / 2);
    return m;
  }
  const uint32_t c = static_cast<uint32_t>(code);
  const size_t offset = c >> 3;
  const uint8_t size = static_cast<uint8_t>((c >> 1) & 3);
  if (size == 0 || offset + size > std::size(d::kCaseSeq)) return m;
  for (uint8_t i = 0; i < size; ++i) m.cp[i] = d::kCaseSeq[offset + i];
  m.size = size;
  return m;
}

inline size_t case_record(char32_t cp) {
  return two_level(d::kCaseIndex, d::kCaseBlocks, d::kCaseShift, cp);
}

}  // namespace

GeneralCategory general_category(char32_t cp) {
  if (cp > kMaxCodePoint) return GeneralCategory::Cn;
  return static_cast<GeneralCategory>(
      two_level(d::kCategoryIndex, d::kCategoryBlocks, d::kCategoryShift, cp));
}

std::string_view category_code(GeneralCategory category) {
  const auto i = static_cast<size_t>(category);
  return i < kCategoryCount ? kCodes[i] : std::string_view("Cn");
}

bool is_letter(char32_t cp) {
  if (cp < 0x80) return ((cp | 0x20) - 'a') < 26;
  return general_category(cp) <= GeneralCategory::Lo;
}

bool is_number(char32_t cp) {
  if (cp < 0x80) return cp - '0' < 10;
  const auto c = general_category(cp);
  return c >= GeneralCategory::Nd && c <= GeneralCategory::No;
}

bool is_printable(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  return ((kNotPrintable >> static_cast<unsigned>(general_category(cp))) & 1) == 0;
}

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return (flags(cp) & d::kFlagWhiteSpace) != 0;
}

bool is_alphabetic(char32_t cp) { return (flags(cp) & d::kFlagAlphabetic) != 0; }
bool is_uppercase(char32_t cp) { return (flags(cp) & d::kFlagUppercase) != 0; }
bool is_lowercase(char32_t cp) { return (flags(cp) & d::kFlagLowercase) != 0; }
bool is_cased(char32_t cp) { return (flags(cp) & d::kFlagCased) != 0; }
bool is_case_ignorable(char32_t cp) { return (flags(cp) & d::kFlagCaseIgnorable) != 0; }
bool is_xid_start(char32_t cp) { return (flags(cp) & d::kFlagXIDStart) != 0; }
bool is_xid_continue(char32_t cp) { return (flags(cp) & d::kFlagXIDContinue) != 0; }

CaseMapping to_upper_full(char32_t cp) {
  if (cp < 0x80) return CaseMapping{{cp - 'a' < 26 ? cp - 0x20 : cp, 0, 0}, 1};
  if (cp > kMaxCodePoint) return CaseMapping{{cp, 0, 0}, 1};
  return case_mapping(cp, d::kCaseUpper[case_record(cp)]);
}

CaseMapping to_lower_full(char32_t cp) {
  if (cp < 0x80) return CaseMapping{{cp - 'A' < 26 ? cp + 0x20 : cp, 0, 0}, 1};
  if (cp > kMaxCodePoint) return CaseMapping{{cp, 0, 0}, 1};
  return case_mapping(cp, d::kCaseLower[case_record(cp)]);
}

size_t table_bytes() { return d::kDataBytes; }

}  // namespace jeq::unicode
