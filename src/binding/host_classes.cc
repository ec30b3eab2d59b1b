#include "binding/host_classes.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "binding/once_cell.h"
#include "binding/py_ref.h"

namespace jeq::binding {

namespace {

// The cell of one key; cells are never removed, so the pointer stays valid.
// The mutex is held only for the map itself, never across a Python call.
OnceObject& cell_for(const std::string& key) {
  static std::mutex mu;
  static auto* cells = new std::map<std::string, std::unique_ptr<OnceObject>>();
  std::lock_guard<std::mutex> lock(mu);
  auto& cell = (*cells)[key];
  if (!cell) cell = std::make_unique<OnceObject>();
  return *cell;
}

}  // namespace

PyObject* cached_module_attr(const char* module, const char* attr) {
  return cell_for(std::string(module) + ":" + attr).get([&]() -> PyObject* {
    PyRef mod(PyImport_ImportModule(module));
    if (!mod) return nullptr;
    return PyObject_GetAttrString(mod.get(), attr);
  });
}

PyObject* cached_builtins() {
  static OnceObject cell;
  return cell.get([] { return PyImport_ImportModule("builtins"); });
}

}  // namespace jeq::binding
