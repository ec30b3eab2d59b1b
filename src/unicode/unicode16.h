// The Unicode 16.0.0 set, for the unicodedata module: category, combining
// class, normalization data and names. Never mix it with the 17.0.0 set of
// unicode.h; the two differ on purpose. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "unicode/unicode.h"

namespace jeq::unicode {

enum class Form : uint8_t { NFC, NFD, NFKC, NFKD };
enum class QuickCheck : uint8_t { Yes, No, Maybe };

}  // namespace jeq::unicode

namespace jeq::unicode::v16 {

inline constexpr std::string_view kUnicodeVersion = "16.0.0";

// Longest full decomposition of one code point.
inline constexpr size_t kMaxDecomposition = 18;

GeneralCategory general_category(char32_t cp);
// Canonical combining class, 0 to 254.
uint8_t combining_class(char32_t cp);
// The code point's quick-check property for the form.
QuickCheck quick_check(Form form, char32_t cp);
// Assigned in 16.0.0: any category but Cn.
bool is_assigned(char32_t cp);

// The full canonical (or, with `compat`, compatibility) decomposition of one
// code point, Hangul syllables included, written to `out`; returns its
// length, 1 when the code point maps to itself.
size_t decompose(char32_t cp, bool compat, char32_t (&out)[kMaxDecomposition]);
// The primary composite of a starter and a following character, if any;
// excluded compositions are never answered.
std::optional<char32_t> compose(char32_t first, char32_t second);

// Names as of 16.0.0: the same names as the 17.0.0 set for code points
// assigned in 16.0.0, none for the rest. Aliases are those of 16.0.0.
std::optional<CharName> char_name(char32_t cp);
std::optional<char32_t> lookup_name(std::string_view name, bool accept_aliases);

size_t table_bytes();

}  // namespace jeq::unicode::v16
