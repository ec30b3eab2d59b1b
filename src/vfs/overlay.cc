#include "vfs/overlay.h"

#include <algorithm>
#include <limits>

#include "base/fatal.h"
#include "base/result.h"

namespace jeq::vfs {

namespace ve = vfs_error;

bool NameLimits::admits(const VPath& path) const {
  return path.view().size() <= max_path_bytes && !long_name_at(path.view());
}

std::optional<size_t> NameLimits::long_name_at(std::string_view path) const {
  if (path.size() <= max_name_bytes) return std::nullopt;
  for (size_t start = 0;;) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (end - start > max_name_bytes) return start;
    if (end == path.size()) return std::nullopt;
    start = end + 1;
  }
}

Overlay::Overlay(SnapshotPtr base, NameLimits limits) : base_(std::move(base)), limits_(limits) {
  if (!base_) fatal("overlay needs a base snapshot");
}

std::optional<VisibleNode> Overlay::lookup(const VPath& path) const {
  if (!entries_.empty()) {
    if (!path.is_root()) {
      // Ancestors without an entry are not examined: a base ancestor of a
      // base node is a directory by construction of the snapshot.
      std::string_view text = path.view();
      for (size_t cut = text.find('/'); cut != std::string_view::npos; cut = text.find('/', cut + 1)) {
        auto it = entries_.find(text.substr(0, cut));
        if (it == entries_.end()) continue;
        if (it->second.is_deleted() || it->second.node->kind() != NodeKind::Directory) return std::nullopt;
      }
    }
    auto it = entries_.find(path);
    if (it != entries_.end()) {
      if (it->second.is_deleted()) return std::nullopt;
      return VisibleNode{it->second.origin, it->second.node};
    }
  }
  NodePtr node = base_->get(path);
  if (!node) return std::nullopt;
  return VisibleNode{path, std::move(node)};
}

void Overlay::record_effect(EffectOperation op) {
  effects_.push_back(OverlayEffect{next_sequence_, origin_, std::move(op)});
  if (next_sequence_ == std::numeric_limits<uint64_t>::max())
    fatal("effect sequence cannot wrap within a bounded transaction");
  ++next_sequence_;
}

// The metadata forms, weakest first: unobserved; present as a kind; a
// directory not empty; the whole observation (or the absence). A stronger
// form replaces a weaker one, never the reverse; the base node at a path
// never changes, so the forms recorded for it never contradict each other.
// The host changes a directory's stamp whenever its entries change, so the
// whole observation holds a directory's emptiness too.
void Overlay::record_metadata_dependency(const VPath& path) {
  ReadDependency& dep = reads_[path];
  if (std::holds_alternative<NodeObservation>(dep.metadata) || std::holds_alternative<Absent>(dep.metadata)) return;
  if (NodePtr node = base_->get(path)) dep.metadata = node->observation();
  else dep.metadata = Absent{};
}

void Overlay::record_kind_dependency(const VPath& path) {
  ReadDependency& dep = reads_[path];
  if (!std::holds_alternative<Unobserved>(dep.metadata)) return;
  if (NodePtr node = base_->get(path)) dep.metadata = PresentAs{node->kind()};
  else dep.metadata = Absent{};
}

// A directory the run found not empty depends on its host entries only
// where all it saw were base entries and none of them was gone: an entry
// the run put there holds the directory full whatever the host does (its
// own write precondition covers it), and where the run removed some, the
// remaining ones decided, so the listing is what it depends on.
void Overlay::record_not_empty_dependency(const VPath& path) {
  for (const VisibleItem& child : visible_child_items(path))
    if (entries_.count(child.path)) return record_kind_dependency(path);
  const std::vector<VPath>& base_children = base_->children(path);
  const bool some_gone =
      std::any_of(base_children.begin(), base_children.end(), [&](const VPath& c) { return entries_.count(c) != 0; });
  NodePtr node = base_->get(path);
  if (some_gone || !node || node->kind() != NodeKind::Directory) {
    record_metadata_dependency(path);
    return record_listing_dependency(path);
  }
  ReadDependency& dep = reads_[path];
  if (std::holds_alternative<Unobserved>(dep.metadata) || std::holds_alternative<PresentAs>(dep.metadata))
    dep.metadata = NonEmptyDirectory{};
}

void Overlay::record_content_dependency(const VPath& origin, const Digest& digest) {
  ReadDependency& dep = reads_[origin];
  if (!dep.content) dep.content = digest;
}

void Overlay::record_listing_dependency(const VPath& path) {
  // Only a base directory has a listing to depend on. Where the run listed a
  // directory it made over a base file or link, the metadata dependency
  // already holds the base node; a listing of it could never be read back.
  NodePtr node = base_->get(path);
  if (!node || node->kind() != NodeKind::Directory) return;
  ReadDependency& dep = reads_[path];
  if (dep.listing) return;
  // The base listing never changes, so the first digest is the only one.
  Bytes listing;
  for (const VPath& child : base_->children(path)) {
    put_len_bytes(listing, child.view());
    encode_node_observation(base_->get(child)->observation(), listing);
  }
  dep.listing = directory_digest(listing);
}

void Overlay::record_write_dependency(const VPath& path) {
  if (writes_.count(path)) return;
  WriteDependency dep;
  if (NodePtr node = base_->get(path)) dep.state = node->observation();
  writes_.emplace(path, std::move(dep));
}

// Each node a failure names is one the operation looked at and found
// missing, of the wrong kind, present or not empty; on another host the
// call would have gone otherwise, so that much of its base state is a
// dependency: its absence or its kind, or that the directory held entries.
// Failures that looked at no node (the root, overlapping paths, store and
// capture failures) add nothing.
void Overlay::record_failure_dependencies(const VfsError& error) {
  const auto* data = &error.data;
  if (const auto* e = std::get_if<ve::NotFound>(data)) return record_kind_dependency(e->path);
  if (const auto* e = std::get_if<ve::Exists>(data)) return record_kind_dependency(e->path);
  if (const auto* e = std::get_if<ve::NotDirectory>(data)) return record_kind_dependency(e->path);
  if (const auto* e = std::get_if<ve::NotFile>(data)) return record_kind_dependency(e->path);
  if (const auto* e = std::get_if<ve::IsDirectory>(data)) return record_kind_dependency(e->path);
  if (const auto* e = std::get_if<ve::DirectoryNotEmpty>(data)) return record_not_empty_dependency(e->path);
  if (const auto* e = std::get_if<ve::RenameTypeMismatch>(data)) {
    record_kind_dependency(e->from);
    return record_kind_dependency(e->to);
  }
}

void Overlay::record_parent_dependencies(const CanonicalDiff& diff) {
  for (const DiffEntry& entry : diff.entries) record_kind_dependency(entry.path.parent().value_or(VPath::root()));
}

Result<NodeObservation, VfsError> Overlay::require_directory(const VPath& path) const {
  auto visible = lookup(path);
  if (!visible) return err(ve::NotFound{path});
  if (visible->node->kind() != NodeKind::Directory) return err(ve::NotDirectory{path, visible->node->kind()});
  return visible->node->current_observation();
}

Result<NodeObservation, VfsError> Overlay::stat(const VPath& path) {
  record_metadata_dependency(path);
  return observed(path);
}

Result<NodeObservation, VfsError> Overlay::stat_kind(const VPath& path) {
  record_kind_dependency(path);
  return observed(path);
}

Result<NodeObservation, VfsError> Overlay::observed(const VPath& path) {
  std::optional<NodeObservation> found;
  if (auto visible = lookup(path)) found = visible->node->current_observation();
  record_effect(effect::MetadataRead{path, found});
  if (!found) return err(ve::NotFound{path});
  return *found;
}

Result<Bytes, VfsError> Overlay::checked_read_file(const VPath& path) {
  auto visible = lookup(path);
  if (!visible) return err(ve::NotFound{path});
  if (visible->node->kind() != NodeKind::File) return err(ve::NotFile{path, visible->node->kind()});
  auto loaded = visible->node->load_content(path, blobs());
  if (!loaded.ok()) return err(ve::Snapshot{loaded.error()});
  if (visible->origin) record_content_dependency(*visible->origin, loaded->digest);
  record_effect(effect::ContentRead{path, loaded->digest});
  return std::move(loaded->bytes);
}

std::vector<VisibleItem> Overlay::visible_child_items(const VPath& path) const {
  const std::vector<VPath>& base_children = base_->children(path);
  std::vector<VisibleItem> out;
  if (entries_.empty()) {
    out.reserve(base_children.size());
    for (const VPath& child : base_children) out.push_back(VisibleItem{child, child, base_->get(child)});
    return out;
  }
  std::vector<VPath> candidates = base_children;
  const size_t base_count = candidates.size();
  if (path.is_root()) {
    for (const auto& [p, entry] : entries_)
      if (!p.is_root() && p.view().find('/') == std::string_view::npos) candidates.push_back(p);
  } else {
    // Entries below `path` are contiguous: they all begin with "path/".
    std::string prefix = path.text() + "/";
    for (auto it = entries_.lower_bound(std::string_view(prefix));
         it != entries_.end() && it->first.view().starts_with(prefix); ++it) {
      if (it->first.view().find('/', prefix.size()) == std::string_view::npos) candidates.push_back(it->first);
    }
  }
  if (candidates.size() != base_count) {
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  }
  for (VPath& child : candidates) {
    if (auto visible = lookup(child))
      out.push_back(VisibleItem{std::move(child), std::move(visible->origin), std::move(visible->node)});
  }
  return out;
}

std::vector<VPath> Overlay::visible_children(const VPath& path) const {
  std::vector<VPath> out;
  for (VisibleItem& item : visible_child_items(path)) out.push_back(std::move(item.path));
  return out;
}

std::vector<VPath> Overlay::read_listing(const VPath& path) {
  std::vector<VisibleItem> children = visible_child_items(path);
  Bytes listing;
  std::vector<VPath> paths;
  paths.reserve(children.size());
  for (VisibleItem& child : children) {
    put_len_bytes(listing, child.path.view());
    encode_node_observation(child.node->current_observation(), listing);
    paths.push_back(std::move(child.path));
  }
  record_effect(effect::DirectoryRead{path, directory_digest(listing)});
  return paths;
}

Result<std::vector<VPath>, VfsError> Overlay::checked_list_dir(const VPath& path) {
  auto dir = require_directory(path);
  JEQ_TRY(dir);
  std::vector<VPath> paths = read_listing(path);
  record_metadata_dependency(path);
  record_listing_dependency(path);
  return paths;
}

std::vector<VisibleItem> Overlay::visible_subtree(const VPath& path) const {
  std::vector<VPath> candidates = base_->subtree(path);
  if (path.is_root()) {
    for (const auto& [p, entry] : entries_) candidates.push_back(p);
  } else {
    if (entries_.count(path)) candidates.push_back(path);
    std::string prefix = path.text() + "/";
    for (auto it = entries_.lower_bound(std::string_view(prefix));
         it != entries_.end() && it->first.view().starts_with(prefix); ++it)
      candidates.push_back(it->first);
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::vector<VisibleItem> out;
  for (VPath& p : candidates) {
    if (auto visible = lookup(p))
      out.push_back(VisibleItem{std::move(p), std::move(visible->origin), std::move(visible->node)});
  }
  return out;
}

}  // namespace jeq::vfs
