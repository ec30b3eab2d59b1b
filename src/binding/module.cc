// The extension module _native, imported as jeq._native. Multi-phase
// initialisation with a single exec slot; the exec step adds every exported
// name in a fixed order and records it in __all__.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "binding/classes.h"
#include "binding/enums.h"
#include "binding/errors.h"
#include "binding/functions.h"
#include "binding/py_ref.h"

namespace jeq::binding {
namespace {

// Sets module.<name> and appends the name to __all__ (created on first use).
int add_export(PyObject* module, const char* name, PyObject* value) {
  // Lets callers pass a constructor's result straight in and test one return value; nullptr
  // becomes -1 and no error is set here.
  if (!value) return -1;
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (!all) {
    // Only a missing __all__ counts as first use; another lookup error is left set and stops the
    // import.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all = PyList_New(0);
    // PyModule_AddObjectRef takes its own reference, so `all` still has to be released by this
    // function on both paths.
    if (!all || PyModule_AddObjectRef(module, "__all__", all) < 0) {
      Py_XDECREF(all);
      return -1;
    }
  }
  PyRef all_ref(all);
  PyRef text(PyUnicode_FromString(name));
  // The attribute is set before the name is listed, so __all__ does not name something the module
  // lacks.
  if (!text || PyModule_AddObjectRef(module, name, value) < 0) return -1;
  return PyList_Append(all, text.get());
}

int module_exec(PyObject* module) {
  PyRef version(PyUnicode_FromString(kVersion));
  if (add_export(module, "__version__", version.get()) < 0) return -1;

  // The cast needs the enumerators to run from 0 without gaps up to the count.
  for (int i = 0; i < kExceptionClassCount; ++i) {
    auto which = static_cast<ExceptionClass>(i);
    if (add_export(module, exception_class_name(which), exception_class(which)) < 0) return -1;
  }

  const struct {
    const char* name;
    EnumClass which;
  } enums[] = {{"RunMode", EnumClass::RunMode},
               {"HookScope", EnumClass::HookScope},
               {"ReceiptDetail", EnumClass::ReceiptDetail}};
  for (const auto& e : enums)
    if (add_export(module, e.name, enum_class(e.which)) < 0) return -1;

  for (int i = 0; i < kExportedClassCount; ++i) {
    auto id = static_cast<ClassId>(i);
    if (add_export(module, class_export_name(id), reinterpret_cast<PyObject*>(binding_class(id))) < 0) return -1;
  }

  PyRef module_name(PyUnicode_FromString("_native"));
  if (!module_name) return -1;
  for (PyMethodDef* def = module_function_defs(); def->ml_name; ++def) {
    // The function object keeps the `def` pointer, so the table must outlive it. The third
    // argument becomes the function's __module__.
    PyRef fn(PyCFunction_NewEx(def, module, module_name.get()));
    if (add_export(module, def->ml_name, fn.get()) < 0) return -1;
  }
  return 0;
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

// The 0 is the per-module state size; multi-phase initialisation does not accept a negative one.
PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "_native",
    "Native implementation module imported as `jeq._native`.",
    0,
    nullptr,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace jeq::binding

// Returns the definition, not a module: the import machinery creates the module and then runs
// module_exec.
PyMODINIT_FUNC PyInit__native(void) { return PyModuleDef_Init(&jeq::binding::g_module); }
