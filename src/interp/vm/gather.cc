/*
 * Builds and tears down a gather's frame, whose slots and children grow against the heap's
 * account, so growing either can fail with a RunError.
 */
#include "interp/vm/gather.h"

#include "base/fatal.h"

namespace jeq::interp {

Result<GatherCommitFrame, RunError> GatherCommitFrame::make(Heap& heap, HeapId gather, std::optional<Awaiter> parent,
                                                            uint32_t parent_slot) {
  const GatherFuture* g = heap.get(gather).get<GatherFuture>();
  if (g == nullptr) fatal("gather commit frame id is not a GatherFuture");
  GatherCommitFrame f;
  f.gather = gather;
  // Set before the resize, so that release on its failure also drops the parent's reference.
  f.parent = parent;
  f.parent_slot = parent_slot;
  if (auto r = f.slots.resize(heap.account(), g->awaitables.size(), Value::undefined()); !r.ok()) {
    f.release(heap);
    return err(r.error().into_run_error());
  }
  return f;
}

void GatherCommitFrame::release(Heap& heap) {
  for (const Value& v : slots) heap.release(v);
  slots.clear();
  children.clear();
  if (parent) release_awaiter(heap, *parent);
  // Emptied like the lists above, so a second release finds nothing to drop.
  parent.reset();
}

// A refused push releases nothing here: the frame keeps its slots and parent.
Result<void, RunError> GatherCommitFrame::add_child(Heap& heap, uint64_t key, uint32_t slot) {
  auto r = children.push_back(heap.account(), GatherChild{key, slot});
  if (!r.ok()) return err(r.error().into_run_error());
  return {};
}

}  // namespace jeq::interp
