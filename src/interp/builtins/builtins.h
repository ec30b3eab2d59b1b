// The builtin functions and the builtin type constructors, and the
// installation of everything the machine asks of the layers above it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/ops/big.h"
#include "interp/vm/call_result.h"
#include "interp/vm/natives.h"

namespace jeq::interp {

// A call of one of the 33 builtin functions; the pack is consumed.
Result<CallResult, RunError> call_builtin_function(Vm& vm, BuiltinFunctionKind kind, ArgValues args);
// Its direct entry for `argc` positional values, where one exists (see
// Natives::direct_builtin).
DirectBuiltin direct_builtin_function(BuiltinFunctionKind kind, size_t argc);
// A call of a builtin type: the value it constructs; the pack is consumed.
Result<Value, RunError> call_builtin_type(Vm& vm, Type type, ArgValues args);

// print(*values, sep=None, end=None, file=None, flush=None) into the
// machine's print writer.
Result<Value, RunError> builtin_print(Vm& vm, ArgValues args);
// The text of print's sep or end (borrowed): none for None or absent,
// TypeError "{} must be None or a string, not {}" for anything but a str.
Result<std::optional<std::string>, RunError> print_sep_end_arg(Vm& vm, const std::optional<Value>& v,
                                                               std::string_view name);

// The kinds of the iteration builtins (all, any, enumerate, filter, map,
// next, reversed, zip), of the reducing ones (max, min, sum, sorted), of
// the reflection ones (getattr, hasattr, setattr, isinstance) and of
// divmod, pow and round; each consumes its pack.
Result<Value, RunError> builtin_all_any(Vm& vm, BuiltinFunctionKind kind, ArgValues args);
Result<Value, RunError> builtin_enumerate(Vm& vm, ArgValues args);
Result<Value, RunError> builtin_filter(Vm& vm, ArgValues args);
Result<Value, RunError> builtin_map(Vm& vm, ArgValues args);
Result<Value, RunError> builtin_next(Vm& vm, ArgValues args);
Result<Value, RunError> builtin_reversed(Vm& vm, ArgValues args);
Result<Value, RunError> builtin_zip(Vm& vm, ArgValues args);
// reversed() of a list or tuple (consumed) short enough that the general
// drain would copy it with no clock reading, when no collection or refusal
// could come on the way: the new list's id, made with the same charges,
// ids and collection count. 0 (never a list's id), nothing done, leaves
// the value to the general drain.
inline constexpr size_t kReversedQuickItems = 63;
HeapId reversed_short_sequence(Heap& heap, const Value& seq);
// reversed(seq) of one positional value (consumed), without the pack.
Result<Value, RunError> reversed_direct(Vm& vm, BuiltinFunctionKind kind, Value seq, Value);
Result<Value, RunError> builtin_min_max(Vm& vm, BuiltinFunctionKind kind, ArgValues args);
// max(a, b) and min(a, b): what builtin_min_max answers for two positional
// values, without the pack (both consumed).
Result<Value, RunError> min_max_of_two(Vm& vm, BuiltinFunctionKind kind, Value a, Value b);
Result<Value, RunError> builtin_sum(Vm& vm, ArgValues args);
Result<Value, RunError> builtin_sorted(Vm& vm, ArgValues args);
Result<CallResult, RunError> builtin_getattr(Vm& vm, ArgValues args);
Result<CallResult, RunError> builtin_hasattr(Vm& vm, ArgValues args);
Result<Value, RunError> builtin_setattr(Vm& vm, ArgValues args);
Result<Value, RunError> builtin_isinstance(Vm& vm, ArgValues args);
Result<Value, RunError> builtin_divmod(Vm& vm, ArgValues args);
Result<Value, RunError> builtin_pow(Vm& vm, ArgValues args);
Result<Value, RunError> builtin_round(Vm& vm, ArgValues args);

// Whether a value is an instance of any of the class-info items (a tuple's
// items, nested tuples recursively); TypeError "isinstance() arg 2 must be
// a type, a tuple of types, or a union" for an item that is no class. Each
// level of nesting takes one level of the data-recursion depth.
Result<bool, RunError> isinstance_check(Vm& vm, const Value& v, std::span<const Value> classinfo);
// isinstance(v, t) of a builtin type (of the Type variant) `t`, as
// isinstance_check decides it; `v` is consumed, also on failure.
Result<Value, RunError> isinstance_of_type(Vm& vm, Value v, Type t);
// The chosen candidate of min or max: the positional values (consumed;
// one is the iterable), an optional key (None is no key) and default.
Result<Value, RunError> min_max(Vm& vm, ValueVec positional, std::optional<Value> key,
                                std::optional<Value> default_value, bool is_min);
// An integer operand (Bool, Int or big integer) for integer arithmetic;
// none for every other value.
std::optional<IntOperand> value_as_bigint(Heap& heap, const Value& v);
// The power of a base for an exponent too large to compute: 0, 1 and -1
// keep their size, any other base is OverflowError "exponent too large".
Result<BigInt, RunError> pow_huge_exponent(const BigInt& base, bool odd);
// base ** exp % modulus with the modulus's sign; none when the exponent or
// the modulus is no integer.
Result<std::optional<Value>, RunError> pow_with_modulus(Heap& heap, const BigInt& base, const Value& exp,
                                                        const Value& modulus);
// The id a text already has as an interned string; none when the program
// knows no such name. Never interns.
std::optional<StringId> lookup_name_id(const Interns& interns, std::string_view text);
// The bodies of the one-argument kinds; the value is borrowed, the
// result carries its own reference. bin, oct, hex, chr, ord and repr:
Result<Value, RunError> text_function_of(Vm& vm, BuiltinFunctionKind kind, const Value& v);
// abs, hash and id:
Result<Value, RunError> number_function_of(Vm& vm, BuiltinFunctionKind kind, const Value& v);
// len: the length of a builtin container or text.
Result<Value, RunError> len_of(Vm& vm, BuiltinFunctionKind kind, const Value& v);
// The length of a sized value; none for every other value.
std::optional<uint64_t> value_len(const Value& v, const Heap& heap, const Interns& interns);
// The number of items of range(start, stop, step); 0 for a zero step.
uint64_t range_len(int64_t start, int64_t stop, int64_t step);
// type(obj) and type(name, bases, dict).
Result<Value, RunError> builtin_type_function(Vm& vm, ArgValues args);

// Installs the binder, the builtins and the per-kind code as the machine's
// natives. Call once before the first run; later calls do nothing new.
void install_builtins();

}  // namespace jeq::interp
