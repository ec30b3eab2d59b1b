// Exception values of a result become host exception instances, returned
// as values and never raised. Kinds the host has no class of its own for
// arrive as their nearest builtin class with the message.
#include <cstdlib>
#include <string>

#include "binding/host_classes.h"
#include "binding/py_ref.h"
#include "binding/tesk_to_python.h"
#include "binding/values.h"

namespace jeq::binding {

namespace {

using interp::ExcType;

PyObject* builtin_class(ExcType type) {
  switch (type) {
    case ExcType::Exception: return PyExc_Exception;
    case ExcType::BaseException: return PyExc_BaseException;
    case ExcType::SystemExit: return PyExc_SystemExit;
    case ExcType::KeyboardInterrupt: return PyExc_KeyboardInterrupt;
    case ExcType::ArithmeticError: return PyExc_ArithmeticError;
    case ExcType::OverflowError: return PyExc_OverflowError;
    case ExcType::ZeroDivisionError: return PyExc_ZeroDivisionError;
    case ExcType::LookupError: return PyExc_LookupError;
    case ExcType::IndexError: return PyExc_IndexError;
    case ExcType::KeyError: return PyExc_KeyError;
    case ExcType::RuntimeError:
    case ExcType::RePatternError: return PyExc_RuntimeError;
    case ExcType::NotImplementedError: return PyExc_NotImplementedError;
    case ExcType::RecursionError: return PyExc_RecursionError;
    case ExcType::AttributeError:
    case ExcType::FrozenInstanceError: return PyExc_AttributeError;
    case ExcType::NameError: return PyExc_NameError;
    case ExcType::UnboundLocalError: return PyExc_UnboundLocalError;
    case ExcType::ImportError: return PyExc_ImportError;
    case ExcType::ModuleNotFoundError: return PyExc_ModuleNotFoundError;
    case ExcType::OSError:
    case ExcType::UnsupportedOperation: return PyExc_OSError;
    case ExcType::FileNotFoundError: return PyExc_FileNotFoundError;
    case ExcType::FileExistsError: return PyExc_FileExistsError;
    case ExcType::IsADirectoryError: return PyExc_IsADirectoryError;
    case ExcType::NotADirectoryError: return PyExc_NotADirectoryError;
    case ExcType::PermissionError: return PyExc_PermissionError;
    case ExcType::TimeoutError: return PyExc_TimeoutError;
    case ExcType::AssertionError: return PyExc_AssertionError;
    case ExcType::MemoryError: return PyExc_MemoryError;
    case ExcType::StopIteration: return PyExc_StopIteration;
    case ExcType::SyntaxError: return PyExc_SyntaxError;
    case ExcType::TypeError: return PyExc_TypeError;
    default: return PyExc_ValueError;  // the decode errors, binascii.Error's fallback
  }
}

// The version of the running interpreter from its version text, read once.
bool interpreter_at_least_3_13() {
  static const bool at_least = [] {
    const char* text = Py_GetVersion();
    char* end = nullptr;
    const long major = std::strtol(text, &end, 10);
    const long minor = (end && *end == '.') ? std::strtol(end + 1, nullptr, 10) : 0;
    return major > 3 || (major == 3 && minor >= 13);
  }();
  return at_least;
}

// The module class of a kind, or nullptr (no error set) for builtin kinds
// and when the module class cannot be had.
PyObject* module_class(ExcType type) {
  PyObject* cls = nullptr;
  switch (type) {
    case ExcType::FrozenInstanceError: cls = cached_module_attr("dataclasses", "FrozenInstanceError"); break;
    case ExcType::UnsupportedOperation: cls = cached_module_attr("io", "UnsupportedOperation"); break;
    case ExcType::BinasciiError: cls = cached_module_attr("binascii", "Error"); break;
    case ExcType::RePatternError:
      cls = cached_module_attr("re", interpreter_at_least_3_13() ? "PatternError" : "error");
      break;
    default: return nullptr;
  }
  if (!cls) PyErr_Clear();
  return cls;
}

}  // namespace

PyObject* exception_to_python(ExcType type, const std::optional<std::string>& message) {
  PyRef text(py_str(message ? *message : std::string()));
  if (!text) return nullptr;
  if (PyObject* cls = module_class(type)) {
    if (PyObject* instance = PyObject_CallOneArg(cls, text.get())) return instance;
    PyErr_Clear();  // the fallback class serves instead
  }
  return PyObject_CallOneArg(builtin_class(type), text.get());
}

}  // namespace jeq::binding
