// Calls: argument packs and the callees the machine knows so far (host
// functions and exception classes).
#include <string>

#include "base/fatal.h"
#include "interp/vm/handlers.h"
#include "interp/vm/text.h"

namespace jeq::interp {
namespace {

void release_pack(Vm& vm, const ArgValues& args) {
  release_all(vm, args.positional);
  for (const auto& [k, v] : args.keywords) {
    vm.heap().release(k);
    vm.heap().release(v);
  }
}

// Calls a callee (consumed) with a pack (consumed).
Step call_value(Vm& vm, Value callee, ArgValues args) {
  OwnedValue owned(vm.heap(), callee);
  if (callee.is(ValueKind::Ref)) {
    const HeapObject& o = vm.heap().get(callee.as_ref());
    if (const auto* f = o.get<ExternalFunction>()) {
      ExternalCallExit exit;
      exit.call_id = vm.scheduler.next_call_id++;
      exit.name = *f->name;
      exit.args = std::move(args);
      exit.external_name_ip = vm.external_name_ip;
      vm.external_name_ip.reset();
      return vm.stop(FrameExit(std::move(exit)));
    }
  }
  if (callee.is(ValueKind::Builtin) && callee.as_builtin().variant == BuiltinVariant::ExcType) {
    const ExcType kind = callee.as_builtin().exc;
    if (!args.keywords.empty() || args.positional.size() > 1) {
      release_pack(vm, args);
      return vm.not_built("exception arguments beyond one message");
    }
    std::optional<std::string> message;
    if (args.positional.size() == 1) {
      auto text = value_str(vm, args.positional[0]);
      release_pack(vm, args);
      if (!text.ok()) return vm.raise(text.take_error());
      message = std::move(*text);
    }
    vm.push(Value::ref(vm.heap().allocate_object(ExceptionObject{SimpleException{kind, std::move(message), {}}})));
    return Step::Continue;
  }
  const bool known_uncallable = callee.is(ValueKind::None) || callee.is(ValueKind::Bool) ||
                                callee.is(ValueKind::Int) || callee.is(ValueKind::Float) ||
                                callee.is(ValueKind::InternString) || callee.is(ValueKind::InternBytes) ||
                                callee.is(ValueKind::Ellipsis) || callee.is(ValueKind::NotImplemented);
  bool heap_uncallable = false;
  if (callee.is(ValueKind::Ref)) {
    switch (vm.heap().get(callee.as_ref()).kind()) {
      case HeapKind::Str: case HeapKind::Bytes: case HeapKind::List: case HeapKind::Tuple: case HeapKind::Dict:
      case HeapKind::Set: case HeapKind::FrozenSet: case HeapKind::LongInt: case HeapKind::Exception:
      case HeapKind::Cell: case HeapKind::Range: case HeapKind::Slice:
        heap_uncallable = true;
        break;
      default:
        break;
    }
  }
  release_pack(vm, args);
  if (known_uncallable || heap_uncallable) {
    return vm.raise(exc_error(ExcType::TypeError, "'" + vm.type_name_of(callee) + "' object is not callable"));
  }
  return vm.not_built("calls of " + vm.type_name_of(callee));
}

std::vector<Value> pop_values(Vm& vm, size_t n) {
  if (n > vm.stack.size()) fatal("stack underflow");
  std::vector<Value> items(vm.stack.end() - static_cast<std::ptrdiff_t>(n), vm.stack.end());
  vm.stack.resize(vm.stack.size() - n);
  return items;
}

Step op_call_function(Vm& vm) {
  const uint8_t n = vm.read_u8();
  ArgValues args;
  args.positional = pop_values(vm, n);
  const Value callee = vm.pop();
  return call_value(vm, callee, std::move(args));
}

Step op_call_function_kw(Vm& vm) {
  const uint8_t pos = vm.read_u8();
  const uint8_t kw = vm.read_u8();
  std::vector<uint16_t> names(kw);
  for (auto& id : names) id = vm.read_u16();
  std::vector<Value> kw_values = pop_values(vm, kw);
  ArgValues args;
  args.positional = pop_values(vm, pos);
  for (size_t i = 0; i < kw; ++i) args.keywords.emplace_back(Value::intern_string(names[i]), kw_values[i]);
  const Value callee = vm.pop();
  return call_value(vm, callee, std::move(args));
}

Step op_call_function_extended(Vm& vm) {
  const uint8_t flags = vm.read_u8();
  ArgValues args;
  if (flags & kCallHasKwargs) {
    const Value kwargs = vm.pop();
    OwnedValue owned(vm.heap(), kwargs);
    const Dict* d = kwargs.is(ValueKind::Ref) ? vm.heap().get(kwargs.as_ref()).get<Dict>() : nullptr;
    if (d == nullptr) fatal("CallFunctionExtended: keyword argument is not a dict");
    for (const DictEntry& e : d->entries) {
      args.keywords.emplace_back(clone_ref(e.key, vm.heap()), clone_ref(e.value, vm.heap()));
    }
  }
  const Value tuple = vm.pop();
  OwnedValue owned_tuple(vm.heap(), tuple);
  const Tuple* t = tuple.is(ValueKind::Ref) ? vm.heap().get(tuple.as_ref()).get<Tuple>() : nullptr;
  if (t == nullptr) fatal("CallFunctionExtended: positional arguments are not a tuple");
  for (const Value& v : t->items) args.positional.push_back(clone_ref(v, vm.heap()));
  const Value callee = vm.pop();
  return call_value(vm, callee, std::move(args));
}

}  // namespace

void add_call_handlers(HandlerTable& t) {
  auto set = [&](Opcode op, Handler h) { t[static_cast<size_t>(op)] = h; };
  set(Opcode::CallFunction, op_call_function);
  set(Opcode::CallFunctionKw, op_call_function_kw);
  set(Opcode::CallFunctionExtended, op_call_function_extended);
}

}  // namespace jeq::interp
