// Calls: argument packs and the callees the machine knows so far (host
// functions and exception classes).
#include <string>

#include "interp/vm/call_result.h"
#include "base/fatal.h"
#include "interp/vm/handlers.h"
#include "interp/vm/text.h"

namespace jeq::interp {
namespace {

Result<CallResult, RunError> exception_instance(Vm& vm, ExcType kind, ArgValues args) {
  if (!args.keywords.empty() || args.positional.size() > 1) {
    release_args(vm.heap(), args);
    return err(RunError::internal("not built yet: exception arguments beyond one message"));
  }
  std::optional<std::string> message;
  if (args.positional.size() == 1) {
    auto text = value_str(vm, args.positional[0]);
    release_args(vm.heap(), args);
    if (!text.ok()) return err(text.take_error());
    message = std::move(*text);
  }
  auto made = vm.heap().new_object(ExceptionObject{SimpleException{kind, std::move(message), {}}});
  if (!made.ok()) return err(made.take_error());
  return CallResult(call::Value{*made});
}

bool known_uncallable(Vm& vm, const Value& callee) {
  switch (callee.kind()) {
    case ValueKind::None: case ValueKind::Bool: case ValueKind::Int: case ValueKind::Float:
    case ValueKind::InternString: case ValueKind::InternBytes: case ValueKind::Ellipsis:
    case ValueKind::NotImplemented:
      return true;
    case ValueKind::Ref:
      break;
    default:
      return false;
  }
  switch (vm.heap().get(callee.as_ref()).kind()) {
    case HeapKind::Str: case HeapKind::Bytes: case HeapKind::List: case HeapKind::Tuple: case HeapKind::Dict:
    case HeapKind::Set: case HeapKind::FrozenSet: case HeapKind::LongInt: case HeapKind::Exception:
    case HeapKind::Cell: case HeapKind::Range: case HeapKind::Slice:
      return true;
    default:
      return false;
  }
}

Step op_call_function(Vm& vm) {
  const uint8_t n = vm.read_u8();
  ArgValues args;
  auto positional = vm.pop_values(n);
  if (!positional.ok()) return vm.raise(positional.take_error());
  args.positional = std::move(*positional);
  const Value callee = vm.pop();
  return handle_call_result(vm, call_value(vm, callee, std::move(args)));
}

Step op_call_function_kw(Vm& vm) {
  const uint8_t pos = vm.read_u8();
  const uint8_t kw = vm.read_u8();
  std::vector<uint16_t> names(kw);
  for (auto& id : names) id = vm.read_u16();
  ArgValues args;
  if (auto room = args.keywords.reserve(vm.heap().account(), kw); !room.ok()) {
    return vm.raise(room.error().into_run_error());
  }
  auto kw_values = vm.pop_values(kw);
  if (!kw_values.ok()) return vm.raise(kw_values.take_error());
  for (size_t i = 0; i < kw; ++i) push_reserved(args.keywords, {Value::intern_string(names[i]), (*kw_values)[i]});
  auto positional = vm.pop_values(pos);
  if (!positional.ok()) {
    release_args(vm.heap(), args);
    return vm.raise(positional.take_error());
  }
  args.positional = std::move(*positional);
  const Value callee = vm.pop();
  return handle_call_result(vm, call_value(vm, callee, std::move(args)));
}

Step op_call_function_extended(Vm& vm) {
  const uint8_t flags = vm.read_u8();
  ArgValues args;
  if (flags & kCallHasKwargs) {
    const Value kwargs = vm.pop();
    OwnedValue owned(vm.heap(), kwargs);
    const Dict* d = kwargs.is(ValueKind::Ref) ? vm.heap().get(kwargs.as_ref()).get<Dict>() : nullptr;
    if (d == nullptr) fatal("CallFunctionExtended: keyword argument is not a dict");
    if (auto room = args.keywords.reserve(vm.heap().account(), d->entries.size()); !room.ok()) {
      return vm.raise(room.error().into_run_error());
    }
    for (const DictEntry& e : d->entries) {
      push_reserved(args.keywords, {clone_ref(e.key, vm.heap()), clone_ref(e.value, vm.heap())});
    }
  }
  const Value tuple = vm.pop();
  OwnedValue owned_tuple(vm.heap(), tuple);
  const Tuple* t = tuple.is(ValueKind::Ref) ? vm.heap().get(tuple.as_ref()).get<Tuple>() : nullptr;
  if (t == nullptr) fatal("CallFunctionExtended: positional arguments are not a tuple");
  if (auto room = args.positional.reserve(vm.heap().account(), t->items.size()); !room.ok()) {
    release_args(vm.heap(), args);
    return vm.raise(room.error().into_run_error());
  }
  for (const Value& v : t->items) push_reserved(args.positional, clone_ref(v, vm.heap()));
  const Value callee = vm.pop();
  return handle_call_result(vm, call_value(vm, callee, std::move(args)));
}

}  // namespace

Result<CallResult, RunError> call_value(Vm& vm, Value callee, ArgValues args) {
  OwnedValue owned(vm.heap(), callee);
  if (callee.is(ValueKind::Ref)) {
    if (const auto* f = vm.heap().get(callee.as_ref()).get<ExternalFunction>()) {
      return CallResult(call::ExternalCall{*f->name, std::move(args)});
    }
  }
  if (callee.is(ValueKind::Builtin) && callee.as_builtin().variant == BuiltinVariant::ExcType) {
    return exception_instance(vm, callee.as_builtin().exc, std::move(args));
  }
  release_args(vm.heap(), args);
  if (known_uncallable(vm, callee)) {
    return err(exc_error(ExcType::TypeError, "'" + vm.type_name_of(callee) + "' object is not callable"));
  }
  return err(RunError::internal("not built yet: calls of " + vm.type_name_of(callee)));
}

void add_call_handlers(HandlerTable& t) {
  auto set = [&](Opcode op, Handler h) { t[static_cast<size_t>(op)] = h; };
  set(Opcode::CallFunction, op_call_function);
  set(Opcode::CallFunctionKw, op_call_function_kw);
  set(Opcode::CallFunctionExtended, op_call_function_extended);
}

}  // namespace jeq::interp
