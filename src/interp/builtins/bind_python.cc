/*
 * Turns the argument pack of a call to a user function into a run of parameter slots, or into the
 * error for the mismatch. bind_python_args picks the route: bind_fast for calls without keywords
 * to functions with a simple binding mode, and a GeneralBinder made for that one call otherwise.
 * The binder marks its slots Undefined, then places positional values, keywords and defaults in
 * that order; a slot still Undefined after that is a missing argument. Ownership of a value moves
 * out of the pack as it is placed, so a failure path releases just what hasn't moved yet.
 */
#include "interp/builtins/bind_python.h"

#include <memory>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/args/arg_errors.h"
#include "interp/heap/dict.h"
#include "interp/heap/names.h"
#include "interp/ops/seq.h"
#include "interp/vm/calls.h"

namespace jeq::interp {
namespace {

// Lives for the whole program so that names_or_none can return a reference for an absent list, and
// Params can hold references throughout.
const std::vector<StringId> kNoNames;

const std::vector<StringId>& names_or_none(const std::optional<std::vector<StringId>>& names) {
  return names ? *names : kNoNames;
}

// The parameter lists of a signature, in declaration order, and where each
// group's slots begin.
struct Params {
  // Borrowed from the Signature, which must outlive this view.
  const std::vector<StringId>& pos_only;
  const std::vector<StringId>& pos_or_kw;
  const std::vector<StringId>& kw_only;
  // The number of slots that positional values can fill, which is also the index of the slot after
  // them. The *args slot is not counted.
  size_t positional() const { return pos_only.size() + pos_or_kw.size(); }
};

Params params_of(const Signature& s) {
  return Params{names_or_none(s.pos_only), names_or_none(s.args), names_or_none(s.kw_only)};
}

std::string function_name(Vm& vm, const CompiledFunction& f) { return std::string(vm.name_text(f.name.name)); }

// The error of a wrong positional count: too many, or the names missing
// from position `given` up to `required`.
RunError positional_count_error(Vm& vm, const CompiledFunction& f, const Params& p, size_t given, size_t required,
                                size_t kw_only_bound) {
  const std::string name = function_name(vm, f);
  // bind_fast calls this only after it has failed to bind, so a count that reaches `required` can
  // only be too large.
  if (given >= required) {
    return exc_error(ExcType::TypeError,
                     too_many_positional_error(name, required, p.positional(), given, kw_only_bound));
  }
  std::vector<std::string> missing;
  // Without keywords, values fill parameters from the left, so the missing ones are a contiguous
  // range. For f(a, /, b, c) called with one value, i runs over 1 and 2, which map to entries 0
  // and 1 of pos_or_kw.
  for (size_t i = given; i < required; ++i) {
    const StringId id = i < p.pos_only.size() ? p.pos_only[i] : p.pos_or_kw[i - p.pos_only.size()];
    missing.emplace_back(vm.name_text(id));
  }
  return missing_positional_error(name, missing);
}

// An index past the end means the signature and the function's defaults disagree. That is an
// internal error no Python code should see as an exception, so it stops the program rather than
// reading past the array.
const Value& default_at(const Value* defaults, size_t count, size_t index) {
  if (index >= count) fatal("default index " + std::to_string(index) + " beyond the function's defaults");
  return defaults[index];
}

Result<void, RunError> bind_fast(Vm& vm, const CompiledFunction& f, uint8_t mode, ArgValues args,
                                 const Value* defaults, size_t default_count, ValueVec& slots) {
  Heap& heap = vm.heap();
  const Signature& s = f.signature;
  const Params p = params_of(s);
  const size_t given = args.positional_count();
  const size_t total = p.positional();
  // The values are pushed before their count is checked, so there must be room for surplus ones as
  // well. Reserving first means that memory can run out only here, while the pack still owns
  // everything.
  if (auto room = slots.reserve(heap.account(), slots.size() + std::max(given, total)); !room.ok()) {
    release_args(heap, args);
    return err(room.error().into_run_error());
  }
  for (size_t i = 0; i < given; ++i) push_reserved(slots, args.positional_at(i));
  // The values now belong to `slots`, so only the pack's storage is freed; releasing the values
  // too would drop their references twice.
  args.positional.release_storage();
  if (given == total) return {};
  const size_t with_defaults = s.pos_only_default_count + s.arg_default_count;
  if (mode == kBindSimpleWithDefaults && given < total && given >= total - with_defaults) {
    for (size_t i = given; i < total; ++i) {
      push_reserved(slots, clone_ref(default_at(defaults, default_count, s.arg_default_count - (total - i)), heap));
    }
    return {};
  }
  RunError e = positional_count_error(vm, f, p, given, total - with_defaults, 0);
  // The definition's line, without a frame name: the call site adds its own.
  e.raise().frame = std::make_unique<RawStackFrame>(f.name.position, std::nullopt, nullptr, false);
  return err(std::move(e));
}

// Where a keyword name lands: a slot, a positional-only parameter, or nowhere.
struct KeywordTarget {
  enum class Kind : uint8_t { Slot, PositionalOnly, None };
  Kind kind = Kind::None;
  size_t slot = 0;
  // The signature's own id of the matched parameter, from which the error messages take the name.
  StringId param = 0;
};

// Searches the parameter lists one after the other. The slot it returns counts from the first slot
// of this call, and keyword-only slots start at `kw_base` so that a *args slot is skipped.
KeywordTarget find_keyword(Vm& vm, const Params& p, size_t kw_base, const KwargName& name) {
  // An interned name is compared by id alone; a name without an id has to be compared by its text.
  auto matches = [&](StringId param) {
    if (name.kind == KwargName::Kind::Interned) return name.id == param;
    return vm.name_text(param) == name.owned;
  };
  for (StringId param : p.pos_only) {
    if (matches(param)) return KeywordTarget{KeywordTarget::Kind::PositionalOnly, 0, param};
  }
  for (size_t i = 0; i < p.pos_or_kw.size(); ++i) {
    if (matches(p.pos_or_kw[i])) return KeywordTarget{KeywordTarget::Kind::Slot, p.pos_only.size() + i, p.pos_or_kw[i]};
  }
  for (size_t i = 0; i < p.kw_only.size(); ++i) {
    if (matches(p.kw_only[i])) return KeywordTarget{KeywordTarget::Kind::Slot, kw_base + i, p.kw_only[i]};
  }
  return KeywordTarget{};
}

// Serves a single call: the constructor notes where the call's slots begin, and bind consumes the
// pack. Slot numbers inside the class are relative to base_.
class GeneralBinder {
 public:
  GeneralBinder(Vm& vm, const CompiledFunction& f, const Value* defaults, size_t default_count, ValueVec& slots)
      : vm_(vm), heap_(vm.heap()), f_(f), s_(f.signature), p_(params_of(f.signature)), defaults_(defaults),
        default_count_(default_count), slots_(slots), base_(slots.size()) {}
  // The dict is still here only when bind failed after an unmatched keyword had been stored;
  // dropping it releases the pairs it took over.
  ~GeneralBinder() {
    if (kwargs_) dict_drop(*kwargs_, heap_);
  }

  Result<void, RunError> bind(ArgValues args) {
    const size_t npos = p_.positional();
    // For f(a, /, b, *args, c, **kw) there are two positional slots, *args is slot 2, kw_base_ is
    // 3 for c, and count is 5 with the **kw dict in slot 4.
    kw_base_ = npos + (s_.var_args ? 1 : 0);
    const size_t count = kw_base_ + p_.kw_only.size() + (s_.var_kwargs ? 1 : 0);
    // All slots are made at once and start as Undefined. The later steps depend on that mark to
    // tell a duplicate, an unfilled default and a missing argument, and the vector doesn't grow
    // again during the binding.
    if (auto room = slots_.resize(heap_.account(), base_ + count, Value::undefined()); !room.ok()) {
      release_args(heap_, args);
      return err(room.error().into_run_error());
    }
    const size_t given = args.positional_count();
    for (size_t i = 0; i < given && i < npos; ++i) slots_[base_ + i] = args.positional_at(i);
    // Only noted here and reported after the keywords: a keyword error comes first, and the
    // message needs the number of keyword-only arguments that were bound.
    const bool too_many = !s_.var_args && given > npos;
    if (s_.var_args) {
      auto rest = collect_rest(args, npos);
      JEQ_TRY(rest);
      slots_[base_ + npos] = *rest;
    } else {
      for (size_t i = npos; i < given; ++i) heap_.release(args.positional_at(i));
    }
    args.positional.release_storage();
    JEQ_TRY(bind_keywords(args.keywords));
    if (too_many) {
      return err(exc_error(ExcType::TypeError,
                           too_many_positional_error(function_name(vm_, f_), required_positional(), npos, given,
                                                     bound_kw_only())));
    }
    // Has to follow the keywords, since a default may fill only what the call left open.
    fill_defaults();
    if (auto missing = missing_error(); missing) return err(std::move(*missing));
    if (s_.var_kwargs) {
      // A function with **kwargs gets a dict even when no keyword was left over.
      if (!kwargs_) kwargs_.emplace();
      auto d = heap_.new_object(std::move(*kwargs_));
      // The contents have moved to the heap object, so the member is cleared to keep the
      // destructor from dropping them again, also when the allocation failed.
      kwargs_.reset();
      JEQ_TRY(d);
      slots_[base_ + count - 1] = *d;
    }
    return {};
  }

 private:
  size_t required_positional() const { return p_.positional() - s_.pos_only_default_count - s_.arg_default_count; }

  // The positional values past the named parameters, as the *args tuple.
  Result<Value, RunError> collect_rest(ArgValues& args, size_t npos) {
    const size_t given = args.positional_count();
    ValueVec rest;
    if (given > npos) {
      // The first npos values already sit in their slots and stay for the caller, so only the
      // surplus ones are released, along with the keywords nobody has read yet.
      if (auto room = rest.reserve(heap_.account(), given - npos); !room.ok()) {
        for (size_t i = npos; i < given; ++i) heap_.release(args.positional_at(i));
        args.positional.release_storage();
        args.keywords.release(heap_);
        return err(room.error().into_run_error());
      }
      for (size_t i = npos; i < given; ++i) push_reserved(rest, args.positional_at(i));
    }
    auto tuple = new_tuple_value(heap_, std::move(rest));
    // The surplus values were handed to the tuple call, which leaves just the pack's storage and
    // the keywords to release.
    if (!tuple.ok()) {
      args.positional.release_storage();
      args.keywords.release(heap_);
    }
    return tuple;
  }

  Result<void, RunError> bind_keywords(KwargsValues& keywords) {
    const size_t n = keywords.size();
    for (size_t k = 0; k < n; ++k) {
      const Value name = keywords.name(k);
      const Value value = keywords.value(k);
      // Ends the loop at pair k: the pairs before it have been consumed, so this releases the
      // current name and value and everything from k + 1 on.
      auto fail = [&](RunError e) -> Result<void, RunError> {
        heap_.release(name);
        heap_.release(value);
        keywords.release_from(heap_, k + 1);
        return err(std::move(e));
      };
      const KwargName kn = arg_name_string_id(name, heap_);
      if (kn.kind == KwargName::Kind::NotStr) return fail(exc_error(ExcType::TypeError, "keywords must be strings"));
      const KeywordTarget t = find_keyword(vm_, p_, kw_base_, kn);
      if (t.kind == KeywordTarget::Kind::PositionalOnly) {
        return fail(positional_only_as_keyword_error(function_name(vm_, f_), vm_.name_text(t.param)));
      }
      if (t.kind == KeywordTarget::Kind::Slot) {
        Value& slot = slots_[base_ + t.slot];
        // The slot was filled by a positional value or an earlier keyword, as in f(1, a=2) where a
        // is the first parameter.
        if (!slot.is(ValueKind::Undefined)) {
          return fail(duplicate_argument_error(function_name(vm_, f_), vm_.name_text(t.param)));
        }
        // The value's reference moves into the slot, while the name has served its purpose and is
        // released.
        slot = value;
        heap_.release(name);
        continue;
      }
      if (!s_.var_kwargs) return fail(unexpected_keyword_error(function_name(vm_, f_), kn.text(vm_.interns())));
      if (!kwargs_) kwargs_.emplace();
      auto stored = dict_set_item(*kwargs_, name, value, vm_);
      // Name and value went to the dict call, so `fail` would release them a second time; only the
      // later pairs are still owned here.
      if (!stored.ok()) {
        keywords.release_from(heap_, k + 1);
        return err(stored.take_error());
      }
      // A value handed back by the store belongs to this code and is released.
      if (*stored) heap_.release(**stored);
    }
    keywords.release_from(heap_, n);
    return {};
  }

  // Called before fill_defaults, so it counts only the keyword-only parameters the call itself
  // passed.
  size_t bound_kw_only() const {
    size_t n = 0;
    for (size_t i = 0; i < p_.kw_only.size(); ++i) {
      if (!slots_[base_ + kw_base_ + i].is(ValueKind::Undefined)) ++n;
    }
    return n;
  }

  // The slot gets its own reference, because the defaults stay with the function.
  void fill_default(size_t slot, size_t index) {
    Value& v = slots_[base_ + slot];
    if (v.is(ValueKind::Undefined)) v = clone_ref(default_at(defaults_, default_count_, index), heap_);
  }

  // Defaults lie in one array: positional-only, then positional-or-keyword, then keyword-only, and
  // in the first two groups they belong to the last parameters. For f(a, b=1, /, c=2, *, d=3),
  // slot 1 gets default 0, slot 2 gets default 1 and slot 3 gets default 2.
  void fill_defaults() {
    const size_t npo = p_.pos_only.size();
    const size_t pod = s_.pos_only_default_count;
    const size_t dc = s_.arg_default_count;
    for (size_t j = 0; j < pod; ++j) fill_default(npo - pod + j, j);
    for (size_t j = 0; j < dc; ++j) fill_default(p_.positional() - dc + j, pod + j);
    if (!s_.kw_only_defaults) return;
    const auto& kw = *s_.kw_only_defaults;
    for (size_t j = 0; j < kw.size() && j < p_.kw_only.size(); ++j) {
      // Keyword-only defaults may have gaps, so each entry is either empty or an index within its
      // own group. For f(*, x, y=5) the entries are empty and 0.
      if (kw[j]) fill_default(kw_base_ + j, pod + dc + *kw[j]);
    }
  }

  // Looks only at parameters without a default and collects every missing name for one message.
  // Missing positional parameters are reported first; keyword-only ones are checked only when
  // there are none.
  std::optional<RunError> missing_error() const {
    std::vector<std::string> missing;
    const size_t npo = p_.pos_only.size();
    for (size_t i = 0; i < npo - s_.pos_only_default_count; ++i) {
      if (slots_[base_ + i].is(ValueKind::Undefined)) missing.emplace_back(vm_.name_text(p_.pos_only[i]));
    }
    for (size_t i = 0; i < p_.pos_or_kw.size() - s_.arg_default_count; ++i) {
      if (slots_[base_ + npo + i].is(ValueKind::Undefined)) missing.emplace_back(vm_.name_text(p_.pos_or_kw[i]));
    }
    if (!missing.empty()) return missing_positional_error(function_name(vm_, f_), missing);
    for (size_t i = 0; i < p_.kw_only.size(); ++i) {
      const bool has_default = s_.kw_only_defaults && i < s_.kw_only_defaults->size() && (*s_.kw_only_defaults)[i];
      if (!has_default && slots_[base_ + kw_base_ + i].is(ValueKind::Undefined)) {
        missing.emplace_back(vm_.name_text(p_.kw_only[i]));
      }
    }
    if (!missing.empty()) return missing_keyword_only_error(function_name(vm_, f_), missing);
    return std::nullopt;
  }

  Vm& vm_;
  Heap& heap_;
  const CompiledFunction& f_;
  const Signature& s_;
  const Params p_;
  const Value* defaults_;
  size_t default_count_;
  ValueVec& slots_;
  // The size of `slots_` before the resize; what lies below it belongs to the caller and isn't
  // touched.
  size_t base_;
  size_t kw_base_ = 0;
  std::optional<Dict> kwargs_;  // the **kwargs dict, from the first unmatched keyword
};

}  // namespace

Result<void, RunError> bind_python_args(Vm& vm, const CompiledFunction& f, ArgValues args, const Value* defaults,
                                        size_t default_count, ValueVec& slots) {
  // A signature whose binding kind is unset has its mode worked out on each call; nothing is
  // stored back.
  const uint8_t mode = f.signature.binding_kind == kBindUnset ? bind_mode_of(f.signature) : f.signature.binding_kind;
  if (!args.has_keywords() && mode != kBindGeneral) {
    // bind_fast never looks at the keywords, so even an empty set has to be released before it
    // takes over.
    args.keywords.release(vm.heap());
    return bind_fast(vm, f, mode, std::move(args), defaults, default_count, slots);
  }
  return GeneralBinder(vm, f, defaults, default_count, slots).bind(std::move(args));
}

}  // namespace jeq::interp
