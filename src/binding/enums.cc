/*
 * Builds three small Python enumeration types whose instances carry a single byte, 0 or 1. An
 * EnumClass number is the index into kSpecs, g_classes and g_members alike. enum_class creates a
 * type through make_class, which also makes both members and stores them, so enum_member asks for
 * the class before it reads g_members. A caller can supply a class through adopt_enum_class
 * instead, and enum_repr then finds its names by the type of the stored members.
 */
#include "binding/enums.h"

#include "binding/once_cell.h"
#include "binding/py_ref.h"

namespace jeq::binding {

namespace {

struct EnumObject {
  PyObject_HEAD uint8_t value;
};

struct EnumSpec {
  const char* name;  // as the type's qualified name: the module part is "builtins"
  const char* doc;
  // Indexed by the member's value, as are the two arrays below: value 1 of RunMode picks "AUTO".
  const char* member_names[2];
  const char* reprs[2];
  const char* short_names[2];
};

constexpr EnumSpec kSpecs[3] = {
    {"builtins.RunMode",
     "Python spelling of native preview/auto behavior.",
     {"PREVIEW", "AUTO"},
     {"RunMode.PREVIEW", "RunMode.AUTO"},
     {"Preview", "Auto"}},
    {"builtins.HookScope",
     "Python spelling of commit-hook policy scope.",
     {"REVIEW_REQUIRED", "ALL_REQUESTS"},
     {"HookScope.REVIEW_REQUIRED", "HookScope.ALL_REQUESTS"},
     {nullptr, nullptr}},
    {"builtins.ReceiptDetail",
     "Python spelling of compact/full receipt behavior.",
     {"COMPACT", "FULL"},
     {"ReceiptDetail.COMPACT", "ReceiptDetail.FULL"},
     {"Compact", "Full"}},
};

OnceObject g_classes[3];
PyObject* g_members[3][2];  // set once, with the class, while the class cell is busy

// Matches on the type of each stored first member; a class whose members are not set yet is
// skipped.
int index_of_type(PyTypeObject* type) {
  for (int i = 0; i < 3; ++i)
    if (g_members[i][0] && reinterpret_cast<PyObject*>(Py_TYPE(g_members[i][0])) == reinterpret_cast<PyObject*>(type))
      return i;
  return -1;
}

PyObject* enum_repr(PyObject* self) {
  int i = index_of_type(Py_TYPE(self));
  uint8_t v = reinterpret_cast<EnumObject*>(self)->value;
  if (i < 0 || v > 1) {
    PyErr_SetString(PyExc_SystemError, "unknown enumeration member");
    return nullptr;
  }
  return PyUnicode_FromString(kSpecs[i].reprs[v]);
}

PyObject* enum_int(PyObject* self) { return PyLong_FromLong(reinterpret_cast<EnumObject*>(self)->value); }

// Supplying this slot without a hash slot makes the members unhashable. Ordering is declined, so
// `<` between two members ends in Python's TypeError.
PyObject* enum_richcompare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  long mine = reinterpret_cast<EnumObject*>(self)->value;
  bool equal;
  if (Py_TYPE(other) == Py_TYPE(self)) {
    equal = mine == reinterpret_cast<EnumObject*>(other)->value;
  } else {
    // PyLong_AsLong needs an int or __index__. These types define just __int__, so RunMode.AUTO ==
    // 1 is true, while RunMode.AUTO == HookScope.ALL_REQUESTS fails here and ends up false.
    long theirs = PyLong_AsLong(other);
    if (theirs == -1 && PyErr_Occurred()) {
      // Not an integer (a float, a str, another enumeration): not ours to compare.
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
    equal = mine == theirs;
  }
  return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

PyObject* make_member(PyTypeObject* type, uint8_t value) {
  PyObject* obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  reinterpret_cast<EnumObject*>(obj)->value = value;
  return obj;
}

PyObject* make_class(int i) {
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(kSpecs[i].doc)},
      {Py_tp_repr, reinterpret_cast<void*>(enum_repr)},
      {Py_tp_richcompare, reinterpret_cast<void*>(enum_richcompare)},
      {Py_nb_int, reinterpret_cast<void*>(enum_int)},
      {0, nullptr},
  };
  PyType_Spec spec = {
      kSpecs[i].name,
      sizeof(EnumObject),
      0,
      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
      slots,
  };
  PyRef type(PyType_FromSpec(&spec));
  if (!type) return nullptr;
  auto* tp = reinterpret_cast<PyTypeObject*>(type.get());
  PyObject* members[2] = {};
  for (uint8_t v = 0; v < 2; ++v) {
    members[v] = make_member(tp, v);
    // An immutable type refuses attribute assignment, so the member goes straight into its dict.
    if (!members[v] || PyDict_SetItemString(tp->tp_dict, kSpecs[i].member_names[v], members[v]) < 0) {
      // Both entries start null, so one cleanup serves a failure at either member.
      Py_XDECREF(members[0]);
      Py_XDECREF(members[1]);
      return nullptr;
    }
  }
  // Writing to the dict bypasses the type's attribute cache, which must be invalidated by hand.
  PyType_Modified(tp);
  // The dict holds a reference too; these two are the process-wide ones.
  g_members[i][0] = members[0];
  g_members[i][1] = members[1];
  return type.release();
}

}  // namespace

PyObject* enum_class(EnumClass which) {
  int i = static_cast<int>(which);
  return g_classes[i].get([i] { return make_class(i); });
}

bool adopt_enum_class(EnumClass which, PyObject* cls) {
  const int i = static_cast<int>(which);
  PyObject* members[2] = {};
  for (int v = 0; v < 2; ++v) {
    members[v] = PyObject_GetAttrString(cls, kSpecs[i].member_names[v]);
    // A class lacking either name is turned away with no Python error left set; the first member,
    // if found, is released.
    if (!members[v]) {
      Py_XDECREF(members[0]);
      PyErr_Clear();
      return false;
    }
  }
  // Members first: a thread that sees the class ready reads them.
  if (!g_members[i][0]) {
    g_members[i][0] = members[0];
    g_members[i][1] = members[1];
  } else {
    // The stored pair stays, and the references just looked up are given back.
    Py_DECREF(members[0]);
    Py_DECREF(members[1]);
  }
  return g_classes[i].adopt(cls);
}

PyObject* enum_member(EnumClass which, uint8_t value) {
  if (value > 1) {
    PyErr_SetString(PyExc_SystemError, "enumeration value out of range");
    return nullptr;
  }
  // Reading g_members relies on this call, which fills the pair when the class is first made.
  if (!enum_class(which)) return nullptr;
  return g_members[static_cast<int>(which)][value];
}

int enum_value(EnumClass which, PyObject* obj) {
  PyObject* cls = enum_class(which);
  if (!cls) {
    PyErr_Clear();
    return -1;
  }
  // The type must match exactly. The read below goes through EnumObject, so an adopted class must
  // share that layout.
  if (reinterpret_cast<PyObject*>(Py_TYPE(obj)) != cls) return -1;
  return reinterpret_cast<EnumObject*>(obj)->value;
}

const char* enum_short_name(EnumClass which, uint8_t value) {
  return value > 1 ? nullptr : kSpecs[static_cast<int>(which)].short_names[value];
}

}  // namespace jeq::binding
