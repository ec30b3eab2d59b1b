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
    return !s.live() || s.gc() != GcState::Candidate;
  });
  std::sort(candidates_.begin(), candidates_.end());
  candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
  if (candidates_.size() != candidate_count_) fatal("the candidate list lost track of the candidates");
}

namespace {

// Kinds whose payload holds no reference: child_walk yields nothing for
// them (its last group of cases).
constexpr uint64_t leaf_kind_mask() {
  uint64_t m = 0;
  for (HeapKind k :
       {HeapKind::Str, HeapKind::Bytes, HeapKind::Range, HeapKind::Slice, HeapKind::Exception, HeapKind::RangeIterator,
        HeapKind::LongInt, HeapKind::Path, HeapKind::RePattern, HeapKind::ExternalFunction, HeapKind::Date,
        HeapKind::TimeDelta, HeapKind::TimeZone, HeapKind::DataclassParams}) {
    m |= uint64_t(1) << static_cast<unsigned>(k);
  }
  return m;
}
constexpr uint64_t kLeafKinds = leaf_kind_mask();

// A set of ids below the ids handed out, one bit each.
class IdSet {
 public:
  explicit IdSet(uint64_t ids) : bits_((ids + 63) / 64, 0), ids_(ids) {}
  // False beyond the ids handed out, so that such an id meets the slot's own check.
  bool has(HeapId id) const { return id < ids_ && ((bits_[id >> 6] >> (id & 63)) & 1) != 0; }
  void add(HeapId id) { bits_[id >> 6] |= uint64_t(1) << (id & 63); }
  // The members in increasing order.
  std::vector<HeapId> ascending() const {
    std::vector<HeapId> out;
    for (size_t w = 0; w < bits_.size(); ++w) {
      for (uint64_t b = bits_[w]; b != 0; b &= b - 1) out.push_back(w * 64 + static_cast<unsigned>(__builtin_ctzll(b)));
    }
    return out;
  }

 private:
  std::vector<uint64_t> bits_;
  uint64_t ids_;
};

}  // namespace

// Leaves (objects that hold no reference) can never be on a cycle, nor keep
// anything else alive, so the trial deletion leaves them out: it would
// subtract and restore every reference to them, touching each of the many
// strs and numbers a large container holds twice. A leaf is garbage exactly
// when the references of the garbage found without it are all it has, so
// those are subtracted once the rest is decided. Roots, garbage, the order
// of the free ids and every count end as the full trial deletion leaves them.
void Heap::collect_cycles() {
  if (candidate_count_ == 0) return;
  std::vector<HeapId> roots;
  std::vector<HeapId> work;
  std::vector<HeapId> children;
  const HeapId end = entries_.next_id();
  IdSet leaves(end);

  auto child_slot = [this](HeapId c) -> HeapSlot& { return slot_for_release(c); };

  // Mark: subtract the references held along every edge reachable from the
  // candidates, taken in increasing id order.
  std::vector<HeapId> order;
  {
    IdSet live_candidates(end);
    for (HeapId id : candidates_) {
      if (id >= end) continue;
      const HeapSlot& s = entries_.slot(id);
      if (s.live() && s.gc() == GcState::Candidate) live_candidates.add(id);
    }
    order = live_candidates.ascending();
  }
  if (order.size() != candidate_count_) fatal("the candidate list lost track of the candidates");
  candidates_.clear();
  for (HeapId id : order) {
    HeapSlot& s = entries_.slot(id);
    if (s.gc() != GcState::Candidate) continue;
    if (s.readers() > 0) {
      s.set_gc(GcState::Kept);
      continue;
    }
    roots.push_back(id);
    s.set_gc(GcState::TrialMarked);
    work.push_back(id);
    while (!work.empty()) {
      const HeapId cur = work.back();
      work.pop_back();
      children.clear();
      child_walk(entries_.slot(cur).payload, children);
      for (HeapId c : children) {
        if (leaves.has(c)) continue;
        HeapSlot& cs = child_slot(c);
        if (cs.gc() != GcState::TrialMarked && ((kLeafKinds >> static_cast<unsigned>(cs.payload.kind())) & 1)) {
          leaves.add(c);
          continue;
        }
        cs.drop_ref();
        if (cs.gc() != GcState::TrialMarked) {
          cs.set_gc(GcState::TrialMarked);
          work.push_back(c);
        }
      }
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
        if (leaves.has(c)) continue;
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
        if (!leaves.has(c) && child_slot(c).gc() == GcState::TrialMarked) work.push_back(c);
      }
    }
  }

  // Leaves: subtract the references the garbage holds; a leaf left with
  // none (and no reader) is garbage too.
  std::vector<HeapId> touched;
  for (HeapId g : garbage) {
    const HeapSlot& s = entries_.slot(g);
    if (s.gc() != GcState::Garbage) continue;  // restored after it was found
    children.clear();
    child_walk(s.payload, children);
    for (HeapId c : children) {
      if (!leaves.has(c)) continue;
      child_slot(c).drop_ref();
      touched.push_back(c);
    }
  }
  for (HeapId c : touched) {
    HeapSlot& cs = entries_.slot(c);
    if (cs.refcount() == 0 && cs.readers() == 0) cs.set_gc(GcState::Garbage);
  }

  // Free: every reference out of garbage was already subtracted above, so
  // nothing is decremented here.
  while (!roots.empty()) {
    const HeapId id = roots.back();
    roots.pop_back();
    if ((id >> 8) >= entries_.page_count()) fatal("StableHeap::entry - " + heap_id_debug(id) + " out of bounds");
    HeapSlot& s = entries_.slot(id);
    if (!s.live() || s.gc() != GcState::Garbage) continue;
    free_slot(id, s, roots);
  }

  candidate_count_ = 0;
  allocation_counter_ = 0;
}

}  // namespace jeq::interp
