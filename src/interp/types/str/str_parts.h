// The groups of str methods behind the table in str_methods.cc. Each group
// gets the method's id, the receiver's text and the pack (consumed); the
// binding helpers are those str shares with bytes (text/method_args.h).
#pragma once

#include <string_view>

#include "interp/types/str/str_methods.h"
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
