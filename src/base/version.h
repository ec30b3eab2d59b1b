// The package version: what the Python module reports as __version__ and
// what the worker executable prints when asked for its version.
#pragma once

namespace jeq {

inline constexpr const char kVersion[] = "0.5.0";

}  // namespace jeq
