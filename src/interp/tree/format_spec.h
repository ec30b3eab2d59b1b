// The format-spec mini-language that follows the colon of an
// f-string replacement field:
//   [[fill]align][sign]["z"]["#"]["0"][width][grouping]["." [precision][grouping]][type]
// and the 64-bit form in which a literal spec that fits travels as a constant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace jeq::interp {

enum class FormatAlign : uint8_t { Left, Right, Center, AfterSign };
enum class FormatSign : uint8_t { Plus, Minus, Space };
enum class FormatGrouping : uint8_t { Comma, Underscore };

// Codes 0-14 in the order b c d e E f F g G n o s x X %; 15 means no type.
enum class PresentationType : uint8_t {
  Binary,
  Char,
  Decimal,
  Exp,
  ExpUpper,
  Fixed,
  FixedUpper,
  General,
  GeneralUpper,
  Number,
  Octal,
  Str,
  Hex,
  HexUpper,
  Percent,
};
inline constexpr uint8_t kNoPresentationCode = 15;

// The letter of a presentation code; '\0' for 15 and above.
char format_type_code(uint8_t code);

struct FormatSpec {
  char32_t fill = U' ';
  std::optional<FormatAlign> align;
  std::optional<FormatSign> sign;
  bool coerce_negative_zero = false;
  bool alternate = false;
  bool zero_pad = false;
  uint64_t width = 0;
  std::optional<FormatGrouping> grouping;
  std::optional<uint64_t> precision;
  std::optional<FormatGrouping> fraction_grouping;
  std::optional<PresentationType> presentation;

  friend bool operator==(const FormatSpec&, const FormatSpec&) = default;

  static Result<FormatSpec, struct FormatSpecError> parse(std::string_view text);

  // Appends `text` filled up to `width` characters (code points) with
  // `fill`: Left after it, Right before it, Center around it (the odd fill
  // on the right); AfterSign leaves it as it is, the number layout places
  // that fill itself. A text at least as wide is appended unchanged.
  static void pad_aligned(std::string& out, std::string_view text, uint64_t width, FormatAlign align, char32_t fill);

  // True when the spec has a 64-bit form (see encode).
  bool encodable() const;
  // The 64-bit form; only meaningful when encodable().
  uint64_t encode() const;
  static FormatSpec decode(uint64_t bits);
};

// Appends `count` copies of a character, encoded in UTF-8.
void push_fill_chars(std::string& out, uint64_t count, char32_t c);
// The bytes of a character in UTF-8 (1 to 4).
uint64_t utf8_length(char32_t c);

inline constexpr uint64_t kMaxEncodedPrecision = 2097150;
inline constexpr uint64_t kMaxEncodedWidth = (uint64_t(1) << 20) - 1;

enum class FormatSpecErrorKind : uint8_t { InvalidSpec, Overflow, MissingPrecision, BadTypeCode, Conflict };

struct FormatSpecError {
  FormatSpecErrorKind kind = FormatSpecErrorKind::InvalidSpec;
  std::string spec;      // the whole spec text
  char32_t code = 0;     // BadTypeCode: the offending character
  std::string conflict;  // Conflict: the message
};

// The message a spec error is reported with.
std::string format_spec_error(const FormatSpecError& e);

struct FormatSpecParser {
  // The text of a grouping character that cannot follow the first grouping.
  static std::string grouping_conflict(FormatGrouping first, char32_t c);
};

}  // namespace jeq::interp
