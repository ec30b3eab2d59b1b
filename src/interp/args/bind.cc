/*
 * Moves a call's argument pack into the slots of a BoundCore record, or returns the error that the
 * signature's style gives for that call. Small packs without keywords go straight into the slots;
 * others pass through PackWalk: count checks first, then positional values, then keywords one by
 * one, then the search for required parameters left empty. PackWalk releases what has not been
 * taken, and bind_keyword the pair in its hands when it files it nowhere. The callable then
 * empties the record with take or take_required, and asks take_deferred for an error that binding
 * put aside.
 */
#include "interp/args/bind.h"

#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/args/native_packs.h"
#include "interp/heap/names.h"
#include "interp/ops/arg_errors.h"

namespace jeq::interp {
namespace {

std::string plural(size_t n) { return n == 1 ? "" : "s"; }

RunError type_error(std::string message) { return exc_error(ExcType::TypeError, std::move(message)); }

// duplicate_native_argument_error spells out the same two styles in its own deferred flag, so a
// change here must be made there too.
bool deferring(const NativeSignature& s) {
  return s.error_style == ArgErrorStyle::Anonymous || s.error_style == ArgErrorStyle::Named;
}

// The parameter a keyword names, by id for an interned name and by text
// for an owned one; parameters without an id are never named.
std::optional<size_t> find_param(const NativeSignature& s, const KwargName& name) {
  const auto params = s.params();
  for (size_t i = 0; i < params.size(); ++i) {
    const NativeParam& p = params[i];
    if (!p.string_id) continue;
    // Ids are compared with ids and text with text. The index returned is also the index of the
    // parameter's slot.
    if (name.kind == KwargName::Kind::Interned ? *p.string_id == name.id : p.name == name.owned) return i;
  }
  return std::nullopt;
}

// The error the binder raises for a keyword that names no parameter,
// style by style; styles Anonymous and Named only defer theirs.
RunError unexpected_keyword(const NativeSignature& s, std::string_view keyword) {
  switch (s.error_style) {
    case ArgErrorStyle::Anonymous:
      return type_error("this function got an unexpected keyword argument '" + std::string(keyword) + "'");
    case ArgErrorStyle::Named: return unexpected_keyword_error(s.name, keyword);
    default: return unexpected_keyword_error(s.display_name(), keyword);
  }
}

// The positional and keyword parts of a pack while it is bound: what is
// still in them when binding ends is released.
class PackWalk {
 public:
  PackWalk(Heap& heap, ArgValues args) : heap_(heap), args_(std::move(args)) {
    given_ = args_.positional_count();
    keywords_ =
        args_.form == ArgValues::Form::Kwargs || args_.form == ArgValues::Form::ArgsKwargs ? args_.keywords.size() : 0;
  }
  PackWalk(const PackWalk&) = delete;
  PackWalk& operator=(const PackWalk&) = delete;
  ~PackWalk() {
    // The cursors stand at the first value not yet taken, so a return in the middle of binding
    // releases the rest once and leaves the taken values to their new owner.
    for (; next_positional_ < given_; ++next_positional_) heap_.release(args_.positional_at(next_positional_));
    args_.keywords.release_from(heap_, next_keyword_);
    args_.positional.release_storage();
  }

  size_t given() const { return given_; }
  size_t keywords() const { return keywords_; }
  // Moving the cursor hands over the reference, as the destructor starts from it. Call only while
  // positional_left holds.
  Value take_positional() { return args_.positional_at(next_positional_++); }
  bool positional_left() const { return next_positional_ < given_; }
  // The next keyword's name and value, owned by the caller from here.
  ValuePair take_keyword() {
    ValuePair p{args_.keywords.name(next_keyword_), args_.keywords.value(next_keyword_)};
    ++next_keyword_;
    return p;
  }
  bool keyword_left() const { return next_keyword_ < keywords_; }

 private:
  Heap& heap_;
  ArgValues args_;
  size_t given_ = 0;
  size_t keywords_ = 0;
  size_t next_positional_ = 0;
  size_t next_keyword_ = 0;
};

// Step 10 for one keyword (name and value owned): files it, defers its
// error, or returns the error that ends binding.
Result<void, RunError> bind_keyword(BoundCore& bound, std::span<std::optional<Value>> slots, ValuePair kw,
                                    const Interns& interns) {
  Heap& heap = bound.heap();
  const NativeSignature& s = bound.signature();
  const KwargName name = arg_name_string_id(kw.first, heap);
  if (name.kind == KwargName::Kind::NotStr) {
    heap.release(kw.first);
    heap.release(kw.second);
    return err(type_error("keywords must be strings"));
  }
  // Parameters are tried before var_keyword, so a positional-only parameter's name is an error
  // even where extra keywords are accepted.
  if (const std::optional<size_t> i = find_param(s, name)) {
    const NativeParam& p = s.params()[*i];
    heap.release(kw.first);
    if (p.kind == ParamKind::PositionalOnly) {
      heap.release(kw.second);
      return err(positional_only_as_keyword_error(s.name, p.name));
    }
    if (slots[*i]) {
      heap.release(kw.second);
      DuplicateArgError dup = duplicate_native_argument_error(s, *i);
      if (!dup.deferred) return err(std::move(dup.error));
      DeferredArgErrors& d = bound.deferred_mut();
      // The lowest position wins, whatever the keyword order. With slots 0 and 1 filled, a repeat
      // of parameter 1 is recorded, then one of parameter 0 replaces it; the other way round, the
      // second is dropped. The slot keeps its first value in both cases.
      if (!d.duplicate || *i < d.duplicate_position) {
        d.duplicate = std::move(dup.error);
        d.duplicate_position = *i;
      }
      return {};
    }
    slots[*i] = kw.second;
    return {};
  }
  if (s.var_keyword) {
    // On success the record owns both halves of the pair; after a failed push they are still this
    // function's to release.
    if (auto grown = bound.var_keyword.push_back(heap.account(), kw); !grown.ok()) {
      heap.release(kw.first);
      heap.release(kw.second);
      return err(grown.error().into_run_error());
    }
    return {};
  }
  heap.release(kw.second);
  // The key is held until the error is built, since the text may be borrowed from it.
  RunError e = unexpected_keyword(s, name.text(interns));
  heap.release(kw.first);
  if (!deferring(s)) return err(std::move(e));
  DeferredArgErrors& d = bound.deferred_mut();
  if (!d.unexpected) d.unexpected = std::move(e);
  return {};
}

}  // namespace

BoundCore::~BoundCore() {
  for (std::optional<Value>& slot : slots_) {
    if (slot) heap_->release(*slot);
  }
  for (const Value& v : var_positional) heap_->release(v);
  for (const ValuePair& p : var_keyword) {
    heap_->release(p.first);
    heap_->release(p.second);
  }
}

std::optional<Value> BoundCore::take(size_t i) {
  std::optional<Value> v = slots_[i];
  // Emptying the slot ends the record's claim, so the value is not released a second time. Taking
  // the same slot again gives none.
  slots_[i].reset();
  return v;
}

Result<Value, RunError> BoundCore::take_required(size_t i) {
  if (std::optional<Value> v = take(i)) return *v;
  return err(report_missing_args(*signature_, i));
}

std::optional<RunError> BoundCore::take_deferred() {
  if (!deferred_) return std::nullopt;
  // The record is detached first, so a second call gives none. Where both errors were kept, the
  // unexpected keyword is dropped with it.
  std::unique_ptr<DeferredArgErrors> d = std::move(deferred_);
  if (d->duplicate) return std::move(d->duplicate);
  return std::move(d->unexpected);
}

DeferredArgErrors& BoundCore::deferred_mut() {
  // Allocated at the first deferred error; a null deferred_ means that nothing was put aside.
  if (!deferred_) deferred_ = std::make_unique<DeferredArgErrors>();
  return *deferred_;
}

Result<void, RunError> bind_native_core(BoundCore& bound, ArgValues args, const Interns& interns) {
  const NativeSignature& s = bound.signature();
  const std::span<std::optional<Value>> slots = bound.slots_;
  using Form = ArgValues::Form;
  // The shortcuts: packs without keywords that fill leading slots.
  if (args.form == Form::Empty && s.required_positional == 0) return {};
  // With required_positional 2, a single value does not qualify and falls through to the full
  // walk, which words the error.
  if (args.form == Form::One && s.required_positional <= 1 && s.max_positional >= 1) {
    slots[0] = args.first;
    return {};
  }
  if (args.form == Form::Two && s.required_positional <= 2 && s.max_positional >= 2) {
    slots[0] = args.first;
    slots[1] = args.second;
    return {};
  }

  // From here on an error return needs no release of its own: the pack's destructor takes care of
  // the values not yet taken.
  PackWalk pack(bound.heap(), std::move(args));
  const size_t given = pack.given();
  const size_t keywords = pack.keywords();
  if (s.keywords_unsupported && keywords > 0) {
    return err(
        exc_error(ExcType::NotImplementedError, std::string(s.name) + "() does not yet support keyword arguments"));
  }
  // A Positional call that gets past this block has no keywords and a count within
  // [required_positional, max_positional].
  if (s.error_style == ArgErrorStyle::Positional) {
    if (keywords > 0) return err(no_keywords_error(s.display_name()));
    if (auto e = check_positional_only_count(s, given)) return err(std::move(*e));
  }
  if (s.positional_fast_check && keywords == 0 && given > s.max_positional) {
    return err(check_at_most_args(s.name, s.max_positional, given));
  }
  // Keywords count against the same limit: with max_positional 2, one positional value and two
  // keywords make 3 and fail before any name is looked up.
  if (s.check_total_count && given + keywords > s.max_positional) {
    return err(too_many_total_error(s, given, keywords));
  }
  // No keyword can fill a positional-only parameter, so the shortfall is certain before binding.
  // Style Python is left out because its error lists the missing names, which are gathered at the
  // end.
  if (s.required_positional_only > 0 && s.error_style != ArgErrorStyle::Python &&
      s.error_style != ArgErrorStyle::Positional && given < s.required_positional_only) {
    if (s.error_style == ArgErrorStyle::Named && s.has_keyword_only && s.required_positional == s.max_positional) {
      return err(positional_count_error(s.name, s.required_positional, given, true));
    }
    return err(too_few_positional_error(s.name, s.required_positional_only, given));
  }
  const bool excess = given > s.max_positional && !s.var_positional;
  // Style Python goes on despite the excess: its message counts the keyword-only arguments given,
  // known only once the keywords are bound. A bad keyword therefore ends the call with its own
  // error first.
  if (excess && s.error_style != ArgErrorStyle::Python) {
    return err(too_many_positional_native_error(s, given, keywords));
  }

  for (size_t i = 0; i < s.max_positional && pack.positional_left(); ++i) slots[i] = pack.take_positional();
  if (s.var_positional && pack.positional_left()) {
    Heap& heap = bound.heap();
    // Values are left only when given exceeds max_positional, so the subtraction cannot wrap: 5
    // given with a maximum of 2 reserves 3. The room must exist before push_reserved is used.
    if (auto room = bound.var_positional.reserve(heap.account(), given - s.max_positional); !room.ok()) {
      return err(room.error().into_run_error());
    }
    while (pack.positional_left()) push_reserved(bound.var_positional, pack.take_positional());
  }
  // Keywords come after the positional values because a filled slot is how bind_keyword recognizes
  // a repeated argument.
  while (pack.keyword_left()) {
    JEQ_TRY(bind_keyword(bound, slots, pack.take_keyword(), interns));
  }

  const auto params = s.params();
  if (excess) {
    size_t keyword_only_given = 0;
    for (size_t i = 0; i < params.size(); ++i) {
      keyword_only_given += params[i].kind == ParamKind::KeywordOnly && slots[i].has_value();
    }
    return err(type_error(
        too_many_positional_error(s.name, s.required_positional, s.max_positional, given, keyword_only_given)));
  }
  // Here an empty required slot is not an error yet: the callable meets it through take_required,
  // before it raises what was deferred.
  if (deferring(s)) return {};
  std::vector<std::string> missing;
  for (size_t i = 0; i < params.size(); ++i) {
    if (params[i].kind != ParamKind::KeywordOnly && params[i].required && !slots[i]) {
      missing.emplace_back(params[i].name);
    }
  }
  // Missing positional parameters are reported ahead of keyword-only ones, so the vector is empty
  // when the second pass starts filling it.
  if (!missing.empty()) return err(missing_positional_error(s.name, missing));
  for (size_t i = 0; i < params.size(); ++i) {
    if (params[i].kind == ParamKind::KeywordOnly && params[i].required && !slots[i]) {
      missing.emplace_back(params[i].name);
    }
  }
  if (!missing.empty()) return err(missing_keyword_only_error(s.name, missing));
  return {};
}

std::optional<RunError> check_positional_only_count(const NativeSignature& s, size_t given) {
  const uint64_t req = s.required_positional;
  const uint64_t max = s.max_positional;
  if (given >= req && given <= max) return std::nullopt;
  // With a minimum of 1 and a maximum of 3, a count of 0 gets the at-least error and 4 the at-most
  // error; where both are 2, counts 1 and 3 get the exact one.
  if (req == max) return check_exact_args(s.name, req, given);
  if (given < req) return check_at_least_args(s.name, req, given);
  return check_at_most_args(s.name, max, given);
}

RunError too_many_total_error(const NativeSignature& s, size_t given, size_t keywords) {
  const size_t total = given + keywords;
  if (s.error_style == ArgErrorStyle::Anonymous) {
    if (s.has_keyword_only) return anonymous_too_many_positional_error(s.max_positional, total);
    return anonymous_too_many_args_error(s.max_positional, total);
  }
  return too_many_args_error(s.name, s.max_positional, total, given == 0);
}

RunError too_many_positional_native_error(const NativeSignature& s, size_t given, size_t keywords) {
  const size_t total = given + keywords;
  const size_t count = s.param_count;
  const uint64_t max = s.max_positional;
  const bool exact = s.required_positional == max;
  switch (s.error_style) {
    case ArgErrorStyle::Python:
    case ArgErrorStyle::Positional: return check_at_most_args(s.name, max, given);
    default: break;
  }
  // Stands before the positional-only test below, which would otherwise decide the wording for
  // such a signature.
  if (s.error_style == ArgErrorStyle::Named && s.has_keyword_only && exact && total <= count) {
    return positional_count_error(s.name, max, given, true);
  }
  if (s.required_positional_only != 0) return too_many_args_error(s.name, max, total, false);
  switch (s.error_style) {
    case ArgErrorStyle::Native:
      return type_error(std::string(s.name) + " expected at most " + std::to_string(max) + " argument" + plural(max) +
                        ", got " + std::to_string(total));
    case ArgErrorStyle::Anonymous:
      // With max_positional 2 and 4 parameters, 3 positional values alone are reported against the
      // limit 2. Adding 2 keywords makes 5, more than all parameters together, so the error names
      // 4 instead.
      if (s.has_keyword_only && total > count && count > max) return anonymous_too_many_args_error(count, total);
      if (s.has_keyword_only) return anonymous_too_many_positional_error(max, total);
      return anonymous_too_many_args_error(max, total);
    default:
      if (!s.has_keyword_only) return too_many_args_error(s.name, max, total, false);
      if (total > count) return too_many_args_error(s.name, count, total, false);
      return positional_count_error(s.name, max, given, exact);
  }
}

DuplicateArgError duplicate_native_argument_error(const NativeSignature& s, size_t i) {
  const NativeParam& p = s.params()[i];
  // Repeating a keyword-only argument ends binding at once in every style, Anonymous and Named
  // included.
  if (p.kind == ParamKind::KeywordOnly) return {duplicate_keyword_error(s.name, p.name), false};
  switch (s.error_style) {
    case ArgErrorStyle::Python:
    case ArgErrorStyle::Positional: return {duplicate_argument_error(s.name, p.name), false};
    case ArgErrorStyle::Native:
      return {given_by_name_and_position_error(std::string(s.name) + "()", p.name, i + 1), false};
    case ArgErrorStyle::Anonymous: return {given_by_name_and_position_error("function", p.name, i + 1), true};
    case ArgErrorStyle::Named:
      return {given_by_name_and_position_error(std::string(s.name) + "()", p.name, i + 1), true};
  }
  fatal("duplicate_native_argument_error: invalid style");
}

RunError report_missing_args(const NativeSignature& s, size_t i) {
  if (i >= s.param_count) fatal("report_missing_args: parameter index out of range");
  const NativeParam& p = s.params()[i];
  const std::vector<std::string> names{std::string(p.name)};
  if (deferring(s)) {
    // Slots from max_positional on cannot be filled by position, so their error names the
    // parameter without one.
    if (i >= s.max_positional) return missing_keyword_only_error(s.name, names);
    if (s.error_style == ArgErrorStyle::Anonymous) return anonymous_missing_argument_error(p.name, i + 1);
    return named_missing_argument_error(s.name, p.name, i + 1);
  }
  return missing_positional_error(s.name, names);
}

RunError reduce_not_iterable_error(RunError e) {
  // The exception is looked at only after is_catchable holds. The replaced TypeError's own message
  // is lost.
  if (e.is_catchable() && e.raise().exc.exc_type == ExcType::TypeError) {
    return type_error("reduce() arg 2 must support iteration");
  }
  return e;
}

}  // namespace jeq::interp
