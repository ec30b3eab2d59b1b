/*
 * Binds arguments for the str and bytes methods. The single-argument functions either hand the
 * value to the caller, who then owns it, or release the whole pack and return the count error. The
 * range and width readers consume values already taken out of a pack and turn them into unsigned
 * numbers within the receiver's terms.
 */
#include "interp/types/text/method_args.h"

#include "base/fatal.h"
#include "base/result.h"
#include "interp/args/native_packs.h"
#include "interp/heap/names.h"
#include "interp/ops/index.h"
#include "interp/types/text/text_args.h"

namespace jeq::interp::text {

MethodNames::MethodNames(std::string_view type, StringId first, StringId last) : first_(first) {
  names_.reserve(last - first + 1);
  for (StringId id = first; id <= last; ++id) {
    names_.push_back(std::string(type) + "." + std::string(static_string_text(id)));
  }
}

std::string_view MethodNames::of(StaticString method) const {
  // Names were pushed in id order, so the distance from the first id is the index.
  const StringId i = id_of(method) - first_;
  if (i >= names_.size()) fatal("MethodNames::of: no method of the table");
  return names_[i];
}

Result<Value, RunError> take_exactly_one(ArgValues args, std::string_view name, Heap& heap) {
  if (args.form == ArgValues::Form::One) return args.first;
  // Counted before the pack is released; a pack of keywords only reports 0 given.
  const size_t given = args.form == ArgValues::Form::Kwargs ? 0 : args.positional_count();
  release_args(heap, args);
  return err(exact_arg_count_error(name, 1, given));
}

Result<std::optional<Value>, RunError> take_at_most_one(ArgValues args, std::string_view name, Heap& heap) {
  if (args.form == ArgValues::Form::Empty) return std::optional<Value>();
  if (args.form == ArgValues::Form::One) return std::optional<Value>(args.first);
  const size_t given = args.form == ArgValues::Form::Kwargs ? 0 : args.positional_count();
  release_args(heap, args);
  return err(check_at_most_args(name, 1, given));
}

Result<Range, RunError> read_range(Vm& vm, TakenArgs<3>& args, uint64_t n) {
  Range r{0, n};
  if (args.has(1)) {
    // Taking the value passes its ownership on. If this conversion fails, the end value still sits
    // in `args`, whose destructor releases it.
    auto s = opt_slice_index(vm, args.take(1));
    JEQ_TRY(s);
    // None leaves the default 0; with n = 5, a start of 9 becomes 5.
    if (*s) r.start = clamp_index(**s, n);
  }
  if (args.has(2)) {
    auto e = opt_slice_index(vm, args.take(2));
    JEQ_TRY(e);
    if (*e) r.end = clamp_index(**e, n);
  }
  return r;
}

Result<uint64_t, RunError> read_width(Vm& vm, Value v) {
  // Releases the value on success and on failure alike.
  OwnedValue owned(vm.heap(), v);
  auto width = value_to_index(vm, v, int_too_large_ssize_error);
  JEQ_TRY(width);
  return *width < 0 ? uint64_t{0} : static_cast<uint64_t>(*width);
}

}  // namespace jeq::interp::text
