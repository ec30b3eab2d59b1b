// Runtime: the Python owner of one native runtime. It holds one shared
// reference to the TransactionRuntime and nothing else; every method call
// takes its own reference for the native work, so a runtime stays alive
// for calls in flight after its last Python reference is gone. Any number
// of threads may call its methods at once.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "runtime/runtime.h"

namespace jeq::binding {

struct RuntimeHandle {
  std::shared_ptr<runtime::TransactionRuntime> native;
};

// Opens natively with the GIL released and wraps the result; nullptr with
// the mapped exception on failure.
PyObject* open_runtime(runtime::RuntimeConfig config);

// Runtime.open's arguments, converted and opened; `with_worker` false
// runs programs in this process (the test extension's road).
PyObject* open_from_arguments(PyObject* args, PyObject* kwargs, bool with_worker);

// The profile name as an error shows it: in double quotes, with `"`, `\`
// and control characters escaped.
std::string quoted_profile(std::string_view text);

}  // namespace jeq::binding
