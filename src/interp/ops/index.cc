/*
 * Turns values into 64-bit positions in two stages: value_as_index yields an int-like value,
 * running __index__ for instances, and int_like_i64 then narrows it. The callers differ in what
 * they do when narrowing fails: value_to_index raises the error it was given, subscript_to_index
 * an IndexError, and value_to_slice_index saturates. The int-like value is an owned reference, so
 * each caller wraps it in an OwnedValue before reading it.
 */
#include "interp/ops/index.h"

#include <string>

#include "base/result.h"
#include "interp/heap/names.h"

namespace jeq::interp {
namespace {

std::string operand_type_name(InterpContext& ctx, const Value& v) {
  return value_type_name(v, ctx.heap(), ctx.interns());
}

}  // namespace

const BigInt* big_int_of(InterpContext& ctx, const Value& v) {
  if (v.is(ValueKind::InternLongInt)) return &ctx.interns().long_int(v.as_long_int_id()).value;
  if (v.is(ValueKind::Ref)) {
    if (const LongInt* l = ctx.heap().get(v.as_ref()).get<LongInt>()) return &l->value;
  }
  return nullptr;
}

bool is_big_int(InterpContext& ctx, const Value& v) { return big_int_of(ctx, v) != nullptr; }

// An empty result means either no integer or one outside 64 bits. Callers that must tell these
// apart run value_as_index first, so that only the second case is left.
std::optional<int64_t> int_like_i64(InterpContext& ctx, const Value& v) {
  if (v.is(ValueKind::Int)) return v.as_int();
  if (v.is(ValueKind::Bool)) return int64_t{v.as_bool() ? 1 : 0};
  if (const BigInt* b = big_int_of(ctx, v)) return b->to_i64();
  return std::nullopt;
}

Result<std::optional<Value>, RunError> call_index_dunder(InterpContext& ctx, HeapId instance) {
  auto r = ctx.call_instance_dunder(instance, "__index__", {});
  JEQ_TRY(r);
  if (!*r) return std::optional<Value>();
  const Value got = **r;
  // The result of the call is passed on with its reference, and a bool counts as an int here.
  if (got.is(ValueKind::Int) || got.is(ValueKind::Bool) || is_big_int(ctx, got)) return std::optional<Value>(got);
  // The message is built before the release because it reads the type name from the value.
  RunError e = exc_error(ExcType::TypeError, "__index__ returned non-int (type " + operand_type_name(ctx, got) + ")");
  ctx.heap().release(got);
  return err(std::move(e));
}

Result<std::optional<Value>, RunError> value_as_index(InterpContext& ctx, const Value& v) {
  // These kinds are no heap references, so they are returned without taking a new one.
  if (v.is(ValueKind::Int) || v.is(ValueKind::Bool) || v.is(ValueKind::InternLongInt)) {
    return std::optional<Value>(v);
  }
  if (!v.is(ValueKind::Ref)) return std::optional<Value>();
  // The guard stays open across the switch, so it also covers the time in which __index__ runs.
  HeapPtr guard = ctx.heap().read_ptr(v.as_ref());
  switch (guard.kind()) {
    case HeapKind::LongInt: return std::optional<Value>(clone_ref(v, ctx.heap()));
    case HeapKind::Instance: return call_index_dunder(ctx, v.as_ref());
    default: return std::optional<Value>();
  }
}

RunError int_too_large_ssize_error() {
  return exc_error(ExcType::OverflowError, "Python int too large to convert to C ssize_t");
}

RunError int_too_large_c_int_error() {
  return exc_error(ExcType::OverflowError, "Python int too large to convert to C int");
}

Result<int64_t, RunError> value_to_index(InterpContext& ctx, const Value& v, RunError (*overflow)()) {
  if (v.is(ValueKind::Int)) return v.as_int();
  auto converted = value_as_index(ctx, v);
  JEQ_TRY(converted);
  if (!*converted) {
    return err(exc_error(ExcType::TypeError,
                         "'" + operand_type_name(ctx, v) + "' object cannot be interpreted as an integer"));
  }
  OwnedValue owned(ctx.heap(), **converted);
  // True becomes 1 here, and a big integer that fits 64 bits is accepted like a plain int.
  if (auto i = int_like_i64(ctx, owned.get())) return *i;
  return err(overflow());
}

RunError cannot_fit_error(std::string_view type_name) {
  return exc_error(ExcType::IndexError, "cannot fit '" + std::string(type_name) + "' into an index-sized integer");
}

Result<int64_t, RunError> subscript_to_index(InterpContext& ctx, const Value& key, std::string_view container) {
  if (key.is(ValueKind::Int)) return key.as_int();
  auto converted = value_as_index(ctx, key);
  JEQ_TRY(converted);
  if (!*converted) {
    return err(exc_error(ExcType::TypeError, std::string(container) + " indices must be integers, not '" +
                                                 operand_type_name(ctx, key) + "'"));
  }
  OwnedValue owned(ctx.heap(), **converted);
  if (auto i = int_like_i64(ctx, owned.get())) return *i;
  // The error names the type of the original key, so an instance whose __index__ gives a huge
  // integer is reported under its own class.
  return err(cannot_fit_error(operand_type_name(ctx, key)));
}

std::optional<uint64_t> normalize_index(int64_t index, uint64_t length) {
  if (index < 0) {
    // The sum is taken in 128 bits because adding a uint64_t to an int64_t would wrap to a large
    // unsigned number instead of going below zero. With length 5, -2 gives 3 and -6 gives -1,
    // hence none. The sum stays below the length because the index is negative, so no upper check
    // is needed.
    const __int128 shifted = static_cast<__int128>(index) + length;
    if (shifted < 0) return std::nullopt;
    return static_cast<uint64_t>(shifted);
  }
  if (static_cast<uint64_t>(index) >= length) return std::nullopt;
  return static_cast<uint64_t>(index);
}

Result<std::optional<int64_t>, RunError> value_to_slice_index(InterpContext& ctx, const Value& v) {
  auto saturated = [&](const Value& x) -> std::optional<int64_t> {
    if (auto i = int_like_i64(ctx, x)) return *i;
    const BigInt* b = big_int_of(ctx, x);
    if (b == nullptr) return std::nullopt;
    // 2**70 becomes INT64_MAX and -2**70 becomes INT64_MIN, so a bound too large to represent
    // still yields a position rather than an error.
    return b->sign() == BigIntSign::Negative ? INT64_MIN : INT64_MAX;
  };
  if (auto direct = saturated(v)) return std::optional<int64_t>(*direct);
  // Ints, bools and big integers were answered above, so only an instance can yield a value here,
  // and its result is saturated in the same way.
  auto converted = value_as_index(ctx, v);
  JEQ_TRY(converted);
  if (!*converted) return std::optional<int64_t>();
  OwnedValue owned(ctx.heap(), **converted);
  return saturated(owned.get());
}

RunError slice_index_type_error() {
  return exc_error(ExcType::TypeError, "slice indices must be integers or None or have an __index__ method");
}

}  // namespace jeq::interp
