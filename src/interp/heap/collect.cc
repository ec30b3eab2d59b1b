// The cycle collector: trial deletion over the candidates, with explicit
// stacks in every phase.
#include <algorithm>

#include "base/fatal.h"
#include "interp/heap/heap.h"

namespace jeq::interp {

namespace {

// A set of ids below the ids handed out, one bit each.
class IdSet {
 public:
  explicit IdSet(uint64_t ids) : bits_((ids + 63) / 64, 0), ids_(ids) {}
  // False beyond the ids handed out, so that such an id meets the slot's own check.
  bool has(HeapId id) const { return id < ids_ && ((bits_[id >> 6] >> (id & 63)) & 1) != 0; }
  void add(HeapId id) { bits_[id >> 6] |= uint64_t(1) << (id & 63); }
  void remove(HeapId id) { bits_[id >> 6] &= ~(uint64_t(1) << (id & 63)); }

 private:
  std::vector<uint64_t> bits_;
  uint64_t ids_;
};

}  // namespace

// Acyclic objects (leaves, which hold no reference, tuples of acyclic
// objects, see StableHeap::is_acyclic, and lists that hold no reference)
// can never be on a cycle, so the trial deletion leaves them out: it would
// subtract and restore every reference to them, touching each of the many
// strs, numbers, lists of numbers and tuples of them a large container
// holds twice. Such an object is garbage exactly when the
// references of the other garbage are all it has, so those are subtracted
// once the rest is decided, and what it holds follows it.
//
// A root whose children are all acyclic is on no cycle either: unless a
// later walk reaches it, the trial deletion would only mark it and restore
// it. It is kept from the start ("settled"), and the later phases pass it by
// without reading its slot again; a walk that reaches it makes it an
// ordinary marked object, and an acyclic root found garbage is freed as a
// root. Roots, garbage, the order of the free ids and every count end as
// the full trial deletion leaves them.
void Heap::collect_cycles() {
  if (candidate_count_ == 0) return;
  std::vector<HeapId> roots;
  std::vector<HeapId> work;
  std::vector<HeapId> children;
  const HeapId end = entries_.next_id();
  IdSet settled(end);
  // Candidates whose turn as a root has not come, and the acyclic ones among
  // them that a walk reached (which the trial deletion would have marked).
  IdSet waiting(end);
  IdSet reached(end);

  // An id beyond the ids handed out is not acyclic: it meets the slot's own check.
  // Nothing changes while the collector runs, so a list that holds no
  // reference now (its flag, which child_walk follows too) is on no cycle
  // for the whole collection and is decided as the acyclic objects are: a
  // large list of such lists is not marked and restored item by item.
  auto acyclic = [this, end](HeapId c) {
    if (c >= end) return false;
    if (entries_.is_acyclic(c)) return true;
    const List* l = entries_.slot(c).payload.get<List>();
    return l != nullptr && !l->has_refs;
  };
  auto child_slot = [this](HeapId c) -> HeapSlot& { return slot_for_release(c); };
  // Mark: subtract the references held along every edge reachable from the
  // candidates, taken in increasing id order.
  auto subtract = [&](HeapId c) {
    if (acyclic(c)) {
      if (waiting.has(c)) reached.add(c);
      return;
    }
    HeapSlot& cs = child_slot(c);
    cs.drop_ref();
    if (cs.gc() != GcState::TrialMarked) {
      settled.remove(c);
      cs.set_gc(GcState::TrialMarked);
      work.push_back(c);
    }
  };
  const std::vector<HeapId> order = entries_.take_candidates();
  if (order.size() != candidate_count_) fatal("the candidate list lost track of the candidates");
  for (HeapId id : order) waiting.add(id);
  for (HeapId id : order) {
    waiting.remove(id);
    HeapSlot& s = entries_.slot(id);
    if (s.gc() != GcState::Candidate) continue;  // reached by an earlier walk
    if (reached.has(id)) {
      // An acyclic candidate an earlier walk reached: no root, decided with
      // the acyclic objects.
      s.set_gc(GcState::Kept);
      continue;
    }
    if (s.readers() > 0) {
      s.set_gc(GcState::Kept);
      continue;
    }
    roots.push_back(id);
    children.clear();
    if (!entries_.is_acyclic(id)) child_walk(s.payload, children);
    if (std::all_of(children.begin(), children.end(), acyclic)) {
      s.set_gc(GcState::Kept);
      settled.add(id);
      continue;
    }
    s.set_gc(GcState::TrialMarked);
    for (HeapId c : children) subtract(c);
    while (!work.empty()) {
      const HeapId cur = work.back();
      work.pop_back();
      children.clear();
      child_walk(entries_.slot(cur).payload, children);
      for (HeapId c : children) subtract(c);
    }
  }

  // Scan: what still has references (or readers) is reachable from outside;
  // restore it and everything below it.
  std::vector<HeapId> restore;
  std::vector<HeapId> garbage;
  work.assign(roots.begin(), roots.end());
  while (!work.empty()) {
    const HeapId cur = work.back();
    work.pop_back();
    if (settled.has(cur)) continue;
    HeapSlot& s = entries_.slot(cur);
    if (s.gc() != GcState::TrialMarked) continue;
    children.clear();
    child_walk(s.payload, children);
    if (s.refcount() > 0 || s.readers() > 0) {
      s.set_gc(GcState::Kept);
      restore.assign(children.begin(), children.end());
      while (!restore.empty()) {
        const HeapId c = restore.back();
        restore.pop_back();
        if (acyclic(c)) continue;
        HeapSlot& cs = child_slot(c);
        cs.add_ref();
        if (cs.gc() != GcState::Kept) {
          cs.set_gc(GcState::Kept);
          child_walk(cs.payload, restore);
        }
      }
    } else {
      s.set_gc(GcState::Garbage);
      garbage.push_back(cur);
      for (HeapId c : children) {
        if (!acyclic(c) && child_slot(c).gc() == GcState::TrialMarked) work.push_back(c);
      }
    }
  }

  // Acyclic objects: subtract the references the garbage holds; one left
  // with none (and no reader) is garbage too, and loses its own references
  // in turn (all to acyclic objects).
  for (HeapId g : garbage) {
    const HeapSlot& s = entries_.slot(g);
    if (s.gc() != GcState::Garbage) continue;  // restored after it was found
    children.clear();
    child_walk(s.payload, children);
    for (HeapId c : children) {
      if (acyclic(c)) work.push_back(c);
    }
  }
  while (!work.empty()) {
    const HeapId c = work.back();
    work.pop_back();
    HeapSlot& cs = child_slot(c);
    cs.drop_ref();
    if (cs.refcount() == 0 && cs.readers() == 0) {
      cs.set_gc(GcState::Garbage);
      settled.remove(c);
      child_walk(cs.payload, work);
    }
  }

  // Free: every reference out of garbage was already subtracted above, so
  // nothing is decremented here.
  while (!roots.empty()) {
    const HeapId id = roots.back();
    roots.pop_back();
    if (settled.has(id)) continue;
    if ((id >> 8) >= entries_.page_count()) fatal("StableHeap::entry - " + heap_id_debug(id) + " out of bounds");
    HeapSlot& s = entries_.slot(id);
    if (!s.live() || s.gc() != GcState::Garbage) continue;
    free_slot(id, s, roots);
  }

  candidate_count_ = 0;
  allocation_counter_ = 0;
}

}  // namespace jeq::interp
