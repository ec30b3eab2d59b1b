// LoadModule's work: a new module object from its module's table. Nothing is
// cached between imports; the immediates of the table are shared, and only
// the namespace, sys.version_info and unidata_version are made anew.
#include <string>

#include "base/fatal.h"
#include "interp/heap/dict.h"
#include "interp/modules/modules.h"
#include "interp/modules/table.h"
#include "interp/ops/seq.h"
#include "interp/vm/vm.h"

namespace jeq::interp::modules {
namespace {

// Builds a module by walking its attribute table: load_module asks attr_value for each entry's
// value, files it in a namespace dict and then moves that dict into a heap module. Immediate
// entries are handed over as they stand, while the version tuple and the Unicode version string
// are allocated on each load and can fail. The version values are listed in the same order as
// their field names, since make_version_info pairs them by position.
Result<Value, RunError> sys_version_info(Heap& heap) {
  auto values = RunVec<Value>::of(heap.account(), {Value::integer(3), Value::integer(14), Value::integer(0),
                                                   Value::intern_string(StaticString::Final), Value::integer(0)});
  if (!values.ok()) return err(values.error().into_run_error());
  return make_version_info(heap,
                           {id_of(StaticString::Major), id_of(StaticString::Minor), id_of(StaticString::Micro),
                            id_of(StaticString::Releaselevel), id_of(StaticString::Serial)},
                           std::move(*values));
}

Result<Value, RunError> attr_value(Vm& vm, const ModuleAttr& a) {
  switch (a.kind) {
    case ModuleAttr::Kind::Immediate: return a.value;
    case ModuleAttr::Kind::VersionInfo: return sys_version_info(vm.heap());
    case ModuleAttr::Kind::UnidataVersion: return str_value_from_text(vm.heap(), "16.0.0");
  }
  fatal("unknown module attribute kind");
}

}  // namespace

Result<Value, RunError> make_version_info(Heap& heap, std::vector<StringId> field_names, ValueVec values) {
  // A mismatch is a programming error in the caller, not a script error, so it stops the process
  // instead of raising.
  if (field_names.size() != values.size()) fatal("NamedTuple field_names and items must have same length");
  bool has_refs = false;
  // The scan has to run before values is moved into the tuple. One heap reference among the items
  // is enough to set the flag.
  for (const Value& v : values) has_refs = has_refs || v.is(ValueKind::Ref);
  NamedTuple t;
  t.type_name = std::string(static_string_text(StaticString::SysVersionInfo));
  t.field_names = std::move(field_names);
  t.items = std::move(values);
  t.has_refs = has_refs;
  return heap.new_object(std::move(t));
}

Result<Value, RunError> load_module(Vm& vm, uint8_t id) {
  const ModuleTable& table = module_table(id);
  Heap& heap = vm.heap();
  // Sized for every attribute up front, so that filing them cannot fail.
  auto ns = dict_with_capacity(heap.account(), table.attrs().size());
  if (!ns.ok()) return err(ns.error().into_run_error());
  for (const ModuleAttr& a : table.attrs()) {
    auto v = attr_value(vm, a);
    if (!v.ok()) {
      // The namespace already holds the attributes filed before the failure, so it is dropped with
      // them.
      dict_drop(*ns, heap);
      return err(v.take_error());
    }
    Module::set_attr(*ns, a.name, *v, vm);
  }
  // Ownership of the namespace passes to the module here, so ns must not be used or dropped
  // afterwards.
  auto made = heap.allocate_module(Module{table.name(), std::move(*ns)});
  if (!made.ok()) return err(made.error().into_run_error());
  return Value::ref(*made);
}

}  // namespace jeq::interp::modules
