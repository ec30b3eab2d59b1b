// What hashing and lookups need of the running interpreter: the heap, the
// program's interned data, the call depth, and three services that run
// interpreted code. The virtual machine implements the services.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "interp/heap/heap.h"
#include "interp/value/interns.h"
#include "interp/value/run_error.h"

namespace jeq::interp {

// Levels of native nesting (a nested comparison, hash, scan or repr) a run
// may hold at once, whatever its recursion limit: each level is a native
// call, and a host may set a limit far beyond what a thread's stack can
// follow. Python frames live on the heap and are bound by the limit alone.
inline constexpr uint64_t kNativeNestingLimit = 1000;

class InterpContext {
 public:
  InterpContext(Heap& heap, const Interns& interns) : heap_(heap), interns_(interns) {}
  virtual ~InterpContext() = default;
  InterpContext(const InterpContext&) = delete;
  InterpContext& operator=(const InterpContext&) = delete;

  Heap& heap() { return heap_; }
  const Interns& interns() const { return interns_; }
  // The run's one call depth against its recursion limit: each Python
  // frame and each level of a nested comparison, hash or scan counts.
  uint64_t depth() const { return depth_; }
  void set_depth(uint64_t d) { depth_ = d; }
  // Levels of native nesting that enter_native would grant in a row before
  // the recursion limit or the native one refuses (the deadline aside).
  uint64_t native_levels_left() const {
    const uint64_t limit = heap_.tracker().effective_recursion_limit();
    const uint64_t by_depth = depth_ >= limit ? 0 : limit - depth_;
    const uint64_t by_native = native_depth_ >= kNativeNestingLimit ? 0 : kNativeNestingLimit - native_depth_;
    return by_depth < by_native ? by_depth : by_native;
  }
  // Enters one level of native nesting, which counts in the depth too. When
  // it cannot, nothing is entered and the error says why: the recursion
  // limit, the native one, or the run's deadline. The deadline is checked
  // every 64 entries (a walk over shared structure that nests deep but
  // narrow meets no container long enough for its own check, and may
  // branch at every level), and once passed it refuses every later entry.
  std::optional<ResourceError> enter_native() {
    const uint64_t limit = heap_.tracker().effective_recursion_limit();
    if (depth_ >= limit) return ResourceError::recursion(limit, depth_ + 1);
    if (native_depth_ >= kNativeNestingLimit) return ResourceError::recursion(kNativeNestingLimit, native_depth_ + 1);
    if (!out_of_time_) {
      if (auto t = heap_.tracker().check_time_every_64(native_entries_++); !t.ok()) out_of_time_ = t.error();
    }
    if (out_of_time_) return out_of_time_;
    ++depth_;
    ++native_depth_;
    return std::nullopt;
  }
  void leave_native() {
    --depth_;
    --native_depth_;
  }

  // Calls a dunder method found in the instance's class namespace with the
  // instance bound, to completion: its result (owned), none when the class
  // has no such method, or the error it raised. The arguments are consumed.
  virtual Result<std::optional<Value>, RunError> call_instance_dunder(HeapId instance, std::string_view name,
                                                                      std::vector<Value> args) = 0;
  // Attribute read on an instance: a new reference, none when missing, or an error.
  virtual Result<std::optional<Value>, RunError> instance_getattr(HeapId instance, StringId name) = 0;
  // Python == as a bool, with the reflected step and the identity fallback.
  virtual Result<bool, RunError> eq_bool(const Value& left, const Value& right) = 0;
  // Python truth of a value (may run __bool__ or __len__). Contexts that run
  // no interpreted code (tests, benches) know only bools.
  virtual Result<bool, RunError> truth(const Value& v) {
    if (v.is(ValueKind::Bool)) return v.as_bool();
    return err(RunError::internal("truth of a value outside the machine"));
  }
  // The iteration protocol: whether a value can be iterated, a new iterator
  // over it, and the next item (owned) of an iterator, none when exhausted.
  // Only the machine iterates.
  virtual bool has_iter_protocol(const Value&) { return false; }
  virtual Result<Value, RunError> get_iter(const Value&) {
    return err(RunError::internal("iteration outside the machine"));
  }
  virtual Result<std::optional<Value>, RunError> iterator_next(const Value&) {
    return err(RunError::internal("iteration outside the machine"));
  }
  // One step of an iterator object, read under the caller's guard: the
  // next item (owned), none when exhausted.
  virtual Result<std::optional<Value>, RunError> advance_iterator(HeapId) {
    return err(RunError::internal("iteration outside the machine"));
  }
  // How many items an iterator has left, 0 when it cannot tell.
  virtual uint64_t iterator_length_hint(const Value&) { return 0; }
  // container[key] through the subscript protocol: a new reference.
  virtual Result<Value, RunError> get_item(const Value&, const Value&) {
    return err(RunError::internal("subscript outside the machine"));
  }

 private:
  friend class DepthGuard;
  Heap& heap_;
  const Interns& interns_;
  uint64_t depth_ = 0;
  uint64_t native_depth_ = 0;
  uint64_t native_entries_ = 0;
  std::optional<ResourceError> out_of_time_;
};

// One level of native nesting (enter_native) for the guard's lifetime.
// `ok()` tells whether the level could be entered; `error()` says why not.
class DepthGuard {
 public:
  explicit DepthGuard(InterpContext& ctx) : ctx_(ctx) {
    std::optional<ResourceError> refused = ctx.enter_native();
    entered_ = !refused;
    if (refused) error_ = *refused;
  }
  ~DepthGuard() {
    if (entered_) ctx_.leave_native();
  }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

  bool ok() const { return entered_; }
  RunError error() const { return error_.into_run_error(); }

 private:
  InterpContext& ctx_;
  bool entered_ = false;
  ResourceError error_;
};

}  // namespace jeq::interp
