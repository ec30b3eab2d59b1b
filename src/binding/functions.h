#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace jeq::binding {

inline constexpr const char kVersion[] = "0.5.0";
// The identity of this native engine; Runtime's repr shows the same word.
inline constexpr const char kEngineKind[] = "native";

// Definitions of the module functions version, engine_kind and
// normalize_path, in the order they are exported.
PyMethodDef* module_function_defs();

}  // namespace jeq::binding
