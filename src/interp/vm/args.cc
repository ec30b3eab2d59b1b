/*
 * Builds argument packs, reads their positional values by index, and takes them apart again.
 * References move along with the values: building or regrouping a pack clones nothing, so each
 * value keeps one owner throughout. The factories choose the smallest form that fits, and the form
 * tells the readers which fields are live. Where growth is refused, the values in hand are
 * released before the error is returned.
 */
#include "interp/vm/args.h"

#include <string>
#include <utility>

#include "base/fatal.h"
#include "interp/heap/dict.h"
#include "interp/heap/names.h"

namespace jeq::interp {
KwargsValues KwargsValues::of_pairs(RunVec<ValuePair> pairs) {
  // The form is Pairs even for an empty vector; has_keywords goes by the pairs, not by the form.
  KwargsValues k;
  k.form_ = Form::Pairs;
  k.pairs_ = std::move(pairs);
  return k;
}

Result<KwargsValues, RunError> KwargsValues::of_dict(Heap& heap, Dict d) {
  if (d.kind) fatal("a keyword dict is a plain dict");
  KwargsValues k;
  k.form_ = Form::Dict;
  // Room for all entries is reserved first, so the copying loop cannot fail halfway with
  // references split between dict and pack.
  auto room = k.pairs_.reserve(heap.account(), d.entries.size());
  if (!room.ok()) {
    dict_drop(d, heap);
    return err(room.error().into_run_error());
  }
  for (const DictEntry& e : d.entries) push_reserved(k.pairs_, ValuePair{e.key, e.value});
  // The pairs now own these references, so the entries are dropped without being released.
  d.entries.clear();
  return k;
}

// With three keywords and from 2, only the third is released, as the caller already took the first
// two. A from at or past the size releases nothing but still empties the part.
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
  // Keywords decide the form: one value without keywords becomes One, the same value with a
  // keyword becomes ArgsKwargs.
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
  // Empty and Kwargs packs end here for every index, as they hold no positional values.
  fatal("argument pack index out of range");
}

void release_args(Heap& heap, ArgValues& args) {
  const size_t n = args.positional_count();
  for (size_t i = 0; i < n; ++i) heap.release(args.positional_at(i));
  args.keywords.release(heap);
  args.positional.release_storage();
  // The inline values are not wiped; the Empty form is what keeps them from being read or released
  // again.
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
        // The new value is not part of the pack yet, so release_args would miss it.
        heap.release(first);
        release_args(heap, args);
        return err(items.error().into_run_error());
      }
      return ArgValues::from_vec(std::move(*items));
    }
    case Form::Kwargs:
    case Form::ArgsKwargs: {
      // A keyword form may hold no keywords. Then zero or one positional value fits inline again:
      // (a) becomes Two with first in front.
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
      // A Kwargs pack has just gained its first positional value, so its form must change for that
      // value to be counted.
      args.form = Form::ArgsKwargs;
      return args;
    }
  }
  fatal("internal error: entered unreachable code: every pack form is handled above");
}

}  // namespace jeq::interp
