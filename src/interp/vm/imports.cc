// Imports: LoadModule pushes a new object of one of the built-in modules;
// RaiseImportError refuses any other name when the statement runs.
#include <string>

#include "base/fatal.h"
#include "interp/heap/names.h"
#include "interp/vm/handlers.h"
#include "interp/vm/module_natives.h"

namespace jeq::interp {
namespace {

Step op_load_module(Vm& vm) {
  const uint8_t id = vm.read_u8();
  if (id >= kLoadModuleCount) fatal("unknown module id");
  auto module = module_natives().load_module(vm, id);
  if (!module.ok()) return vm.raise(module.take_error());
  vm.push(*module);
  return Step::Continue;
}

Step op_raise_import_error(Vm& vm) {
  const uint16_t index = vm.read_u16();
  const std::vector<Value>& constants = vm.frame.code->constants;
  if (index >= constants.size()) fatal("RaiseImportError: constant index out of range");
  const Value& c = constants[index];
  const std::string name =
      c.is(ValueKind::InternString) ? std::string(vm.interns().get_str(c.as_string_id())) : std::string("<unknown>");
  RunError e = exc_error(ExcType::ModuleNotFoundError, "No module named '" + name + "'");
  // The whole statement is the import; a caret under it tells nothing.
  e.raise().hide_caret = true;
  return vm.raise(std::move(e));
}

}  // namespace

void add_import_handlers(HandlerTable& t) {
  t[static_cast<size_t>(Opcode::LoadModule)] = op_load_module;
  t[static_cast<size_t>(Opcode::RaiseImportError)] = op_raise_import_error;
}

}  // namespace jeq::interp
