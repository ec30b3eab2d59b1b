// The host-side stand-ins for sandbox values the host has no class for: an
// instance or a class defined in the sandbox, and a file the sandbox
// opened. Plain read-only data holders; they never call back into the
// interpreter and own no operating-system resource.
#include <string>

#include "binding/args.h"
#include "binding/classes.h"
#include "binding/host_classes.h"
#include "binding/py_ref.h"
#include "binding/tesk_to_python.h"
#include "binding/values.h"
#include "interp/value/text_forms.h"

namespace jeq::binding {

namespace {

// The value boxed in both proxy classes; the class of the Python object, not a field here, tells
// an instance from a type.
struct ProxyData {
  std::string name;
  bool is_dataclass = false;
  // An owned dict built by attributes_to_dict. make_proxy does not box a null one, so null here
  // means proxy_clear has run.
  PyRef attributes;
  interp::BoundaryId id{};
};

// Works for both proxy classes, since each boxes a ProxyData. The reference points into the Python
// object and is valid only while that object lives.
const ProxyData& proxy(PyObject* s) { return unbox<ProxyData>(s); }

// The attributes; None once the collector has cleared them.
PyObject* attributes_of(PyObject* s) {
  // Returns a borrowed reference in both cases; the attributes getter adds its own before handing
  // it out.
  PyObject* attrs = proxy(s).attributes.get();
  return attrs ? attrs : Py_None;
}

// The attributes getter hands out the stored dict itself, so a host can put the proxy into its own
// dict and form a cycle; the collector finds it through this visit. The type is visited too
// because instances of heap types own a reference to it.
int proxy_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (ProxyData* d = box_value<ProxyData>(self)) Py_VISIT(d->attributes.get());
  return 0;
}

// Dropping the dict breaks such a cycle. The name, flag and id stay, so the other getters still
// answer afterwards, while attributes_of falls back to None.
int proxy_clear(PyObject* self) {
  if (ProxyData* d = box_value<ProxyData>(self)) d->attributes = PyRef();
  return 0;
}

// Builds a new UUID object on each access. The class comes from the process-wide cache and is
// borrowed, so it is not released here.
PyObject* uuid_from_id(const interp::BoundaryId& id) {
  PyObject* cls = cached_module_attr("uuid", "UUID");
  if (!cls) return nullptr;
  PyRef bytes(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(id.data()), 16));
  PyRef args(PyTuple_New(0));
  // The bytes must go in by keyword, because the first positional parameter of uuid.UUID is the
  // hex text. A failed `bytes` skips the dict, so the one test below covers both failures.
  PyRef kwargs(bytes ? Py_BuildValue("{sO}", "bytes", bytes.get()) : nullptr);
  if (!args || !kwargs) return nullptr;
  return PyObject_Call(cls, args.get(), kwargs.get());
}

// Shared by both proxy classes. There are no setters, so assigning to one of these attributes
// raises AttributeError.
PyGetSetDef g_proxy_getset[] = {
    {"name", [](PyObject* s, void*) { return py_str(proxy(s).name); }, nullptr, nullptr, nullptr},
    {"is_dataclass", [](PyObject* s, void*) { return py_bool(proxy(s).is_dataclass); }, nullptr, nullptr, nullptr},
    {"id", [](PyObject* s, void*) { return uuid_from_id(proxy(s).id); }, nullptr, nullptr, nullptr},
    {"attributes", [](PyObject* s, void*) { return Py_NewRef(attributes_of(s)); }, nullptr, nullptr, nullptr},
    {},
};

// One body serves both classes, with the class name as the template argument. For name "P" and
// attributes {'x': 1} the instance form reads TeskClassProxy(name='P', attributes={'x': 1}).
template <const char* Prefix>
PyObject* proxy_repr(PyObject* self) {
  // A dict that contains this proxy does not recurse without end: dict's own repr prints {...}
  // when it is entered again.
  PyRef attrs(PyObject_Repr(attributes_of(self)));
  if (!attrs) return nullptr;
  Py_ssize_t size = 0;
  // `text` points into a buffer owned by `attrs`, so it is copied into `out` while `attrs` is
  // still alive.
  const char* text = PyUnicode_AsUTF8AndSize(attrs.get(), &size);
  if (!text) return nullptr;
  const std::string out =
      std::string(Prefix) + "(name='" + proxy(self).name + "', attributes=" + std::string(text, size) + ")";
  return py_str(out);
}

// Negation of the full rich comparison, so the other side takes part.
PyObject* not_equal(PyObject* a, PyObject* b) {
  // RichCompareBool treats an object as equal to itself without calling its comparison, so `p !=
  // p` is False at once. A negative value means a comparison raised, and that exception is passed
  // on.
  const int eq = PyObject_RichCompareBool(a, b, Py_EQ);
  if (eq < 0) return nullptr;
  return py_bool(!eq);
}

// Instances compare by content: name, dataclass flag and attributes. The id takes no part, so two
// proxies with different ids but the same content are equal. Ordering operators give
// NotImplemented, which Python turns into a TypeError unless the other operand handles them.
PyObject* instance_compare(PyObject* a, PyObject* b, int op) {
  if (op == Py_NE) return not_equal(a, b);
  if (op != Py_EQ) Py_RETURN_NOTIMPLEMENTED;
  if (!is_instance(b, ClassId::TeskClassProxy)) Py_RETURN_FALSE;
  const ProxyData &x = proxy(a), &y = proxy(b);
  if (x.name != y.name || x.is_dataclass != y.is_dataclass) Py_RETURN_FALSE;
  // Runs after the cheap field tests because it may call the comparison of arbitrary attribute
  // values, which can be slow or raise.
  const int eq = PyObject_RichCompareBool(attributes_of(a), attributes_of(b), Py_EQ);
  if (eq < 0) return nullptr;
  return py_bool(eq);
}

// Types compare by id alone, unlike instances: the same id with another name is equal, and the
// same name with another id is not.
PyObject* type_compare(PyObject* a, PyObject* b, int op) {
  if (op == Py_NE) return not_equal(a, b);
  if (op != Py_EQ) Py_RETURN_NOTIMPLEMENTED;
  if (!is_instance(b, ClassId::TeskClassTypeProxy)) Py_RETURN_FALSE;
  return py_bool(proxy(a).id == proxy(b).id);
}

// Named arrays with static storage are needed here, since a string literal cannot be a template
// argument for proxy_repr.
constexpr char kInstancePrefix[] = "TeskClassProxy";
constexpr char kTypePrefix[] = "TeskClassTypeProxy";

// A comparison slot without a hash slot makes the instances unhashable, so they cannot be dict
// keys or set members. The traverse and clear slots go together with box_gc_dealloc because the
// box holds a Python reference.
PyType_Slot g_instance_slots[] = {
    {Py_tp_doc, const_cast<char*>("Read-only proxy for a class instance the host has no original object for:\n"
                                  "a sandbox-defined instance, or a host instance returned after the session\n"
                                  "was restored into a fresh session.\n"
                                  "\n"
                                  "A plain data holder \u2014 attribute values were converted when the value\n"
                                  "crossed the wire. It keeps the wire ids, so passing it back into the\n"
                                  "sandbox hands over the original object (a live sandbox instance resolves\n"
                                  "by identity; the attributes are not applied).")},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_gc_dealloc<ProxyData>)},
    {Py_tp_traverse, reinterpret_cast<void*>(proxy_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(proxy_clear)},
    {Py_tp_repr, reinterpret_cast<void*>(proxy_repr<kInstancePrefix>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(instance_compare)},
    {Py_tp_getset, g_proxy_getset},
    {0, nullptr},
};
// The part of the name before the last dot becomes the class's __module__. The basic size has to
// cover the whole Boxed value, as the native data lives inside the Python object.
PyType_Spec g_instance_spec = {"corvane_tesk.TeskClassProxy", sizeof(Boxed<ProxyData>), 0, kSealedHoldingFlags,
                               g_instance_slots};

PyType_Slot g_type_slots[] = {
    {Py_tp_doc, const_cast<char*>("Read-only proxy for a host class the store has no class object for: one\n"
                                  "returned (as a value, or as `type(x)`) after the session was restored into\n"
                                  "a fresh session. Keeps the wire id, so passing it back into the sandbox\n"
                                  "re-enters as the same type object.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_gc_dealloc<ProxyData>)},
    {Py_tp_traverse, reinterpret_cast<void*>(proxy_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(proxy_clear)},
    {Py_tp_repr, reinterpret_cast<void*>(proxy_repr<kTypePrefix>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(type_compare)},
    {Py_tp_getset, g_proxy_getset},
    {0, nullptr},
};
PyType_Spec g_type_spec = {"corvane_tesk.TeskClassTypeProxy", sizeof(Boxed<ProxyData>), 0, kSealedHoldingFlags,
                           g_type_slots};

// TeskFileHandle

using interp::FileAccess;
using interp::TeskFileHandle;

const TeskFileHandle& handle(PyObject* s) { return unbox<TeskFileHandle>(s); }

// Rebuilds the text in a fixed order: access letter, then 'b', then '+'. A binary ReadUpdate mode
// gives "rb+" and a text Append mode gives "a".
std::string mode_text(const interp::FileMode& m) {
  std::string text;
  switch (m.access) {
    case FileAccess::Read:
    // The plain and updating forms share a letter; the '+' added below tells them apart.
    case FileAccess::ReadUpdate: text = "r"; break;
    case FileAccess::Write:
    case FileAccess::WriteUpdate: text = "w"; break;
    case FileAccess::Append:
    case FileAccess::AppendUpdate: text = "a"; break;
  }
  if (m.binary) text += 'b';
  if (m.is_update()) text += '+';
  return text;
}

// Lets host code build a handle itself. `path` and `mode` are required, while `position` is
// keyword-only because of the `$` in the format.
PyObject* handle_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"path", "mode", "position", nullptr};
  PyObject *path = nullptr, *mode = nullptr, *position = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|$O:TeskFileHandle", const_cast<char**>(kwlist), &path, &mode,
                                   &position))
    return nullptr;
  TeskFileHandle h;
  std::string mode_arg;
  if (!arg_str(path, "path", h.path) || !arg_str(mode, "mode", mode_arg)) return nullptr;
  // An omitted position leaves h.position at its initial value; the pointer stays null only when
  // the argument was not given.
  if (position && !arg_u64(position, "position", h.position)) return nullptr;
  // The mode is parsed before anything is boxed, so a text the parser rejects raises ValueError
  // with the parser's message and no handle is made.
  auto parsed = interp::FileMode::parse(mode_arg);
  if (!parsed.ok()) {
    PyErr_SetString(PyExc_ValueError, parsed.error().c_str());
    return nullptr;
  }
  h.mode = *parsed;
  return box_new(ClassId::TeskFileHandle, std::move(h));
}

// Path and mode go through the interpreter's own string repr, so quotes and escapes follow its
// rules. The position is not shown.
PyObject* handle_repr(PyObject* self) {
  std::string out = "TeskFileHandle(path=";
  interp::write_str_repr(handle(self).path, out);
  out += ", mode=";
  interp::write_str_repr(mode_text(handle(self).mode), out);
  out += ")";
  return py_str(out);
}

PyGetSetDef g_handle_getset[] = {
    {"path", [](PyObject* s, void*) { return py_str(handle(s).path); }, nullptr, nullptr, nullptr},
    {"mode", [](PyObject* s, void*) { return py_str(mode_text(handle(s).mode)); }, nullptr, nullptr, nullptr},
    {"position", [](PyObject* s, void*) { return py_u64(handle(s).position); }, nullptr, nullptr, nullptr},
    {"binary", [](PyObject* s, void*) { return py_bool(handle(s).mode.binary); }, nullptr, nullptr, nullptr},
    {"readable",
     [](PyObject* s, void*) {
       // Plain Write and Append cannot read; their updating forms can. The writable getter below
       // is simpler, as Read is the one access that cannot write.
       const FileAccess a = handle(s).mode.access;
       return py_bool(a == FileAccess::Read || a == FileAccess::ReadUpdate || a == FileAccess::WriteUpdate ||
                      a == FileAccess::AppendUpdate);
     },
     nullptr, nullptr, nullptr},
    {"writable", [](PyObject* s, void*) { return py_bool(handle(s).mode.access != FileAccess::Read); }, nullptr,
     nullptr, nullptr},
    {},
};

// The handle holds native data and no Python references, so it needs no traverse or clear and uses
// the plain box_dealloc.
PyType_Slot g_handle_slots[] = {
    {Py_tp_doc, const_cast<char*>("TeskFileHandle(path, mode, *, position=0)\n--\n\n"
                                  "Host-side mirror of the interpreter's `TeskObject::FileHandle`: a thin wrapper\n"
                                  "holding the same `TeskFileHandle` value the interpreter holds.\n"
                                  "\n"
                                  "A Python host sees one when a sandbox-opened file flows back across the\n"
                                  "boundary (e.g. the return of an `Open` OS callback, or the first argument to\n"
                                  "a `read`/`write` callback). It is a plain data holder \u2014 the runtime\n"
                                  "guarantees the host never owns a live OS file descriptor for a Tesk file,\n"
                                  "so there is nothing to clean up.\n"
                                  "\n"
                                  "Fields are read-only via getters; `binary`/`readable`/`writable` are derived\n"
                                  "from the underlying [`FileMode`] on demand.")},
    {Py_tp_new, reinterpret_cast<void*>(handle_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<TeskFileHandle>)},
    {Py_tp_repr, reinterpret_cast<void*>(handle_repr)},
    {Py_tp_getset, g_handle_getset},
    {0, nullptr},
};
PyType_Spec g_handle_spec = {"corvane_tesk.TeskFileHandle", sizeof(Boxed<TeskFileHandle>), 0, kClassFlags,
                             g_handle_slots};

// A registered host object for `id`, a new proxy when none is registered
// (nullptr then, with no error), or nullptr with the lookup's error.
PyObject* registered(PyObject* registry, const interp::BoundaryId& id, bool& found) {
  // `found` tells apart the outcomes that all return nullptr: a missing entry leaves it false with
  // no error, a failed lookup leaves it false with an error, and a failing `value` attribute
  // leaves it true with an error.
  found = false;
  PyRef key(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(id.data()), 16));
  if (!key) return nullptr;
  // The key is the raw 16 id bytes. The holder is borrowed from the dict, while the `value` read
  // from it below is a new reference that the caller owns.
  PyObject* holder = PyDict_GetItemWithError(registry, key.get());
  if (!holder) return nullptr;
  found = true;
  return PyObject_GetAttrString(holder, "value");
}

// Prefers the registered host object, so a value that came from the host returns as the same
// object rather than as a proxy. The attributes are converted only when there is no such object.
PyObject* make_proxy(ClassId cls, const std::string& name, bool is_dataclass,
                     const std::vector<interp::TeskPair>& attrs, const interp::BoundaryId& id, PyObject* registry,
                     int depth) {
  bool found = false;
  PyObject* host = registered(registry, id, found);
  // Covers both a hit and an error. The test relies on no Python error being pending on entry,
  // since an old one would look like a failed lookup.
  if (found || PyErr_Occurred()) return host;
  PyRef dict(attributes_to_dict(attrs, registry, depth));
  if (!dict) return nullptr;
  return box_new(cls, ProxyData{name, is_dataclass, std::move(dict), id});
}

}  // namespace

// Builds a new dict from the pairs in order. If a key occurs twice the later value wins, as with
// any dict assignment. `depth` is handed on unchanged, so this function adds no nesting level of
// its own.
PyObject* attributes_to_dict(const std::vector<interp::TeskPair>& pairs, PyObject* registry, int depth) {
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  for (const interp::TeskPair& pair : pairs) {
    // Pairs whose key is not a string are left out without an error, as attribute names are
    // strings.
    if (pair.key.kind() != interp::TeskKind::String) continue;
    PyRef value(tesk_object_to_python(pair.value, registry, depth));
    // The key is built only if the value converted, so a null key stands for either failure and
    // the single test below is enough.
    PyRef key(value ? py_str(pair.key.text()) : nullptr);
    if (!key || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* class_instance_to_proxy(const interp::TeskClassInstance& instance, PyObject* registry, int depth) {
  return make_proxy(ClassId::TeskClassProxy, instance.type.name, instance.type.is_dataclass, instance.attrs,
                    instance.instance_id, registry, depth);
}

PyObject* class_type_to_proxy(const interp::TeskClassType& cls, PyObject* registry, int depth) {
  return make_proxy(ClassId::TeskClassTypeProxy, cls.name, cls.is_dataclass, cls.attrs, cls.id, registry, depth);
}

// Copies the three fields, so the Python handle shows the position at the time of conversion and
// does not follow later reads or writes in the sandbox.
PyObject* file_handle_to_python(const interp::TeskFileHandle& h) {
  return box_new(ClassId::TeskFileHandle, TeskFileHandle{h.path, h.mode, h.position});
}

// The specs are static objects that the caller borrows and must not free. Their getter tables have
// to stay in place too, because a created type keeps pointing at them.
PyType_Spec* class_proxy_spec() { return &g_instance_spec; }
PyType_Spec* class_type_proxy_spec() { return &g_type_spec; }
PyType_Spec* file_handle_spec() { return &g_handle_spec; }

}  // namespace jeq::binding
