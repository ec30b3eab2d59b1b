// The record of one gather while its first await starts it: a result slot
// per item (Undefined while empty), the children it will wait for, the next
// item to look at, and the slot of the enclosing gather that it fills (none
// for the gather being awaited). Starting a gather walks nested gathers
// depth first with a stack of these records.
#pragma once

#include <cstdint>
#include <optional>

#include "interp/vm/vm.h"

namespace jeq::interp {

// What the commit stack is charged per record when it grows: a fixed
// figure, so the check does not change with the platform's layout.
inline constexpr uint64_t kGatherCommitFrameBytes = 144;

class GatherCommitFrame {
 public:
  // `gather` must be a GatherFuture (fatal otherwise). `parent` (taken over)
  // is the enclosing gather's awaiter for this gather, `parent_slot` the slot
  // this gather fills there. On the memory limit's error the parent's
  // reference is released.
  static Result<GatherCommitFrame, RunError> make(Heap& heap, HeapId gather, std::optional<Awaiter> parent,
                                                  uint32_t parent_slot);

  // Releases the collected values and the parent's gather reference.
  void release(Heap& heap);

  // Registers a child that fills `slot` when it ends.
  Result<void, RunError> add_child(Heap& heap, uint64_t key, uint32_t slot);

  HeapId gather = 0;
  uint32_t next_item = 0;
  RunVec<Value> slots;
  RunVec<GatherChild> children;
  std::optional<Awaiter> parent;
  uint32_t parent_slot = 0;
};

}  // namespace jeq::interp
