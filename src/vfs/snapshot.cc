/*
 * Collects nodes by path in a builder, then turns them into an immutable tree that is looked up
 * through two maps. Insertion checks only for null nodes and duplicate paths, so a child may
 * arrive before its parent. finish makes one ascending pass over the nodes that checks parents,
 * fills the child lists and encodes the listing for the digest, then moves the maps into the
 * Snapshot. Lookups afterwards only read those maps.
 */
#include "vfs/snapshot.h"

#include <algorithm>

#include "base/fatal.h"
#include "base/result.h"

namespace jeq::vfs {

namespace se = snapshot_error;

NodePtr Snapshot::get(const VPath& path) const {
  auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : it->second;
}

// The empty vector is static so that the returned reference stays valid on a miss as well.
const std::vector<VPath>& Snapshot::children(const VPath& path) const {
  static const std::vector<VPath> kNone;
  auto it = children_.find(path);
  return it == children_.end() ? kNone : it->second;
}

std::vector<VPath> Snapshot::subtree(const VPath& path) const {
  std::vector<VPath> out;
  if (nodes_.find(path) == nodes_.end()) return out;
  // Descendants are not a contiguous range of the path order ("a-b" and "a.b"
  // sort between "a" and "a/b"), so walk the children index instead.
  std::vector<const VPath*> pending{&path};
  // The pending pointers refer to the argument and to lists in children_, which a const walk
  // leaves unchanged. The stack yields no useful order, hence the sort at the end.
  while (!pending.empty()) {
    const VPath* p = pending.back();
    pending.pop_back();
    out.push_back(*p);
    for (const VPath& child : children(*p)) pending.push_back(&child);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// For anything but a directory, digest and size come from the bytes just loaded, while mode and
// kind come from the node itself. A directory never touches the blob store.
Result<NodeObservation, SnapshotError> Snapshot::node_state(const SnapshotNode& node, const VPath& path,
                                                            const BlobAccess& blobs) {
  if (node.kind() == NodeKind::Directory) return node.observation();
  auto loaded = node.load_content(path, blobs);
  JEQ_TRY(loaded);
  return NodeObservation{loaded->digest, loaded->bytes.size(), node.observation().mode, node.kind()};
}

SnapshotBuilder::SnapshotBuilder(std::shared_ptr<const BlobAccess> blobs, const FileStamp& root_stamp)
    : blobs_(std::move(blobs)) {
  if (!blobs_) fatal("snapshot builder needs a blob store");
  // The root goes in first so that last_ names a real element before insert reads it.
  last_ = nodes_.emplace(VPath::root(), SnapshotNode::new_directory(root_stamp)).first;
}

Result<void, SnapshotError> SnapshotBuilder::insert(VPath path, NodePtr node) {
  if (!node) fatal("snapshot builder given a null node");
  // Right after the previous insertion is where the next sibling goes.
  const auto hint = last_->first < path ? std::next(last_) : nodes_.end();
  // The hinted try_emplace returns just an iterator, so an unchanged size is what reveals a
  // duplicate. last_ then stays where it was.
  const size_t before = nodes_.size();
  auto it = nodes_.try_emplace(hint, std::move(path), std::move(node));
  if (nodes_.size() == before) return err(se::DuplicatePath{it->first});
  last_ = it;
  return {};
}

Result<Captured, SnapshotError> SnapshotBuilder::add_captured(const VPath& path, const FileStamp& stamp) {
  if (stamp.kind != NodeKind::Directory) return Captured{Captured::Outcome::NeedsContent, path, stamp};
  auto inserted = insert(path, SnapshotNode::new_directory(stamp));
  JEQ_TRY(inserted);
  return Captured{Captured::Outcome::Inserted, path, stamp};
}

Result<SnapshotPtr, SnapshotError> SnapshotBuilder::finish() && {
  ChildrenIndex children;
  Bytes listing;
  listing.reserve(nodes_.size() * 96);
  // Siblings arrive together in ascending order, so the parent found for
  // one path usually serves the next ones as well.
  std::string_view cached_parent;
  std::vector<VPath>* cached_children = nullptr;
  for (const auto& [path, node] : nodes_) {
    put_len_bytes(listing, path.view());
    encode_node_observation(node->observation(), listing);
    if (path.is_root()) continue;
    std::string_view text = path.view();
    size_t cut = text.rfind('/');
    std::string_view parent_text = cut == std::string_view::npos ? std::string_view(".") : text.substr(0, cut);
    // The walk can come back to a parent: "a/b", "a/b/c", "a/d" have the parents "a", "a/b", "a".
    // On the return try_emplace finds the list already begun and leaves its content alone, so
    // "a/d" is appended after "a/b". Map insertions do not move existing elements, which keeps the
    // cached pointer and view valid.
    if (cached_children == nullptr || parent_text != cached_parent) {
      auto p = nodes_.find(parent_text);
      if (p == nodes_.end()) return err(se::MissingParent{path, *path.parent()});
      if (p->second->kind() != NodeKind::Directory) return err(se::NonDirectoryParent{path, p->first});
      // Ascending paths give every child list in order already.
      cached_children = &children.try_emplace(children.end(), p->first)->second;
      cached_parent = p->first.view();
    }
    cached_children->push_back(path);
  }
  Digest digest = domain_digest(tag::kSnapshot, listing);
  return std::make_shared<const Snapshot>(Snapshot::Key(), std::move(blobs_), digest, std::move(nodes_),
                                          std::move(children));
}

}  // namespace jeq::vfs
