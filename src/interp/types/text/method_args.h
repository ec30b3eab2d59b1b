// What the str and bytes method tables share in binding their arguments:
// the "str.find" and "bytes.find" names of the messages, positional values
// taken out of a pack, the start and end of a search and the width of the
// padding methods. Every function that takes a pack or a Value consumes it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "interp/args/native_packs.h"
#include "interp/vm/calls.h"

namespace jeq::interp::text {

// The message names of one type's method table: the type's name, a dot and
// the method ("str.find"), built once for the whole table so that a call
// builds no name of its own.
class MethodNames {
 public:
  // The names of the static strings first .. last.
  MethodNames(std::string_view type, StringId first, StringId last);
  std::string_view of(StaticString method) const;

 private:
  StringId first_;
  std::vector<std::string> names_;
};

// Up to N positional values taken out of a pack, released at scope exit
// unless taken.
template <size_t N>
class TakenArgs {
 public:
  explicit TakenArgs(Heap& heap) : heap_(heap) {}
  ~TakenArgs() {
    for (auto& v : values_) {
      if (v) heap_.release(*v);
    }
  }
  TakenArgs(const TakenArgs&) = delete;
  TakenArgs& operator=(const TakenArgs&) = delete;

  size_t size() const { return size_; }
  bool has(size_t i) const { return i < size_ && values_[i].has_value(); }
  // The i-th value, owned by the caller from here.
  Value take(size_t i) {
    const Value v = *values_[i];
    values_[i].reset();
    return v;
  }
  void push(Value v) { values_[size_++] = v; }

 private:
  Heap& heap_;
  std::array<std::optional<Value>, N> values_{};
  size_t size_ = 0;
};

// One to N positional values and no keywords: "{}() takes no keyword
// arguments", "{} expected at least 1 argument, got 0", "{} expected at most
// {} arguments, got {}".
template <size_t N>
Result<void, RunError> take_positional(ArgValues args, std::string_view name, Vm& vm, TakenArgs<N>& out) {
  auto positional = without_keywords(std::move(args), name, vm.heap());
  JEQ_TRY(positional);
  const size_t given = positional->size();
  if (given == 0 || given > N) {
    positional->release(vm.heap());
    return err(given == 0 ? check_at_least_args(name, 1, 0) : check_at_most_args(name, N, given));
  }
  while (auto v = positional->next()) out.push(*v);
  return {};
}

// Exactly one positional value: "{}() takes exactly one argument ({} given)".
Result<Value, RunError> take_exactly_one(ArgValues args, std::string_view name, Heap& heap);
// At most one positional value (none for an empty pack): "{} expected at
// most 1 argument, got {}".
Result<std::optional<Value>, RunError> take_at_most_one(ArgValues args, std::string_view name, Heap& heap);

// Exactly one argument, its text read by Kind::arg and handed to
// `use(text)` while the argument lives; `use` gives the call's result.
template <class Kind, class Use>
Result<Value, RunError> with_text_arg(Vm& vm, StaticString m, ArgValues args, Use&& use) {
  auto arg = take_exactly_one(std::move(args), Kind::name(m), vm.heap());
  JEQ_TRY(arg);
  OwnedValue owned(vm.heap(), *arg);
  auto text = Kind::arg(vm, owned.get());
  JEQ_TRY(text);
  return use(*text);
}

// A start/end range of a search, in the receiver's units.
struct Range {
  uint64_t start = 0;
  uint64_t end = 0;
};
// start and end (positions 1 and 2 of `args`, when given; None counts as
// absent) clamped to 0 .. n; start may end up above end.
Result<Range, RunError> read_range(Vm& vm, TakenArgs<3>& args, uint64_t n);

// A width argument (consumed) through __index__; negative widths count as 0.
Result<uint64_t, RunError> read_width(Vm& vm, Value v);

}  // namespace jeq::interp::text
