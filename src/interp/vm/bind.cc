// Both ways of binding a user function's arguments share what decides a
// binding: where a keyword lands, which default a parameter takes, and the
// texts of the errors. The entry in place accepts only what the pack's
// binder would bind without fault, and leaves the rest to it.
//
// The call shape and binding mode of each function depend only on its
// signature, so they are worked out once for the whole table before the
// first run, and the running program stays read-only.
#include "interp/vm/bind.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "interp/heap/dict.h"
#include "interp/heap/names.h"
#include "interp/ops/arg_errors.h"
#include "interp/ops/seq.h"
#include "interp/vm/calls.h"

namespace jeq::interp {
namespace {

const std::vector<StringId> kNoParamNames;

const std::vector<StringId>& param_names(const std::optional<std::vector<StringId>>& names) {
  return names ? *names : kNoParamNames;
}

// The parameter lists of a signature, in declaration order, and where each
// group's slots begin.
struct Params {
  const std::vector<StringId>& pos_only;
  const std::vector<StringId>& pos_or_kw;
  const std::vector<StringId>& kw_only;
  size_t positional() const { return pos_only.size() + pos_or_kw.size(); }
  // The name of the positional parameter at `i`.
  StringId positional_name(size_t i) const {
    return i < pos_only.size() ? pos_only[i] : pos_or_kw[i - pos_only.size()];
  }
};

Params params_of(const Signature& s) {
  return Params{param_names(s.pos_only), param_names(s.args), param_names(s.kw_only)};
}

// The position in `names` of the first name `matches` accepts; the list's
// size when none does.
template <typename Matches>
size_t find_param(const std::vector<StringId>& names, Matches matches) {
  size_t i = 0;
  while (i < names.size() && !matches(names[i])) ++i;
  return i;
}

// Where the default of the positional-or-keyword parameter in slot `slot`
// stands among the defaults: after the positional-only ones, the last
// `arg_default_count` parameters having one each.
size_t arg_default_index(const Signature& s, size_t positional, size_t slot) {
  return s.pos_only_default_count + slot - (positional - s.arg_default_count);
}

// A new reference to the default at `index`; an index beyond them is fatal.
Value default_ref(Heap& heap, const Value* defaults, size_t count, size_t index) {
  if (index >= count) [[unlikely]] {
    fatal("default index " + std::to_string(index) + " beyond the function's defaults");
  }
  return clone_ref(defaults[index], heap);
}

std::string callee_name(Vm& vm, const CompiledFunction& f) { return std::string(vm.name_text(f.name.name)); }

// The error of a wrong positional count: too many, or the names missing
// from position `given` up to `required`.
RunError wrong_count_error(Vm& vm, const CompiledFunction& f, const Params& p, size_t given, size_t required,
                           size_t kw_only_bound) {
  const std::string name = callee_name(vm, f);
  if (given >= required) {
    return exc_error(ExcType::TypeError,
                     too_many_positional_error(name, required, p.positional(), given, kw_only_bound));
  }
  std::vector<std::string> missing;
  for (size_t i = given; i < required; ++i) missing.emplace_back(vm.name_text(p.positional_name(i)));
  return missing_positional_error(name, missing);
}

// More parameters than this take the binder: the keyword map is a fixed array.
constexpr size_t kMaxDirectParams = 16;

}  // namespace

std::optional<Step> enter_on_stack(Vm& vm, size_t base, size_t n, KeywordNames keywords) {
  Heap& heap = vm.heap();
  ValueVec& stack = vm.stack;
  const Value callee = stack[base];
  const std::optional<UserFunction> fn = user_function(heap, callee);
  if (!fn) return std::nullopt;
  const CompiledFunction& f = function_record(vm, fn->id);
  const Signature& s = f.signature;
  if (f.is_async || s.pos_only || s.kw_only || s.var_kwargs) return std::nullopt;
  const std::vector<StringId>& names = param_names(s.args);
  const size_t total = names.size();
  if (total > kMaxDirectParams || (n > total && !s.var_args)) return std::nullopt;
  // Each parameter's source: a positional value, a keyword, or its default.
  std::array<int, kMaxDirectParams> from_keyword;
  from_keyword.fill(-1);
  for (size_t i = 0; i < keywords.count; ++i) {
    const StringId name = keywords.at(i);
    const size_t j = find_param(names, [name](StringId param) { return param == name; });
    if (j == total || j < n || from_keyword[j] >= 0) return std::nullopt;
    from_keyword[j] = static_cast<int>(i);
  }
  const size_t given = n < total ? n : total;
  const size_t first_default = total - s.arg_default_count;
  for (size_t j = given; j < first_default; ++j) {
    if (from_keyword[j] < 0) return std::nullopt;
  }
  if (f.namespace_size > UINT16_MAX) fatal("function namespace size exceeds u16");
  // The charges come first, with every value still in place: a refusal
  // unwinds them like the values of any failed instruction.
  // Asked for only when short: the call, its answer returned through
  // memory, costs a tenth of the entry.
  if (const size_t room = f.namespace_size + f.code->max_stack_depth + 1; stack.capacity() - stack.size() < room) {
    if (auto grown = vm.reserve_stack(room); !grown.ok()) return vm.raise(grown.take_error());
  }
  const size_t first_value = base + 1;
  std::optional<Value> rest;
  if (s.var_args) {
    // The extra values move into the *args tuple with their references.
    const size_t extra = n - given;
    auto items = ValueVec::copy_of(heap.account(), &stack[first_value + given], extra);
    if (!items.ok()) return vm.raise(items.error().into_run_error());
    auto tuple = new_tuple_value(heap, std::move(*items));
    if (!tuple.ok()) {
      // The refused tuple released them: their places close up beneath
      // the keyword values before the error unwinds the rest.
      std::memmove(static_cast<void*>(&stack[first_value + given]), &stack[first_value + n],
                   keywords.count * sizeof(Value));
      stack.truncate(stack.size() - extra);
      return vm.raise(tuple.take_error());
    }
    rest = *tuple;
  }
  // From here nothing fails before the frame's own push: the callee's slot
  // goes (its reference held until the frame is made), the arguments move
  // into their parameters' slots.
  OwnedValue held(heap, callee);
  // The keyword values are set aside (raw: a call fills only what it uses)
  // before the parameters' slots are written over them.
  alignas(Value) unsigned char raw[kMaxDirectParams * sizeof(Value)];
  if (keywords.count > 0) std::memcpy(raw, &stack[first_value + n], keywords.count * sizeof(Value));
  const auto by_keyword = [&](size_t i) {
    Value v;
    std::memcpy(static_cast<void*>(&v), raw + i * sizeof(Value), sizeof(Value));
    return v;
  };
  move_down_one(&stack[base], given);
  stack.truncate(base + given);
  for (size_t j = given; j < total; ++j) {
    if (from_keyword[j] >= 0) {
      stack.push_back_unchecked(by_keyword(static_cast<size_t>(from_keyword[j])));
      continue;
    }
    stack.push_back_unchecked(default_ref(heap, fn->defaults, fn->default_count, arg_default_index(s, total, j)));
  }
  if (rest) stack.push_back_unchecked(*rest);
  if (auto cells = prepare_namespace_cells(vm, f, fn->cells, fn->cell_count, stack, base); !cells.ok()) {
    vm.truncate_stack(base);
    return vm.raise(cells.take_error());
  }
  auto pushed = vm.push_function_frame(fn->id, *f.code, base, static_cast<uint16_t>(f.namespace_size));
  if (!pushed.ok()) return vm.raise(pushed.take_error());
  return Step::Continue;
}

namespace {

// Where a keyword name lands: a slot, a positional-only parameter, or nowhere.
struct KeywordTarget {
  enum class Kind : uint8_t { Slot, PositionalOnly, None };
  Kind kind = Kind::None;
  size_t slot = 0;
  StringId param = 0;
};

KeywordTarget keyword_target(Vm& vm, const Params& p, size_t kw_base, const KwargName& name) {
  auto matches = [&](StringId param) {
    if (name.kind == KwargName::Kind::Interned) return name.id == param;
    return vm.name_text(param) == name.owned;
  };
  if (const size_t i = find_param(p.pos_only, matches); i < p.pos_only.size()) {
    return KeywordTarget{KeywordTarget::Kind::PositionalOnly, 0, p.pos_only[i]};
  }
  if (const size_t i = find_param(p.pos_or_kw, matches); i < p.pos_or_kw.size()) {
    return KeywordTarget{KeywordTarget::Kind::Slot, p.pos_only.size() + i, p.pos_or_kw[i]};
  }
  if (const size_t i = find_param(p.kw_only, matches); i < p.kw_only.size()) {
    return KeywordTarget{KeywordTarget::Kind::Slot, kw_base + i, p.kw_only[i]};
  }
  return KeywordTarget{};
}

class GeneralBinder {
 public:
  GeneralBinder(Vm& vm, const CompiledFunction& f, const Value* defaults, size_t default_count, ValueVec& slots)
      : vm_(vm),
        heap_(vm.heap()),
        f_(f),
        s_(f.signature),
        p_(params_of(f.signature)),
        defaults_(defaults),
        default_count_(default_count),
        slots_(slots),
        base_(slots.size()) {}
  ~GeneralBinder() {
    if (kwargs_) dict_drop(*kwargs_, heap_);
  }

  Result<void, RunError> bind(ArgValues args) {
    const size_t npos = p_.positional();
    kw_base_ = npos + (s_.var_args ? 1 : 0);
    const size_t count = kw_base_ + p_.kw_only.size() + (s_.var_kwargs ? 1 : 0);
    if (auto room = slots_.resize(heap_.account(), base_ + count, Value::undefined()); !room.ok()) {
      release_args(heap_, args);
      return err(room.error().into_run_error());
    }
    const size_t given = args.positional_count();
    for (size_t i = 0; i < given && i < npos; ++i) slots_[base_ + i] = args.positional_at(i);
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
    if (too_many) return err(wrong_count_error(vm_, f_, p_, given, required_positional(), bound_kw_only()));
    fill_defaults();
    if (auto missing = missing_error(); missing) return err(std::move(*missing));
    if (s_.var_kwargs) {
      if (!kwargs_) kwargs_.emplace();
      auto d = heap_.new_object(std::move(*kwargs_));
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
      if (auto room = rest.reserve(heap_.account(), given - npos); !room.ok()) {
        for (size_t i = npos; i < given; ++i) heap_.release(args.positional_at(i));
        args.positional.release_storage();
        args.keywords.release(heap_);
        return err(room.error().into_run_error());
      }
      for (size_t i = npos; i < given; ++i) push_reserved(rest, args.positional_at(i));
    }
    auto tuple = new_tuple_value(heap_, std::move(rest));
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
      auto fail = [&](RunError e) -> Result<void, RunError> {
        heap_.release(name);
        heap_.release(value);
        keywords.release_from(heap_, k + 1);
        return err(std::move(e));
      };
      const KwargName kn = arg_name_string_id(name, heap_);
      if (kn.kind == KwargName::Kind::NotStr) return fail(exc_error(ExcType::TypeError, "keywords must be strings"));
      const KeywordTarget t = keyword_target(vm_, p_, kw_base_, kn);
      if (t.kind == KeywordTarget::Kind::PositionalOnly) {
        return fail(positional_only_as_keyword_error(callee_name(vm_, f_), vm_.name_text(t.param)));
      }
      if (t.kind == KeywordTarget::Kind::Slot) {
        Value& slot = slots_[base_ + t.slot];
        if (!slot.is(ValueKind::Undefined)) {
          return fail(duplicate_argument_error(callee_name(vm_, f_), vm_.name_text(t.param)));
        }
        slot = value;
        heap_.release(name);
        continue;
      }
      if (!s_.var_kwargs) return fail(unexpected_keyword_error(callee_name(vm_, f_), kn.text(vm_.interns())));
      if (!kwargs_) kwargs_.emplace();
      auto stored = dict_set_item(*kwargs_, name, value, vm_);
      if (!stored.ok()) {
        keywords.release_from(heap_, k + 1);
        return err(stored.take_error());
      }
      if (*stored) heap_.release(**stored);
    }
    keywords.release_from(heap_, n);
    return {};
  }

  size_t bound_kw_only() const {
    size_t n = 0;
    for (size_t i = 0; i < p_.kw_only.size(); ++i) {
      if (!slots_[base_ + kw_base_ + i].is(ValueKind::Undefined)) ++n;
    }
    return n;
  }

  void fill_default(size_t slot, size_t index) {
    Value& v = slots_[base_ + slot];
    if (v.is(ValueKind::Undefined)) v = default_ref(heap_, defaults_, default_count_, index);
  }

  void fill_defaults() {
    const size_t npo = p_.pos_only.size();
    const size_t pod = s_.pos_only_default_count;
    const size_t dc = s_.arg_default_count;
    const size_t npos = p_.positional();
    for (size_t j = 0; j < pod; ++j) fill_default(npo - pod + j, j);
    for (size_t j = 0; j < dc; ++j) {
      const size_t slot = npos - dc + j;
      fill_default(slot, arg_default_index(s_, npos, slot));
    }
    if (!s_.kw_only_defaults) return;
    const auto& kw = *s_.kw_only_defaults;
    for (size_t j = 0; j < kw.size() && j < p_.kw_only.size(); ++j) {
      if (kw[j]) fill_default(kw_base_ + j, pod + dc + *kw[j]);
    }
  }

  std::optional<RunError> missing_error() const {
    std::vector<std::string> missing;
    const size_t npo = p_.pos_only.size();
    for (size_t i = 0; i < npo - s_.pos_only_default_count; ++i) {
      if (slots_[base_ + i].is(ValueKind::Undefined)) missing.emplace_back(vm_.name_text(p_.pos_only[i]));
    }
    for (size_t i = 0; i < p_.pos_or_kw.size() - s_.arg_default_count; ++i) {
      if (slots_[base_ + npo + i].is(ValueKind::Undefined)) missing.emplace_back(vm_.name_text(p_.pos_or_kw[i]));
    }
    if (!missing.empty()) return missing_positional_error(callee_name(vm_, f_), missing);
    for (size_t i = 0; i < p_.kw_only.size(); ++i) {
      const bool has_default = s_.kw_only_defaults && i < s_.kw_only_defaults->size() && (*s_.kw_only_defaults)[i];
      if (!has_default && slots_[base_ + kw_base_ + i].is(ValueKind::Undefined)) {
        missing.emplace_back(vm_.name_text(p_.kw_only[i]));
      }
    }
    if (!missing.empty()) return missing_keyword_only_error(callee_name(vm_, f_), missing);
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
  size_t base_;
  size_t kw_base_ = 0;
  std::optional<Dict> kwargs_;  // the **kwargs dict, from the first unmatched keyword
};

}  // namespace

Result<void, RunError> bind_python_args(Vm& vm, const CompiledFunction& f, ArgValues args, const Value* defaults,
                                        size_t default_count, ValueVec& slots) {
  return GeneralBinder(vm, f, defaults, default_count, slots).bind(std::move(args));
}

void function_not_found() { fatal("Function not found"); }

CallShape call_shape_of(const CompiledFunction& f) {
  const Signature& s = f.signature;
  const bool simple = f.cell_slots.empty() && f.free_var_slots.empty() && !s.kw_only && !s.var_args && !s.var_kwargs &&
                      s.pos_only_default_count == 0 && s.arg_default_count == 0;
  if (!simple) return CallShape{CallShape::General, 0};
  const size_t count = (s.pos_only ? s.pos_only->size() : 0) + (s.args ? s.args->size() : 0);
  return CallShape{f.is_async ? CallShape::SimpleAsync : CallShape::Simple, count};
}

uint8_t bind_mode_of(const Signature& s) {
  if (s.pos_only || s.var_args || s.kw_only || s.var_kwargs) return kBindGeneral;
  return s.arg_default_count == 0 ? kBindSimple : kBindSimpleWithDefaults;
}

void fill_call_shapes(FunctionTable& functions) {
  for (CompiledFunction& f : functions) {
    f.call_shape = call_shape_of(f);
    f.signature.binding_kind = bind_mode_of(f.signature);
  }
}

}  // namespace jeq::interp
