// repr() and str() as every layer from here up calls them. The
// renderer (the guard set of the objects being written, the nesting levels
// against the recursion limit, cycle markers, deadline cuts, every kind's
// writer) lives in the types layer (src/interp/types/repr), which installs
// it before the first run, so no dependency points upward.
// The texts that need no renderer (None, True, False, small ints, strs) are
// answered here without it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/ops/step.h"

namespace jeq::interp {

// The program's compiled functions (compile/function.h), which the writers
// read only for their names.
struct CompiledFunction;
using FunctionTable = std::vector<CompiledFunction>;

// What the writers reach of the running interpreter: the context (heap,
// interned data, user code, and the nesting depth that Python frames and
// native levels share against the run's recursion limit), and the program's
// function table for function names.
struct TextEnv {
  InterpContext& ctx;
  const FunctionTable& functions;
};

// The renderer's entry points, installed by the types layer. Each value is
// borrowed.
struct TextRenderer {
  // The repr and the str as texts.
  Result<std::string, RunError> (*repr_text)(const TextEnv& env, const Value& v) = nullptr;
  Result<std::string, RunError> (*str_text)(const TextEnv& env, const Value& v) = nullptr;
  // str() of a reference to anything but a str, as a new str value.
  Result<Value, RunError> (*heap_str_value)(const TextEnv& env, const Value& v) = nullptr;
  // ascii() as a new str value.
  Result<Value, RunError> (*ascii_value)(const TextEnv& env, const Value& v) = nullptr;
  // The repr cut at a byte budget (see bounded_repr).
  Result<std::string, RunError> (*bounded_repr)(const TextEnv& env, const Value& v, uint32_t budget) = nullptr;
};

// Installs the renderer (kept for the life of the process; installing the
// same one again is harmless).
void install_text_renderer(const TextRenderer* renderer);

// repr() and str() as str values: the static ids of "None", "True",
// "False", "Ellipsis", "NotImplemented" and "", the one-character ids, else
// a new heap str. The text of a rendering grows only within what the run's
// memory bound leaves; past it the run ends with the MemoryError.
Result<Value, RunError> repr_value(const TextEnv& env, const Value& v);
Result<Value, RunError> value_to_str(const TextEnv& env, const Value& v);
// The same as texts, for callers that go on building text.
Result<std::string, RunError> repr_text(const TextEnv& env, const Value& v);
Result<std::string, RunError> str_text_of(const TextEnv& env, const Value& v);
// ascii(): the repr with every non-ASCII character escaped.
Result<Value, RunError> ascii_value(const TextEnv& env, const Value& v);

// The repr cut at `budget` bytes, at a character boundary, followed by "…"
// when cut; once cut, whatever stopped the rendering only marks the cut.
Result<std::string, RunError> bounded_repr(const TextEnv& env, const Value& v, uint32_t budget);

// The value (borrowed) under an f-string field's conversion: 0 or 1 str,
// 2 repr, 3 ascii.
Result<Value, RunError> converted_field(const TextEnv& env, const Value& v, uint8_t conversion);

// The text of an f-string of its parts (borrowed): the values [first,
// first + n) of `values`, read by position, since rendering a part may run
// code that grows the vector. Parts that are strs are copied once into a
// text sized to their total.
Result<std::string, RunError> join_fstring_parts(const TextEnv& env, const ValueVec& values, size_t first, size_t n);

// The MemoryError of an allocation of `bytes` the allocator refused: the
// run ends as it would at its bound, never the process.
RunError allocation_failed(Heap& heap, uint64_t bytes);

}  // namespace jeq::interp
