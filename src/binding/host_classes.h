// Process-wide caches of host classes and modules the result conversion
// uses: each is imported on first use and kept for the life of the process;
// a failed import is not kept, so the next use tries again. A thread that
// finds another thread importing the same entry waits without the GIL.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace jeq::binding {

// Attribute `attr` of module `module` (borrowed), or nullptr with the
// import's or the lookup's error set.
PyObject* cached_module_attr(const char* module, const char* attr);
// The `builtins` module (borrowed).
PyObject* cached_builtins();

}  // namespace jeq::binding
