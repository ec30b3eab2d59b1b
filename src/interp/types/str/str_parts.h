// What a str is to the method table it shares with bytes (text/methods.h,
// text/kind.h): its units, values and arguments, and the method groups of
// its own behind the table. Each group gets the method's id, the
// receiver's text and the pack (consumed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/search.h"
#include "interp/args/records.h"
#include "interp/ops/char_index.h"
#include "interp/ops/seq.h"
#include "interp/types/str/digits.h"
#include "interp/types/str/str_methods.h"
#include "interp/types/str/white_space.h"
#include "interp/types/text/case.h"
#include "interp/types/text/kind.h"
#include "interp/types/text/method_args.h"
#include "interp/types/text/text_args.h"
#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace jeq::interp::str_impl {

using text::read_range;
using text::read_width;
using text::take_exactly_one;
using text::take_positional;
using text::TakenArgs;

// A str's units are its characters, the UTF-8 sequences of its valid text;
// its white space is Unicode's. Results are new str values (interned when 0
// or 1 byte long), text arguments are str ("expected str"). Searches,
// partitions and replace make no deadline check: their time is linear in
// the text. A padded result's size is charged as a builder's.
struct StrText {
  static size_t unit_len(std::string_view text, size_t pos) { return utf8_char_len(static_cast<uint8_t>(text[pos])); }
  static size_t unit_before(std::string_view text, size_t end) {
    size_t at = end - 1;
    while (at > 0 && is_utf8_continuation(static_cast<uint8_t>(text[at]))) --at;
    return at;
  }
  static uint64_t unit_count(std::string_view text) { return text_char_count(text); }
  static size_t space_len(std::string_view text, size_t pos) { return white_space_len(text, pos); }
  // The maker itself, not a wrapper: split hands it on to make each piece,
  // and a wrapper would move every piece's text once more.
  static constexpr auto make = str_value_from_text;
  // A piece of a receiver's text, copied once, into its str's slot.
  static constexpr auto make_piece = str_value_from_view;
  static text::TextDeadline deadline(const Heap&) { return text::TextDeadline::unchecked(); }
  static constexpr text::SizeCheck kSizeCheck = text::SizeCheck::Charge;

  // "str.find", "str.center", ... (join .. istitle).
  static std::string_view name(StaticString m) {
    static const text::MethodNames names("str", 1028, 1075);
    return names.of(m);
  }
  static Result<std::string_view, RunError> arg(Vm& vm, const Value& v);
  static constexpr const NativeSignature& kSplitSignature = kStrSplitSignature;
  static constexpr const NativeSignature& kRsplitSignature = kStrRsplitSignature;
  static constexpr const NativeSignature& kSplitlinesSignature = kStrSplitlinesSignature;
  static constexpr const NativeSignature& kReplaceSignature = kStrReplaceSignature;
  // sep, then maxsplit; both values are released.
  static Result<text::SplitArgs, RunError> split_args(Vm& vm, std::optional<Value> sep, std::optional<Value> maxsplit);
  // A bool, or an int (true when not 0); any other value but None is true.
  static Result<bool, RunError> keepends(Vm& vm, const Value& v);
  // A str of exactly one character.
  static Result<std::string, RunError> fill(Vm& vm, StaticString m, const Value& v);
  static Result<std::string_view, RunError> join_item(Vm& vm, uint64_t index, const Value& item) {
    if (item.is(ValueKind::Ref)) {
      if (const auto* s = vm.heap().get(item.as_ref()).get<HeapStr>()) return std::string_view(s->text);
    } else if (item.is(ValueKind::InternString)) {
      return vm.interns().get_str(item.as_string_id());
    }
    return err(join_item_error(vm, index, item));
  }
  // TypeError "sequence item {}: expected str instance, {} found".
  static RunError join_item_error(Vm& vm, uint64_t index, const Value& item);

  // Whether a character belongs to a strip set: white space without one,
  // else the set's characters (an ASCII one as a byte of the set, any
  // other as its UTF-8 sequence); its byte length when it does, else 0.
  struct StripSet {
    std::optional<std::string_view> chars;
    size_t operator()(std::string_view text, size_t pos) const {
      if (!chars) return white_space_len(text, pos);
      const auto b = static_cast<uint8_t>(text[pos]);
      if (b < 0x80) return chars->find(static_cast<char>(b)) != std::string_view::npos ? 1 : 0;
      const size_t len = utf8_char_len(b);
      return str_contains(text.substr(pos, len), *chars) ? len : 0;
    }
  };

  // Characters by Unicode 17.0's tables: full case mappings without title
  // case or folding, final sigma in lower and casefold only, and fixed
  // lists for the decimal digits and digits (text/case.h).
  struct Case {
    static constexpr bool kBeyondAscii = true;
    static char32_t next(std::string_view text, size_t& pos) { return next_char(text, pos); }
    static bool is_upper(char32_t cp) { return cp < 0x80 ? cp >= 'A' && cp <= 'Z' : unicode::is_uppercase(cp); }
    static bool is_lower(char32_t cp) { return cp < 0x80 ? cp >= 'a' && cp <= 'z' : unicode::is_lowercase(cp); }
    static bool is_alpha(char32_t cp) {
      if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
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
        out += static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 0x20 : cp);
      } else {
        push_mapping(out, unicode::to_upper_full(cp));
      }
    }
    static void push_lower(std::string& out, char32_t cp) {
      if (cp < 0x80) {
        out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 0x20 : cp);
      } else {
        push_mapping(out, unicode::to_lower_full(cp));
      }
    }
    // A capital sigma lowers to the final form at the end of a word, in
    // lower only; swapcase keeps what has no case as it stands.
    template <text::CaseFlip F>
    static void map(std::string& out, std::string_view text, size_t& pos) {
      const size_t at = pos;
      const char32_t cp = next_char(text, pos);
      if constexpr (F == text::CaseFlip::ToUpper) {
        push_upper(out, cp);
      } else if constexpr (F == text::CaseFlip::ToLower) {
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
    // isdecimal, isnumeric and isidentifier.
    static bool holds(StaticString m, std::string_view text);

   private:
    static void push_mapping(std::string& out, const unicode::CaseMapping& m) {
      for (uint8_t i = 0; i < m.size; ++i) unicode::utf8_append(out, m.cp[i]);
    }
  };

  // The groups of its own: positions in characters, str affix arguments.
  static Result<Value, RunError> search(Vm& vm, StaticString m, std::string_view text, ArgValues args) {
    return search_in(vm, m, text, std::move(args), nullptr);
  }
  // search in the text of `receiver` when it is a heap str (null for an
  // interned one), whose kept ASCII test spares the counting.
  static Result<Value, RunError> search_in(Vm& vm, StaticString m, std::string_view text, ArgValues args,
                                           HeapStr* receiver);
  static Result<Value, RunError> affix_test(Vm& vm, StaticString m, std::string_view text, ArgValues args);
  // casefold, isnumeric, isdecimal, isidentifier, expandtabs and encode;
  // any other name is no method.
  static Result<Value, RunError> own_method(Vm& vm, StaticString m, std::string_view text, ArgValues args);
  static std::optional<std::string_view> receiver_text(Vm& vm, const Value& v);
  // AttributeError "'str' object has no attribute '{}'"; the pack is
  // released.
  static RunError no_method(Vm& vm, std::string_view name, ArgValues& args);
};

Result<Value, RunError> expandtabs(Vm& vm, std::string_view text, ArgValues args);
Result<Value, RunError> encode(Vm& vm, std::string_view text, ArgValues args);

}  // namespace jeq::interp::str_impl
