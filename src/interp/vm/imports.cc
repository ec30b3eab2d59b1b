// Imports: LoadModule pushes a new object of one of the built-in modules;
// RaiseImportError refuses any other name when the statement runs. And the
// direct calls of the modules' functions.
#include <cstring>
#include <string>

#include "base/fatal.h"
#include "interp/heap/names.h"
#include "interp/vm/attr_lookup.h"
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

// Whether two values are the same value: equal bytes, as key_is compares.
bool same_value(const Value& a, const Value& b) {
  uint64_t x[2];
  uint64_t y[2];
  std::memcpy(x, &a, sizeof(Value));
  std::memcpy(y, &b, sizeof(Value));
  return x[0] == y[0] && x[1] == y[1];
}

// A module function's direct entry called with the top `n` values, no pack
// made; the answer takes the place of the value beneath them (the callee,
// or the module of an attribute call), released after the call as the
// general path releases it.
Step call_direct_module(Vm& vm, DirectModuleFunction direct, Value function, size_t n) {
  ValueVec& stack = vm.stack;
  const Value a = stack[stack.size() - n];
  const Value b = n == 2 ? stack.back() : Value();
  stack.truncate(stack.size() - n);
  const Value below = stack.back();
  const DirectAnswer r = direct(vm, function, a, b);
  if (!r.ok()) [[unlikely]]
    return vm.raise_parked();
  vm.stack.back() = r.value();
  vm.heap().release(below);
  return Step::Continue;
}

// The cache entry of a call site for `n` values, when it holds a module
// function's direct entry.
const AttrSite* module_function_site(Vm& vm, const uint8_t* site, size_t n) {
  const AttrSite* s = vm.attr_cache.find(site);
  return s != nullptr && s->kind == AttrSite::Kind::ModuleFunction && s->layout == n ? s : nullptr;
}

// Records a call site's direct entry; a plain call's records no module.
void fill_module_function_site(Vm& vm, const uint8_t* site, size_t n, const Value& function,
                               DirectModuleFunction direct, HeapId module, uint32_t index, uint16_t name) {
  vm.attr_cache.row(site) =
      AttrSite{site, module, function, index, name, AttrSite::Kind::ModuleFunction, direct, static_cast<uint32_t>(n)};
}

}  // namespace

std::optional<Step> call_module_function_direct(Vm& vm, const uint8_t* site, size_t n) {
  if (n != 1 && n != 2) return std::nullopt;
  const Value function = vm.stack[vm.stack.size() - n - 1];
  if (const AttrSite* s = module_function_site(vm, site, n); s != nullptr && same_value(s->value, function)) {
    return call_direct_module(vm, s->direct.method, function, n);
  }
  const DirectModuleFunction direct = module_natives().direct_function(function.as_module_function(), n);
  if (direct == nullptr) return std::nullopt;
  fill_module_function_site(vm, site, n, function, direct, 0, 0, 0);
  return call_direct_module(vm, direct, function, n);
}

// A module's namespace never changes once built, but its heap slot can
// hold another module later: the entry is used only where the module in
// hand holds the same function at the entry's place under the name.
std::optional<Step> call_module_attr_direct(Vm& vm, const uint8_t* site, uint16_t name, size_t n, const Module& module,
                                            HeapId id) {
  if (n != 1 && n != 2) return std::nullopt;
  const Dict& ns = module.namespace_dict;
  const Value key = Value::intern_string(StringId{name});
  if (const AttrSite* s = module_function_site(vm, site, n); s != nullptr && s->class_id == id && s->name == name) {
    if (const Value* v = entry_named(ns, s->index, key); v != nullptr && same_value(*v, s->value)) {
      return call_direct_module(vm, s->direct.method, s->value, n);
    }
  }
  for (size_t i = 0; i < ns.entries.size(); ++i) {
    const DictEntry& e = ns.entries[i];
    if (!key_is(e, key)) continue;
    if (!e.value.is(ValueKind::ModuleFunction)) return std::nullopt;
    const DirectModuleFunction direct = module_natives().direct_function(e.value.as_module_function(), n);
    if (direct == nullptr) return std::nullopt;
    fill_module_function_site(vm, site, n, e.value, direct, id, static_cast<uint32_t>(i), name);
    return call_direct_module(vm, direct, e.value, n);
  }
  return std::nullopt;
}

void add_import_handlers(HandlerTable& t) {
  t[static_cast<size_t>(Opcode::LoadModule)] = op_load_module;
  t[static_cast<size_t>(Opcode::RaiseImportError)] = op_raise_import_error;
}

}  // namespace jeq::interp
