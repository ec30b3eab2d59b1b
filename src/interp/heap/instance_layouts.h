// The layouts of instance attributes: each layout is a sequence of
// attribute names in the order an instance gained them, made once per run
// and shared by every instance (of any class) that gained the same names in
// the same order. A layout is its parent (the names before the last) and
// its last name, so adding a name is one step along a transition.
//
// The table is bounded and belongs to the heap, like its boundary maps:
// it is not charged to the run. A name an instance cannot add within the
// bounds (the table is full, or the instance already holds kMaxNames)
// turns that instance into its dict form instead.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "interp/value/ids.h"

namespace jeq::interp {

class InstanceLayouts {
 public:
  static constexpr uint32_t kMaxLayouts = 4096;
  static constexpr uint32_t kMaxNames = 64;

  InstanceLayouts() : nodes_{Node{}} {}

  uint32_t size(uint32_t layout) const { return nodes_[layout].size; }
  // The most names any instance gained on from this layout so far: the room
  // worth making when one outgrows its slot.
  uint32_t widest(uint32_t layout) const { return nodes_[layout].widest; }
  // The position of a name in a layout, or none.
  std::optional<uint32_t> find(uint32_t layout, StringId name) const {
    while (layout != 0) {
      const Node& n = nodes_[layout];
      if (n.name == name) return n.size - 1;
      layout = n.parent;
    }
    return std::nullopt;
  }
  // The names of a layout in order: `out` must hold size(layout) names.
  void names(uint32_t layout, StringId* out) const {
    while (layout != 0) {
      const Node& n = nodes_[layout];
      out[n.size - 1] = n.name;
      layout = n.parent;
    }
  }
  // The layout of `layout` followed by a name it lacks, or none when the
  // bounds refuse it.
  std::optional<uint32_t> extend(uint32_t layout, StringId name) {
    const uint64_t key = (uint64_t{layout} << 32) | name;
    if (const auto it = children_.find(key); it != children_.end()) return it->second;
    const uint32_t size = nodes_[layout].size + 1;
    if (nodes_.size() >= kMaxLayouts || size > kMaxNames) return std::nullopt;
    const auto child = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(Node{layout, name, size, size});
    children_.emplace(key, child);
    for (uint32_t up = layout; nodes_[up].widest < size; up = nodes_[up].parent) nodes_[up].widest = size;
    return child;
  }

 private:
  struct Node {
    uint32_t parent = 0;
    StringId name = 0;
    uint32_t size = 0;
    uint32_t widest = 0;
  };
  std::vector<Node> nodes_;  // node 0 is the empty layout
  std::unordered_map<uint64_t, uint32_t> children_;
};

}  // namespace jeq::interp
