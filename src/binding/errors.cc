/*
 * Creates the binding's exception classes on demand and raises errors that carry context.
 * exception_class fills one cell of g_classes per ExceptionClass, making the base before a
 * subclass, unless a class was adopted first. raise_argument_error sets an error and then has
 * add_processing_note attach the parameter's name, so the note step needs an exception already
 * pending.
 */
#include "binding/errors.h"

#include <string>

#include "binding/once_cell.h"
#include "binding/py_ref.h"

namespace jeq::binding {

namespace {

// The part of dotted_name before the last dot becomes __module__: "_native.JeqStaleError" gives
// module "_native" and class name "JeqStaleError".
struct ExceptionSpec {
  const char* name;
  const char* dotted_name;
  const char* doc;
};

constexpr ExceptionSpec kSpecs[kExceptionClassCount] = {
    {"JeqRuntimeError", "_native.JeqRuntimeError", "Base exception for typed native JEQ failures."},
    {"JeqExecutionError", "_native.JeqExecutionError", "Tesk compilation, execution, or resource-limit failure."},
    {"JeqStateError", "_native.JeqStateError", "Transaction lifecycle, approval, reservation, or replay failure."},
    {"JeqStaleError", "_native.JeqStaleError", "Host dependencies changed after virtual execution."},
    {"JeqRecoveryError", "_native.JeqRecoveryError", "Durable recovery is required or could not prove ownership."},
    {"JeqInternalError", "_native.JeqInternalError", "A contained internal panic or invariant failure."},
};

OnceObject g_classes[kExceptionClassCount];

}  // namespace

const char* exception_class_name(ExceptionClass which) { return kSpecs[static_cast<int>(which)].name; }

bool adopt_exception_class(ExceptionClass which, PyObject* cls) {
  return g_classes[static_cast<int>(which)].adopt(cls);
}

PyObject* exception_class(ExceptionClass which) {
  int i = static_cast<int>(which);
  return g_classes[i].get([i]() -> PyObject* {
    PyObject* base = PyExc_RuntimeError;
    // Subclasses recurse once to obtain the base; Runtime itself skips this branch, which ends the
    // recursion.
    if (i != static_cast<int>(ExceptionClass::Runtime)) {
      // Every subclass derives directly from the base class, never from a sibling.
      base = exception_class(ExceptionClass::Runtime);
      if (!base) return nullptr;
    }
    if (i != static_cast<int>(ExceptionClass::Stale))
      return PyErr_NewExceptionWithDoc(kSpecs[i].dotted_name, kSpecs[i].doc, base, nullptr);
    // Each stale error jeq raises lists the originals its take-back kept
    // aside; one made elsewhere lists none.
    PyRef attributes(Py_BuildValue("{s()}", "kept_aside"));
    if (!attributes) return nullptr;
    return PyErr_NewExceptionWithDoc(kSpecs[i].dotted_name, kSpecs[i].doc, base, attributes.get());
  });
}

// Takes the pending exception out of the thread state, because add_note is a Python call and must
// not run with an error set, then puts the same object back.
void add_processing_note(const char* param) {
#if PY_VERSION_HEX >= 0x030C0000
  PyObject* value = PyErr_GetRaisedException();
#else
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  // A fetched value may be null or a bare message; add_note needs a real instance.
  PyErr_NormalizeException(&type, &value, &tb);
  // PyErr_SetObject below takes the traceback from the instance, so it is stored there first.
  if (tb && value) PyException_SetTraceback(value, tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
#endif
  if (!value) return;
  std::string note = std::string("while processing '") + param + "'";
  PyRef text(PyUnicode_FromString(note.c_str()));
  PyRef ok(text ? PyObject_CallMethod(value, "add_note", "O", text.get()) : nullptr);
  // Failing to attach the note must not replace the argument error itself.
  if (!ok) PyErr_Clear();
#if PY_VERSION_HEX >= 0x030C0000
  // This call consumes the reference to value; the other branch has to release its own.
  PyErr_SetRaisedException(value);
#else
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(value)), value);
  Py_DECREF(value);
#endif
}

PyObject* raise_internal_fault(const char* text) {
  PyObject* cls = exception_class(ExceptionClass::Internal);
  // If the class cannot be created, that failure's error stays set instead.
  if (cls) PyErr_SetString(cls, text);
  return nullptr;
}

PyObject* raise_argument_error(PyObject* type, const char* param, const char* message) {
  PyErr_SetString(type, message);
  add_processing_note(param);
  return nullptr;
}

}  // namespace jeq::binding
