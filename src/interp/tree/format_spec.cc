/*
 * Reads a format spec from left to right with one cursor over its code points, each optional part
 * consuming its characters before the next is tried. A failure carries the whole spec text, which
 * format_spec_error turns into the reported message. A parsed spec that passes encodable can be
 * packed into 64 bits by encode and restored by decode. Separately, pad_aligned measures text in
 * code points and writes the fill around it.
 */
#include "interp/tree/format_spec.h"

#include <vector>

#include "unicode/utf8.h"

namespace jeq::interp {
namespace {

// Indexed by PresentationType: parse casts the matching index straight to the enum, so both must
// keep the same order.
constexpr char kTypeLetters[] = "bcdeEfFgGnosxX%";

// The text as code points; a malformed byte stands for itself so that no
// input is lost or read past.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    if (!unicode::utf8_decode(text, pos, cp)) {
      // The unsigned cast keeps byte 0xFF as U+00FF; a signed char would widen to a huge value.
      cp = static_cast<unsigned char>(text[pos]);
      ++pos;
    }
    out.push_back(cp);
  }
  return out;
}

std::optional<FormatAlign> align_of(char32_t c) {
  switch (c) {
    case U'<': return FormatAlign::Left;
    case U'>': return FormatAlign::Right;
    case U'^': return FormatAlign::Center;
    case U'=': return FormatAlign::AfterSign;
    default: return std::nullopt;
  }
}

std::string char_text(char32_t c) {
  std::string s;
  if (!unicode::utf8_append(s, c)) s.push_back('?');
  return s;
}

char grouping_char(FormatGrouping g) { return g == FormatGrouping::Comma ? ',' : '_'; }

}  // namespace

char format_type_code(uint8_t code) { return code < 15 ? kTypeLetters[code] : '\0'; }

std::string FormatSpecParser::grouping_conflict(FormatGrouping first, char32_t c) {
  const char g = grouping_char(first);
  // The narrowing cast is reached only for ',' or '_', so it loses nothing. "," followed by "_"
  // gives this message, while a repeated "," falls through to the one below.
  if ((c == U',' || c == U'_') && static_cast<char>(c) != g) return "Cannot specify both ',' and '_'.";
  return std::string("Cannot specify '") + g + "' with '" + char_text(c) + "'.";
}

std::string format_spec_error(const FormatSpecError& e) {
  switch (e.kind) {
    case FormatSpecErrorKind::InvalidSpec: return "Invalid format specifier '" + e.spec + "'";
    case FormatSpecErrorKind::Overflow:
      return "Invalid format specifier '" + e.spec + "': width or precision overflows usize";
    case FormatSpecErrorKind::MissingPrecision: return "Format specifier missing precision";
    case FormatSpecErrorKind::BadTypeCode: return "Unknown format code '" + char_text(e.code) + "'";
    case FormatSpecErrorKind::Conflict: return e.conflict;
  }
  // Every enumerator returns above, so only a kind outside the enum gets here.
  return e.conflict;
}

Result<FormatSpec, FormatSpecError> FormatSpec::parse(std::string_view text) {
  FormatSpec spec;
  // Besides giving the defaults, this return guarantees that cs[0] exists below.
  if (text.empty()) return spec;
  const std::vector<char32_t> cs = code_points(text);
  size_t i = 0;
  auto fail = [&](FormatSpecErrorKind kind) {
    FormatSpecError e;
    e.kind = kind;
    e.spec = std::string(text);
    return e;
  };
  auto peek = [&]() -> char32_t { return i < cs.size() ? cs[i] : 0; };
  auto at_end = [&] { return i >= cs.size(); };

  // Fill and alignment.
  bool named_fill = false;
  // The second character is tested first so that an alignment sign can itself be the fill: "<<5"
  // fills with '<', while "<5" only aligns left.
  if (cs.size() >= 2 && align_of(cs[1])) {
    spec.fill = cs[0];
    spec.align = align_of(cs[1]);
    named_fill = true;
    i = 2;
  } else if (align_of(cs[0])) {
    spec.align = align_of(cs[0]);
    i = 1;
  }
  // Sign, "z", "#".
  if (!at_end()) {
    if (peek() == U'+') spec.sign = FormatSign::Plus, ++i;
    else if (peek() == U'-') spec.sign = FormatSign::Minus, ++i;
    else if (peek() == U' ') spec.sign = FormatSign::Space, ++i;
  }
  if (!at_end() && peek() == U'z') spec.coerce_negative_zero = true, ++i;
  if (!at_end() && peek() == U'#') spec.alternate = true, ++i;
  // This zero is a flag, not part of the width. "05" sets zero_pad, fill '0' and width 5; "<05"
  // changes only the fill, and "*<05" keeps '*' too.
  if (!at_end() && peek() == U'0') {
    ++i;
    if (!spec.align) spec.zero_pad = true;
    if (!named_fill) spec.fill = U'0';
  }
  // A run of ASCII digits; false on overflow of 64 bits.
  auto digits = [&](uint64_t* out, bool* any) {
    uint64_t v = 0;
    *any = false;
    while (!at_end() && peek() >= U'0' && peek() <= U'9') {
      const uint64_t d = peek() - U'0';
      // Tests v * 10 + d against the maximum without computing it. At v = 1844674407370955161 the
      // digit 5 still fits and 6 is refused.
      if (v > (UINT64_MAX - d) / 10) return false;
      v = v * 10 + d;
      *any = true;
      ++i;
    }
    *out = v;
    return true;
  };
  bool any = false;
  if (!digits(&spec.width, &any)) return err(fail(FormatSpecErrorKind::Overflow));
  if (!at_end() && peek() == U',') spec.grouping = FormatGrouping::Comma, ++i;
  else if (!at_end() && peek() == U'_') spec.grouping = FormatGrouping::Underscore, ++i;
  if (!at_end() && peek() == U'.') {
    ++i;
    uint64_t p = 0;
    if (!digits(&p, &any)) return err(fail(FormatSpecErrorKind::Overflow));
    // Precision stays unset without digits, which keeps ".," distinct from ".0,"; a bare "." is
    // refused below.
    if (any) spec.precision = p;
    bool frac = false;
    if (!at_end() && peek() == U',') spec.fraction_grouping = FormatGrouping::Comma, ++i, frac = true;
    else if (!at_end() && peek() == U'_') spec.fraction_grouping = FormatGrouping::Underscore, ++i, frac = true;
    if (!any && !frac) return err(fail(FormatSpecErrorKind::MissingPrecision));
  }
  if (at_end()) return spec;
  // At most one character may remain for the type. ",,d" therefore fails here, while ",," goes on
  // to the conflict message.
  if (cs.size() - i > 1) return err(fail(FormatSpecErrorKind::InvalidSpec));
  const char32_t c = cs[i];
  for (uint8_t code = 0; code < 15; ++code) {
    if (c == static_cast<char32_t>(kTypeLetters[code])) {
      spec.presentation = static_cast<PresentationType>(code);
      return spec;
    }
  }
  // Reached only when the last character is no type letter: ",q" reports a conflict and "q" an
  // unknown code.
  if (spec.grouping) {
    FormatSpecError e = fail(FormatSpecErrorKind::Conflict);
    e.conflict = FormatSpecParser::grouping_conflict(*spec.grouping, c);
    return err(std::move(e));
  }
  FormatSpecError e = fail(FormatSpecErrorKind::BadTypeCode);
  e.code = c;
  return err(std::move(e));
}

uint64_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

void push_fill_chars(std::string& out, uint64_t count, char32_t c) {
  if (count == 0) return;
  if (c < 0x80) {
    out.append(count, static_cast<char>(c));
    return;
  }
  const std::string one = char_text(c);
  out.reserve(out.size() + count * one.size());
  for (uint64_t i = 0; i < count; ++i) out += one;
}

void FormatSpec::pad_aligned(std::string& out, std::string_view text, uint64_t width, FormatAlign align,
                             char32_t fill) {
  uint64_t chars = 0;
  // Counts the bytes that are not UTF-8 continuation bytes, so the two bytes C3 A9 count as one
  // character.
  for (char c : text) chars += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  // Returning here also keeps the unsigned subtraction below from wrapping.
  if (chars >= width || align == FormatAlign::AfterSign) {
    out.append(text);
    return;
  }
  const uint64_t n = width - chars;
  switch (align) {
    case FormatAlign::Left:
      out.append(text);
      push_fill_chars(out, n, fill);
      break;
    case FormatAlign::Right:
      push_fill_chars(out, n, fill);
      out.append(text);
      break;
    case FormatAlign::Center:
      // For "abc" in width 8, n is 5: two fills go left and three right.
      push_fill_chars(out, n / 2, fill);
      out.append(text);
      push_fill_chars(out, n - n / 2, fill);
      break;
    case FormatAlign::AfterSign: break;
  }
}

// Fraction grouping and 'z' have no bits in the packed form, and fill has only eight. The
// precision limit is one below the 21-bit maximum because it is stored plus one.
bool FormatSpec::encodable() const {
  return !fraction_grouping && !coerce_negative_zero && fill < 256 && width <= kMaxEncodedWidth &&
         (!precision || *precision <= kMaxEncodedPrecision);
}

// Optional fields are stored plus one, so zero means absent. ".2f" packs the space fill as 32,
// precision as 3 at bit 34 and type as 6 at bit 55. The shifts must match those in decode.
uint64_t FormatSpec::encode() const {
  uint64_t v = static_cast<uint64_t>(fill) & 0xFF;
  if (align) v |= (static_cast<uint64_t>(*align) + 1) << 8;
  if (sign) v |= (static_cast<uint64_t>(*sign) + 1) << 11;
  if (zero_pad) v |= uint64_t(1) << 13;
  v |= (width & kMaxEncodedWidth) << 14;
  if (precision) v |= ((*precision + 1) & 0x1FFFFF) << 34;
  if (presentation) v |= (static_cast<uint64_t>(*presentation) + 1) << 55;
  if (grouping) v |= (static_cast<uint64_t>(*grouping) + 1) << 60;
  if (alternate) v |= uint64_t(1) << 62;
  return v;
}

// Undoes encode by subtracting the one again. Field values that name no enumerator, such as
// alignment 5 to 7 or grouping 3, leave the field unset.
FormatSpec FormatSpec::decode(uint64_t bits) {
  FormatSpec s;
  s.fill = static_cast<char32_t>(bits & 0xFF);
  const uint64_t align = (bits >> 8) & 7;
  if (align >= 1 && align <= 4) s.align = static_cast<FormatAlign>(align - 1);
  const uint64_t sign = (bits >> 11) & 3;
  if (sign >= 1) s.sign = static_cast<FormatSign>(sign - 1);
  s.zero_pad = ((bits >> 13) & 1) != 0;
  s.width = (bits >> 14) & kMaxEncodedWidth;
  const uint64_t prec = (bits >> 34) & 0x1FFFFF;
  if (prec != 0) s.precision = prec - 1;
  // Bit 59 is never written; a value with it set names no type.
  const uint64_t type = (bits >> 55) & 0x1F;
  if (type >= 1 && type <= 15) s.presentation = static_cast<PresentationType>(type - 1);
  const uint64_t group = (bits >> 60) & 3;
  if (group == 1 || group == 2) s.grouping = static_cast<FormatGrouping>(group - 1);
  s.alternate = ((bits >> 62) & 1) != 0;
  return s;
}

}  // namespace jeq::interp
