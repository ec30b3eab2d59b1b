// The argument-binding errors with CPython's wording, shared by the binders
// and by the build steps of native callables. Each builds a catchable
// TypeError from the display texts and counts it is given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "interp/value/run_error.h"

namespace jeq::interp {

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string format_missing_names(const std::vector<std::string>& names);
RunError missing_positional_error(std::string_view name, const std::vector<std::string>& missing);
RunError missing_keyword_only_error(std::string_view name, const std::vector<std::string>& missing);
RunError anonymous_missing_argument_error(std::string_view param, size_t position);
RunError named_missing_argument_error(std::string_view name, std::string_view param, size_t position);

// The message only: "{}() takes {} but {} {} given", with the keyword-only
// count when some were given. `required` and `maximum` are the fewest and
// most positional arguments the callable accepts.
std::string too_many_positional_error(std::string_view name, size_t required, size_t maximum, size_t given,
                                      size_t keyword_only_given);
RunError too_few_positional_error(std::string_view name, size_t minimum, size_t given);
RunError positional_count_error(std::string_view name, size_t n, size_t given, bool exactly);
RunError too_many_args_error(std::string_view name, size_t maximum, size_t given, bool keyword);
RunError anonymous_too_many_args_error(size_t maximum, size_t given);
RunError anonymous_too_many_positional_error(size_t maximum, size_t given);

RunError unexpected_keyword_error(std::string_view name, std::string_view keyword);
RunError positional_only_as_keyword_error(std::string_view name, std::string_view keyword);
RunError duplicate_keyword_error(std::string_view name, std::string_view param);
RunError duplicate_argument_error(std::string_view name, std::string_view param);
// `callable` is supplied whole: "f()" or "function".
RunError given_by_name_and_position_error(std::string_view callable, std::string_view param, size_t position);

}  // namespace jeq::interp
