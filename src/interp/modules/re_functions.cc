// re: compile, search, match, fullmatch, findall, sub, split, finditer and
// escape. A str pattern is compiled through the machine's cache; a
// re.Pattern is used as it is. Every path releases the arguments and the
// resolved pattern.
#include <string>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/heap/names.h"
#include "interp/modules/modules.h"
#include "interp/ops/index.h"
#include "interp/ops/seq.h"
#include "interp/types/re/re.h"
#include "interp/vm/vm.h"

namespace jeq::interp::modules {
namespace {

using types::SharedPattern;

// A pattern ready for use: the caller's re.Pattern (its reference moved
// here) or one holder of a shared compiled record.
class ResolvedPattern {
 public:
  // Both factories leave heap_ null, and release does nothing in that state, so a new object frees
  // nothing until held_by has been called on it.
  static ResolvedPattern heap_pattern(Value v) { return ResolvedPattern(v, nullptr); }
  static ResolvedPattern shared(SharedPattern* record) { return ResolvedPattern(Value::none(), record); }

  // Ownership travels with heap_: clearing it in the source makes that object's destructor do
  // nothing, so the reference or record is released once.
  ResolvedPattern(ResolvedPattern&& o) noexcept : heap_value_(o.heap_value_), record_(o.record_), heap_(o.heap_) {
    o.heap_ = nullptr;
  }
  ResolvedPattern& operator=(ResolvedPattern&&) = delete;
  ~ResolvedPattern() { release(); }

  // Attaches the heap that release uses.
  ResolvedPattern& held_by(Heap& heap) {
    heap_ = &heap;
    return *this;
  }

  // The returned reference is borrowed, so this object has to outlive its use. The fatal checks
  // also catch a call made after take_heap_value has emptied the object.
  RePattern& pattern(Heap& heap) const {
    if (record_ != nullptr) return record_->pattern;
    if (!heap_value_.is(ValueKind::Ref)) {
      fatal("internal error: entered unreachable code: ResolvedPattern::Heap always holds a heap ref");
    }
    RePattern* p = heap.get(heap_value_.as_ref()).get<RePattern>();
    if (p == nullptr)
      fatal("internal error: entered unreachable code: ResolvedPattern::Heap always points at a re.Pattern");
    return *p;
  }
  SharedPattern* record() const { return record_; }
  // The caller's re.Pattern, its reference passed on.
  Value take_heap_value() {
    // Leaving None behind keeps the destructor from releasing a reference that now belongs to the
    // receiver.
    const Value v = heap_value_;
    heap_value_ = Value::none();
    return v;
  }

  void release() {
    if (heap_ == nullptr) return;
    if (record_ != nullptr) types::shared_pattern_release(*heap_, record_);
    heap_->release(heap_value_);
    heap_ = nullptr;
  }

 private:
  ResolvedPattern(Value v, SharedPattern* record) : heap_value_(v), record_(record) {}
  Value heap_value_;
  SharedPattern* record_ = nullptr;
  Heap* heap_ = nullptr;
};

// Accepts a bool as 0 or 1 and an int from 0 to 65535, the range of uint16_t, so the casts lose
// nothing. Negative, larger and big integers share one message; other types are reported as a
// failed & with an int.
Result<uint16_t, RunError> flags_value(Vm& vm, const Value& flags) {
  if (flags.is(ValueKind::Bool)) return static_cast<uint16_t>(flags.as_bool() ? 1 : 0);
  if (flags.is(ValueKind::Int)) {
    const int64_t f = flags.as_int();
    if (f >= 0 && f <= 65535) return static_cast<uint16_t>(f);
    return err(exc_error(ExcType::TypeError, "flags must be a non-negative integer"));
  }
  if (is_big_int(vm, flags)) return err(exc_error(ExcType::TypeError, "flags must be a non-negative integer"));
  return err(
      exc_error(ExcType::TypeError, "unsupported operand type(s) for &: '" + vm.type_name_of(flags) + "' and 'int'"));
}

bool is_re_pattern(Heap& heap, const Value& v) {
  return v.is(ValueKind::Ref) && heap.get(v.as_ref()).kind() == HeapKind::RePattern;
}

// The pattern and flags arguments (both consumed) as a compiled pattern.
Result<ResolvedPattern, RunError> resolve_pattern(Vm& vm, Value pattern, std::optional<Value> flags_arg) {
  Heap& heap = vm.heap();
  // Both arguments get an owner before the first check, so the early returns below release them.
  // text is a view tied to the pattern value, which pattern_held keeps alive until the compile or
  // the cache lookup is over.
  OwnedValue pattern_held(heap, pattern);
  OwnedValue flags_held(heap, flags_arg.value_or(Value::integer(0)));
  const std::optional<std::string_view> text = str_text(pattern, heap, vm.interns());
  if (!text && !is_re_pattern(heap, pattern)) {
    return err(exc_error(ExcType::TypeError, "first argument must be string or compiled pattern"));
  }
  auto flags = flags_value(vm, flags_held.get());
  JEQ_TRY(flags);
  if (!text) {
    // A compiled pattern goes only with flags equal to 0, which is also what an omitted argument
    // becomes; even True, read as 1, is refused.
    if (*flags != 0)
      return err(exc_error(ExcType::ValueError, "cannot process flags argument with a compiled pattern"));
    // held_by returns an lvalue reference to the temporary, so std::move is needed to reach the
    // move constructor; the emptied temporary then releases nothing.
    return std::move(ResolvedPattern::heap_pattern(pattern_held.take()).held_by(heap));
  }
  // Text over kMaxText bytes bypasses the cache. It is compiled for this call and adopted as a
  // record, so callers handle it just like a cached one.
  if (text->size() > types::PatternCache::kMaxText) {
    auto compiled = types::compile_pattern_unlimited(std::string(*text), *flags);
    JEQ_TRY(compiled);
    auto record = types::shared_pattern_adopt(heap, std::move(*compiled));
    JEQ_TRY(record);
    return std::move(ResolvedPattern::shared(*record).held_by(heap));
  }
  auto record = types::re_pattern_cache(vm).get(*text, *flags);
  JEQ_TRY(record);
  return std::move(ResolvedPattern::shared(*record).held_by(heap));
}

// The subject's text (borrowed); the value is not consumed.
Result<std::string_view, RunError> expect_subject_str(Vm& vm, const Value& v) {
  Heap& heap = vm.heap();
  if (auto text = str_text(v, heap, vm.interns())) return *text;
  const bool bytes =
      v.is(ValueKind::InternBytes) || (v.is(ValueKind::Ref) && heap.get(v.as_ref()).kind() == HeapKind::Bytes);
  if (bytes) return err(exc_error(ExcType::TypeError, "cannot use a string pattern on a bytes-like object"));
  return err(exc_error(ExcType::TypeError, "expected string or bytes-like object, got '" + vm.type_name_of(v) + "'"));
}

Result<CallResult, RunError> value_result(Result<Value, RunError> v) {
  JEQ_TRY(v);
  return CallResult(call::Value{*v});
}

// Binding can succeed and still leave a deferred error in bound; it is raised here, before a
// handler takes any argument out.
template <size_t N>
Result<void, RunError> bind(Vm& vm, BoundArgs<N>& bound, ArgValues args) {
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  if (auto e = bound.take_deferred()) return err(std::move(*e));
  return {};
}

Result<CallResult, RunError> compile(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<2> bound(kReCompileSignature, heap);
  JEQ_TRY(bind(vm, bound, std::move(args)));
  auto pattern = bound.take_required(0);
  JEQ_TRY(pattern);
  auto resolved = resolve_pattern(vm, *pattern, bound.take(1));
  JEQ_TRY(resolved);
  // No record means the argument was a re.Pattern, so the same object is handed back with its
  // reference.
  if (resolved->record() == nullptr) return CallResult(call::Value{resolved->take_heap_value()});
  // The record may have other holders, so the new heap object gets a copy of the pattern; resolved
  // drops its own hold on return.
  return value_result(heap.new_object(types::copy_pattern(resolved->record()->pattern)));
}

// The order is tied to kSignatures in single, which is indexed by these values: a new member needs
// its signature at the same position.
enum class Single : uint8_t { Search, Match, Fullmatch, Findall, Finditer };

Result<CallResult, RunError> single(Vm& vm, ArgValues args, Single which) {
  static const NativeSignature* const kSignatures[] = {&kReSearchSignature, &kReMatchSignature, &kReFullmatchSignature,
                                                       &kReFindallSignature, &kReFinditerSignature};
  Heap& heap = vm.heap();
  BoundArgs<3> bound(*kSignatures[static_cast<size_t>(which)], heap);
  JEQ_TRY(bind(vm, bound, std::move(args)));
  auto pattern = bound.take_required(0);
  JEQ_TRY(pattern);
  auto string_value = bound.take_required(1);
  if (!string_value.ok()) {
    // The pattern has left bound and has no owner yet, so this path releases it by hand; further
    // down, resolve_pattern consumes it.
    heap.release(*pattern);
    return err(string_value.take_error());
  }
  OwnedValue subject(heap, *string_value);
  auto resolved = resolve_pattern(vm, *pattern, bound.take(2));
  JEQ_TRY(resolved);
  // Checked after resolve_pattern, so a bad pattern is reported before a bad subject. text borrows
  // from subject, which stays owned until the function returns.
  auto text = expect_subject_str(vm, subject.get());
  JEQ_TRY(text);
  RePattern& p = resolved->pattern(heap);
  switch (which) {
    case Single::Search: return value_result(types::re_search(vm, p, subject.get(), *text));
    case Single::Match: return value_result(types::re_match_prefix(vm, p, subject.get(), *text));
    case Single::Fullmatch: return value_result(types::re_fullmatch(vm, p, subject.get(), *text));
    case Single::Findall: return value_result(types::re_findall(vm, p, *text));
    case Single::Finditer: return value_result(types::re_finditer(vm, p, subject.get(), *text));
  }
  return err(RunError::internal("unknown re function"));
}

Result<CallResult, RunError> sub(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<5> bound(kReSubSignature, heap);
  JEQ_TRY(bind(vm, bound, std::move(args)));
  // Presence is checked with peek before anything is taken, so on an error bound still owns the
  // arguments, and the first missing position is the one reported. The dereferences of take below
  // rely on this check.
  for (size_t i = 0; i < 3; ++i) {
    if (!bound.peek(i)) return err(report_missing_args(bound.signature(), i));
  }
  const Value pattern = *bound.take(0);
  OwnedValue repl(heap, *bound.take(1));
  OwnedValue subject(heap, *bound.take(2));
  std::optional<Value> count_arg = bound.take(3);
  // Owns the count while the pattern is resolved, which can fail. count_arg is kept beside it
  // because an omitted count must reach re_count_arg as nullopt, distinct from an explicit None.
  OwnedValue count_held(heap, count_arg.value_or(Value::none()));
  auto resolved = resolve_pattern(vm, pattern, bound.take(4));
  JEQ_TRY(resolved);
  auto count = types::re_count_arg(vm, count_arg ? std::optional<Value>(count_held.take()) : std::nullopt);
  JEQ_TRY(count);
  const std::optional<std::string_view> template_text = str_text(repl.get(), heap, vm.interns());
  if (!template_text) return err(types::re_callable_replacement_error());
  auto text = expect_subject_str(vm, subject.get());
  JEQ_TRY(text);
  // This exit follows the argument checks, so a bad pattern or subject raises even when nothing is
  // to be replaced. The result needs its own reference, since subject releases the one it holds on
  // return.
  if (!count->replace) return CallResult(call::Value{vm.copy(subject.get())});
  return value_result(types::re_sub(vm, resolved->pattern(heap), *template_text, *text, count->count));
}

Result<CallResult, RunError> split(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<4> bound(kReSplitSignature, heap);
  JEQ_TRY(bind(vm, bound, std::move(args)));
  for (size_t i = 0; i < 2; ++i) {
    if (!bound.peek(i)) return err(report_missing_args(bound.signature(), i));
  }
  const Value pattern = *bound.take(0);
  OwnedValue subject(heap, *bound.take(1));
  std::optional<Value> maxsplit_arg = bound.take(2);
  // As with the count in sub, the value is owned while the pattern is resolved, and an omitted
  // argument goes on as nullopt rather than None.
  OwnedValue maxsplit_held(heap, maxsplit_arg.value_or(Value::none()));
  auto resolved = resolve_pattern(vm, pattern, bound.take(3));
  JEQ_TRY(resolved);
  auto maxsplit = types::re_maxsplit_arg(vm, maxsplit_arg ? std::optional<Value>(maxsplit_held.take()) : std::nullopt);
  JEQ_TRY(maxsplit);
  auto text = expect_subject_str(vm, subject.get());
  JEQ_TRY(text);
  return value_result(types::re_split(vm, resolved->pattern(heap), *text, *maxsplit));
}

// The 24 characters escape puts a backslash before.
bool escaped(char c) {
  // The literal's terminating NUL is not part of the view, so a NUL character gets no backslash.
  // No listed character is above 0x7F, so the bytes of multi-byte UTF-8 sequences pass through
  // unchanged.
  static constexpr std::string_view kSpecial = "\t\n\v\f\r #$&()*+-.?[\\]^{|}~";
  return kSpecial.find(c) != std::string_view::npos;
}

Result<CallResult, RunError> escape(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<1> bound(kReEscapeSignature, heap);
  JEQ_TRY(bind(vm, bound, std::move(args)));
  auto pattern = bound.take_required(0);
  JEQ_TRY(pattern);
  OwnedValue held(heap, *pattern);
  const std::optional<std::string_view> text = str_text(held.get(), heap, vm.interns());
  if (!text) {
    return err(exc_error(ExcType::TypeError,
                         "decoding to str: need a bytes-like object, " + vm.type_name_of(held.get()) + " found"));
  }
  // Each byte becomes at most two, so twice the size is an upper bound, checked before the memory
  // is reserved. "a.b" reserves 6 bytes and fills 4.
  JEQ_TRY(check_allocation_estimate(heap, 2 * text->size()));
  std::string out;
  out.reserve(2 * text->size());
  for (char c : *text) {
    if (escaped(c)) out += '\\';
    out += c;
  }
  return value_result(str_value_from_text(heap, std::move(out)));
}

}  // namespace

Result<CallResult, RunError> call_re(Vm& vm, ReFn function, ArgValues args) {
  switch (function) {
    case ReFn::Compile: return compile(vm, std::move(args));
    case ReFn::Search: return single(vm, std::move(args), Single::Search);
    case ReFn::Match: return single(vm, std::move(args), Single::Match);
    case ReFn::Fullmatch: return single(vm, std::move(args), Single::Fullmatch);
    case ReFn::Findall: return single(vm, std::move(args), Single::Findall);
    case ReFn::Finditer: return single(vm, std::move(args), Single::Finditer);
    case ReFn::Sub: return sub(vm, std::move(args));
    case ReFn::Split: return split(vm, std::move(args));
    case ReFn::Escape: return escape(vm, std::move(args));
  }
  // No handler has taken the arguments on this path, so they are released here; in the cases above
  // they move into the handler.
  release_args(vm.heap(), args);
  return err(RunError::internal("invalid re function"));
}

}  // namespace jeq::interp::modules
