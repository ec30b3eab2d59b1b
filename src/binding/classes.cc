/*
 * Keeps one lazily created type object per ClassId. The id's number picks both the kClasses row,
 * which supplies the name and the spec function, and the cell in g_types that holds the type.
 * binding_class builds the type from its spec when the cell is empty, unless adopt_binding_class
 * has already supplied one.
 */
#include "binding/classes.h"

#include "binding/once_cell.h"

namespace jeq::binding {

namespace {

struct ClassEntry {
  const char* export_name;
  PyType_Spec* (*spec)();
};

// Rows must stand in ClassId order, since lookups index by the enum's number and check nothing.
constexpr ClassEntry kClasses[kClassCount] = {
    {"ExecutionBudget", execution_budget_spec},
    {"RunRequest", run_request_spec},
    {"NodeSummary", node_summary_spec},
    {"CanonicalChange", canonical_change_spec},
    {"EffectSummary", effect_summary_spec},
    {"ReviewContent", review_content_spec},
    {"RequestEvent", request_event_spec},
    {"CommitPreparation", commit_preparation_spec},
    {"HookDecision", hook_decision_spec},
    {"HookDecisionRecord", hook_decision_record_spec},
    {"Receipt", receipt_spec},
    {"CommitResolution", commit_resolution_spec},
    {"RecoveryReport", recovery_report_spec},
    {"Runtime", runtime_spec},
    {"TeskClassProxy", class_proxy_spec},
    {"TeskClassTypeProxy", class_type_proxy_spec},
    {"TeskFileHandle", file_handle_spec},
};

OnceObject g_types[kClassCount];

}  // namespace

PyTypeObject* binding_class(ClassId id) {
  const int i = static_cast<int>(id);
  return reinterpret_cast<PyTypeObject*>(g_types[i].get([i] { return PyType_FromSpec(kClasses[i].spec()); }));
}

bool adopt_binding_class(ClassId id, PyObject* type) { return g_types[static_cast<int>(id)].adopt(type); }

const char* class_export_name(ClassId id) { return kClasses[static_cast<int>(id)].export_name; }

bool is_instance(PyObject* obj, ClassId id) {
  PyTypeObject* type = binding_class(id);
  // A type that cannot be created counts as no match, and its error is dropped.
  if (!type) {
    PyErr_Clear();
    return false;
  }
  return PyObject_TypeCheck(obj, type);
}

}  // namespace jeq::binding
