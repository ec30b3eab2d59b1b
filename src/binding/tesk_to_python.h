// The one conversion of an exchange value into Python objects, with the GIL
// held: plain values, containers, named tuples, dates and times, exception
// instances, type objects, paths and the host-side proxies.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>

#include "interp/value/tesk_object.h"

namespace jeq::binding {

inline constexpr int kMaxOutputDepth = 200;

// A new reference, or nullptr with the exception that stopped it. `registry`
// maps a 16-byte id (bytes) to a holder whose "value" stands for it.
PyObject* tesk_object_to_python(const interp::TeskObject& value, PyObject* registry, int depth);
// A run's result: depth 0 and a fresh registry.
PyObject* tesk_result_to_python(const interp::TeskObject& value);

PyObject* host_type_object(const interp::TeskType& type);
PyObject* timezone_to_python(int32_t offset_seconds, const std::optional<std::string>& name);
// The host instance of an exception value: returned, never raised.
PyObject* exception_to_python(interp::ExcType type, const std::optional<std::string>& message);

// Proxies (proxies.cc).
PyObject* class_instance_to_proxy(const interp::TeskClassInstance& instance, PyObject* registry, int depth);
PyObject* class_type_to_proxy(const interp::TeskClassType& cls, PyObject* registry, int depth);
PyObject* file_handle_to_python(const interp::TeskFileHandle& handle);
// The string-keyed attribute pairs as a new dict, values converted.
PyObject* attributes_to_dict(const std::vector<interp::TeskPair>& pairs, PyObject* registry, int depth);

}  // namespace jeq::binding
