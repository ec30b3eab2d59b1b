// The Unicode 16.0.0 set: category, combining class, quick check and the
// decomposition and composition data behind normalization.
#include <algorithm>

#include "unicode/data16.h"
#include "unicode/generated/ucd16.inc"
#include "unicode/table.h"
#include "unicode/unicode16.h"

namespace jeq::unicode::v16 {

namespace d = data16;
using detail::kMaxCodePoint;
using detail::two_level;

// Compilation fails unless each index spans all code points up to kMaxCodePoint. The lookups rely
// on that and test only the upper bound.
static_assert(detail::covers_all(d::kCategoryIndex, d::kCategoryShift));
static_assert(detail::covers_all(d::kNormInfoIndex, d::kNormInfoShift));
static_assert(detail::covers_all(d::kDecompIndex, d::kDecompShift));
// Callers size their buffers by the public constant, so the generated data must not outgrow it.
static_assert(d::kMaxDecomposition <= kMaxDecomposition);

namespace {

// Hangul syllables decompose and compose by arithmetic.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
// 28 counts "no trailing consonant" as index 0, which is why kTBase sits one below the first
// trailing jamo.
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28;
constexpr char32_t kNCount = kVCount * kTCount, kSCount = kLCount * kNCount;

// Each record packs a pool offset and a length (low five bits); 0 means
// the code point maps to itself.
size_t from_pool(uint32_t code, char32_t cp, char32_t (&out)[kMaxDecomposition]) {
  // Code 67 is 2 << 5 | 3: three code points from pool offset 2. A record that would overrun the
  // buffer or the pool falls back to the character itself.
  const size_t offset = code >> 5, size = code & 31;
  if (code == 0 || size > kMaxDecomposition || offset + size > std::size(d::kDecompPool)) {
    out[0] = cp;
    return 1;
  }
  for (size_t i = 0; i < size; ++i) out[i] = d::kDecompPool[offset + i];
  return size;
}

}  // namespace

GeneralCategory general_category(char32_t cp) {
  if (cp > kMaxCodePoint) return GeneralCategory::Cn;
  return static_cast<GeneralCategory>(two_level(d::kCategoryIndex, d::kCategoryBlocks, d::kCategoryShift, cp));
}

bool is_assigned(char32_t cp) { return general_category(cp) != GeneralCategory::Cn; }

uint8_t combining_class(char32_t cp) { return detail::info_ccc(detail::norm_info(cp)); }

QuickCheck quick_check(Form form, char32_t cp) {
  const unsigned value = detail::info_qc(detail::norm_info(cp), form);
  // Values above 2 have no enumerator and are answered as No.
  return value <= 2 ? static_cast<QuickCheck>(value) : QuickCheck::No;
}

size_t decompose(char32_t cp, bool compat, char32_t (&out)[kMaxDecomposition]) {
  if (cp >= kSBase && cp < kSBase + kSCount) {
    // U+AC01 has s = 1, giving U+1100, U+1161 and U+11A8; U+AC00 has remainder 0 and stops after
    // two.
    const char32_t s = cp - kSBase;
    out[0] = kLBase + s / kNCount;
    out[1] = kVBase + (s % kNCount) / kTCount;
    if (s % kTCount == 0) return 2;
    out[2] = kTBase + s % kTCount;
    return 3;
  }
  // Nothing below U+00C0 decomposes canonically, but some characters do under compatibility, such
  // as U+00A0, so the shortcut needs `compat` off.
  if (cp < 0xC0 && !compat) {
    out[0] = cp;
    return 1;
  }
  if (cp > kMaxCodePoint) {
    out[0] = cp;
    return 1;
  }
  const size_t record = two_level(d::kDecompIndex, d::kDecompBlocks, d::kDecompShift, cp);
  if (record >= std::size(d::kDecompCanonical)) {
    out[0] = cp;
    return 1;
  }
  return from_pool(compat ? d::kDecompCompat[record] : d::kDecompCanonical[record], cp, out);
}

std::optional<char32_t> compose(char32_t first, char32_t second) {
  // Leading plus vowel: U+1100 and U+1161 give U+AC00.
  if (first >= kLBase && first < kLBase + kLCount && second >= kVBase && second < kVBase + kVCount) {
    return kSBase + ((first - kLBase) * kVCount + (second - kVBase)) * kTCount;
  }
  // Only a syllable without a trailing consonant can take one, hence the remainder test. kTBase
  // itself is excluded because it stands for "none".
  if (first >= kSBase && first < kSBase + kSCount && (first - kSBase) % kTCount == 0 && second > kTBase &&
      second < kTBase + kTCount) {
    return first + (second - kTBase);
  }
  if (first > kMaxCodePoint || second > kMaxCodePoint) return std::nullopt;
  // 21 bits hold any code point, so with both values bounded above, the two halves cannot overlap.
  // kComposeKey must be sorted by this key for the binary search.
  const uint64_t key = uint64_t{first} << 21 | second;
  const auto* begin = std::begin(d::kComposeKey);
  const auto* end = std::end(d::kComposeKey);
  const auto* it = std::lower_bound(begin, end, key);
  if (it == end || *it != key) return std::nullopt;
  return static_cast<char32_t>(d::kComposeValue[it - begin]);
}

size_t table_bytes() { return d::kDataBytes; }

}  // namespace jeq::unicode::v16
