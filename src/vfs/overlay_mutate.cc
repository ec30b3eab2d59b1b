// The mutating operations. Each one checks everything before its first
// change, records the base state of every path it changes as a write
// precondition, changes the entries and appends its effects. A new name
// depends on its own absence (the write precondition) and on its parent
// being a directory, whether the operation succeeds or not, never on the
// parent's other entries; every node a failure names is a dependency too
// (overlay.cc).
#include <algorithm>

#include "base/fatal.h"
#include "base/result.h"
#include "vfs/overlay.h"

namespace jeq::vfs {

namespace ve = vfs_error;

namespace {

constexpr uint32_t kNewFileMode = 0644;

// Every path handled here is not the root, so it has a parent.
VPath parent_of(const VPath& path) {
  std::optional<VPath> parent = path.parent();
  if (!parent) fatal("non-root path without a parent");
  return std::move(*parent);
}

}  // namespace

// The host refuses a too long path before it looks at any name, and a too
// long name once its walk found the directory that would hold it; when a
// directory before the name is missing, the operation's own checks say so.
// Only the last case looked at a node: the directory that would hold the
// long name decides between this refusal and the later checks' own.
Result<void, VfsError> Overlay::check_new_name(const VPath& path) {
  if (path.view().size() > limits_.max_path_bytes) return err(ve::NameTooLong{path});
  const std::optional<size_t> at = limits_.long_name_at(path.view());
  if (!at) return {};
  if (*at == 0) return err(ve::NameTooLong{path});
  auto holder = VPath::parse(path.view().substr(0, *at - 1));
  if (!holder.ok()) return {};
  record_kind_dependency(*holder);
  auto found = lookup(*holder);
  if (found && found->node->kind() == NodeKind::Directory) return err(ve::NameTooLong{path});
  return {};
}

Result<NodeObservation, VfsError> Overlay::require_parent_directory(const VPath& path) {
  VPath parent = parent_of(path);
  record_kind_dependency(parent);
  return require_directory(parent);
}

Result<void, VfsError> Overlay::checked_create_dir(const VPath& path, uint32_t mode) {
  if (path.is_root()) return err(ve::RootImmutable{});
  JEQ_TRY(check_new_name(path));
  auto parent = require_parent_directory(path);
  JEQ_TRY(parent);
  if (lookup(path)) return err(ve::Exists{path});
  record_write_dependency(path);
  NodePtr node = SnapshotNode::new_created_directory(mode);
  NodeObservation after = node->observation();
  entries_.insert_or_assign(path, OverlayEntry::present(std::nullopt, std::move(node)));
  record_effect(effect::Create{path, std::move(after)});
  return {};
}

Result<void, VfsError> Overlay::checked_write_file(const VPath& path, ByteView bytes) {
  if (path.is_root()) return err(ve::RootImmutable{});
  JEQ_TRY(check_new_name(path));
  auto parent = require_parent_directory(path);
  JEQ_TRY(parent);
  auto visible = lookup(path);
  if (visible && visible->node->kind() != NodeKind::File) return err(ve::NotFile{path, visible->node->kind()});
  // The blob is stored first, so a store failure leaves the overlay as it was.
  auto digest = blobs().write(bytes);
  if (!digest.ok()) return err(ve::Blob{digest.error()});
  std::optional<NodeObservation> before;
  if (visible) before = visible->node->current_observation();
  uint32_t mode = before ? before->mode : kNewFileMode;
  NodePtr node = SnapshotNode::new_stored_file(*digest, bytes.size(), mode);
  NodeObservation after = node->observation();
  record_write_dependency(path);
  entries_.insert_or_assign(path, OverlayEntry::present(std::nullopt, std::move(node)));
  if (before) record_effect(effect::ModifyContent{path, std::move(*before), std::move(after)});
  else record_effect(effect::Create{path, std::move(after)});
  return {};
}

Result<void, VfsError> Overlay::append_file(const VPath& path, ByteView bytes) {
  // The root is refused as a mutation before it could be refused as a read.
  if (path.is_root()) return err(ve::RootImmutable{});
  auto old = read_file(path);
  JEQ_TRY(old);
  Bytes combined = std::move(old).value();
  combined.insert(combined.end(), bytes.begin(), bytes.end());
  return write_file(path, combined);
}

Result<void, VfsError> Overlay::checked_remove_file(const VPath& path) {
  if (path.is_root()) return err(ve::RootImmutable{});
  auto visible = lookup(path);
  if (!visible) return err(ve::NotFound{path});
  if (visible->node->kind() == NodeKind::Directory) return err(ve::IsDirectory{path});
  NodeObservation before = visible->node->current_observation();
  record_write_dependency(path);
  entries_.insert_or_assign(path, OverlayEntry::deleted());
  record_effect(effect::Delete{path, std::move(before)});
  return {};
}

Result<void, VfsError> Overlay::checked_remove_dir(const VPath& path) {
  if (path.is_root()) return err(ve::RootImmutable{});
  auto before = require_directory(path);
  JEQ_TRY(before);
  // The listing's effect stays even when the directory is not empty; that
  // outcome depends on the entries being there (overlay.cc), the removal
  // on the directory as listed.
  if (!read_listing(path).empty()) return err(ve::DirectoryNotEmpty{path});
  record_metadata_dependency(path);
  record_listing_dependency(path);
  record_write_dependency(path);
  entries_.insert_or_assign(path, OverlayEntry::deleted());
  record_effect(effect::Delete{path, std::move(before).value()});
  return {};
}

Result<void, VfsError> Overlay::checked_remove_tree(const VPath& path) {
  if (path.is_root()) return err(ve::RootImmutable{});
  std::vector<VisibleItem> items = visible_subtree(path);
  if (items.empty()) return err(ve::NotFound{path});
  // Children before their parents.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    record_write_dependency(it->path);
    record_effect(effect::Delete{it->path, it->node->current_observation()});
  }
  for (const VisibleItem& item : items) entries_.insert_or_assign(item.path, OverlayEntry::deleted());
  return {};
}

Result<void, VfsError> Overlay::checked_rename(const VPath& from, const VPath& to) {
  if (from.is_root() || to.is_root()) return err(ve::RootImmutable{});
  if (from == to) return {};
  if (to.is_within(from) || from.is_within(to)) return err(ve::RenameOverlap{from, to});
  JEQ_TRY(check_new_name(to));
  auto parent = require_parent_directory(to);
  JEQ_TRY(parent);
  auto source = lookup(from);
  if (!source) return err(ve::NotFound{from});
  NodeObservation moved = source->node->current_observation();
  bool from_dir = source->node->kind() == NodeKind::Directory;
  auto target = lookup(to);
  if (target) {
    bool to_dir = target->node->kind() == NodeKind::Directory;
    if (from_dir != to_dir) return err(ve::RenameTypeMismatch{from, to});
    if (to_dir && !visible_children(to).empty()) return err(ve::DirectoryNotEmpty{to});
  }
  std::vector<VisibleItem> items = visible_subtree(from);
  std::vector<VPath> new_paths;
  new_paths.reserve(items.size());
  for (const VisibleItem& item : items) {
    auto rebased = item.path.rebase(from, to);
    if (!rebased || !rebased->ok()) fatal("rename could not rebase a path of the moved subtree");
    // Nodes below a moved directory keep their names but may get paths
    // longer than the host holds; the refusal depends on that node.
    if (rebased->value().view().size() > limits_.max_path_bytes) {
      record_metadata_dependency(item.path);
      return err(ve::NameTooLong{rebased->value()});
    }
    new_paths.push_back(std::move(*rebased).value());
  }

  // Nothing below can fail; the replaced destination gets no effect.
  if (target) {
    record_write_dependency(to);
    entries_.insert_or_assign(to, OverlayEntry::deleted());
  }
  for (const VisibleItem& item : items) record_write_dependency(item.path);
  for (const VPath& p : new_paths) record_write_dependency(p);
  for (const VisibleItem& item : items) entries_.insert_or_assign(item.path, OverlayEntry::deleted());
  // The same node objects move, with their origin and any captured content.
  for (size_t i = 0; i < items.size(); ++i)
    entries_.insert_or_assign(new_paths[i], OverlayEntry::present(items[i].origin, items[i].node));
  record_effect(effect::Rename{from, to, moved, moved});
  return {};
}

}  // namespace jeq::vfs
