// The segments of a new pathlib.Path: str and path values read as texts,
// joined and normalised.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/vm/vm.h"

namespace jeq::interp::types {

// The text of a str or path value (borrowed), else TypeError "expected str
// or Path, got {}".
Result<std::string_view, RunError> path_segment_arg(Vm& vm, const Value& v);
// The segments (borrowed) joined onto a normalised base in order, each
// through path_segment_arg; the normalised result.
Result<std::string, RunError> path_from_segments(Vm& vm, std::string base, std::span<const Value> segments);
// The catchable ValueError of a refused name, stem or suffix.
RunError path_name_error(std::string message);

}  // namespace jeq::interp::types
