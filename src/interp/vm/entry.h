// The direct entries of user functions that bind nothing: a call with
// exactly a plain function's parameter count, or a method's, becomes a frame
// with the arguments where they already stand on the operand stack, and an
// async def's a coroutine over them. The entries that bind keywords and
// defaults in place are the binder's (bind.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "interp/vm/bind.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

// The keyword names of a keyword call, read in place from its operand.
KeywordNames read_keyword_names(Vm& vm);

// obj.m(...) of an instance whose class defines m as a plain function taking
// the receiver and exactly the arguments.
std::optional<Step> enter_method(Vm& vm, uint16_t name, size_t n);
// The instance a method call o.name(n arguments) would run on: the stack
// holds the receiver under the arguments, at `base`; none when it holds no
// instance of a user class there.
const Instance* method_receiver(Vm& vm, size_t n, size_t& base);

// An async def called with exactly its parameter count: a coroutine over
// the arguments, none of the body run.
Step make_simple_coroutine(Vm& vm, FunctionId id, const CompiledFunction& f, size_t base, size_t n);

}  // namespace jeq::interp
