// The binding's classes beyond the enumerations and exceptions: one heap
// type each, created from its `PyType_Spec` on first use and kept for
// the life of the process. Instances box one owned C++ value; they are
// immutable, so any thread holding the GIL may read them.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <new>
#include <utility>

namespace jeq::binding {

// In the module's export order; the three proxy classes come last and are
// never exported.
enum class ClassId {
  ExecutionBudget,
  RunRequest,
  NodeSummary,
  CanonicalChange,
  EffectSummary,
  ReviewContent,
  RequestEvent,
  CommitPreparation,
  HookDecision,
  HookDecisionRecord,
  Receipt,
  CommitResolution,
  RecoveryReport,
  Runtime,
  TeskClassProxy,
  TeskClassTypeProxy,
  TeskFileHandle,
};
inline constexpr int kExportedClassCount = 14;
inline constexpr int kClassCount = 17;

// The type object (borrowed), or nullptr with a Python error set.
PyTypeObject* binding_class(ClassId id);
const char* class_export_name(ClassId id);
// Makes `type` the class of `id` unless that class exists already.
bool adopt_binding_class(ClassId id, PyObject* type);

// Each class's `PyType_Spec`, from the file that implements it.
PyType_Spec* execution_budget_spec();
PyType_Spec* run_request_spec();
PyType_Spec* node_summary_spec();
PyType_Spec* canonical_change_spec();
PyType_Spec* effect_summary_spec();
PyType_Spec* review_content_spec();
PyType_Spec* request_event_spec();
PyType_Spec* commit_preparation_spec();
PyType_Spec* hook_decision_spec();
PyType_Spec* hook_decision_record_spec();
PyType_Spec* receipt_spec();
PyType_Spec* commit_resolution_spec();
PyType_Spec* recovery_report_spec();
PyType_Spec* runtime_spec();
PyType_Spec* class_proxy_spec();
PyType_Spec* class_type_proxy_spec();
PyType_Spec* file_handle_spec();

// An instance of a binding class that owns one C++ value.
template <class T>
struct Boxed {
  PyObject_HEAD T* value;
};

template <class T>
T& unbox(PyObject* self) {
  return *reinterpret_cast<Boxed<T>*>(self)->value;
}

template <class T>
void box_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<Boxed<T>*>(self)->value;
  type->tp_free(self);
  Py_DECREF(type);  // heap types are owned by their instances
}

// For classes that hold Python objects (Py_TPFLAGS_HAVE_GC): the collector
// may see an instance before its value is set, and clears what it holds to
// break cycles through it.
template <class T>
void box_gc_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  box_dealloc<T>(self);
}

template <class T>
T* box_value(PyObject* self) {
  return reinterpret_cast<Boxed<T>*>(self)->value;
}

// A new instance of class `id` holding `value`; nullptr with a Python error.
template <class T>
PyObject* box_new(ClassId id, T value) {
  PyTypeObject* type = binding_class(id);
  if (!type) return nullptr;
  PyObject* obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  auto* held = new (std::nothrow) T(std::move(value));
  if (!held) {
    // tp_free without the value: the dealloc slot would read it.
    reinterpret_cast<Boxed<T>*>(obj)->value = nullptr;
    Py_DECREF(obj);
    return PyErr_NoMemory();
  }
  reinterpret_cast<Boxed<T>*>(obj)->value = held;
  return obj;
}

// Whether `obj` is an instance of class `id` (subclasses included; the
// classes accept none). Sets no error.
bool is_instance(PyObject* obj, ClassId id);

// The flags of every binding class: immutable, never a base class.
inline constexpr unsigned long kClassFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
inline constexpr unsigned long kSealedClassFlags = kClassFlags | Py_TPFLAGS_DISALLOW_INSTANTIATION;
inline constexpr unsigned long kSealedHoldingFlags = kSealedClassFlags | Py_TPFLAGS_HAVE_GC;

}  // namespace jeq::binding
