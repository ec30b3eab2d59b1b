// The cycle collector: trial deletion over the candidates, with explicit
// stacks in every phase.
#include <algorithm>

#include "base/fatal.h"
#include "interp/heap/heap.h"

namespace jeq::interp {

void Heap::compact_candidates() {
  const HeapId end = entries_.next_id();
  std::erase_if(candidates_, [&](HeapId id) {
    if (id >= end) return true;
    const HeapSlot& s = entries_.slot(id);
    return !s.live || s.gc != GcState::Candidate;
  });
  std::sort(candidates_.begin(), candidates_.end());
  candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
  if (candidates_.size() != candidate_count_) fatal("the candidate list lost track of the candidates");
}

void Heap::collect_cycles() {
  if (candidate_count_ == 0) return;
  std::vector<HeapId> roots;
  std::vector<HeapId> work;
  std::vector<HeapId> children;

  auto child_slot = [this](HeapId c) -> HeapSlot& { return slot_for_release(c); };

  // Mark: subtract the references held along every edge reachable from the
  // candidates, taken in increasing id order.
  compact_candidates();
  const std::vector<HeapId> order = std::move(candidates_);
  candidates_.clear();
  for (HeapId id : order) {
    HeapSlot& s = entries_.slot(id);
    if (s.gc != GcState::Candidate) continue;
    if (s.readers > 0) {
      s.gc = GcState::Kept;
      continue;
    }
    roots.push_back(id);
    s.gc = GcState::TrialMarked;
    work.push_back(id);
    while (!work.empty()) {
      const HeapId cur = work.back();
      work.pop_back();
      children.clear();
      child_walk(entries_.slot(cur).payload, children);
      for (HeapId c : children) {
        HeapSlot& cs = child_slot(c);
        --cs.refcount;
        if (cs.gc != GcState::TrialMarked) {
          cs.gc = GcState::TrialMarked;
          work.push_back(c);
        }
      }
    }
  }

  // Scan: what still has references (or readers) is reachable from outside;
  // restore it and everything below it.
  std::vector<HeapId> restore;
  work.assign(roots.begin(), roots.end());
  while (!work.empty()) {
    const HeapId cur = work.back();
    work.pop_back();
    HeapSlot& s = entries_.slot(cur);
    if (s.gc != GcState::TrialMarked) continue;
    children.clear();
    child_walk(s.payload, children);
    if (s.refcount > 0 || s.readers > 0) {
      s.gc = GcState::Kept;
      restore.assign(children.begin(), children.end());
      while (!restore.empty()) {
        const HeapId c = restore.back();
        restore.pop_back();
        HeapSlot& cs = child_slot(c);
        ++cs.refcount;
        if (cs.gc != GcState::Kept) {
          cs.gc = GcState::Kept;
          child_walk(cs.payload, restore);
        }
      }
    } else {
      s.gc = GcState::Garbage;
      for (HeapId c : children) {
        if (child_slot(c).gc == GcState::TrialMarked) work.push_back(c);
      }
    }
  }

  // Free: every reference out of garbage was already subtracted above, so
  // nothing is decremented here.
  while (!roots.empty()) {
    const HeapId id = roots.back();
    roots.pop_back();
    if ((id >> 8) >= entries_.page_count()) fatal("StableHeap::entry - " + heap_id_debug(id) + " out of bounds");
    HeapSlot& s = entries_.slot(id);
    if (!s.live || s.gc != GcState::Garbage) continue;
    free_slot(id, s, roots);
  }

  candidate_count_ = 0;
  allocation_counter_ = 0;
}

}  // namespace jeq::interp
