// The answer of a builtin method's or a module function's direct entry: the
// value, or the mark of a failure whose error is parked (park_error) until
// the entry's caller takes it and raises it. The answer is two words and
// comes back in registers: the call's common case tests one byte of a
// register where a result would be written to memory, read back and
// destroyed.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/value/run_error.h"
#include "interp/value/value.h"

namespace jeq::interp {

class [[nodiscard]] DirectAnswer {
 public:
  // A success.
  DirectAnswer(Value v) : words_(std::bit_cast<Words>(v)) {}  // NOLINT(google-explicit-constructor)
  // A failure, its error parked by the one who answers it.
  static DirectAnswer failed() { return DirectAnswer(); }

  bool ok() const { return static_cast<uint8_t>(words_.head) != kFailedKind; }
  Value value() const {
    if (!ok()) [[unlikely]]
      fatal("direct answer holds a failure, not a value");
    return std::bit_cast<Value>(words_);
  }

 private:
  // The value as its two words, each moved whole: a value's fields copied
  // one by one into the return registers are put together a byte at a time.
  struct Words {
    uint64_t head;
    uint64_t word;
  };
  // No value has this kind byte (the first of its head word): every value,
  // Undefined too, stays an answer.
  static constexpr uint8_t kFailedKind = 0xff;
  DirectAnswer() : words_{kFailedKind, 0} {}

  Words words_;
};
static_assert(std::is_trivially_copyable_v<DirectAnswer> && sizeof(DirectAnswer) == sizeof(Value));

// A failed entry's error, parked for its caller, which takes it at once: no
// code runs in between, so a nested call's entry never finds one waiting.
// It waits beside the machine, for the thread that runs both, and the
// machine's own record keeps its size and layout.
[[gnu::cold]] DirectAnswer park_error(RunError error);
RunError take_parked_error();
// A result as a direct entry's answer.
[[gnu::always_inline]] inline DirectAnswer direct_answer(Result<Value, RunError>&& r) {
  if (r.ok()) [[likely]]
    return *r;
  return park_error(r.take_error());
}

class Vm;

// The direct entry of a builtin method (see KindMachine::direct_method): the
// receiver is borrowed, the arguments it was found for (up to two, the rest
// undefined) are consumed, also on failure; the answer is a new reference.
using DirectMethod = DirectAnswer (*)(Vm& vm, const Value& receiver, Value a, Value b);

}  // namespace jeq::interp
