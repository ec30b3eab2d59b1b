// Small builders of Python values from native ones, shared by every record
// class: each returns a new reference, or nullptr with a Python error set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/state.h"
#include "vfs/digest.h"

namespace jeq::binding {

inline PyObject* py_str(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}
inline PyObject* py_u64(uint64_t v) { return PyLong_FromUnsignedLongLong(v); }
inline PyObject* py_bool(bool v) { return PyBool_FromLong(v); }
inline PyObject* py_none() { Py_RETURN_NONE; }
// 64 lower-case hexadecimal digits.
PyObject* py_hex(const vfs::Digest& digest);
PyObject* py_opt_str(const std::optional<std::string>& text);
// The state's lower-case name at the Python boundary ("pending_approval").
std::string_view state_text(store::TransactionState state);
inline PyObject* py_state(store::TransactionState state) { return py_str(state_text(state)); }

// A new list of `n` items made by `item(i)`; nullptr when any fails.
template <class F>
PyObject* py_list(size_t n, F item) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
  if (!list) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    PyObject* v = item(i);
    if (!v) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), v);
  }
  return list;
}

}  // namespace jeq::binding
