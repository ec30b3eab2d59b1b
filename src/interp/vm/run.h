// Starting a compiled program, pausing it for the host and resuming it with
// the host's answers. Between a pause and its resume no machine exists: the
// paused state (heap, machine snapshot, program) travels with the progress.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "interp/compile/program.h"
#include "interp/heap/heap.h"
#include "interp/value/tesk_object.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

struct VmSnapshot {
  ValueVec stack;
  ValueVec globals;
  ValueVec exception_stack;
  RunVec<FrameSnapshot> frames;  // outermost first; empty when parked
  Scheduler scheduler;
  OsCallContinuation continuation;
  FallbackSlot fallback;
  uint64_t instruction_ip = 0;
};

// Heap, snapshot and program of a paused run. Dropping it releases all.
class PausedRun {
 public:
  PausedRun(std::unique_ptr<Heap> heap, VmSnapshot snapshot, std::unique_ptr<CompiledProgram> program)
      : heap_(std::move(heap)), snapshot_(std::move(snapshot)), program_(std::move(program)) {}
  ~PausedRun();
  PausedRun(PausedRun&&) noexcept = default;
  PausedRun& operator=(PausedRun&& other) noexcept;
  PausedRun(const PausedRun&) = delete;
  PausedRun& operator=(const PausedRun&) = delete;

  Heap& heap() { return *heap_; }
  VmSnapshot& snapshot() { return snapshot_; }
  const CompiledProgram& program() const { return *program_; }

 private:
  friend struct RunParts;
  std::unique_ptr<Heap> heap_;
  VmSnapshot snapshot_;
  std::unique_ptr<CompiledProgram> program_;
};

struct FunctionCallPause {
  std::string name;
  std::vector<TeskObject> args;
  std::vector<TeskPair> kwargs;
  uint32_t call_id = 0;
  std::optional<BoundaryId> host_id;  // present for a method of a host object
};
struct OsCallPause {
  OsFunctionCall request;
  uint32_t call_id = 0;
};
// Where a lookup's answer goes: a name's slot, or (with `attribute`) the
// value of an attribute of a host object.
struct AttributeTarget {
  std::string type_name;
  HostIdentity identity{};
  bool is_type = false;
};
struct NameLookupPause {
  std::string name;
  uint16_t slot = 0;
  bool is_global = true;
  std::optional<AttributeTarget> attribute;
};
struct ResolveFuturesPause {
  std::vector<uint32_t> call_ids;
};
struct RunComplete {
  TeskObject value;
};

class RunProgress {
 public:
  using Kind =
      std::variant<FunctionCallPause, OsCallPause, ResolveFuturesPause, NameLookupPause, RunComplete, TeskException>;

  RunProgress(Kind kind, std::optional<PausedRun> paused) : kind_(std::move(kind)), paused_(std::move(paused)) {}

  const Kind& kind() const { return kind_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&kind_);
  }
  // A host that sends a pause's values elsewhere may move them out: a resume
  // after a call reads only which kind of pause the run is in.
  template <class T>
  T* get() {
    return std::get_if<T>(&kind_);
  }
  bool is_paused() const { return paused_.has_value(); }
  PausedRun* paused() { return paused_ ? &*paused_ : nullptr; }
  std::optional<PausedRun> take_paused() { return std::exchange(paused_, std::nullopt); }

 private:
  Kind kind_;
  std::optional<PausedRun> paused_;
};

// The host's answer to a function call or an OS call.
struct ExternalResult {
  struct Return {
    TeskObject value;
  };
  struct Error {
    TeskException exception;
  };
  struct Future {
    uint32_t call_id = 0;
  };
  struct NotFound {
    std::string name;
  };
  std::variant<Return, Error, Future, NotFound> v;
};

// The host's answer to a name lookup.
struct NameLookupResult {
  struct Found {
    TeskObject value;
  };
  struct Undefined {};
  struct Error {
    TeskException exception;
  };
  std::variant<Found, Undefined, Error> v;
};

RunProgress run_start(CompiledProgram program, std::vector<TeskObject> inputs, ResourceTracker tracker);
// Resumes a NameLookup pause.
RunProgress resume_lookup(RunProgress paused, NameLookupResult answer);
// Resumes a FunctionCall or OsCall pause.
RunProgress apply_os_call_result(RunProgress paused, ExternalResult answer);

// The middle of that resume on a restored machine: puts the answer where
// the program expects it (through the continuation of an OS call) and runs on.
LoopResult apply_external_result(Vm& vm, ExternalResult answer);

// Called with the heap of every run that finishes, just before the heap is
// released (tests audit it for leaks). Not for production use.
void set_finished_heap_observer(std::function<void(Heap&)> observer);

// Raises an error into a machine at its current instruction and runs on;
// the continuation of a failed OS call is undone first.
LoopResult resume_with_exception(Vm& vm, RunError error);

// The refusal of a pause inside a run that native code runs to completion;
// releases the exit.
RunError unsupported_frame_exit_error(Vm& vm, std::string_view context, FrameExit exit);

}  // namespace jeq::interp
