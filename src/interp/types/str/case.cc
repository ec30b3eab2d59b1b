// The case mappings (lower, upper, capitalize, title, swapcase, casefold)
// and the character predicates of str, on the Unicode 17.0 tables: full
// case mappings without title case or folding, final sigma in lower and
// casefold only, and fixed lists for the decimal digits and digits. The
// walks are the shared text/case.h; a character is decoded from its UTF-8
// sequence.
#include <string>

#include "interp/ops/char_index.h"
#include "interp/ops/seq.h"
#include "interp/types/str/digits.h"
#include "interp/types/str/str_parts.h"
#include "interp/types/str/white_space.h"
#include "interp/types/text/case.h"
#include "interp/types/text/text_args.h"
#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace jeq::interp::str_impl {
namespace {

using S = StaticString;
using text::CaseFlip;

bool ascii_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(char32_t c) { return c >= 'a' && c <= 'z'; }

void append_mapping(std::string& out, const unicode::CaseMapping& m) {
  for (uint8_t i = 0; i < m.size; ++i) unicode::utf8_append(out, m.cp[i]);
}

struct StrCase {
  static constexpr bool kBeyondAscii = true;
  static char32_t next(std::string_view text, size_t& pos) { return next_char(text, pos); }
  static bool is_upper(char32_t cp) { return cp < 0x80 ? ascii_upper(cp) : unicode::is_uppercase(cp); }
  static bool is_lower(char32_t cp) { return cp < 0x80 ? ascii_lower(cp) : unicode::is_lowercase(cp); }
  static bool is_alpha(char32_t cp) {
    if (cp < 0x80) return ascii_upper(cp) || ascii_lower(cp);
    return cp >= 0xAA && unicode::is_alphabetic(cp);
  }
  static bool is_letter(char32_t cp) { return is_alpha(cp); }
  static bool is_numeric(char32_t cp) {
    if (cp < 0x80) return cp >= '0' && cp <= '9';
    return cp >= 0xB2 && unicode::is_number(cp);
  }
  static bool is_digit(char32_t cp) { return str_impl::is_digit(cp); }
  static bool is_alnum(char32_t cp) { return is_alpha(cp) || is_numeric(cp); }
  static bool is_space(char32_t cp) { return is_unicode_white_space(cp); }
  static void push_upper(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(ascii_lower(cp) ? cp - 0x20 : cp);
    } else {
      append_mapping(out, unicode::to_upper_full(cp));
    }
  }
  static void push_lower(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(ascii_upper(cp) ? cp + 0x20 : cp);
    } else {
      append_mapping(out, unicode::to_lower_full(cp));
    }
  }
  // A capital sigma lowers to the final form at the end of a word, in
  // lower only; swapcase keeps what has no case as it stands.
  template <CaseFlip F>
  static void map(std::string& out, std::string_view text, size_t& pos) {
    const size_t at = pos;
    const char32_t cp = next_char(text, pos);
    if constexpr (F == CaseFlip::ToUpper) {
      push_upper(out, cp);
    } else if constexpr (F == CaseFlip::ToLower) {
      if (cp == 0x03A3) {
        unicode::utf8_append(out, unicode::is_final_sigma(text, at) ? 0x03C2 : 0x03C3);
      } else {
        push_lower(out, cp);
      }
    } else if (is_upper(cp)) {
      push_lower(out, cp);
    } else if (is_lower(cp)) {
      push_upper(out, cp);
    } else {
      out.append(text.substr(at, pos - at));
    }
  }
};

bool isidentifier(std::string_view text) {
  if (text.empty()) return false;
  size_t pos = 0;
  const char32_t first = next_char(text, pos);
  const bool starts = first < 0x80 ? (ascii_upper(first) || ascii_lower(first) || first == '_')
                                   : unicode::is_xid_start(first);
  if (!starts) return false;
  while (pos < text.size()) {
    const char32_t cp = next_char(text, pos);
    const bool continues = cp < 0x80 ? (ascii_upper(cp) || ascii_lower(cp) || cp == '_' || (cp >= '0' && cp <= '9'))
                                     : unicode::is_xid_continue(cp);
    if (!continues) return false;
  }
  return true;
}

}  // namespace

Result<Value, RunError> case_map(Vm& vm, S m, std::string_view text, ArgValues args) {
  if (auto ok = check_no_args(std::move(args), qualified_name(m), vm.heap()); !ok.ok()) return err(ok.take_error());
  return str_value_from_text(vm.heap(), text::case_mapped<StrCase>(m, text));
}

Result<Value, RunError> predicate(Vm& vm, S m, std::string_view text, ArgValues args) {
  if (auto ok = check_no_args(std::move(args), qualified_name(m), vm.heap()); !ok.ok()) return err(ok.take_error());
  switch (m) {
    case S::Isdecimal: return Value::boolean(text::every_unit<StrCase>(text, is_decimal_digit));
    case S::Isnumeric: return Value::boolean(text::every_unit<StrCase>(text, StrCase::is_numeric));
    case S::Isidentifier: return Value::boolean(isidentifier(text));
    default: return Value::boolean(text::predicate_holds<StrCase>(m, text));
  }
}

}  // namespace jeq::interp::str_impl
