// The record that collects the results of one asyncio.gather being awaited:
// a slot per item, the enclosing gather's slot it fills when nested, and the
// children registered while it runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "interp/vm/vm.h"

namespace jeq::interp {

class GatherCommitFrame {
 public:
  using ChildEntry = std::array<uint64_t, 3>;

  // `gather` must be a GatherFuture (fatal otherwise); `parent` is the
  // enclosing gather's slot (its reference is taken over), none at the root.
  static GatherCommitFrame make(Heap& heap, HeapId gather, std::optional<Awaiter> parent, uint64_t first_word,
                                uint64_t second_word);

  // Releases the collected values, the parent's gather reference and the
  // children.
  void release(Heap& heap);

  // Stores an entry under a key; the entry it replaced, if any.
  std::optional<ChildEntry> register_child(uint64_t key, ChildEntry entry);

  uint64_t first_word = 0;
  uint64_t second_word = 0;
  std::vector<std::optional<Value>> results;
  std::optional<Awaiter> parent;
  std::unordered_map<uint64_t, ChildEntry> children;
  HeapId gather = 0;
  uint64_t counter = 0;
};

}  // namespace jeq::interp
