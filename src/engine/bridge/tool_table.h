// The ten agent tools as the program sees them: their names and
// docstrings. A call of a tool leaves the interpreter as an external
// function call, and the host answers it with dispatch_tool_call.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "interp/value/tesk_object.h"

namespace jeq::engine {

struct ToolEntry {
  std::string_view name;
  std::string_view docstring;  // the signature line, a line feed, the description
};

inline constexpr size_t kToolCount = 10;

// In announcement order. The docstrings name "/workspace" whatever the
// virtual root is.
extern const std::array<ToolEntry, kToolCount> kTools;

struct ToolTable {
  std::vector<std::string> names;
  std::vector<interp::TeskObject> functions;  // Function values: name and docstring
};

// The names and function values in table order: the worker path sends them
// with the program, the in-process path binds them as the program's inputs.
ToolTable tool_table();

// True exactly when `name` is one of the ten names, byte for byte.
bool is_tool_name(std::string_view name);

}  // namespace jeq::engine
