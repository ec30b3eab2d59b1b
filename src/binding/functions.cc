/*
 * Implements the module-level functions and the table that exposes them to Python. Two return
 * constants; normalize_path takes a str, hands its UTF-8 form to vfs::VPath::parse and returns the
 * parsed path's text, or raises ValueError with the parser's message.
 */
#include "binding/functions.h"

#include <string>

#include "binding/errors.h"
#include "vfs/path.h"

namespace jeq::binding {

namespace {

PyObject* version(PyObject*, PyObject*) { return PyUnicode_FromString(kVersion); }

PyObject* engine_kind(PyObject*, PyObject*) { return PyUnicode_FromString(kEngineKind); }

PyObject* normalize_path(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"path", nullptr};
  PyObject* path = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:normalize_path", const_cast<char**>(kwlist), &path)) return nullptr;
  if (!PyUnicode_Check(path)) {
    std::string msg = std::string("argument 'path' must be str, not ") + Py_TYPE(path)->tp_name;
    return raise_argument_error(PyExc_TypeError, "path", msg.c_str());
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(path, &size);
  if (!text) {
    add_processing_note("path");  // a lone surrogate cannot become UTF-8
    return nullptr;
  }
  // A broken invariant in the parser surfaces as JeqInternalError instead of a C++ exception
  // crossing into the interpreter. The view borrows the str's own buffer, which the arguments keep
  // alive for the call.
  return contain_faults([&]() -> PyObject* {
    auto parsed = vfs::VPath::parse(std::string_view(text, static_cast<size_t>(size)));
    if (!parsed) {
      std::string_view msg = vfs::vpath_error_text(parsed.error());
      // A string_view need not end in NUL, so the length is passed with the text.
      return PyErr_Format(PyExc_ValueError, "%.*s", static_cast<int>(msg.size()), msg.data());
    }
    const std::string& out = parsed->text();
    return PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
  });
}

// Python keeps pointers into this table, so it must have static storage; the null row marks its
// end.
PyMethodDef g_defs[] = {
    {"version", version, METH_NOARGS, "version()\n--\n\nReturn the canonical version from the native facade."},
    {"engine_kind", engine_kind, METH_NOARGS,
     "engine_kind()\n--\n\nReturn the implementation identity shared by all SDK surfaces."},
    {"normalize_path", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(normalize_path)),
     METH_VARARGS | METH_KEYWORDS,
     "normalize_path(path)\n--\n\nNormalize a workspace-relative path under the native security contract."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* module_function_defs() { return g_defs; }

}  // namespace jeq::binding
