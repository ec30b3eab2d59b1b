/*
 * Builds Python objects from a Tesk value tree. `tesk_result_to_python` starts the walk with an
 * empty registry dict and depth 0; `tesk_object_to_python` picks a converter by kind, and
 * container converters call back into it with the same registry and the raised depth. Converters
 * return a new reference, or nullptr with a Python exception set, and a failure anywhere below
 * abandons the whole result. The GIL must be held throughout. State that outlives a call is
 * limited to cached Python objects, such as the datetime C API pointer and two iterator types.
 */
#include "binding/tesk_to_python.h"

#include <datetime.h>

#include <atomic>
#include <vector>

#include "binding/host_classes.h"
#include "binding/once_cell.h"
#include "binding/py_ref.h"
#include "binding/values.h"

namespace jeq::binding {

namespace {

using interp::TeskKind;
using interp::TeskObject;

// The datetime C API, published by compare-and-swap: two threads that
// import it at once both succeed and the first capsule stays in use.
std::atomic<PyDateTime_CAPI*> g_datetime_api{nullptr};

PyDateTime_CAPI* datetime_api() {
  PyDateTime_CAPI* api = g_datetime_api.load(std::memory_order_acquire);
  if (api) return api;
  auto* imported = static_cast<PyDateTime_CAPI*>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
  // A failed import is not stored, so the next call tries again.
  if (!imported) return nullptr;
  PyDateTime_CAPI* expected = nullptr;
  // When another thread got there first, the failed exchange writes that thread's pointer into
  // `expected`, and this is what is returned.
  if (!g_datetime_api.compare_exchange_strong(expected, imported, std::memory_order_acq_rel)) return expected;
  return imported;
}

PyObject* big_int_to_python(const interp::TeskBigInt& big) {
  // Two's complement, little-endian, one spare byte for the sign.
  std::vector<unsigned char> bytes(big.magnitude.size() * 8 + 1, 0);
  // The magnitude is a row of 64-bit words, lowest first, and is spread out lowest byte first.
  // Without the spare zero byte, a positive number whose top bit is set, such as 2^63, would be
  // read back as negative.
  for (size_t i = 0; i < big.magnitude.size(); ++i)
    for (size_t b = 0; b < 8; ++b) bytes[i * 8 + b] = static_cast<unsigned char>(big.magnitude[i] >> (8 * b));
  if (big.sign == interp::BigIntSign::Negative) {
    // Negates by inverting all bytes and adding one. For -256 the bytes 00 01 00... become 00 with
    // carry 1, then FE + 1 = FF with carry 0, then FF to the end. The carry has to run from the
    // lowest byte upwards.
    unsigned carry = 1;
    for (auto& byte : bytes) {
      unsigned v = static_cast<unsigned char>(~byte) + carry;
      byte = static_cast<unsigned char>(v);
      carry = v >> 8;
    }
  }
#if PY_VERSION_HEX >= 0x030D0000
  return PyLong_FromNativeBytes(bytes.data(), bytes.size(), Py_ASNATIVEBYTES_LITTLE_ENDIAN);
#else
  // The two ones mean little-endian and signed, matching the layout built above.
  return _PyLong_FromByteArray(bytes.data(), bytes.size(), 1, 1);
#endif
}

// Converts every item before `make` builds the container, so a failed item leaves no half-filled
// container behind; the items already converted are released with the vector. `make` may move the
// references out of the vector.
template <class Make>
PyObject* items_then(const std::vector<TeskObject>& items, PyObject* registry, int depth, Make make) {
  std::vector<PyRef> converted;
  converted.reserve(items.size());
  for (const TeskObject& item : items) {
    PyRef v(tesk_object_to_python(item, registry, depth));
    if (!v) return nullptr;
    converted.push_back(std::move(v));
  }
  return make(converted);
}

PyObject* list_of(std::vector<PyRef>& items) {
  return py_list(items.size(), [&](size_t i) { return items[i].release(); });
}

PyObject* tuple_of(std::vector<PyRef>& items) {
  PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
  if (!t) return nullptr;
  // `PyTuple_SET_ITEM` takes over the reference, so each item is released from its PyRef rather
  // than copied.
  for (size_t i = 0; i < items.size(); ++i) PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i), items[i].release());
  return t;
}

// Python's own hashing and equality decide the result: items 1 and True end up as one element, and
// an unhashable item fails with TypeError. `PySet_Add` takes its own reference, so `v` still drops
// its own.
PyObject* set_to_python(const std::vector<TeskObject>& items, PyObject* registry, int depth) {
  PyRef set(PySet_New(nullptr));
  if (!set) return nullptr;
  for (const TeskObject& item : items) {
    PyRef v(tesk_object_to_python(item, registry, depth));
    if (!v || PySet_Add(set.get(), v.get()) < 0) return nullptr;
  }
  return set.release();
}

PyObject* frozen_set_to_python(const std::vector<TeskObject>& items, PyObject* registry, int depth) {
  return items_then(items, registry, depth, [](std::vector<PyRef>& converted) -> PyObject* {
    // `PySet_Add` accepts a frozenset only while it is brand new and not yet visible to other
    // code, so the set is created after all items are converted and filled at once.
    PyRef set(PyFrozenSet_New(nullptr));
    if (!set) return nullptr;
    for (PyRef& v : converted)
      if (PySet_Add(set.get(), v.get()) < 0) return nullptr;
    return set.release();
  });
}

// Pairs are inserted in order, which becomes the dict's order. If two keys are equal in Python,
// the first key and its position stay and the later value wins.
PyObject* dict_to_python(const std::vector<interp::TeskPair>& pairs, PyObject* registry, int depth) {
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  for (const interp::TeskPair& pair : pairs) {
    PyRef key(tesk_object_to_python(pair.key, registry, depth));
    if (!key) return nullptr;
    PyRef value(tesk_object_to_python(pair.value, registry, depth));
    if (!value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
  }
  return dict.release();
}

// Makes a fresh namedtuple class on every call, so two values with the same type name come out as
// instances of different classes, though they still compare equal as tuples.
PyObject* named_tuple_to_python(const interp::TeskNamedTuple& t, PyObject* registry, int depth) {
  const std::string& full = t.type_name;
  // Splits at the last dot: "a.b.Point" gives module "a.b" and name "Point", while "Point" alone
  // leaves the module empty.
  const size_t dot = full.rfind('.');
  std::string module, name = full;
  if (dot != std::string::npos) {
    module = full.substr(0, dot);
    name = full.substr(dot + 1);
  }
  PyObject* factory = cached_module_attr("collections", "namedtuple");
  if (!factory) return nullptr;
  PyRef fields(py_list(t.field_names.size(), [&](size_t i) { return py_str(t.field_names[i]); }));
  PyRef name_text(py_str(name));
  if (!fields || !name_text) return nullptr;
  PyRef args(PyTuple_Pack(2, name_text.get(), fields.get()));
  if (!args) return nullptr;
  // Stays null when there is no module name; `PyObject_Call` takes a null here as no keyword
  // arguments.
  PyRef kwargs;
  if (!module.empty()) {
    kwargs = PyRef(PyDict_New());
    PyRef module_text(py_str(module));
    if (!kwargs || !module_text || PyDict_SetItemString(kwargs.get(), "module", module_text.get()) < 0) return nullptr;
  }
  // Python validates the names at this point, so an invalid type or field name surfaces as its
  // ValueError.
  PyRef cls(PyObject_Call(factory, args.get(), kwargs.get()));
  if (!cls) return nullptr;
  // Must be a list, not a tuple: with the format "O", `PyObject_CallMethod` would unpack a single
  // tuple into separate arguments, and `_make` expects one iterable. `_make` also rejects a value
  // count that differs from the field count.
  PyRef values(items_then(t.values, registry, depth, list_of));
  if (!values) return nullptr;
  return PyObject_CallMethod(cls.get(), "_make", "O", values.get());
}

// The tzinfo of a value, or None for a naive one; nullptr with an error.
PyObject* zone_of(const std::optional<int32_t>& offset, const std::optional<std::string>& name, const char* what) {
  // Tests for presence, not for zero: an offset of 0 is an aware value in UTC, and a missing
  // offset is a naive one.
  if (offset) return timezone_to_python(*offset, name);
  if (name) {
    PyErr_Format(PyExc_TypeError, "invalid Tesk %s: timezone name without offset", what);
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* date_time_to_python(const TeskObject& value) {
  PyDateTime_CAPI* api = datetime_api();
  if (!api) return nullptr;
  switch (value.kind()) {
    case TeskKind::Date: {
      const auto& d = value.as_date();
      return api->Date_FromDate(d.year, d.month, d.day, api->DateType);
    }
    case TeskKind::DateTime: {
      const auto& d = value.as_date_time();
      PyRef zone(zone_of(d.offset_seconds, d.timezone_name, "datetime"));
      if (!zone) return nullptr;
      return api->DateTime_FromDateAndTime(d.year, d.month, d.day, d.hour, d.minute, d.second,
                                           static_cast<int>(d.microsecond), zone.get(), api->DateTimeType);
    }
    case TeskKind::Time: {
      const auto& t = value.as_time();
      PyRef zone(zone_of(t.offset_seconds, t.timezone_name, "time"));
      if (!zone) return nullptr;
      return api->Time_FromTimeAndFold(t.hour, t.minute, t.second, static_cast<int>(t.microsecond), zone.get(),
                                       t.fold ? 1 : 0, api->TimeType);
    }
    // Reached for TimeDelta, the one remaining kind that the dispatcher sends here.
    default: {
      const auto& d = value.as_time_delta();
      // The 1 asks for normalization: 0 days and 90000 seconds become 1 day and 3600 seconds.
      return api->Delta_FromDelta(d.days, static_cast<int>(d.seconds), static_cast<int>(d.microseconds), 1,
                                  api->DeltaType);
    }
  }
}

PyObject* builtin_function_to_python(interp::BuiltinFunctionKind f) {
  PyObject* builtins = cached_builtins();
  if (!builtins) return nullptr;
  const std::string_view name = interp::builtin_function_name(f);
  PyRef current = PyRef::borrow(builtins);
  size_t start = 0;
  // Walks a dotted name one attribute at a time, starting from builtins: "dict.fromkeys" would
  // look up `dict`, then `fromkeys` on it. A failed lookup leaves `current` null, which ends the
  // loop and returns nullptr with the AttributeError set.
  while (true) {
    const size_t dot = name.find('.', start);
    const std::string part(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    current = PyRef(PyObject_GetAttrString(current.get(), part.c_str()));
    if (!current || dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return current.release();
}

PyObject* path_to_python(const std::string& text) {
  // The pure class does no file system access and can be created on any host platform.
  PyObject* cls = cached_module_attr("pathlib", "PurePosixPath");
  if (!cls) return nullptr;
  PyRef arg(py_str(text));
  if (!arg) return nullptr;
  return PyObject_CallOneArg(cls, arg.get());
}

}  // namespace

PyObject* timezone_to_python(int32_t offset_seconds, const std::optional<std::string>& name) {
  PyDateTime_CAPI* api = datetime_api();
  if (!api) return nullptr;
  // A plain zero offset yields Python's UTC singleton, so an identity test against `timezone.utc`
  // holds. A zero offset with a name goes on below, to keep the name.
  if (offset_seconds == 0 && !name) return Py_NewRef(api->TimeZone_UTC);
  // Normalization is needed for zones west of UTC: -3600 seconds is stored as -1 day plus 82800
  // seconds. Python refuses an offset of 24 hours or more with ValueError.
  PyRef delta(api->Delta_FromDelta(0, offset_seconds, 0, 1, api->DeltaType));
  if (!delta) return nullptr;
  if (!name) return api->TimeZone_FromTimeZone(delta.get(), nullptr);
  PyObject* cls = cached_module_attr("datetime", "timezone");
  if (!cls) return nullptr;
  PyRef name_text(py_str(*name));
  if (!name_text) return nullptr;
  return PyObject_CallFunctionObjArgs(cls, delta.get(), name_text.get(), nullptr);
}

// Finds the real Python type for a Tesk type that is not a user-defined class. Exceptions are
// looked up in builtins by name; then come names that builtins does not offer, then dotted names,
// and last a plain builtins lookup. The result is a new reference, so the cached objects, which
// are borrowed, are re-referenced on the way out, with a null passed through.
PyObject* host_type_object(const interp::TeskType& type) {
  if (type.code() == interp::kTeskTypeException) {
    PyObject* builtins = cached_builtins();
    if (!builtins) return nullptr;
    const std::string name(interp::exc_type_name(type.exc()));
    return PyObject_GetAttrString(builtins, name.c_str());
  }
  const std::string name(type.display());
  if (name == "ellipsis") return Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(Py_Ellipsis)));
  if (name == "NoneType") return Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(Py_None)));
  if (name == "PosixPath") return Py_XNewRef(cached_module_attr("pathlib", "PurePosixPath"));
  if (name == "Field") return Py_XNewRef(cached_module_attr("dataclasses", "Field"));
  // Python exposes this type under no importable name, so it is taken from a throwaway iterator
  // over an empty list and kept in the cell.
  if (name == "list_iterator") {
    static OnceObject cell;
    return Py_XNewRef(cell.get([]() -> PyObject* {
      PyRef list(PyList_New(0));
      PyRef it(list ? PyObject_GetIter(list.get()) : nullptr);
      return it ? Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(it.get()))) : nullptr;
    }));
  }
  // The two-argument form of `iter` yields this type. `id` serves merely as a callable and is not
  // called, since the iterator is never advanced.
  if (name == "callable_iterator") {
    static OnceObject cell;
    return Py_XNewRef(cell.get([]() -> PyObject* {
      PyObject* builtins = cached_builtins();
      if (!builtins) return nullptr;
      PyRef iter(PyObject_GetAttrString(builtins, "iter"));
      PyRef id(PyObject_GetAttrString(builtins, "id"));
      PyRef zero(PyLong_FromLong(0));
      if (!iter || !id || !zero) return nullptr;
      PyRef it(PyObject_CallFunctionObjArgs(iter.get(), id.get(), zero.get(), nullptr));
      return it ? Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(it.get()))) : nullptr;
    }));
  }
  // Splits at the first dot, unlike the namedtuple names: "_io.TextIOWrapper" is looked up as
  // `TextIOWrapper` in `io`.
  if (const size_t dot = name.find('.'); dot != std::string::npos) {
    std::string module = name.substr(0, dot);
    if (module == "_io") module = "io";
    return Py_XNewRef(cached_module_attr(module.c_str(), name.substr(dot + 1).c_str()));
  }
  PyObject* builtins = cached_builtins();
  if (!builtins) return nullptr;
  // A name that builtins lacks ends in AttributeError.
  return PyObject_GetAttrString(builtins, name.c_str());
}

PyObject* tesk_object_to_python(const TeskObject& value, PyObject* registry, int depth) {
  // Raised on entry, so the top value has depth 1 and the 1 in [[1]] has depth 3. A value exactly
  // at the limit still converts. The check bounds the native recursion, since containers pass the
  // raised depth on to their items.
  ++depth;
  if (depth > kMaxOutputDepth) {
    PyErr_SetString(PyExc_RuntimeError, "Max output depth exceeded");
    return nullptr;
  }
  switch (value.kind()) {
    case TeskKind::Ellipsis: return Py_NewRef(Py_Ellipsis);
    case TeskKind::NotImplemented: {
      PyRef builtins(PyImport_ImportModule("builtins"));
      return builtins ? PyObject_GetAttrString(builtins.get(), "NotImplemented") : nullptr;
    }
    case TeskKind::None: Py_RETURN_NONE;
    case TeskKind::Bool: return py_bool(value.as_bool());
    case TeskKind::Int: return PyLong_FromLongLong(value.as_int());
    case TeskKind::BigInt: return big_int_to_python(value.as_big_int());
    case TeskKind::Float: return PyFloat_FromDouble(value.as_float());
    // These kinds, with Function and Cycle below, come out as plain `str`, so Python code cannot
    // tell them from an ordinary string by type. A cycle becomes its placeholder text, which ends
    // the walk there.
    case TeskKind::String:
    case TeskKind::Repr: return py_str(value.text());
    case TeskKind::Function: return py_str(value.as_function().name);
    case TeskKind::Cycle: return py_str(value.as_cycle().placeholder);
    case TeskKind::Bytes:
      // The length is passed explicitly, so zero bytes inside the data are kept.
      return PyBytes_FromStringAndSize(value.text().data(), static_cast<Py_ssize_t>(value.text().size()));
    case TeskKind::List: return items_then(value.items(), registry, depth, list_of);
    case TeskKind::Tuple: return items_then(value.items(), registry, depth, tuple_of);
    case TeskKind::Set: return set_to_python(value.items(), registry, depth);
    case TeskKind::FrozenSet: return frozen_set_to_python(value.items(), registry, depth);
    case TeskKind::Dict: return dict_to_python(value.pairs(), registry, depth);
    case TeskKind::NamedTuple: return named_tuple_to_python(value.as_named_tuple(), registry, depth);
    case TeskKind::Date:
    case TeskKind::DateTime:
    case TeskKind::Time:
    case TeskKind::TimeDelta: return date_time_to_python(value);
    case TeskKind::TimeZone: return timezone_to_python(value.as_time_zone().offset_seconds, value.as_time_zone().name);
    case TeskKind::Exception: return exception_to_python(value.as_exception().exc_type, value.as_exception().message);
    case TeskKind::Type:
      // A class type becomes a proxy and may use the registry; other types map to the host's own
      // type objects.
      if (const interp::TeskClassType* cls = value.as_type().class_ptr())
        return class_type_to_proxy(*cls, registry, depth);
      return host_type_object(value.as_type());
    case TeskKind::BuiltinFunction: return builtin_function_to_python(value.as_builtin_function());
    case TeskKind::Path: return path_to_python(value.text());
    case TeskKind::FileHandle: return file_handle_to_python(value.as_file_handle());
    case TeskKind::ClassInstance: return class_instance_to_proxy(value.as_class_instance(), registry, depth);
  }
  // Every case above returns, so this is reached just for a kind outside the listed ones.
  PyErr_SetString(PyExc_SystemError, "unknown Tesk value kind");
  return nullptr;
}

PyObject* tesk_result_to_python(const TeskObject& value) {
  // One dict per result: it is shared by the whole tree, and nothing recorded in it carries over
  // to the next call.
  PyRef registry(PyDict_New());
  if (!registry) return nullptr;
  return tesk_object_to_python(value, registry.get(), 0);
}

}  // namespace jeq::binding
