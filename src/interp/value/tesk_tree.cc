// Copy and release of exchange trees with explicit work lists: a tree can be
// as deep as its sender made it, far beyond what the native stack can recurse.
#include "base/fatal.h"
#include "interp/value/tesk_object.h"

namespace jeq::interp {

// Walks trees of TeskObject nodes to copy, release and measure them without recursion.
// for_each_child fixes which payloads hold children and in what order, and the other operations
// build on that order. To release a tree, descendants move into one vector, so each node is
// destroyed after it has lost its children. To clone a tree, each node gets a shell with the right
// number of empty slots, and source and target children are then paired by position. has_children
// lets both loops skip leaves, so it has to answer true wherever for_each_child would find a
// child.
struct TeskTree {
  // Positions of the alternatives that hold children in TeskObject::Payload.
  static constexpr size_t kItemsIndex = 6;
  static constexpr size_t kNamedTupleIndex = 7;
  static constexpr size_t kPairsIndex = 8;
  static constexpr size_t kTypeIndex = 15;
  static constexpr size_t kInstanceIndex = 18;
  // has_children switches on these numbers while for_each_child goes by type. The asserts tie the
  // two together: inserting an alternative ahead of one of these stops the build instead of
  // sending the switch to the wrong payload.
  static_assert(std::is_same_v<std::variant_alternative_t<kItemsIndex, TeskObject::Payload>, std::vector<TeskObject>>);
  static_assert(std::is_same_v<std::variant_alternative_t<kNamedTupleIndex, TeskObject::Payload>,
                               std::unique_ptr<TeskNamedTuple>>);
  static_assert(std::is_same_v<std::variant_alternative_t<kPairsIndex, TeskObject::Payload>, std::vector<TeskPair>>);
  static_assert(std::is_same_v<std::variant_alternative_t<kTypeIndex, TeskObject::Payload>, TeskType>);
  static_assert(std::is_same_v<std::variant_alternative_t<kInstanceIndex, TeskObject::Payload>,
                               std::unique_ptr<TeskClassInstance>>);

  // Every child container of a node, in a fixed order.
  template <class Node, class F>
  static void for_each_child(Node& n, F&& f) {
    // A new payload that holds children needs a branch here, in has_children, in take_children and
    // in shell; the four must agree.
    if (auto* items = std::get_if<std::vector<TeskObject>>(&n.payload_)) {
      for (auto& c : *items) f(c);
    } else if (auto* pairs = std::get_if<std::vector<TeskPair>>(&n.payload_)) {
      for (auto& p : *pairs) {
        f(p.key);
        f(p.value);
      }
    } else if (auto* nt = std::get_if<std::unique_ptr<TeskNamedTuple>>(&n.payload_)) {
      // A null box counts as having no children, so a node whose payload was moved away can still
      // be walked.
      if (*nt) {
        for (auto& c : (*nt)->values) f(c);
      }
    } else if (auto* t = std::get_if<TeskType>(&n.payload_)) {
      if (auto* cls = t->class_ptr()) {
        for (auto& p : cls->attrs) {
          f(p.key);
          f(p.value);
        }
      }
    } else if (auto* ci = std::get_if<std::unique_ptr<TeskClassInstance>>(&n.payload_)) {
      if (*ci) {
        // Class attributes come before instance attributes. One class attribute and two instance
        // attributes give six children, a key and a value for each pair.
        for (auto& p : (*ci)->type.attrs) {
          f(p.key);
          f(p.value);
        }
        for (auto& p : (*ci)->attrs) {
          f(p.key);
          f(p.value);
        }
      }
    }
  }

  static bool has_children(const TeskObject& n) {
    switch (n.payload_.index()) {
      case kItemsIndex: return !std::get<kItemsIndex>(n.payload_).empty();
      case kPairsIndex: return !std::get<kPairsIndex>(n.payload_).empty();
      case kNamedTupleIndex: {
        const auto& nt = std::get<kNamedTupleIndex>(n.payload_);
        return nt && !nt->values.empty();
      }
      case kTypeIndex: {
        const TeskClassType* cls = std::get<kTypeIndex>(n.payload_).class_ptr();
        return cls != nullptr && !cls->attrs.empty();
      }
      // True even when both attribute lists are empty. That costs the callers one pass that finds
      // nothing, but never skips a child.
      case kInstanceIndex: return std::get<kInstanceIndex>(n.payload_) != nullptr;
      default: return false;
    }
  }

  // Moves every child of `n` onto `out`, leaving `n` without children.
  static void take_children(TeskObject& n, std::vector<TeskObject>& out) {
    // Moving leaves hollow elements behind in the containers. They are cleared only after the
    // walk, since clearing during it would invalidate the iteration, and without the clearing
    // has_children would still count them.
    for_each_child(n, [&](TeskObject& c) { out.push_back(std::move(c)); });
    if (auto* items = std::get_if<std::vector<TeskObject>>(&n.payload_)) items->clear();
    if (auto* pairs = std::get_if<std::vector<TeskPair>>(&n.payload_)) pairs->clear();
    if (auto* nt = std::get_if<std::unique_ptr<TeskNamedTuple>>(&n.payload_)) {
      if (*nt) (*nt)->values.clear();
    }
    if (auto* t = std::get_if<TeskType>(&n.payload_)) {
      if (auto* cls = t->class_ptr()) cls->attrs.clear();
    }
    if (auto* ci = std::get_if<std::unique_ptr<TeskClassInstance>>(&n.payload_)) {
      if (*ci) {
        (*ci)->type.attrs.clear();
        (*ci)->attrs.clear();
      }
    }
  }

  // For [[1], 2] the stack starts with [1] and 2. The 2 is popped and dropped, then [1] is popped,
  // its 1 moves onto the stack, and the emptied list is destroyed before 1 is.
  static void release_children(TeskObject& root) noexcept {
    std::vector<TeskObject> stack;
    take_children(root, stack);
    while (!stack.empty()) {
      // The node leaves the stack before its children are pushed, because a push may reallocate
      // the vector and invalidate a reference to its last element.
      TeskObject node = std::move(stack.back());
      stack.pop_back();
      if (has_children(node)) take_children(node, stack);
    }
  }

  // TeskClassType can only be moved, so its fields are copied one by one; a field added there is
  // lost in clones until it is added here too.
  static TeskClassType copy_class_shell(const TeskClassType& c) {
    TeskClassType out;
    out.name = c.name;
    out.attrs.resize(c.attrs.size());
    out.id = c.id;
    out.origin = c.origin;
    out.is_dataclass = c.is_dataclass;
    return out;
  }

  // A copy of one node whose child containers hold placeholders of the
  // right count, to be filled by the caller.
  static TeskObject shell(const TeskObject& n) {
    TeskObject out;
    // The kind is stored beside the payload, so it has to be carried over separately.
    out.kind_ = n.kind_;
    std::visit(
        [&](const auto& p) {
          using T = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<T, std::vector<TeskObject>>) {
            out.payload_ = std::vector<TeskObject>(p.size());
          } else if constexpr (std::is_same_v<T, std::vector<TeskPair>>) {
            out.payload_ = std::vector<TeskPair>(p.size());
          } else if constexpr (std::is_same_v<T, std::unique_ptr<TeskNamedTuple>>) {
            // Walking and releasing accept a null box, but copying one is fatal.
            if (!p) fatal("TeskObject: empty named tuple");
            out.payload_ = std::make_unique<TeskNamedTuple>(
                TeskNamedTuple{p->type_name, p->field_names, std::vector<TeskObject>(p->values.size())});
          } else if constexpr (std::is_same_v<T, TeskType>) {
            // Codes 26 and 27 carry extra data and are handled first, as TeskType::bare is fatal
            // for both.
            if (p.code() == kTeskTypeClass) {
              out.payload_ = TeskType::class_type(copy_class_shell(p.class_type()));
            } else if (p.code() == kTeskTypeException) {
              out.payload_ = TeskType::exception(p.exc());
            } else {
              out.payload_ = TeskType::bare(p.code());
            }
          } else if constexpr (std::is_same_v<T, std::unique_ptr<TeskClassInstance>>) {
            if (!p) fatal("TeskObject: empty class instance");
            auto ci = std::make_unique<TeskClassInstance>();
            ci->type = copy_class_shell(p->type);
            ci->attrs.resize(p->attrs.size());
            ci->instance_id = p->instance_id;
            out.payload_ = std::move(ci);
          } else {
            // The remaining alternatives hold no child nodes, so a plain assignment copies them
            // whole.
            out.payload_ = p;
          }
        },
        n.payload_);
    return out;
  }

  static TeskObject clone(const TeskObject& root) {
    TeskObject out = shell(root);
    std::vector<std::pair<const TeskObject*, TeskObject*>> work;
    std::vector<const TeskObject*> from;
    // Pairs the nth child of `src` with the nth child of `dst`. This needs `dst` to be a fresh
    // shell of `src`: with fewer slots children would be lost, with more `from` would be read past
    // its end.
    auto push_children = [&](const TeskObject& src, TeskObject& dst) {
      from.clear();
      for_each_child(src, [&](const TeskObject& c) { from.push_back(&c); });
      size_t i = 0;
      for_each_child(dst, [&](TeskObject& c) { work.emplace_back(from[i++], &c); });
    };
    push_children(root, out);
    while (!work.empty()) {
      auto [src, dst] = work.back();
      work.pop_back();
      *dst = shell(*src);
      // Child addresses are taken only after the shell is in place. The containers are not resized
      // afterwards, so the pointers in `work` stay valid until they are used.
      if (has_children(*src)) push_children(*src, *dst);
    }
    return out;
  }
};

void TeskObject::release_tree() {
  // Children that hold nothing are released by the members' own
  // destructors; only a deeper tree needs the work list.
  if (!TeskTree::has_children(*this)) return;
  // A list such as [1, 2] has only leaves below it and stays on the short path; [1, [2]] has a
  // child with a child and takes the work list.
  bool deeper = false;
  TeskTree::for_each_child(*this, [&](const TeskObject& c) { deeper = deeper || TeskTree::has_children(c); });
  if (deeper) TeskTree::release_children(*this);
}

TeskObject& TeskObject::operator=(TeskObject&& other) noexcept {
  // Without this test, assigning a node to itself would hand its children to `old` and destroy
  // them.
  if (this != &other) {
    // Old children are released by the iterative destructor of `old`.
    if (has_children()) TeskObject old(std::move(*this));
    kind_ = other.kind_;
    payload_ = std::move(other.payload_);
  }
  return *this;
}

bool TeskObject::has_children() const { return TeskTree::has_children(*this); }

TeskObject TeskObject::clone() const { return TeskTree::clone(*this); }

uint64_t tree_estimated_size(const TeskObject& root) {
  uint64_t total = 0;
  // The list holds pointers into the tree, so nothing is copied. Each node is added once, so
  // estimated_size has to leave out the child nodes or they would count twice.
  std::vector<const TeskObject*> work{&root};
  while (!work.empty()) {
    const TeskObject* n = work.back();
    work.pop_back();
    total = saturating_add(total, n->estimated_size());
    TeskTree::for_each_child(*n, [&](const TeskObject& c) { work.push_back(&c); });
  }
  return total;
}

}  // namespace jeq::interp
