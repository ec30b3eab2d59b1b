// The operator opcodes. Binary arithmetic belongs to the operator services,
// which this layer does not have yet.
#include <gmp.h>

#include <string>

#include "interp/heap/typed_eq.h"
#include "interp/vm/handlers.h"
#include "interp/vm/operators.h"

namespace jeq::interp {

Result<Value, RunError> compare_op(Vm& vm, const Value& left, const Value& right, uint8_t code) {
  if (code == 6) return Value::boolean(is_identical(left, right));
  if (code == 7) return Value::boolean(!is_identical(left, right));
  (void)vm;
  return err(RunError::internal("not built yet: comparison operators"));
}

namespace {

// A big integer result as an Int when it fits, else a new heap object.
Value big_into_value(Vm& vm, BigInt b) {
  if (auto small = b.to_i64()) return Value::integer(*small);
  return Value::ref(vm.heap().allocate_object(LongInt{std::move(b)}));
}

BigInt from_mpz(mpz_srcptr z) {
  const int sgn = mpz_sgn(z);
  if (sgn == 0) return BigInt();
  size_t count = 0;
  std::vector<uint64_t> digits((mpz_sizeinbase(z, 2) + 63) / 64);
  mpz_export(digits.data(), &count, -1, sizeof(uint64_t), 0, 0, z);
  digits.resize(count);
  auto r = BigInt::from_magnitude(sgn < 0 ? BigIntSign::Negative : BigIntSign::Positive, digits);
  return std::move(r.value());
}

RunError unary_op_error(Vm& vm, char symbol, const Value& v) {
  return exc_error(ExcType::TypeError,
                   std::string("bad operand type for unary ") + symbol + ": '" + vm.type_name_of(v) + "'");
}

Step op_unary_not(Vm& vm) {
  const Value v = vm.pop();
  auto t = vm.truth(v);
  vm.heap().release(v);
  if (!t.ok()) return vm.raise(t.take_error());
  vm.push(Value::boolean(!*t));
  return Step::Continue;
}

Step op_unary_neg(Vm& vm) {
  const Value v = vm.pop();
  OwnedValue owned(vm.heap(), v);
  switch (v.kind()) {
    case ValueKind::Bool: vm.push(Value::integer(v.as_bool() ? -1 : 0)); return Step::Continue;
    case ValueKind::Int:
      if (v.as_int() == INT64_MIN) {
        const uint64_t mag = uint64_t(1) << 63;
        vm.push(big_into_value(vm, std::move(BigInt::from_magnitude(BigIntSign::Positive, {&mag, 1}).value())));
      } else {
        vm.push(Value::integer(-v.as_int()));
      }
      return Step::Continue;
    case ValueKind::Float: vm.push(Value::floating(-v.as_float())); return Step::Continue;
    case ValueKind::Ref:
      if (const auto* b = vm.heap().get(v.as_ref()).get<LongInt>()) {
        mpz_t z;
        mpz_init(z);
        mpz_neg(z, b->value.raw());
        BigInt r = from_mpz(z);
        mpz_clear(z);
        vm.push(big_into_value(vm, std::move(r)));
        return Step::Continue;
      }
      if (vm.heap().get(v.as_ref()).kind() == HeapKind::Dict || vm.heap().get(v.as_ref()).kind() == HeapKind::TimeDelta) {
        return vm.not_built("unary minus of heap objects");
      }
      break;
    default: break;
  }
  return vm.raise(unary_op_error(vm, '-', v));
}

Step op_unary_pos(Vm& vm) {
  const Value v = vm.pop();
  OwnedValue owned(vm.heap(), v);
  switch (v.kind()) {
    case ValueKind::Int: case ValueKind::Float: vm.push(owned.take()); return Step::Continue;
    case ValueKind::Bool: vm.push(Value::integer(v.as_bool() ? 1 : 0)); return Step::Continue;
    case ValueKind::Ref: {
      const HeapKind k = vm.heap().get(v.as_ref()).kind();
      if (k == HeapKind::LongInt) {
        vm.push(owned.take());
        return Step::Continue;
      }
      if (k == HeapKind::Dict || k == HeapKind::TimeDelta) return vm.not_built("unary plus of heap objects");
      break;
    }
    default: break;
  }
  return vm.raise(unary_op_error(vm, '+', v));
}

Step op_unary_invert(Vm& vm) {
  const Value v = vm.pop();
  OwnedValue owned(vm.heap(), v);
  if (v.is(ValueKind::Bool)) {
    vm.push(Value::integer(v.as_bool() ? -2 : -1));
    return Step::Continue;
  }
  if (v.is(ValueKind::Int)) {
    vm.push(Value::integer(~v.as_int()));
    return Step::Continue;
  }
  if (v.is(ValueKind::Ref)) {
    if (const auto* b = vm.heap().get(v.as_ref()).get<LongInt>()) {
      mpz_t z;
      mpz_init(z);
      mpz_com(z, b->value.raw());
      BigInt r = from_mpz(z);
      mpz_clear(z);
      vm.push(big_into_value(vm, std::move(r)));
      return Step::Continue;
    }
  }
  return vm.raise(unary_op_error(vm, '~', v));
}

Step compare_identity(Vm& vm, bool negate) {
  const Value right = vm.pop();
  const Value left = vm.pop();
  const bool same = is_identical(left, right);
  vm.heap().release(left);
  vm.heap().release(right);
  vm.push(Value::boolean(same != negate));
  return Step::Continue;
}
Step op_compare_is(Vm& vm) { return compare_identity(vm, false); }
Step op_compare_is_not(Vm& vm) { return compare_identity(vm, true); }

Step op_binary_mat_mul(Vm& vm) {
  vm.heap().release(vm.pop());
  vm.heap().release(vm.pop());
  return vm.raise(exc_error(ExcType::NotImplementedError, "matrix multiplication (@) is not supported"));
}

}  // namespace

void add_operator_handlers(HandlerTable& t) {
  auto set = [&](Opcode op, Handler h) { t[static_cast<size_t>(op)] = h; };
  set(Opcode::UnaryNot, op_unary_not);
  set(Opcode::UnaryNeg, op_unary_neg);
  set(Opcode::UnaryPos, op_unary_pos);
  set(Opcode::UnaryInvert, op_unary_invert);
  set(Opcode::CompareIs, op_compare_is);
  set(Opcode::CompareIsNot, op_compare_is_not);
  set(Opcode::BinaryMatMul, op_binary_mat_mul);
}

}  // namespace jeq::interp
