// The groups of str methods behind the table in str_methods.cc, and what a
// str is to the algorithms it shares with bytes (text/kind.h). Each group
// gets the method's id, the receiver's text and the pack (consumed).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "interp/ops/char_index.h"
#include "interp/ops/seq.h"
#include "interp/types/str/str_methods.h"
#include "interp/types/str/white_space.h"
#include "interp/types/text/kind.h"
#include "interp/types/text/method_args.h"

namespace jeq::interp::str_impl {

using text::Range;
using text::read_range;
using text::read_width;
using text::take_at_most_one;
using text::take_exactly_one;
using text::take_positional;
using text::TakenArgs;

// "str.find", "str.center", ...
std::string_view qualified_name(StaticString method);

// A str's units are its characters, the UTF-8 sequences of its valid text;
// its white space is Unicode's. Results are new str values (interned when 0
// or 1 byte long). Searches make no deadline check: their time is linear in
// the text. A padded result's size is charged as a builder's.
struct StrText {
  static size_t unit_len(std::string_view text, size_t pos) {
    return utf8_char_len(static_cast<uint8_t>(text[pos]));
  }
  static size_t unit_before(std::string_view text, size_t end) {
    size_t at = end - 1;
    while (at > 0 && is_utf8_continuation(static_cast<uint8_t>(text[at]))) --at;
    return at;
  }
  static uint64_t unit_count(std::string_view text) { return text_char_count(text); }
  static size_t space_len(std::string_view text, size_t pos) { return white_space_len(text, pos); }
  static Result<Value, RunError> make(Heap& heap, std::string text) {
    return str_value_from_text(heap, std::move(text));
  }
  static text::TextDeadline deadline(const Heap&) { return text::TextDeadline::unchecked(); }
  static constexpr text::SizeCheck kSizeCheck = text::SizeCheck::Charge;
};

// The method groups.
Result<Value, RunError> search(Vm& vm, StaticString m, std::string_view text, ArgValues args);
Result<Value, RunError> affix_test(Vm& vm, StaticString m, std::string_view text, ArgValues args);
Result<Value, RunError> split(Vm& vm, StaticString m, std::string_view text, ArgValues args);
Result<Value, RunError> splitlines(Vm& vm, std::string_view text, ArgValues args);
Result<Value, RunError> partition(Vm& vm, StaticString m, std::string_view text, ArgValues args);
Result<Value, RunError> strip(Vm& vm, StaticString m, std::string_view text, ArgValues args);
Result<Value, RunError> remove_affix(Vm& vm, StaticString m, std::string_view text, ArgValues args);
Result<Value, RunError> replace(Vm& vm, std::string_view text, ArgValues args);
Result<Value, RunError> case_map(Vm& vm, StaticString m, std::string_view text, ArgValues args);
Result<Value, RunError> predicate(Vm& vm, StaticString m, std::string_view text, ArgValues args);
Result<Value, RunError> justify(Vm& vm, StaticString m, std::string_view text, ArgValues args);
Result<Value, RunError> zfill(Vm& vm, std::string_view text, ArgValues args);
Result<Value, RunError> expandtabs(Vm& vm, std::string_view text, ArgValues args);
Result<Value, RunError> join(Vm& vm, std::string_view text, ArgValues args);
Result<Value, RunError> encode(Vm& vm, std::string_view text, ArgValues args);

}  // namespace jeq::interp::str_impl
