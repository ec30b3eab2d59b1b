// Local, global and cell variables, and the pause for a global that
// neither the program nor the builtins define.
#include <string>
#include <utility>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/dict.h"
#include "interp/vm/handlers.h"
#include "interp/vm/hot_ops.h"

namespace jeq::interp {
namespace {

std::optional<StringId> slot_name(const Code& code, size_t slot) {
  if (slot < code.local_names.size() && code.local_names[slot] != 0) return code.local_names[slot];
  return std::nullopt;
}

std::string local_name_text(Vm& vm, size_t slot) {
  if (auto id = slot_name(*vm.frame.code, slot)) return std::string(vm.name_text(*id));
  return "<local " + std::to_string(slot) + ">";
}

using hot::local_slot;

Value& global_slot(Vm& vm, size_t slot) {
  if (slot >= vm.globals.size()) fatal("index out of range: global slot " + std::to_string(slot));
  return vm.globals[slot];
}

using hot::load_local;
using hot::store_local;

Step op_load_local0(Vm& vm) { return load_local(vm, 0); }
Step op_load_local1(Vm& vm) { return load_local(vm, 1); }
Step op_load_local2(Vm& vm) { return load_local(vm, 2); }
Step op_load_local3(Vm& vm) { return load_local(vm, 3); }
Step op_load_local(Vm& vm) { return load_local(vm, vm.read_u8()); }
Step op_load_local_w(Vm& vm) { return load_local(vm, vm.read_u16()); }

Step op_store_local(Vm& vm) { return store_local(vm, vm.read_u8()); }
Step op_store_local_w(Vm& vm) { return store_local(vm, vm.read_u16()); }

Step op_delete_local(Vm& vm) {
  vm.heap().release(std::exchange(local_slot(vm, vm.read_u8()), Value::undefined()));
  return Step::Continue;
}

// The builtin an instruction found for its unbound global last time: the
// slot is unbound again (the caller checked), so the name still means it.
std::optional<Value> cached_builtin(Vm& vm, const uint8_t* site, uint16_t name) {
  const AttrSite* s = vm.attr_cache.find(site);
  if (s == nullptr || s->kind != AttrSite::Kind::Builtin || s->name != name) return std::nullopt;
  return s->value;
}

// Pushes the global's value, or the builtin the instruction found for its
// unbound name (`key`) last time; false when it has to look further.
[[gnu::always_inline]] inline bool push_bound_or_cached(Vm& vm, const uint8_t* site, uint16_t slot, uint16_t key) {
  const Value& v = global_slot(vm, slot);
  if (!v.is(ValueKind::Undefined)) {
    vm.push(vm.copy(v));
    return true;
  }
  auto b = cached_builtin(vm, site, key);
  if (b) vm.push(*b);
  return b.has_value();
}

// What an unbound name denotes without the program defining it.
std::optional<Value> builtin_for_name(std::string_view name) {
  if (name == "NotImplemented") return Value::not_implemented();
  if (name == "Ellipsis") return Value::ellipsis();
  if (auto k = builtin_kind_from_name(name)) return Value::builtin(*k);
  return std::nullopt;
}

// The module attribute a name reads, none for other names, or the memory
// limit's error.
Result<std::optional<Value>, RunError> module_attribute_for_name(Vm& vm, std::string_view name) {
  if (name == "__doc__" || name == "__spec__" || name == "__package__") return std::optional<Value>(Value::none());
  if (name == "__name__") return std::optional<Value>(Value::intern_string(StaticString::DunderMain));
  if (name == "__debug__") return std::optional<Value>(Value::boolean(true));
  if (name == "__annotations__") {
    auto d = vm.heap().new_object(Dict{});
    JEQ_TRY(d);
    return std::optional<Value>(*d);
  }
  return std::optional<Value>();
}

// Pushes what an unbound global's name denotes without the program
// defining it, a builtin (cached at the instruction under `key`) or a module
// attribute; none when it denotes neither.
std::optional<Step> push_unbound_name(Vm& vm, const uint8_t* site, uint16_t key, std::string_view name) {
  if (auto b = builtin_for_name(name)) {
    vm.attr_cache.row(site) = AttrSite{site, 0, *b, 0, key, AttrSite::Kind::Builtin};
    vm.push(*b);
    return Step::Continue;
  }
  auto m = module_attribute_for_name(vm, name);
  if (!m.ok()) return vm.raise(m.take_error());
  if (!*m) return std::nullopt;
  vm.push(**m);
  return Step::Continue;
}

std::optional<StringId> global_name(Vm& vm, size_t slot) {
  if (vm.module_code == nullptr) return std::nullopt;
  return slot_name(*vm.module_code, slot);
}

std::string global_name_text(Vm& vm, size_t slot) {
  if (auto id = global_name(vm, slot)) return std::string(vm.name_text(*id));
  return "<global " + std::to_string(slot) + ">";
}

// The builtin the instruction found for its unbound global (`key`) last
// time, pushed; false when the slot is out of range or its entry holds
// another. The usual read of a builtin's name, kept lean: the full path's
// registers cost more than the lookup.
[[gnu::always_inline]] inline bool push_cached_builtin(Vm& vm, uint16_t slot, uint16_t key) {
  if (slot >= vm.globals.size() || !vm.globals[slot].is(ValueKind::Undefined)) [[unlikely]]
    return false;
  const AttrSite* s = vm.attr_cache.find(vm.frame.bytecode + vm.instruction_ip);
  if (s == nullptr || s->kind != AttrSite::Kind::Builtin || s->name != key) return false;
  vm.push(s->value);
  return true;
}

// The rest of an undefined global's read (below).
[[gnu::noinline]] Step load_global_unbound(Vm& vm, uint16_t slot);
[[gnu::noinline]] Step load_global_callable_unbound(Vm& vm, uint16_t slot, uint16_t name_id);

}  // namespace

// An undefined global: a builtin, a module attribute, or a name the host
// is asked for.
Step hot::load_global_slow(Vm& vm, uint16_t slot) {
  if (push_cached_builtin(vm, slot, slot)) [[likely]]
    return Step::Continue;
  return load_global_unbound(vm, slot);
}

// An undefined callee: a builtin, a module attribute, or a function only
// the host provides.
Step hot::load_global_callable_slow(Vm& vm, uint16_t slot, uint16_t name_id) {
  if (push_cached_builtin(vm, slot, name_id)) [[likely]]
    return Step::Continue;
  return load_global_callable_unbound(vm, slot, name_id);
}

namespace {

Step load_global_unbound(Vm& vm, uint16_t slot) {
  const uint8_t* site = vm.frame.bytecode + vm.instruction_ip;
  if (push_bound_or_cached(vm, site, slot, slot)) return Step::Continue;
  const auto name = global_name(vm, slot);
  if (!name) return vm.raise(name_error(global_name_text(vm, slot)));
  if (auto pushed = push_unbound_name(vm, site, slot, vm.name_text(*name))) return *pushed;
  return vm.stop(FrameExit(NameLookupExit{NameLookupExit::Kind::GlobalSlot, slot, *name}));
}

Step op_store_global(Vm& vm) {
  const uint16_t slot = vm.read_u16();
  vm.heap().release(std::exchange(global_slot(vm, slot), vm.pop()));
  return Step::Continue;
}

Step op_delete_global(Vm& vm) {
  const uint16_t slot = vm.read_u16();
  Value& s = global_slot(vm, slot);
  if (s.is(ValueKind::Undefined)) return vm.raise(name_error(global_name_text(vm, slot)));
  vm.heap().release(std::exchange(s, Value::undefined()));
  return Step::Continue;
}

Step load_global_callable_unbound(Vm& vm, uint16_t slot, uint16_t name_id) {
  const uint8_t* site = vm.frame.bytecode + vm.instruction_ip;
  if (push_bound_or_cached(vm, site, slot, name_id)) return Step::Continue;
  const std::string_view text = vm.name_text(name_id);
  if (auto pushed = push_unbound_name(vm, site, name_id, text)) return *pushed;
  auto f = vm.heap().external_function_ref(text);
  if (!f.ok()) return vm.raise(f.error().into_run_error());
  vm.external_name_ip = vm.instruction_ip;
  vm.push(*f);
  return Step::Continue;
}

Cell& cell_in_slot(Vm& vm, uint16_t slot, const char* wrong_kind) {
  const Value& v = local_slot(vm, slot);
  if (!v.is(ValueKind::Ref)) {
    fatal("LoadCell/StoreCell: expected cell reference in local slot " + std::to_string(slot) + ", found " +
          value_debug(v));
  }
  Cell* c = vm.heap().get(v.as_ref()).get<Cell>();
  if (c == nullptr) fatal(wrong_kind);
  return *c;
}

Step op_load_cell(Vm& vm) {
  const uint16_t slot = vm.read_u16();
  const Cell& c = cell_in_slot(vm, slot, "LoadCell: entry is not a Cell");
  if (!c.value.is(ValueKind::Undefined)) {
    vm.push(clone_ref(c.value, vm.heap()));
    return Step::Continue;
  }
  if (vm.frame.function_id && *vm.frame.function_id < vm.program.functions.size()) {
    const auto& free = vm.program.functions[*vm.frame.function_id].free_var_slots;
    for (uint16_t s : free) {
      if (s != slot) continue;
      const auto name = slot_name(*vm.frame.code, slot);
      const std::string text = name ? std::string(vm.name_text(*name)) : "<free var>";
      return vm.raise(
          exc_error(ExcType::NameError, "cannot access free variable '" + text +
                                            "' where it is not associated with a value in enclosing scope"));
    }
  }
  return vm.raise(unbound_local_error(local_name_text(vm, slot)));
}

Step op_store_cell(Vm& vm) {
  const uint16_t slot = vm.read_u16();
  const Value v = vm.pop();
  Cell& c = cell_in_slot(vm, slot, "StoreCell: entry is not a Cell");
  vm.heap().release(std::exchange(c.value, v));
  return Step::Continue;
}

Step op_delete_cell(Vm& vm) {
  const uint16_t slot = vm.read_u16();
  Cell& c = cell_in_slot(vm, slot, "DeleteCell: entry is not a Cell");
  vm.heap().release(std::exchange(c.value, Value::undefined()));
  return Step::Continue;
}

Step op_build_cell(Vm& vm) {
  auto cell = vm.heap().new_object(Cell{});
  if (!cell.ok()) return vm.raise(cell.take_error());
  vm.push(*cell);
  return Step::Continue;
}

Step op_raise_unbound_local(Vm& vm) {
  const uint16_t id = vm.read_u16();
  return vm.raise(unbound_local_error(vm.name_text(id)));
}

}  // namespace

namespace hot {

void local_slot_out_of_range(size_t slot) { fatal("index out of range: local slot " + std::to_string(slot)); }

Step unbound_local(Vm& vm, size_t slot) { return vm.raise(unbound_local_error(local_name_text(vm, slot))); }

}  // namespace hot

void add_variable_handlers(HandlerTable& t) {
  auto set = [&](Opcode op, Handler h) { t[static_cast<size_t>(op)] = h; };
  set(Opcode::LoadLocal0, op_load_local0);
  set(Opcode::LoadLocal1, op_load_local1);
  set(Opcode::LoadLocal2, op_load_local2);
  set(Opcode::LoadLocal3, op_load_local3);
  set(Opcode::LoadLocal, op_load_local);
  set(Opcode::LoadLocalW, op_load_local_w);
  set(Opcode::StoreLocal, op_store_local);
  set(Opcode::StoreLocalW, op_store_local_w);
  set(Opcode::DeleteLocal, op_delete_local);
  set(Opcode::LoadGlobal, hot::load_global);
  set(Opcode::StoreGlobal, op_store_global);
  set(Opcode::DeleteGlobal, op_delete_global);
  set(Opcode::LoadGlobalCallable, hot::load_global_callable);
  set(Opcode::LoadCell, op_load_cell);
  set(Opcode::StoreCell, op_store_cell);
  set(Opcode::DeleteCell, op_delete_cell);
  set(Opcode::BuildCell, op_build_cell);
  set(Opcode::RaiseUnboundLocal, op_raise_unbound_local);
}

}  // namespace jeq::interp
