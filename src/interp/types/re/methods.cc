// The method table of re.Pattern and the argument conversions it shares
// with the re module functions.
#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/native_packs.h"
#include "interp/args/records.h"
#include "interp/heap/names.h"
#include "interp/ops/index.h"
#include "interp/types/re/re.h"

namespace jeq::interp::types {
namespace {

// Runs a method call on a compiled pattern: re_pattern_call_attr picks a handler by attribute
// name, and the handler takes over the argument pack, converts its values and passes them to the
// matching functions. Each value taken from the pack goes straight into an OwnedValue, so an early
// error return still releases it. The string views handed on borrow from those holders, which
// therefore have to outlive the matching call. The count and maxsplit converters follow the same
// ownership rule and fold every accepted integer into a small range of cases.
bool big_int_negative(Vm& vm, const Value& v) {
  const BigInt* b = big_int_of(vm, v);
  // A value that is no big int yields false, so callers test is_big_int first to tell it from a
  // positive one.
  return b != nullptr && b->sign() == BigIntSign::Negative;
}

RunError not_an_integer(Vm& vm, const Value& v) {
  return exc_error(ExcType::TypeError, "'" + vm.type_name_of(v) + "' object cannot be interpreted as an integer");
}

Result<CallResult, RunError> value_result(Result<Value, RunError> v) {
  JEQ_TRY(v);
  return CallResult(call::Value{*v});
}

// The enumerators index kNames in one_arg_method, so both lists must keep the same order.
enum class OneArg : uint8_t { Match, Search, Fullmatch, Findall, Finditer };

// match, search, fullmatch, findall and finditer: exactly one positional
// value, the subject.
Result<CallResult, RunError> one_arg_method(Vm& vm, HeapId id, ArgValues args, OneArg which) {
  static constexpr const char* kNames[] = {"Pattern.match", "Pattern.search", "Pattern.fullmatch", "Pattern.findall",
                                           "Pattern.finditer"};
  Heap& heap = vm.heap();
  if (args.positional_count() != 1 || args.has_keywords()) {
    // Read before the pack is given up, since the error message needs it.
    const size_t given = args.positional_count();
    release_args(heap, args);
    return err(exact_arg_count_error(kNames[static_cast<size_t>(which)], 1, given));
  }
  OwnedValue subject(heap, args.positional_at(0));
  // The subject now belongs to the holder; emptying the pack keeps the value from having two
  // owners.
  args = ArgValues();
  auto text = value_expect_str(subject.get(), heap, vm.interns());
  JEQ_TRY(text);
  // Taken as mutable because match and fullmatch compile their anchored program on first use and
  // store it in the pattern.
  RePattern& p = *heap.get(id).get<RePattern>();
  switch (which) {
    case OneArg::Match: return value_result(re_match_prefix(vm, p, subject.get(), *text));
    case OneArg::Search: return value_result(re_search(vm, p, subject.get(), *text));
    case OneArg::Fullmatch: return value_result(re_fullmatch(vm, p, subject.get(), *text));
    // Findall builds new strs from the text alone, while the match objects of the other operations
    // need the subject value itself.
    case OneArg::Findall: return value_result(re_findall(vm, p, *text));
    case OneArg::Finditer: return value_result(re_finditer(vm, p, subject.get(), *text));
  }
  return err(RunError::internal("unknown pattern method"));
}

Result<CallResult, RunError> sub_method(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<3> bound(kPatternSubSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  if (auto e = bound.take_deferred()) return err(std::move(*e));
  auto repl_value = bound.take_required(0);
  JEQ_TRY(repl_value);
  OwnedValue repl(heap, *repl_value);
  auto string_value = bound.take_required(1);
  JEQ_TRY(string_value);
  OwnedValue subject(heap, *string_value);
  // Converted before the replacement and subject are type-checked, so a bad count is the error
  // reported when several arguments are wrong.
  auto count = re_count_arg(vm, bound.take(2));
  JEQ_TRY(count);
  const std::optional<std::string_view> template_text = str_text(repl.get(), heap, vm.interns());
  if (!template_text) return err(re_callable_replacement_error());
  auto text = value_expect_str(subject.get(), heap, vm.interns());
  JEQ_TRY(text);
  // Reached for a negative count, after both str checks have passed. The holder releases its own
  // reference on return, so the caller gets a copy.
  if (!count->replace) return CallResult(call::Value{vm.copy(subject.get())});
  return value_result(re_sub(vm, *heap.get(id).get<RePattern>(), *template_text, *text, count->count));
}

Result<CallResult, RunError> split_method(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<2> bound(kPatternSplitSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  if (auto e = bound.take_deferred()) return err(std::move(*e));
  auto string_value = bound.take_required(0);
  JEQ_TRY(string_value);
  OwnedValue subject(heap, *string_value);
  auto maxsplit = re_maxsplit_arg(vm, bound.take(1));
  JEQ_TRY(maxsplit);
  auto text = value_expect_str(subject.get(), heap, vm.interns());
  JEQ_TRY(text);
  return value_result(re_split(vm, *heap.get(id).get<RePattern>(), *text, *maxsplit));
}

}  // namespace

RunError re_callable_replacement_error() {
  return exc_error(ExcType::TypeError, "callable replacement is not yet supported in re.sub()");
}

// Absent or False gives count 0, which replaces every match; True gives 1; -3 gives replace =
// false, so nothing is replaced.
Result<ReCount, RunError> re_count_arg(Vm& vm, std::optional<Value> v) {
  if (!v) return ReCount{};
  OwnedValue held(vm.heap(), *v);
  const Value& x = held.get();
  if (x.is(ValueKind::Bool)) return ReCount{true, x.as_bool() ? 1u : 0u};
  if (x.is(ValueKind::Int)) {
    // Has to precede the unsigned cast, which would turn -1 into a huge count.
    if (x.as_int() < 0) return ReCount{false, 0};
    return ReCount{true, static_cast<uint64_t>(x.as_int())};
  }
  // Beyond 64 bits: a huge count replaces every match, a huge negative one none.
  if (is_big_int(vm, x)) return ReCount{!big_int_negative(vm, x), 0};
  return err(not_an_integer(vm, x));
}

// In the result 0 means no limit and a negative number means no split. With 2, splitting "a,b,c,d"
// at commas gives "a", "b" and "c,d".
Result<int64_t, RunError> re_maxsplit_arg(Vm& vm, std::optional<Value> v) {
  if (!v) return int64_t{0};
  OwnedValue held(vm.heap(), *v);
  const Value& x = held.get();
  if (x.is(ValueKind::Bool)) return int64_t{x.as_bool() ? 1 : 0};
  if (x.is(ValueKind::Int)) return x.as_int();
  // Beyond 64 bits: a huge maxsplit splits at every match, a huge negative one nowhere.
  if (is_big_int(vm, x)) return big_int_negative(vm, x) ? int64_t{-1} : int64_t{0};
  return err(not_an_integer(vm, x));
}

Result<CallResult, RunError> re_pattern_call_attr(Vm& vm, HeapId pattern, const AttrName& name, ArgValues args) {
  if (attr_is(name, StaticString::Match)) return one_arg_method(vm, pattern, std::move(args), OneArg::Match);
  if (attr_is(name, StaticString::Search)) return one_arg_method(vm, pattern, std::move(args), OneArg::Search);
  if (attr_is(name, StaticString::Fullmatch)) return one_arg_method(vm, pattern, std::move(args), OneArg::Fullmatch);
  if (attr_is(name, StaticString::Findall)) return one_arg_method(vm, pattern, std::move(args), OneArg::Findall);
  if (attr_is(name, StaticString::Finditer)) return one_arg_method(vm, pattern, std::move(args), OneArg::Finditer);
  if (attr_is(name, StaticString::Sub)) return sub_method(vm, pattern, std::move(args));
  if (attr_is(name, StaticString::Split)) return split_method(vm, pattern, std::move(args));
  // The moves above sit in branches that return, so here the pack is still whole and must be
  // released.
  release_args(vm.heap(), args);
  return err(no_attribute_error_for_type_name("re.Pattern", attr_text(name, vm.interns())));
}

}  // namespace jeq::interp::types
