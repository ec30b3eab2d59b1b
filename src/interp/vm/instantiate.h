// The call of a user class whose __init__ is a plain Python function, made
// without an argument pack: the instance is made in the class's place and
// the __init__ frame entered over the arguments where they stand.
#pragma once

#include <cstddef>
#include <optional>

#include "interp/vm/vm.h"

namespace jeq::interp {

// C(args) with the class `cls` at `base` of the stack and its `n`
// arguments above it; none where `cls` is no user class whose __init__ is
// a plain function taking the instance and exactly the arguments, the
// stack as it was.
std::optional<Step> enter_init(Vm& vm, HeapId cls, size_t base, size_t n);

// The same for any callee at `base`: only a heap value may be a class, so
// the other callees are turned away without a call.
[[gnu::always_inline]] inline std::optional<Step> enter_init(Vm& vm, size_t base, size_t n) {
  const Value& callee = vm.stack[base];
  if (!callee.is(ValueKind::Ref)) return std::nullopt;
  return enter_init(vm, callee.as_ref(), base, n);
}

}  // namespace jeq::interp
