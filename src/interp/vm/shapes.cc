// The call shape and binding mode of each function: they depend only on the
// signature, so they are worked out once for the whole table before the
// first run, and the running program stays read-only.
#include "base/fatal.h"
#include "interp/vm/calls.h"

namespace jeq::interp {

const CompiledFunction& function_record(const Vm& vm, FunctionId id) {
  if (id >= vm.program.functions.size()) [[unlikely]]
    fatal("Function not found");
  return vm.program.functions[id];
}

CallShape call_shape_of(const CompiledFunction& f) {
  const Signature& s = f.signature;
  const bool simple = f.cell_slots.empty() && f.free_var_slots.empty() && !s.kw_only && !s.var_args && !s.var_kwargs &&
                      s.pos_only_default_count == 0 && s.arg_default_count == 0;
  if (!simple) return CallShape{CallShape::General, 0};
  const size_t count = (s.pos_only ? s.pos_only->size() : 0) + (s.args ? s.args->size() : 0);
  return CallShape{f.is_async ? CallShape::SimpleAsync : CallShape::Simple, count};
}

uint8_t bind_mode_of(const Signature& s) {
  if (s.pos_only || s.var_args || s.kw_only || s.var_kwargs) return kBindGeneral;
  return s.arg_default_count == 0 ? kBindSimple : kBindSimpleWithDefaults;
}

void fill_call_shapes(FunctionTable& functions) {
  for (CompiledFunction& f : functions) {
    f.call_shape = call_shape_of(f);
    f.signature.binding_kind = bind_mode_of(f.signature);
  }
}

}  // namespace jeq::interp
