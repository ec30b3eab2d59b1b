#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "base/fatal.h"

namespace jeq::binding {

enum class ExceptionClass { Runtime, Execution, State, Stale, Recovery, Internal };
inline constexpr int kExceptionClassCount = 6;

// The exception class object (borrowed), created on first use; nullptr with
// a Python error set if it could not be created.
PyObject* exception_class(ExceptionClass which);
const char* exception_class_name(ExceptionClass which);
// Makes `cls` the class of `which` unless that class exists already.
bool adopt_exception_class(ExceptionClass which, PyObject* cls);

// Raises the binding's argument error: `type` with `message`, carrying the
// note "while processing '<param>'". Returns nullptr for tail calls.
PyObject* raise_argument_error(PyObject* type, const char* param, const char* message);

// Adds the note "while processing '<param>'" to the exception being raised.
void add_processing_note(const char* param);

// Runs native code and contains a broken internal invariant as
// JeqInternalError carrying its text. Returns nullptr with the error set
// when one was contained.
template <class F>
PyObject* contain_faults(F native);

PyObject* raise_internal_fault(const char* text);

template <class F>
PyObject* contain_faults(F native) {
  try {
    return native();
  } catch (const InternalFault& fault) {
    return raise_internal_fault(fault.text().c_str());
  }
}

}  // namespace jeq::binding
