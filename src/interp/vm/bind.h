// The binding of a call's arguments to the parameters of a user function
// (def, lambda, async def), with CPython's error texts. Two ways in, written
// side by side so that they bind alike: in place on the operand stack for
// the calls that bind without fault, and from a pack for every other call,
// whose errors are the only ones a binding raises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/result.h"
#include "interp/compile/function.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

// The keyword names of a keyword call, read in place from its operand.
struct KeywordNames {
  const uint8_t* ids = nullptr;
  size_t count = 0;
  StringId at(size_t i) const { return static_cast<StringId>(ids[2 * i] | (ids[2 * i + 1] << 8)); }
};

// Moves the `n` values after `slots[0]` down by one place, over it: a
// call's arguments over its callee. A few values at most, moved one by one:
// the compiler turns a loop into a call of memmove, which costs more.
inline void move_down_one(Value* slots, size_t n) {
  if (n > 0) slots[0] = slots[1];
  if (n > 1) slots[1] = slots[2];
  if (n > 2) slots[2] = slots[3];
  if (n > 3) std::memmove(static_cast<void*>(slots + 3), slots + 4, (n - 3) * sizeof(Value));
}

// A user function (a def, a closure or a function with defaults) at `base`,
// its `n` positional values and the values of the keywords named above it:
// entered when its parameters are all positional-or-keyword (with defaults,
// and a *args that takes the extra values) and the values bind to them.
// None leaves the stack as it was, for the pack and its binding.
std::optional<Step> enter_on_stack(Vm& vm, size_t base, size_t n, KeywordNames keywords);

// Appends one value per parameter slot to `slots`, after what it holds, in
// slot order: positional-only, positional-or-keyword, *args, keyword-only,
// **kwargs; an unbound slot is Undefined. The pack is consumed: its values
// go to slots, to the *args tuple or the **kwargs dict, or are released.
// `defaults` (borrowed) are the function's default values in parameter
// order; a used default gains a reference.
//
// A binding error carries no traceback entry: it is reported at the call,
// in the caller's frame, whatever the binding mode. On failure the values
// already appended stay for the caller to release.
Result<void, RunError> bind_python_args(Vm& vm, const CompiledFunction& f, ArgValues args, const Value* defaults,
                                        size_t default_count, ValueVec& slots);

}  // namespace jeq::interp
