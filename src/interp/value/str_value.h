// Reading the text of a str value and building the str of one character,
// for values that live outside the heap. Heap strs are served by the heap.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "interp/value/interns.h"
#include "interp/value/run_error.h"
#include "interp/value/value.h"

namespace jeq::interp {

// The text of an interned str, lent out; any other immediate value is the
// catchable TypeError "expected string, not <type name>". A Ref needs the
// heap and is a fatal internal error here.
Result<std::string_view, RunError> immediate_expect_str(const Value& v, const Interns& interns);

// The TypeError raised where a str is required: "expected string, not {}".
RunError expected_string_error(std::string_view type_name);

// The str value of one code point below 128, which never allocates; none for
// every other code point (those strs live in the heap).
std::optional<Value> str_value_from_ascii(char32_t cp);

}  // namespace jeq::interp
