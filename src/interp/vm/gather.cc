#include "interp/vm/gather.h"

#include "base/fatal.h"

namespace jeq::interp {

GatherCommitFrame GatherCommitFrame::make(Heap& heap, HeapId gather, std::optional<Awaiter> parent,
                                          uint64_t first_word, uint64_t second_word) {
  const GatherFuture* g = heap.get(gather).get<GatherFuture>();
  if (g == nullptr) fatal("gather commit frame id is not a GatherFuture");
  GatherCommitFrame f;
  f.first_word = first_word;
  f.second_word = second_word;
  f.results.resize(g->awaitables.size());
  f.parent = parent;
  f.gather = gather;
  return f;
}

void GatherCommitFrame::release(Heap& heap) {
  for (std::optional<Value>& v : results) {
    if (v) heap.release(*v);
    v.reset();
  }
  if (parent) release_awaiter(heap, *parent);
  parent.reset();
  children.clear();
}

std::optional<GatherCommitFrame::ChildEntry> GatherCommitFrame::register_child(uint64_t key, ChildEntry entry) {
  auto [it, fresh] = children.try_emplace(key, entry);
  if (fresh) return std::nullopt;
  const ChildEntry old = it->second;
  it->second = entry;
  return old;
}

}  // namespace jeq::interp
