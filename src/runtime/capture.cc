#include "runtime/capture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "commit/observe.h"
#include "commit/revalidate.h"
#include "commit/seam.h"
#include "host/beneath.h"
#include "host/stamp.h"
#include "runtime/dir_stream.h"
#include "runtime/stage_clock.h"
#include "unicode/utf8.h"

namespace jeq::runtime {

namespace {

using host::HostError;
using host::IoError;
using vfs::FileStamp;
using vfs::VPath;

struct Entry {
  VPath path;
  FileStamp stamp;
  uint32_t name_at = 0;  // where the last component starts in the path
  std::string_view name() const { return path.view().substr(name_at); }
};

// Below this many entries a directory is sorted by insertion.
constexpr size_t kInsertionSortBelow = 21;

// The order in which a directory's entries are visited: by path, bytewise,
// which for siblings is the order of their names. Small records are sorted,
// not the entries, which are large to move.
std::vector<uint32_t> sorted_order(const std::vector<Entry>& entries) {
  std::vector<std::pair<std::string_view, uint32_t>> keys(entries.size());
  for (uint32_t i = 0; i < keys.size(); ++i) keys[i] = {entries[i].name(), i};
  auto before = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (keys.size() >= kInsertionSortBelow) {
    std::sort(keys.begin(), keys.end(), before);
  } else {
    for (size_t i = 1; i < keys.size(); ++i) {
      for (size_t j = i; j > 0 && before(keys[j], keys[j - 1]); --j) std::swap(keys[j], keys[j - 1]);
    }
  }
  std::vector<uint32_t> order(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].second;
  return order;
}

// The entry's path as the host names it, below the workspace root.
std::string entry_text(const VPath& dir, std::string_view name) {
  if (dir.is_root()) return std::string(name);
  std::string text = dir.text();
  text.push_back('/');
  text.append(name);
  return text;
}

HostError disappeared(const VPath& dir) {
  return HostError::io("capture directory", dir.text(),
                       IoError::own(host::IoErrorKind::NotFound, "directory disappeared"));
}

Result<FileStamp, HostError> stamp_directory(int root, const VPath& dir) {
  auto stamp = host::stamp_at(root, dir.view());
  JEQ_TRY(stamp);
  if (!stamp->has_value()) return err(disappeared(dir));
  return **stamp;
}

// The entries of one directory with their stamps, in no particular order.
Result<std::vector<Entry>, HostError> list_directory(int root, const VPath& dir) {
  auto fd = host::open_beneath(root, dir.view(), O_RDONLY | O_DIRECTORY);
  if (!fd.ok()) return err(HostError::io("enumerate snapshot directory", dir.text(), fd.error()));
  auto stream = DirStream::open(std::move(*fd));
  if (!stream.ok()) return err(HostError::io("enumerate snapshot directory", dir.text(), stream.take_error()));
  std::vector<Entry> entries;
  for (;;) {
    auto next = stream->next();
    if (!next.ok()) return err(HostError::io("enumerate snapshot directory", dir.text(), next.take_error()));
    if (*next == nullptr) break;
    const char* raw = *next;
    const std::string_view name(raw);
    if (!unicode::check_utf8(name).ok()) return err(HostError::non_utf8_entry(std::string(name), dir.text()));
    if (dir.is_root() && name == commit::kRuntimeDirectoryName) continue;
    // A workspace path reads a backslash as a separator, so such a name
    // would be captured as another node ("c\d" as "c/d", "x\.." as the
    // root): the snapshot cannot hold it. Every other name the listing
    // gives (never empty, ".", ".." or holding "/") joins to itself.
    if (name.find('\\') != std::string_view::npos) return err(HostError::unsupported_node(entry_text(dir, name)));
    auto path = VPath::join(dir, name);
    if (!path.ok()) {
      return err(HostError::io("normalize snapshot path", dir.text(),
                               IoError::own(host::IoErrorKind::InvalidInput,
                                            std::string(vfs::vpath_error_text(path.error())))));
    }
    // The kind comes from the node itself, links not followed: the
    // listing's own type field may say "unknown".
    struct stat st;
    if (::fstatat(stream->fd(), raw, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return err(HostError::io("capture node metadata", dir.text(), host::last_error()));
    auto stamp = host::stamp_from_stat(st);
    if (!stamp) return err(HostError::unsupported_node(path->text()));
    const auto name_at = static_cast<uint32_t>(path->view().size() - name.size());
    entries.push_back(Entry{std::move(*path), *stamp, name_at});
  }
  return entries;
}

}  // namespace

Result<vfs::SnapshotPtr, HostError> capture_workspace(const host::SharedFd& root_handle,
                                                      std::shared_ptr<const vfs::BlobAccess> blobs,
                                                      const CaptureLimits& limits) {
  const int root = root_handle->get();
  auto root_stamp = host::stamp_open_directory(root, ".");
  JEQ_TRY(root_stamp);
  vfs::SnapshotBuilder builder(std::move(blobs), *root_stamp);
  uint64_t nodes = 1;
  uint64_t file_bytes = 0;
  std::vector<std::pair<VPath, uint64_t>> pending;
  pending.emplace_back(VPath::root(), 0);
  while (!pending.empty()) {
    auto [dir, depth] = std::move(pending.back());
    pending.pop_back();
    auto first = stamp_directory(root, dir);
    JEQ_TRY(first);
    auto entries = list_directory(root, dir);
    JEQ_TRY(entries);
    const std::vector<uint32_t> order = sorted_order(*entries);
    commit::seam::reach(kCaptureListedSeam);
    auto second = stamp_directory(root, dir);
    JEQ_TRY(second);
    if (!(*second == *first)) return err(HostError::node_changed(dir.text(), *first, *second));

    for (uint32_t index : order) {
      Entry& entry = (*entries)[index];
      nodes = saturating_add(nodes, 1);
      if (nodes > limits.max_nodes) return err(HostError::limit_exceeded("node-count", nodes, limits.max_nodes));
      if (entry.stamp.kind != vfs::NodeKind::Directory) {
        file_bytes = saturating_add(file_bytes, entry.stamp.size);
        if (file_bytes > limits.max_file_bytes)
          return err(HostError::limit_exceeded("total-file-bytes", file_bytes, limits.max_file_bytes));
        auto source = std::make_shared<const commit::HostContentSource>(root_handle, entry.path);
        auto inserted =
            builder.insert(std::move(entry.path), vfs::SnapshotNode::new_lazy(entry.stamp, std::move(source)));
        if (!inserted.ok()) return err(HostError::snapshot_failure(inserted.take_error()));
        continue;
      }
      const uint64_t child_depth = saturating_add(depth, 1);
      if (child_depth > limits.max_depth) return err(HostError::limit_exceeded("depth", child_depth, limits.max_depth));
      auto added = builder.add_captured(entry.path, entry.stamp);
      if (!added.ok()) return err(HostError::snapshot_failure(added.take_error()));
      pending.emplace_back(std::move(entry.path), child_depth);
    }
  }
  auto snapshot = std::move(builder).finish();
  if (!snapshot.ok()) return err(HostError::snapshot_failure(snapshot.take_error()));
  return std::move(*snapshot);
}

Result<vfs::SnapshotPtr, commit::CommitError> capture_under_shared_lock(const commit::RuntimeDirectory& directory,
                                                                        const commit::WorkspaceCapability& workspace,
                                                                        std::shared_ptr<const vfs::BlobAccess> blobs,
                                                                        const CaptureLimits& limits) {
  auto lock = directory.lock_shared();
  if (!lock.ok()) return err(commit::IoStep{"acquire shared workspace lock", lock.take_error()});
  Result<vfs::SnapshotPtr, commit::CommitError> outcome = err(commit::CommitError());
  if (auto pinned = commit::pin_workspace_root(workspace); !pinned.ok()) {
    outcome = err(pinned.take_error());
  } else if (auto captured = capture_workspace(workspace.root, std::move(blobs), limits); !captured.ok()) {
    outcome = err(commit::CommitError(captured.take_error()));
  } else {
    outcome = std::move(*captured);
  }
  // The workspace is checked again whatever the capture gave: a capture of a
  // directory that is no longer the workspace must not be used, and the
  // check's failure says more than the capture's.
  if (auto repinned = commit::pin_workspace_root(workspace); !repinned.ok()) outcome = err(repinned.take_error());
  lock->release();  // a failure to unlock is not reported: closing drops the lock either way
  return outcome;
}

}  // namespace jeq::runtime
