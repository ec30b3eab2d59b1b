// RunMode, HookScope and ReceiptDetail: two members each, one byte of value,
// compared with each other and with integers but never hashed or ordered.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

namespace jeq::binding {

enum class EnumClass { RunMode, HookScope, ReceiptDetail };

// The class object (borrowed), created on first use with its two members.
PyObject* enum_class(EnumClass which);

// Makes `cls`, with its two members, the class of `which` unless that class
// exists already.
bool adopt_enum_class(EnumClass which, PyObject* cls);

// The process-wide member object for `value` (0 or 1), borrowed.
PyObject* enum_member(EnumClass which, uint8_t value);

// The member's value when `obj` is a member of `which`; -1 otherwise.
int enum_value(EnumClass which, PyObject* obj);

// How other representations print a member ("Preview", "Full"); none for HookScope.
const char* enum_short_name(EnumClass which, uint8_t value);

}  // namespace jeq::binding
