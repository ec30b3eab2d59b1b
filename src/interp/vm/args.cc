#include "interp/vm/args.h"

#include <string>
#include <utility>

#include "base/fatal.h"
#include "interp/heap/dict.h"
#include "interp/heap/names.h"

namespace jeq::interp {
namespace {

std::string plural(size_t n) { return n == 1 ? "" : "s"; }

}  // namespace

KwargsValues KwargsValues::inline_names(RunVec<ValuePair> pairs) {
  KwargsValues k;
  k.form_ = Form::Inline;
  k.pairs_ = std::move(pairs);
  return k;
}

KwargsValues KwargsValues::of_pairs(RunVec<ValuePair> pairs) {
  KwargsValues k;
  k.form_ = Form::Pairs;
  k.pairs_ = std::move(pairs);
  return k;
}

Result<KwargsValues, RunError> KwargsValues::of_dict(Heap& heap, Dict d) {
  if (d.kind) fatal("a keyword dict is a plain dict");
  KwargsValues k;
  k.form_ = Form::Dict;
  auto room = k.pairs_.reserve(heap.account(), d.entries.size());
  if (!room.ok()) {
    dict_drop(d, heap);
    return err(room.error().into_run_error());
  }
  for (const DictEntry& e : d.entries) push_reserved(k.pairs_, ValuePair{e.key, e.value});
  d.entries.clear();
  return k;
}

void KwargsValues::release_from(Heap& heap, size_t from) {
  for (size_t i = from; i < size(); ++i) {
    heap.release(name(i));
    heap.release(value(i));
  }
  pairs_.release_storage();
  form_ = Form::Empty;
}

ArgValues ArgValues::one(Value a) {
  ArgValues p;
  p.form = Form::One;
  p.first = a;
  return p;
}

ArgValues ArgValues::two(Value a, Value b) {
  ArgValues p;
  p.form = Form::Two;
  p.first = a;
  p.second = b;
  return p;
}

ArgValues ArgValues::from_vec(ValueVec items) {
  switch (items.size()) {
    case 0: return ArgValues{};
    case 1: return one(items[0]);
    case 2: return two(items[0], items[1]);
    default: break;
  }
  ArgValues p;
  p.form = Form::ArgsKwargs;
  p.positional = std::move(items);
  return p;
}

ArgValues ArgValues::with_keywords(ValueVec items, KwargsValues keywords) {
  if (!keywords.has_keywords()) return from_vec(std::move(items));
  ArgValues p;
  p.form = items.empty() ? Form::Kwargs : Form::ArgsKwargs;
  p.positional = std::move(items);
  p.keywords = std::move(keywords);
  return p;
}

size_t ArgValues::positional_count() const {
  switch (form) {
    case Form::Empty:
    case Form::Kwargs: return 0;
    case Form::One: return 1;
    case Form::Two: return 2;
    case Form::ArgsKwargs: return positional.size();
  }
  return 0;
}

const Value& ArgValues::positional_at(size_t i) const {
  switch (form) {
    case Form::One:
      if (i == 0) return first;
      break;
    case Form::Two:
      if (i < 2) return i == 0 ? first : second;
      break;
    case Form::ArgsKwargs:
      if (i < positional.size()) return positional[i];
      break;
    default: break;
  }
  fatal("argument pack index out of range");
}

void release_args(Heap& heap, ArgValues& args) {
  const size_t n = args.positional_count();
  for (size_t i = 0; i < n; ++i) heap.release(args.positional_at(i));
  args.keywords.release(heap);
  args.positional.release_storage();
  args.form = ArgValues::Form::Empty;
}

Result<ArgValues, RunError> prepend_arg(Heap& heap, ArgValues args, Value first) {
  using Form = ArgValues::Form;
  switch (args.form) {
    case Form::Empty: return ArgValues::one(first);
    case Form::One: return ArgValues::two(first, args.first);
    case Form::Two: {
      auto items = ValueVec::of(heap.account(), {first, args.first, args.second});
      if (!items.ok()) {
        heap.release(first);
        release_args(heap, args);
        return err(items.error().into_run_error());
      }
      return ArgValues::from_vec(std::move(*items));
    }
    case Form::Kwargs:
    case Form::ArgsKwargs: {
      if (!args.keywords.has_keywords()) {
        args.keywords.release(heap);
        if (args.positional.empty()) return ArgValues::one(first);
        if (args.positional.size() == 1) return ArgValues::two(first, args.positional[0]);
      }
      if (auto grown = args.positional.insert(heap.account(), 0, first); !grown.ok()) {
        heap.release(first);
        release_args(heap, args);
        return err(grown.error().into_run_error());
      }
      if (!args.keywords.has_keywords()) return ArgValues::from_vec(std::move(args.positional));
      args.form = Form::ArgsKwargs;
      return args;
    }
  }
  fatal("internal error: entered unreachable code: every pack form is handled above");
}

std::optional<Value> PositionalArgs::next() {
  if (next_ >= size_) return std::nullopt;
  return pack_.positional_at(next_++);
}

void PositionalArgs::release(Heap& heap) {
  for (; next_ < size_; ++next_) heap.release(pack_.positional_at(next_));
  pack_.positional.release_storage();
  pack_.form = ArgValues::Form::Empty;
}

Result<ValueVec, RunError> PositionalArgs::into_vec(Heap& heap) {
  ValueVec out;
  if (next_ >= size_) {
    release(heap);
    return out;
  }
  if (pack_.form == ArgValues::Form::ArgsKwargs && next_ == 0) {
    out = std::move(pack_.positional);
    next_ = size_;
    release(heap);
    return out;
  }
  if (auto room = out.reserve(heap.account(), size_ - next_); !room.ok()) {
    release(heap);
    return err(room.error().into_run_error());
  }
  while (auto v = next()) push_reserved(out, *v);
  release(heap);
  return out;
}

Result<PositionalArgs, RunError> without_keywords(ArgValues args, std::string_view name, Heap& heap) {
  if (args.has_keywords()) {
    release_args(heap, args);
    return err(no_keywords_error(name));
  }
  args.keywords.release(heap);
  PositionalArgs out;
  out.size_ = args.positional_count();
  out.pack_ = std::move(args);
  return out;
}

Result<void, RunError> check_no_args(ArgValues args, std::string_view name, Heap& heap) {
  if (args.form == ArgValues::Form::Empty) return {};
  const bool keywords = args.has_keywords();
  const size_t given = args.positional_count();
  release_args(heap, args);
  if (keywords) return err(no_keywords_error(name));
  return err(
      exc_error(ExcType::TypeError, std::string(name) + "() takes no arguments (" + std::to_string(given) + " given)"));
}

Result<OneOrTwo, RunError> expect_one_or_two(ArgValues args, std::string_view name, Heap& heap) {
  if (args.form == ArgValues::Form::One) return OneOrTwo{args.first, std::nullopt};
  if (args.form == ArgValues::Form::Two) return OneOrTwo{args.first, args.second};
  const size_t given = args.positional_count();
  release_args(heap, args);
  if (given == 0) return err(check_at_least_args(name, 1, given));
  return err(check_at_most_args(name, 2, given));
}

RunError no_keywords_error(std::string_view name) {
  return exc_error(ExcType::TypeError, std::string(name) + "() takes no keyword arguments");
}

RunError exact_arg_count_error(std::string_view name, size_t expected, size_t given) {
  if (expected == 1) {
    return exc_error(ExcType::TypeError,
                     std::string(name) + "() takes exactly one argument (" + std::to_string(given) + " given)");
  }
  return exc_error(ExcType::TypeError, std::string(name) + " expected " + std::to_string(expected) +
                                           " arguments, got " + std::to_string(given));
}

RunError check_at_most_args(std::string_view name, size_t maximum, size_t given) {
  return exc_error(ExcType::TypeError, std::string(name) + " expected at most " + std::to_string(maximum) +
                                           " argument" + plural(maximum) + ", got " + std::to_string(given));
}

RunError check_at_least_args(std::string_view name, size_t minimum, size_t given) {
  return exc_error(ExcType::TypeError, std::string(name) + " expected at least " + std::to_string(minimum) +
                                           " argument" + plural(minimum) + ", got " + std::to_string(given));
}

RunError check_exact_args(std::string_view name, size_t n, size_t given) {
  return exc_error(ExcType::TypeError, std::string(name) + " expected " + std::to_string(n) + " argument" + plural(n) +
                                           ", got " + std::to_string(given));
}

std::string_view KwargName::text(const Interns& interns) const {
  switch (kind) {
    case Kind::Interned: return interns.get_str(id);
    case Kind::Owned: return owned;
    case Kind::NotStr: break;
  }
  fatal("KwargName::text of a name that is no str");
}

KwargName arg_name_string_id(const Value& name, const Heap& heap) {
  KwargName out;
  if (name.is(ValueKind::InternString)) {
    out.kind = KwargName::Kind::Interned;
    out.id = name.as_string_id();
  } else if (name.is(ValueKind::Ref)) {
    if (const auto* s = heap.get(name.as_ref()).get<HeapStr>()) {
      out.kind = KwargName::Kind::Owned;
      out.owned = s->text;
    }
  }
  return out;
}

Result<std::optional<Value>, RunError> get_zero_or_one(ArgValues args, std::string_view name, Heap& heap) {
  if (args.form == ArgValues::Form::Empty) return std::optional<Value>();
  if (args.form == ArgValues::Form::One) return std::optional<Value>(args.first);
  const size_t given = args.positional_count();
  release_args(heap, args);
  return err(check_at_most_args(name, 1, given));
}

}  // namespace jeq::interp
