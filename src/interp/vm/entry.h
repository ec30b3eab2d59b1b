// The direct entries of user functions: calls whose arguments the binder
// would bind without fault become frames with the arguments where they
// already stand on the operand stack, with no pack, no binder and no
// namespace in between. Every call that could fail to bind takes the
// general path instead, so that its error is the binder's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "interp/vm/vm.h"

namespace jeq::interp {

// The keyword names of a keyword call, read in place from its operand.
struct KeywordNames {
  const uint8_t* ids = nullptr;
  size_t count = 0;
  StringId at(size_t i) const { return static_cast<StringId>(ids[2 * i] | (ids[2 * i + 1] << 8)); }
};
KeywordNames read_keyword_names(Vm& vm);

// A user function (a def, a closure or a function with defaults) at `base`,
// its `n` positional values and the values of the keywords named above it:
// entered when its parameters are all positional-or-keyword (with defaults,
// and a *args that takes the extra values) and the values bind to them.
std::optional<Step> enter_on_stack(Vm& vm, size_t base, size_t n, KeywordNames keywords);

// obj.m(...) of an instance whose class defines m as a plain function taking
// the receiver and exactly the arguments.
std::optional<Step> enter_method(Vm& vm, uint16_t name, size_t n);

// An async def called with exactly its parameter count: a coroutine over
// the arguments, none of the body run.
Step make_simple_coroutine(Vm& vm, FunctionId id, const CompiledFunction& f, size_t base, size_t n);

}  // namespace jeq::interp
