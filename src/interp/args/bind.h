// The native argument binder: distributes an argument pack over the slots of
// a signature record with CPython's wording for every binding error.
//
// The calling protocol of a native callable:
//   BoundArgs<N> bound(signature, heap);
//   if (auto b = bind_native_args(bound, std::move(args), vm); !b.ok()) fail;
//   take the slots (take / take_required), raise take_deferred()'s error,
//   convert and run. The record releases whatever is still in it when it
//   goes out of scope, on every path.
//
// Styles Anonymous and Named never fail on an unexpected or repeated keyword
// while binding: the first unexpected keyword and the duplicate at the
// lowest parameter position are kept in the deferred record, raised by the
// callable after it has reported its missing arguments.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "interp/args/signature.h"
#include "interp/heap/heap.h"
#include "interp/vm/args.h"

namespace jeq::interp {

class Vm;

struct DeferredArgErrors {
  std::optional<RunError> unexpected;
  std::optional<RunError> duplicate;
  size_t duplicate_position = 0;
};

// What every BoundArgs<N> shares; the binder works on this view.
class BoundCore {
 public:
  BoundCore(const BoundCore&) = delete;
  BoundCore& operator=(const BoundCore&) = delete;

  const NativeSignature& signature() const { return *signature_; }
  Heap& heap() const { return *heap_; }

  // The slot's value, owned by the caller from here; none when empty.
  std::optional<Value> take(size_t i);
  // The slot's value, or the missing-argument error of its parameter.
  Result<Value, RunError> take_required(size_t i);
  // A borrowed look at a slot.
  const std::optional<Value>& peek(size_t i) const { return slots_[i]; }

  // The deferred error to raise now, duplicate first; none when binding
  // deferred nothing. Taking it empties the record.
  std::optional<RunError> take_deferred();
  DeferredArgErrors& deferred_mut();

  ValueVec var_positional;
  RunVec<ValuePair> var_keyword;

 protected:
  BoundCore(const NativeSignature& signature, Heap& heap, std::span<std::optional<Value>> slots)
      : signature_(&signature), heap_(&heap), slots_(slots) {}
  ~BoundCore();

 private:
  friend Result<void, RunError> bind_native_core(BoundCore& bound, ArgValues args, const Interns& interns);
  const NativeSignature* signature_;
  Heap* heap_;
  std::span<std::optional<Value>> slots_;
  std::unique_ptr<DeferredArgErrors> deferred_;
};

template <size_t N>
class BoundArgs final : public BoundCore {
  static_assert(N <= kMaxNativeParams);

 public:
  BoundArgs(const NativeSignature& signature, Heap& heap) : BoundCore(signature, heap, slots_) {}

 private:
  std::array<std::optional<Value>, N> slots_{};
};

Result<void, RunError> bind_native_core(BoundCore& bound, ArgValues args, const Interns& interns);

// Binds a pack (consumed) into a record of exactly as many slots as the
// signature has parameters.
template <size_t N>
Result<void, RunError> bind_native_args(BoundArgs<N>& bound, ArgValues args, const Interns& interns) {
  if (bound.signature().param_count != N) fatal("bind_native_args: slot count differs from the signature");
  return bind_native_core(bound, std::move(args), interns);
}

// The count errors of the binder, shared with the callables that check
// counts themselves.
// Style Positional: a count outside [required, max]; none when inside.
std::optional<RunError> check_positional_only_count(const NativeSignature& s, size_t given);
// check_total_count: positional plus keywords above max_positional.
RunError too_many_total_error(const NativeSignature& s, size_t given, size_t keywords);
// More positional values than max_positional, style other than Python.
RunError too_many_positional_native_error(const NativeSignature& s, size_t given, size_t keywords);
// A keyword naming a filled slot: the error, and whether it waits for the
// callable (styles Anonymous and Named).
struct DuplicateArgError {
  RunError error;
  bool deferred;
};
DuplicateArgError duplicate_native_argument_error(const NativeSignature& s, size_t i);
// The error of a required parameter whose slot is empty.
RunError report_missing_args(const NativeSignature& s, size_t i);
// functools.reduce's iterable: a catchable TypeError becomes "reduce() arg
// 2 must support iteration"; anything else passes unchanged.
RunError reduce_not_iterable_error(RunError e);

}  // namespace jeq::interp
