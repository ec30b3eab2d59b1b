/*
 * Converts Python arguments into C++ strings, integers and digests that own their data. The arg_
 * functions return true on success, or false with a Python exception set, so a caller can stop at
 * the first failure. Wrong types go through raise_type_error; other errors that Python raises
 * during a conversion stay set and gain a note naming the parameter. arg_opt_str and
 * arg_transaction build on arg_str, while parse_hex_digest touches no Python state and reports
 * failure as text.
 */
#include "binding/args.h"

#include <cstring>

#include "binding/errors.h"
#include "binding/py_ref.h"

namespace jeq::binding {

bool raise_type_error(PyObject* obj, const char* param, const char* expected) {
  std::string msg = std::string("argument '") + param + "' must be " + expected + ", not " + Py_TYPE(obj)->tp_name;
  raise_argument_error(PyExc_TypeError, param, msg.c_str());
  return false;
}

bool arg_str(PyObject* obj, const char* param, std::string& out) {
  if (!PyUnicode_Check(obj)) return raise_type_error(obj, param, "str");
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
  if (!text) {
    add_processing_note(param);  // a lone surrogate has no UTF-8 form
    return false;
  }
  // The buffer belongs to the str object, so the text is copied out; passing the size keeps
  // embedded NULs.
  out.assign(text, static_cast<size_t>(size));
  return true;
}

bool arg_opt_str(PyObject* obj, const char* param, std::optional<std::string>& out) {
  out.reset();
  if (!obj || obj == Py_None) return true;
  std::string text;
  if (!arg_str(obj, param, text)) return false;
  out = std::move(text);
  return true;
}

bool arg_u64(PyObject* obj, const char* param, uint64_t& out) {
  if (!PyIndex_Check(obj)) return raise_type_error(obj, param, "int");
  // PyLong_AsUnsignedLongLong takes int objects alone, so __index__ has to run first.
  PyRef index(PyNumber_Index(obj));
  if (!index) {
    add_processing_note(param);
    return false;
  }
  unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  // The error marker equals 2^64 - 1, a legal value, so the pending exception decides:
  // 18446744073709551615 passes and -1 fails.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    add_processing_note(param);  // negative, or 2^64 and above: OverflowError
    return false;
  }
  out = v;
  return true;
}

bool arg_path(PyObject* obj, const char* param, std::string& out) {
  PyRef path(PyOS_FSPath(obj));
  if (!path) {
    // A TypeError, even one raised inside __fspath__, is replaced by the uniform wording below;
    // other exceptions stay as they are.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) {
      add_processing_note(param);
      return false;
    }
    PyErr_Clear();
    return raise_type_error(obj, param, "str, bytes or os.PathLike");
  }
  PyRef bytes;
  if (PyUnicode_Check(path.get())) {
    bytes = PyRef(PyUnicode_EncodeFSDefault(path.get()));
    if (!bytes) {
      add_processing_note(param);
      return false;
    }
  } else {
    bytes = std::move(path);
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  // With a size pointer the call accepts embedded NULs, so they reach the check below.
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) {
    add_processing_note(param);
    return false;
  }
  // The text before a NUL would name another file than the caller gave.
  if (std::memchr(data, '\0', static_cast<size_t>(size)) != nullptr) {
    raise_argument_error(PyExc_ValueError, param, "embedded null byte");
    return false;
  }
  out.assign(data, static_cast<size_t>(size));
  return true;
}

std::optional<std::string> parse_hex_digest(std::string_view text, store::TransactionId& out) {
  if (text.size() != 64) return "digest must be 64 hexadecimal bytes, got " + std::to_string(text.size());
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Two characters make one byte: "a7" gives 10 * 16 + 7 = 167, and the pair at 4 and 5 fills
  // out[2].
  for (size_t i = 0; i < 64; i += 2) {
    const int hi = nibble(text[i]);
    if (hi < 0) return "digest contains non-hexadecimal byte at index " + std::to_string(i);
    const int lo = nibble(text[i + 1]);
    if (lo < 0) return "digest contains non-hexadecimal byte at index " + std::to_string(i + 1);
    out[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return std::nullopt;
}

bool arg_transaction(PyObject* obj, const char* param, store::TransactionId& out) {
  std::string text;
  if (!arg_str(obj, param, text)) return false;
  if (auto failure = parse_hex_digest(text, out)) {
    PyErr_SetString(PyExc_ValueError, failure->c_str());
    return false;
  }
  return true;
}

}  // namespace jeq::binding
