// raise, except matching, handled-exception bookkeeping and assertions.
#include <string>

#include "base/fatal.h"
#include "interp/vm/handlers.h"
#include "interp/vm/operators.h"
#include "interp/vm/text.h"

namespace jeq::interp {

bool exc_is_subclass_of(ExcType kind, ExcType cls) { return exc_matches(kind, cls); }

namespace {

// An exception object's reference is handed on to vm.raise together with the error. Any other
// value is released here, but only after raise_value has built the error from it.
Step op_raise(Vm& vm) {
  const Value v = vm.pop();
  RunError e = vm.raise_value(v);
  if (v.is(ValueKind::Ref) && vm.heap().get(v.as_ref()).get<ExceptionObject>() != nullptr) {
    return vm.raise(std::move(e), v);
  }
  vm.heap().release(v);
  return vm.raise(std::move(e));
}

Step op_reraise(Vm& vm) {
  if (vm.exception_stack.empty()) {
    return vm.raise(exc_error(ExcType::RuntimeError, "No active exception to reraise"));
  }
  // The handled exception stays on exception_stack until ClearException pops it, so the raise
  // needs a reference of its own.
  const Value top = clone_ref(vm.exception_stack.back(), vm.heap());
  RunError e = vm.raise_value(top);
  // The exception goes on with the traceback it had when it was caught.
  const auto* caught = top.is(ValueKind::Ref) ? vm.heap().get(top.as_ref()).get<ExceptionObject>() : nullptr;
  if (caught != nullptr && caught->traceback) e.raise().frame = caught->traceback->clone();
  return vm.raise(std::move(e), top);
}

Step op_clear_exception(Vm& vm) {
  if (vm.exception_stack.empty()) return Step::Continue;
  const Value v = vm.exception_stack.back();
  vm.exception_stack.pop_back();
  vm.heap().release(v);
  return Step::Continue;
}

// Only a builtin exception type counts as a class to catch; any other value gives nullopt, which
// the caller turns into a TypeError or, for a tuple, looks into.
std::optional<ExcType> exc_class(const Value& v) {
  if (v.is(ValueKind::Builtin) && v.as_builtin().variant == BuiltinVariant::ExcType) return v.as_builtin().exc;
  return std::nullopt;
}

// Pops the class or tuple but only peeks at the exception beneath it, so the exception is still
// there under the pushed bool for the next test. `owned` releases the popped value on every return
// path.
Step op_check_exc_match(Vm& vm) {
  const Value spec = vm.pop();
  OwnedValue owned(vm.heap(), spec);
  const Type t = py_type(vm.peek(), vm.heap());
  const bool is_exception = t.code == TypeCode::Exception;
  auto matches = [&](ExcType cls) { return is_exception && exc_is_subclass_of(t.exc, cls); };
  auto bad = [&] {
    return vm.raise(
        exc_error(ExcType::TypeError, "catching classes that do not inherit from BaseException is not allowed"));
  };
  if (auto c = exc_class(spec)) {
    vm.push(Value::boolean(matches(*c)));
    return Step::Continue;
  }
  const Tuple* tuple = spec.is(ValueKind::Ref) ? vm.heap().get(spec.as_ref()).get<Tuple>() : nullptr;
  if (tuple == nullptr) return bad();
  bool matched = false;
  // The loop goes on after a match so that every item is checked: with a ValueError in flight,
  // (ValueError, 3) still raises the TypeError. An empty tuple matches nothing and pushes False.
  for (const Value& item : tuple->items) {
    auto c = exc_class(item);
    if (!c) return bad();
    matched = matched || matches(*c);
  }
  vm.push(Value::boolean(matched));
  return Step::Continue;
}

// The position comes from instruction_ip because reading the flag operand has already moved the
// frame's ip onward.
RunError assertion_error(Vm& vm, std::optional<std::string> message) {
  ExceptionRaise r;
  r.exc = SimpleException{ExcType::AssertionError, std::move(message), {}};
  r.frame = std::make_unique<RawStackFrame>(vm.position_at(*vm.frame.code, vm.instruction_ip), vm.frame_name(vm.frame),
                                            nullptr, true);
  return RunError::exc(std::move(r));
}

// The assert flags: none for a plain test, else the comparison code.
std::optional<uint8_t> assert_compare(uint8_t flags) {
  if (flags == 0) return std::nullopt;
  const uint8_t code = flags & static_cast<uint8_t>(~kAssertCompare);
  // A comparison needs the kAssertCompare bit and a code from 0 to 9: the bit together with 3
  // gives 3, while 3 without the bit is fatal.
  if ((flags & kAssertCompare) == 0 || code > 9) fatal("invalid assert flags in bytecode");
  return code;
}

// One operand of a failed assertion's message: the repr within the run's
// byte budget, followed by "…" when it was cut; none when the rendering
// raised a catchable exception.
Result<std::optional<std::string>, RunError> assert_operand_repr(Vm& vm, const Value& v) {
  auto r = bounded_repr(text_env(vm), v, vm.program.assert_repr_limit);
  if (r.ok()) return std::optional<std::string>(std::move(*r));
  // A repr that raises must not replace the AssertionError, so a catchable error only costs the
  // detail. One that cannot be caught has to end the assertion and is passed on.
  if (r.error().is_catchable()) return std::optional<std::string>();
  return err(r.take_error());
}

// The detail text of a failed assertion: none when there is nothing to show
// or a rendering raised a catchable exception.
Result<std::optional<std::string>, RunError> assert_detail(Vm& vm, std::optional<uint8_t> code, const Value& left,
                                                           const Value& right) {
  // A plain test of False would only yield "assert False", so it has no detail; a falsy value such
  // as 0 or an empty list is still shown.
  if (!code && left.is(ValueKind::Bool) && !left.as_bool()) return std::optional<std::string>();
  auto l = assert_operand_repr(vm, left);
  // Three cases end here: an error to pass on, a left side that could not be rendered, and a plain
  // test, whose whole detail is this one repr.
  if (!l.ok() || !*l || !code) return l;
  auto r = assert_operand_repr(vm, right);
  if (!r.ok() || !*r) return r;
  const std::string_view symbol = compare_op_symbol(static_cast<CompareOp>(*code));
  return std::optional<std::string>(**l + " " + std::string(symbol) + " " + **r);
}

// The AssertionError of a failed assertion: the message given (if any
// text), then the detail on a line of its own.
Step raise_assertion(Vm& vm, std::string message, const std::optional<std::string>& detail) {
  // With message "bad" and detail "1 == 2" the text is "bad", a line break, then "assert 1 == 2";
  // with no message it is just "assert 1 == 2".
  if (detail) message += (message.empty() ? "assert " : "\nassert ") + *detail;
  if (message.empty()) return vm.raise(assertion_error(vm, std::nullopt));
  return vm.raise(assertion_error(vm, std::move(message)));
}

// Pops the tested operands: (value, None) or (left, right).
std::pair<Value, Value> pop_tested(Vm& vm, std::optional<uint8_t> code) {
  if (!code) return {vm.pop(), Value::none()};
  // The right operand was pushed last, so it comes off first; swapping these pops would reverse
  // the comparison and its text.
  const Value right = vm.pop();
  const Value left = vm.pop();
  return {left, right};
}

Step op_assert(Vm& vm) {
  const auto code = assert_compare(vm.read_u8());
  const auto [left, right] = pop_tested(vm, code);
  // Both operands stay owned until the return, since a failed test renders them again after the
  // comparison or truth check has used them.
  OwnedValue l(vm.heap(), left);
  OwnedValue r(vm.heap(), right);
  bool passed = false;
  if (code) {
    auto c = compare_op(vm, left, right, *code);
    if (!c.ok()) return vm.raise(c.take_error());
    passed = c->as_bool();
  } else {
    auto t = vm.truth(left);
    if (!t.ok()) return vm.raise(t.take_error());
    passed = *t;
  }
  if (passed) return Step::Continue;
  auto detail = assert_detail(vm, code, left, right);
  if (!detail.ok()) return vm.raise(detail.take_error());
  return raise_assertion(vm, std::string(), *detail);
}

// Runs no test of its own: the operands are only rendered. The message lies above them on the
// stack and must be popped first.
Step op_assert_failed(Vm& vm) {
  const auto code = assert_compare(vm.read_u8());
  const Value message = vm.pop();
  OwnedValue m(vm.heap(), message);
  const auto [left, right] = pop_tested(vm, code);
  OwnedValue l(vm.heap(), left);
  OwnedValue r(vm.heap(), right);
  auto detail = assert_detail(vm, code, left, right);
  if (!detail.ok()) return vm.raise(detail.take_error());
  auto text = value_str(vm, message);
  std::string msg;
  if (text.ok()) {
    msg = std::move(*text);
  } else if (!text.error().is_catchable()) {
    // A str() of the message that raises something catchable leaves `msg` empty, so the assertion
    // is still raised with its detail alone.
    return vm.raise(text.take_error());
  }
  return raise_assertion(vm, std::move(msg), *detail);
}

}  // namespace

// Fills only this group's slots, indexed by opcode number, and leaves the rest of the table as it
// was.
void add_exception_handlers(HandlerTable& t) {
  auto set = [&](Opcode op, Handler h) { t[static_cast<size_t>(op)] = h; };
  set(Opcode::Raise, op_raise);
  set(Opcode::Reraise, op_reraise);
  set(Opcode::ClearException, op_clear_exception);
  set(Opcode::CheckExcMatch, op_check_exc_match);
  set(Opcode::Assert, op_assert);
  set(Opcode::AssertFailed, op_assert_failed);
}

}  // namespace jeq::interp
