/*
 * Checks argument packs for native callables that take no keywords or a small fixed number of
 * values, and builds the TypeError texts for the refusals. A pack arrives by value and leaves by
 * one of two ways: its values pass to the caller, or they are released to the heap. Refusals read
 * the counts they report first, then release the pack, then build the error.
 */
#include "interp/args/native_packs.h"

#include <string>
#include <utility>

#include "interp/heap/names.h"

namespace jeq::interp {
namespace {

// Zero is plural too: 1 gives "argument", 0 and 2 give "arguments".
std::string plural(size_t n) { return n == 1 ? "" : "s"; }

}  // namespace

// The cursor also marks ownership: values before next_ belong to the caller, those from next_ on
// still belong to this object.
std::optional<Value> PositionalArgs::next() {
  if (next_ >= size_) return std::nullopt;
  return pack_.positional_at(next_++);
}

// Starts at next_, so values already handed out are not released twice. Afterwards next_ equals
// size_ and next() yields nothing.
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
  // With nothing taken yet, the pack's own vector is handed over whole. next_ must reach size_
  // before release, or the moved values would be released as well.
  if (pack_.form == ArgValues::Form::ArgsKwargs && next_ == 0) {
    out = std::move(pack_.positional);
    next_ = size_;
    release(heap);
    return out;
  }
  // Room is reserved for the rest only: 3 values with 1 taken need 2 slots.
  if (auto room = out.reserve(heap.account(), size_ - next_); !room.ok()) {
    release(heap);
    return err(room.error().into_run_error());
  }
  while (auto v = next()) push_reserved(out, *v);
  // The loop has emptied the pack, so only its storage is left to free.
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
  // The count must be read before the pack is moved from.
  out.size_ = args.positional_count();
  out.pack_ = std::move(args);
  return out;
}

Result<void, RunError> check_no_args(ArgValues args, std::string_view name, Heap& heap) {
  if (args.form == ArgValues::Form::Empty) return {};
  const bool keywords = args.has_keywords();
  const size_t given = args.positional_count();
  release_args(heap, args);
  // Keywords win over the count: a call with one positional and one keyword value gets the keyword
  // error.
  if (keywords) return err(no_keywords_error(name));
  return err(
      exc_error(ExcType::TypeError, std::string(name) + "() takes no arguments (" + std::to_string(given) + " given)"));
}

Result<OneOrTwo, RunError> expect_one_or_two(ArgValues args, std::string_view name, Heap& heap) {
  if (args.form == ArgValues::Form::One) return OneOrTwo{args.first, std::nullopt};
  if (args.form == ArgValues::Form::Two) return OneOrTwo{args.first, args.second};
  const size_t given = args.positional_count();
  release_args(heap, args);
  // No values gives "expected at least 1 argument, got 0"; three give "expected at most 2
  // arguments, got 3".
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

// Unlike exact_arg_count_error, one expected value keeps the common wording: "expected 1 argument,
// got 0".
RunError check_exact_args(std::string_view name, size_t n, size_t given) {
  return exc_error(ExcType::TypeError, std::string(name) + " expected " + std::to_string(n) + " argument" + plural(n) +
                                           ", got " + std::to_string(given));
}

Result<std::optional<Value>, RunError> get_zero_or_one(ArgValues args, std::string_view name, Heap& heap) {
  if (args.form == ArgValues::Form::Empty) return std::optional<Value>();
  if (args.form == ArgValues::Form::One) return std::optional<Value>(args.first);
  const size_t given = args.positional_count();
  release_args(heap, args);
  return err(check_at_most_args(name, 1, given));
}

}  // namespace jeq::interp
