// The cycle collector: trial deletion over the candidates, with explicit
// stacks in every phase.
#include <algorithm>

#include "base/fatal.h"
#include "interp/heap/children.h"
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

// Which objects are acyclic for one collection: on no cycle, and reaching
// only objects on none. Nothing changes while the collector runs, so an
// object all of whose children are so is so too, whatever its kind: a
// list of records of numbers and strs, an instance of numbers and its
// class of plain functions. Each object is decided once, by a walk with an
// explicit stack; an object met again while its own walk is open is on a
// cycle, and so is everything that reaches it. A byte an id (one read, at
// every edge): unknown, met, or found acyclic (an object met and open is
// not acyclic yet, which is all its parents need to know).
class AcyclicNow {
 public:
  AcyclicNow(const StableHeap& entries, HeapId end) : entries_(entries), end_(end), states_(end, kUnknown) {}
  AcyclicNow(const AcyclicNow&) = delete;
  AcyclicNow& operator=(const AcyclicNow&) = delete;

  // An id beyond the ids handed out is not acyclic: it meets the slot's own check.
  bool operator()(HeapId c) {
    if (c >= end_) return false;
    if (entries_.is_acyclic(c)) return true;
    const unsigned st = state(c);
    if (st != kUnknown) return st == kAcyclic;
    if (holds_no_reference(c)) {
      raise(c, kAcyclic);
      return true;
    }
    return decide(c);
  }

 private:
  static constexpr unsigned kUnknown = 0;
  static constexpr unsigned kMet = 1;  // open, or found on or reaching a cycle
  static constexpr unsigned kAcyclic = 3;
  // On the stack, an object whose children were pushed after it.
  static constexpr HeapId kExpanded = HeapId{1} << 63;

  // A list or tuple whose flag says it holds no reference, the rows of
  // numbers a program keeps by the thousand: decided at sight, with no walk.
  bool holds_no_reference(HeapId id) const {
    const HeapObject& o = entries_.slot(id).payload;
    if (const List* l = o.get<List>()) return !l->has_refs;
    if (const Tuple* t = o.get<Tuple>()) return !t->has_refs;
    return false;
  }
  unsigned state(HeapId id) const { return states_[id]; }
  // Only ever raised: unknown to met, met to acyclic.
  void raise(HeapId id, unsigned st) { states_[id] = static_cast<uint8_t>(st); }

  // Every open object on the stack reaches the one on top, so where the top
  // is found on a cycle (or reaching one) so are they all, and the walk
  // ends there, leaving them met and not acyclic; an object whose children
  // were all walked with no cycle found is acyclic.
  [[gnu::noinline]] bool decide(HeapId c) {
    stack_.clear();
    stack_.push_back(c);
    while (!stack_.empty()) {
      const HeapId top = stack_.back();
      if ((top & kExpanded) != 0) {
        raise(top & ~kExpanded, kAcyclic);
        stack_.pop_back();
        continue;
      }
      if (state(top) != kUnknown) {  // met twice before its turn
        stack_.pop_back();
        continue;
      }
      stack_.back() = top | kExpanded;
      raise(top, kMet);
      bool cyclic = false;
      visit_children(
          entries_.slot(top).payload, [&](HeapId x) __attribute__((always_inline)) {
            if (x >= end_) {
              cyclic = true;
              return;
            }
            if (entries_.is_acyclic(x)) return;
            const unsigned st = state(x);
            if (st == kAcyclic) return;
            if (st != kUnknown) {
              cyclic = true;  // open (so on a cycle with this one) or reaching a cycle
            } else if (holds_no_reference(x)) {
              raise(x, kAcyclic);
            } else {
              stack_.push_back(x);
            }
          });
      if (cyclic) stack_.clear();
    }
    return state(c) == kAcyclic;
  }

  const StableHeap& entries_;
  HeapId end_;
  std::vector<uint8_t> states_;
  std::vector<HeapId> stack_;
};

}  // namespace

// Acyclic objects (leaves, which hold no reference, tuples of acyclic
// objects, see StableHeap::is_acyclic, and whatever reaches only such
// objects while the collection runs, see AcyclicNow) are on no cycle, so the trial deletion leaves them out: it would
// subtract and restore every reference to them, touching each of the many
// strs, numbers, lists of numbers and tuples of them a large container
// holds twice. Such an object is garbage exactly when the
// references of the other garbage are all it has, so those are subtracted
// once the rest is decided, and what it holds follows it.
//
// A root whose children are all acyclic is acyclic itself: the trial
// deletion would only mark it and restore it. It is kept from the start
// ("settled"), and the later phases pass it by without reading its slot
// again; one found garbage is freed as a root. Roots, garbage, the order of
// the free ids and every count end as the full trial deletion leaves them.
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

  // A large list of records is not marked and restored item by item.
  AcyclicNow acyclic(entries_, end);
  auto child_slot = [this](HeapId c) -> HeapSlot& { return slot_for_release(c); };
  const std::vector<HeapId> order = entries_.take_candidates();
  if (order.size() != candidate_count_) fatal("the candidate list lost track of the candidates");
  for (HeapId id : order) waiting.add(id);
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
    if (acyclic(id)) {
      s.set_gc(GcState::Kept);
      settled.add(id);
      continue;
    }
    children.clear();
    child_walk(s.payload, children);
    s.set_gc(GcState::TrialMarked);
    for (HeapId c : children) subtract(c);
    // The rest is walked in place, with no list of children between: the
    // payload stays as it is while its children's counts change.
    while (!work.empty()) {
      const HeapId cur = work.back();
      work.pop_back();
      visit_children(entries_.slot(cur).payload, subtract);
    }
  }

  // Scan: what still has references (or readers) is reachable from outside;
  // restore it and everything below it.
  std::vector<HeapId> restore;
  std::vector<HeapId> garbage;
  auto restore_edge = [&](HeapId c) {
    if (acyclic(c)) return;
    HeapSlot& cs = child_slot(c);
    cs.add_ref();
    if (cs.gc() != GcState::Kept) {
      cs.set_gc(GcState::Kept);
      restore.push_back(c);
    }
  };
  work.assign(roots.begin(), roots.end());
  while (!work.empty()) {
    const HeapId cur = work.back();
    work.pop_back();
    if (settled.has(cur)) continue;
    HeapSlot& s = entries_.slot(cur);
    if (s.gc() != GcState::TrialMarked) continue;
    if (s.refcount() > 0 || s.readers() > 0) {
      // Every edge out of what is restored gets its reference back, and
      // what it reaches that is not kept yet is kept and walked in turn:
      // the same edges in any order, so each child is restored as it is
      // met and only the objects newly kept wait on the stack.
      s.set_gc(GcState::Kept);
      restore.push_back(cur);
      while (!restore.empty()) {
        const HeapId r = restore.back();
        restore.pop_back();
        visit_children(entries_.slot(r).payload, restore_edge);
      }
    } else {
      s.set_gc(GcState::Garbage);
      garbage.push_back(cur);
      visit_children(s.payload, [&](HeapId c) {
        if (!acyclic(c) && child_slot(c).gc() == GcState::TrialMarked) work.push_back(c);
      });
    }
  }

  // Acyclic objects: subtract the references the garbage holds; one left
  // with none (and no reader) is garbage too, and loses its own references
  // in turn (all to acyclic objects).
  for (HeapId g : garbage) {
    const HeapSlot& s = entries_.slot(g);
    if (s.gc() != GcState::Garbage) continue;  // restored after it was found
    visit_children(s.payload, [&](HeapId c) {
      if (acyclic(c)) work.push_back(c);
    });
  }
  while (!work.empty()) {
    const HeapId c = work.back();
    work.pop_back();
    HeapSlot& cs = child_slot(c);
    cs.drop_ref();
    if (cs.refcount() == 0 && cs.readers() == 0) {
      cs.set_gc(GcState::Garbage);
      settled.remove(c);
      visit_children(cs.payload, [&work](HeapId g) { work.push_back(g); });
    }
  }

  // The trial deletion's walks go on through acyclic objects, and a
  // candidate one of them reaches is no root; the walks here stop at them,
  // so an acyclic candidate that only such a walk reaches was taken as a
  // root. That changes nothing but the roots, and the roots only order the
  // frees of the garbage among them: where an acyclic root is garbage, the
  // roots are taken again as the trial deletion takes them, every candidate
  // that no reader holds and no earlier root reaches by any path.
  const bool retake = std::any_of(roots.begin(), roots.end(),
                                  [&](HeapId id) { return entries_.slot(id).gc() == GcState::Garbage && acyclic(id); });
  if (retake) {
    roots.clear();
    IdSet swept(end);
    for (HeapId id : order) {
      if (swept.has(id) || entries_.slot(id).readers() > 0) continue;
      roots.push_back(id);
      swept.add(id);
      work.push_back(id);
      while (!work.empty()) {
        const HeapId x = work.back();
        work.pop_back();
        visit_children(entries_.slot(x).payload, [&](HeapId y) {
          if (swept.has(y)) return;
          swept.add(y);
          work.push_back(y);
        });
      }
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
