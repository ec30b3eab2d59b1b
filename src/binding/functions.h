#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "base/version.h"

namespace jeq::binding {

// The identity of this native engine; Runtime's repr shows the same word.
inline constexpr const char kEngineKind[] = "native";

// Definitions of the module functions version, engine_kind and
// normalize_path, in the order they are exported.
PyMethodDef* module_function_defs();

}  // namespace jeq::binding
