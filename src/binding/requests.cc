/*
 * Turns Python arguments into plain request and budget values, boxes them as Python objects, and
 * converts them for the native run. The two constructors check argument types and fill a C++
 * struct; the getters build a Python value from that struct on each access and have no setter
 * beside them. When a run starts, Request::to_native makes the native request and calls
 * Budget::to_engine for its limits. A cap is identified by its index alone, so the name table, the
 * defaults in the header and to_engine must keep one order.
 */
#include "binding/requests.h"

#include "binding/args.h"
#include "binding/classes.h"
#include "binding/enums.h"
#include "binding/py_ref.h"
#include "binding/values.h"

namespace jeq::binding {

namespace {

// Both the keyword list of the parser, which needs the closing nullptr, and the attribute names of
// the getters. Entry i names caps[i]; moving a name here alone would make a keyword set a
// different limit.
constexpr const char* kCapNames[Budget::kCount + 1] = {
    "max_program_bytes",   "max_duration_ms",
    "max_recursion_depth", "max_memory_bytes",
    "max_os_calls",        "max_read_bytes",
    "max_write_bytes",     "max_io_call_bytes",
    "max_path_bytes",      "max_directory_entries",
    "max_output_bytes",    "max_result_bytes",
    "max_exception_bytes", nullptr,
};

// ExecutionBudget

PyObject* budget_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  // The parser leaves the slot of an omitted keyword untouched, so the null start value marks it
  // as not given. The slots hold borrowed references.
  PyObject* given[Budget::kCount] = {};
  // The format has one O for each of the thirteen caps, all optional and keyword-only after |$. A
  // new cap needs another O and another address here.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$OOOOOOOOOOOOO:ExecutionBudget", const_cast<char**>(kCapNames),
                                   &given[0], &given[1], &given[2], &given[3], &given[4], &given[5], &given[6],
                                   &given[7], &given[8], &given[9], &given[10], &given[11], &given[12]))
    return nullptr;
  // An omitted cap and an explicit None both keep the default. With max_os_calls=5, caps[4] goes
  // from 10000 to 5 and the other twelve stay as they were.
  Budget budget;
  for (int i = 0; i < Budget::kCount; ++i)
    if (given[i] && given[i] != Py_None && !arg_u64(given[i], kCapNames[i], budget.caps[static_cast<size_t>(i)]))
      return nullptr;
  return box_new(ClassId::ExecutionBudget, budget);
}

// The index is a template argument so that each cap has its own plain function pointer, and the
// closure argument can stay unused.
template <int I>
PyObject* budget_cap(PyObject* self, void*) {
  return py_u64(unbox<Budget>(self).caps[I]);
}

PyObject* budget_repr(PyObject* self) {
  const auto& c = unbox<Budget>(self).caps;
  std::string text = "ExecutionBudget(max_duration_ms=" + std::to_string(c[1]) +
                     ", max_memory_bytes=" + std::to_string(c[3]) + ", max_os_calls=" + std::to_string(c[4]) +
                     ", max_read_bytes=" + std::to_string(c[5]) + ", max_write_bytes=" + std::to_string(c[6]) + ")";
  return py_str(text);
}

// Expands to one read-only entry per index, followed by a zeroed PyGetSetDef, which is how CPython
// finds the end of the table.
template <int... I>
constexpr std::array<PyGetSetDef, sizeof...(I) + 1> cap_getters(std::integer_sequence<int, I...>) {
  return {PyGetSetDef{kCapNames[I], budget_cap<I>, nullptr, nullptr, nullptr}..., PyGetSetDef{}};
}
// The created type keeps pointing at this table, so it needs static lifetime.
auto g_budget_getset = cap_getters(std::make_integer_sequence<int, Budget::kCount>{});

PyType_Slot g_budget_slots[] = {
    {Py_tp_doc,
     const_cast<char*>("ExecutionBudget(*, max_program_bytes=None, max_duration_ms=None, max_recursion_depth=None, "
                       "max_memory_bytes=None, max_os_calls=None, max_read_bytes=None, max_write_bytes=None, "
                       "max_io_call_bytes=None, max_path_bytes=None, max_directory_entries=None, "
                       "max_output_bytes=None, max_result_bytes=None, max_exception_bytes=None)\n--\n\n"
                       "Request-scoped hard resource caps.")},
    {Py_tp_new, reinterpret_cast<void*>(budget_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<Budget>)},
    {Py_tp_repr, reinterpret_cast<void*>(budget_repr)},
    {Py_tp_getset, g_budget_getset.data()},
    {0, nullptr},
};
PyType_Spec g_budget_spec = {"builtins.ExecutionBudget", sizeof(Boxed<Budget>), 0, kClassFlags, g_budget_slots};

// RunRequest

PyObject* request_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"code", "intent", "mode", "detail", "budget", nullptr};
  PyObject *code = nullptr, *intent = nullptr, *mode = nullptr, *detail = nullptr, *budget = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OOOO:RunRequest", const_cast<char**>(kwlist), &code, &intent,
                                   &mode, &detail, &budget))
    return nullptr;
  Request r;
  if (!arg_str(code, "code", r.code) || !arg_opt_str(intent, "intent", r.intent)) return nullptr;
  if (mode && mode != Py_None) {
    // A negative value means the object is not a RunMode member. An omitted mode or None skips
    // this block and keeps the Preview default.
    int v = enum_value(EnumClass::RunMode, mode);
    if (v < 0) {
      raise_type_error(mode, "mode", "RunMode");
      return nullptr;
    }
    r.mode = static_cast<runtime::RunMode>(v);
  }
  if (detail && detail != Py_None) {
    int v = enum_value(EnumClass::ReceiptDetail, detail);
    if (v < 0) {
      raise_type_error(detail, "detail", "ReceiptDetail");
      return nullptr;
    }
    r.detail = static_cast<runtime::ReceiptDetail>(v);
  }
  if (budget && budget != Py_None) {
    if (!is_instance(budget, ClassId::ExecutionBudget)) {
      raise_type_error(budget, "budget", "ExecutionBudget");
      return nullptr;
    }
    // Copies the caps, so the request does not depend on the budget object afterwards.
    r.budget = budget_of(budget);
  }
  return box_new(ClassId::RunRequest, std::move(r));
}

PyObject* request_code(PyObject* self, void*) { return py_str(unbox<Request>(self).code); }
PyObject* request_intent(PyObject* self, void*) { return py_opt_str(unbox<Request>(self).intent); }
PyObject* request_mode(PyObject* self, void*) {
  // A getter must return a reference its caller owns, so the member's count is raised. The X form
  // passes a null on as a failure.
  return Py_XNewRef(enum_member(EnumClass::RunMode, static_cast<uint8_t>(unbox<Request>(self).mode)));
}
PyObject* request_detail(PyObject* self, void*) {
  return Py_XNewRef(enum_member(EnumClass::ReceiptDetail, static_cast<uint8_t>(unbox<Request>(self).detail)));
}
PyObject* request_budget(PyObject* self, void*) {
  // Boxes a copy each time, so two reads of budget give equal caps in two distinct objects.
  return box_new(ClassId::ExecutionBudget, unbox<Request>(self).budget);
}

// Shows the length of the code in UTF-8 bytes instead of the source itself, and leaves out the
// intent and the budget.
PyObject* request_repr(PyObject* self) {
  const Request& r = unbox<Request>(self);
  std::string text = "RunRequest(code_bytes=" + std::to_string(r.code.size()) +
                     ", mode=" + enum_short_name(EnumClass::RunMode, static_cast<uint8_t>(r.mode)) +
                     ", detail=" + enum_short_name(EnumClass::ReceiptDetail, static_cast<uint8_t>(r.detail)) + ")";
  return py_str(text);
}

PyGetSetDef g_request_getset[] = {
    {"code", request_code, nullptr, nullptr, nullptr},     {"intent", request_intent, nullptr, nullptr, nullptr},
    {"mode", request_mode, nullptr, nullptr, nullptr},     {"detail", request_detail, nullptr, nullptr, nullptr},
    {"budget", request_budget, nullptr, nullptr, nullptr}, {},
};

PyType_Slot g_request_slots[] = {
    {Py_tp_doc, const_cast<char*>("RunRequest(code, *, intent=None, mode=None, detail=None, budget=None)\n--\n\n"
                                  "One owned Python request converted exactly once before the GIL is released.")},
    {Py_tp_new, reinterpret_cast<void*>(request_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<Request>)},
    {Py_tp_repr, reinterpret_cast<void*>(request_repr)},
    {Py_tp_getset, g_request_getset},
    {0, nullptr},
};
PyType_Spec g_request_spec = {"builtins.RunRequest", sizeof(Boxed<Request>), 0, kClassFlags, g_request_slots};

}  // namespace

engine::EngineBudget Budget::to_engine() const {
  engine::EngineBudget b;
  b.max_program_bytes = caps[0];
  // Splits milliseconds into whole seconds and nanoseconds: 1500 gives 1 and 500000000. The
  // remainder is at most 999, so the product is at most 999000000 and fits in 32 bits.
  b.max_duration = interp::Duration{caps[1] / 1000, static_cast<uint32_t>((caps[1] % 1000) * 1000000)};
  b.max_recursion_depth = caps[2];
  b.max_memory_bytes = caps[3];
  b.max_os_calls = caps[4];
  b.max_read_bytes = caps[5];
  b.max_write_bytes = caps[6];
  b.max_io_call_bytes = caps[7];
  b.max_path_bytes = caps[8];
  b.max_directory_entries = caps[9];
  b.max_output_bytes = caps[10];
  b.max_result_bytes = caps[11];
  b.max_exception_bytes = caps[12];
  return b;
}

// The Request must stay alive and unchanged until the native run has ended, so callers keep it in
// a local for the whole call.
runtime::RunRequest Request::to_native() const {
  runtime::RunRequest r;
  r.code = code;
  // The view points into the optional's own string. An unset intent leaves the native field at its
  // default.
  if (intent) r.intent = std::string_view(*intent);
  r.mode = mode;
  r.detail = detail;
  r.budget = budget.to_engine();
  return r;
}

// Callers test the class with is_instance first. The reference points into the Python object and
// lasts no longer than it does.
const Budget& budget_of(PyObject* budget) { return unbox<Budget>(budget); }
const Request& request_of(PyObject* request) { return unbox<Request>(request); }

PyType_Spec* execution_budget_spec() { return &g_budget_spec; }
PyType_Spec* run_request_spec() { return &g_request_spec; }

}  // namespace jeq::binding
