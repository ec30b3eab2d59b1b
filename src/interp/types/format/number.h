// The number writers behind format_value: integers (64-bit and big) in
// decimal, radix and character form, floats in the e, f, %, general and
// shortest forms, and the layout every number ends in (sign, prefix,
// grouping, zero fill, alignment). Each appends to `out` and writes nothing
// when it fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/heap/heap.h"
#include "interp/tree/format_spec.h"
#include "interp/value/bigint.h"
#include "interp/value/run_error.h"

namespace jeq::interp {

// ---- Layout.

// Appends sign, prefix and digits laid out under the spec: the fraction
// digits grouped, the integer digits grouped, zero fill, the fill after the
// sign, and alignment to the width.
void format_number_layout(std::string& out, std::string_view sign, std::string_view prefix, std::string_view digits,
                          const FormatSpec& spec);
// The layout without integer grouping.
void format_number_ungrouped(std::string& out, std::string_view sign, std::string_view prefix, std::string_view digits,
                             FormatAlign align, const FormatSpec& spec);
// Integer digits with a separator between groups of `size` counted from the
// right, widened with leading zeros to at least `min_len` characters (never
// starting with a separator).
std::string group_integer_digits(std::string_view digits, size_t size, char separator, uint64_t min_len);

// The sign text of a number: "-" when negative, else by the spec's sign.
std::string_view number_sign(bool negative, const FormatSpec& spec);

// ---- Floats.

void format_float_exp(std::string& out, double x, bool capitals, const FormatSpec& spec);
void format_float_fixed(std::string& out, double x, const FormatSpec& spec);
void format_float_percent(std::string& out, double x, const FormatSpec& spec);
void format_float_general(std::string& out, double x, const FormatSpec& spec);
void format_float_default(std::string& out, double x, const FormatSpec& spec);
// The float writer of a presentation letter (e, E, f, F, g, G, n, %, or none).
void format_float(std::string& out, double x, const FormatSpec& spec);

// Text helpers of the float writers.
std::string float_fixed_digits(uint64_t decimals, double magnitude);
std::string float_exp_digits(uint64_t decimals, bool capitals, double magnitude);
std::string normalize_exponent(std::string_view text);
std::string strip_trailing_zeros(std::string_view text);
std::string ensure_decimal_point(std::string_view text, bool alternate, double value);

// ---- Integers.

void format_i64_decimal(std::string& out, int64_t n, const FormatSpec& spec);
void format_i64_radix(std::string& out, int64_t n, unsigned radix, bool capitals, const FormatSpec& spec);
Result<void, RunError> format_int_char(std::string& out, int64_t n, const FormatSpec& spec);
// A big integer under any presentation; its radix text is checked against
// the run's memory limit first, its decimal text against the digit limit.
Result<void, RunError> format_int_default(std::string& out, const BigInt& v, std::string_view type_name,
                                          const FormatSpec& spec, Heap& heap);

}  // namespace jeq::interp
