/*
 * Compares what a run recorded about the workspace with what the host holds at commit time and
 * returns the differences as conflicts. A lookup that fails is an error instead, and ends the
 * whole comparison. Reads are compared first, then writes, and the scan stops once the conflict
 * limit is reached. Lookups go through the pinned root handle, and the workspace path and runtime
 * directory are proven to be the pinned ones both before and after the scan.
 */
#include "commit/revalidate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/result.h"
#include "commit/observe.h"
#include "commit/runtime_directory.h"
#include "host/beneath.h"
#include "host/stamp.h"
#include "host/text.h"

namespace jeq::commit {

using host::HostError;
using host::IoError;
using host::IoErrorKind;
using vfs::NodeKind;

namespace {

// For checks that fail without a failing system call, where errno would say nothing useful.
IoStep bad_data(const char* step, const char* text) {
  return IoStep{step, IoError::own(IoErrorKind::InvalidData, text)};
}

HostError read_directory_error(const vfs::VPath& path, IoErrorKind kind, const char* text) {
  return HostError::io("read directory", path.text(), IoError::own(kind, text));
}

// Calls `each` with the name of every entry of the directory at `path`
// beneath the root but "." and "..", in the order read, while it answers
// true.
template <class Each>
Result<void, HostError> each_entry(int root, const vfs::VPath& path, Each each) {
  auto fd = host::open_beneath(root, path.view(), O_RDONLY | O_DIRECTORY);
  if (!fd.ok()) return err(HostError::io("enumerate directory", path.text(), fd.error()));
  DIR* d = ::fdopendir(fd->get());
  if (d == nullptr) return err(HostError::io("enumerate directory", path.text(), host::last_error()));
  // On success the stream owns the descriptor and closedir closes it, so the handle must let go or
  // it would be closed twice. On the failure path above, the handle still closes it.
  fd->release();
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on every round because `each` may have left a value in it.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) return err(HostError::io("enumerate directory", path.text(), host::last_error()));
      return {};
    }
    // The view points into the stream's own entry, which the next readdir may overwrite: `each`
    // must copy a name it wants to keep.
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    auto more = each(name);
    JEQ_TRY(more);
    if (!*more) return {};
  }
}

// Lists `path` beneath the root, proving the directory unchanged across the
// listing, and digests the entries.
Result<vfs::Digest, HostError> list_directory(int root, const vfs::VPath& path, uint64_t max_entries) {
  auto before = host::stamp_at(root, path.view());
  JEQ_TRY(before);
  if (!before->has_value()) return err(read_directory_error(path, IoErrorKind::NotFound, "directory disappeared"));
  if ((*before)->kind != NodeKind::Directory) {
    return err(read_directory_error(path, IoErrorKind::NotADirectory, "node is not a directory"));
  }
  std::vector<ListingEntry> entries;
  auto listed = each_entry(root, path, [&](std::string_view name) -> Result<bool, HostError> {
    if (host::utf8_lossy(name) != name) return err(HostError::non_utf8_entry(std::string(name), path.text()));
    // Skipped only directly in the root, and before the count below, so it uses up none of the
    // limit. The same name deeper down is an ordinary entry.
    if (path.is_root() && name == kRuntimeDirectoryName) return true;
    // A workspace path reads a backslash as a separator ("c\d" as "c/d",
    // "x\.." as the directory itself): the name would stand for another
    // node, and capture refuses it alike.
    if (name.find('\\') != std::string_view::npos) {
      std::string entry = path.is_root() ? std::string(name) : path.text() + "/" + std::string(name);
      return err(HostError::unsupported_node(std::move(entry)));
    }
    // Checked before adding: with a limit of 3, three entries pass and the fourth fails, reported
    // as 4 against 3.
    if (entries.size() >= max_entries) {
      return err(HostError::limit_exceeded("directory-entries", entries.size() + 1, max_entries));
    }
    auto child = vfs::VPath::join(path, name);
    if (!child.ok()) {
      return err(HostError::io("normalize directory entry", path.text(),
                               IoError::own(IoErrorKind::Other, std::string(vfs::vpath_error_text(child.error())))));
    }
    auto st = host::stamp_at(root, child->view());
    JEQ_TRY(st);
    // Removed between readdir and the stamp. Skipping it would digest a listing that mixes two
    // moments.
    if (!st->has_value()) {
      return err(HostError::io("read directory entry metadata", child->text(),
                               IoError::own(IoErrorKind::NotFound, "entry disappeared")));
    }
    entries.push_back(ListingEntry{std::move(*child), stamp_observation(**st)});
    return true;
  });
  JEQ_TRY(listed);
  auto after = host::stamp_at(root, path.view());
  JEQ_TRY(after);
  if (!after->has_value()) return err(read_directory_error(path, IoErrorKind::NotFound, "directory disappeared"));
  // An error rather than a conflict: entries read while the directory changed may belong to no
  // single state, so their digest would prove nothing.
  if (**after != **before) return err(HostError::node_changed(path.text(), **before, **after));
  return listing_digest(std::move(entries));
}

// Every form but a full observation becomes none, so the caller must sort out kind forms and
// `Unobserved` beforehand.
std::optional<vfs::NodeObservation> recorded_state(const vfs::MetadataDependency& m) {
  if (const auto* o = std::get_if<vfs::NodeObservation>(&m)) return *o;
  return std::nullopt;
}

bool is_kind_form(const vfs::MetadataDependency& m) {
  return std::holds_alternative<vfs::PresentAs>(m) || std::holds_alternative<vfs::NonEmptyDirectory>(m);
}

// Whether the directory at `path` holds an entry a run could see (the
// runtime directory in the root is none); read up to the first one.
Result<bool, HostError> holds_an_entry(int root, const vfs::VPath& path) {
  bool found = false;
  auto read = each_entry(root, path, [&](std::string_view name) -> Result<bool, HostError> {
    // In a root holding only the runtime directory this stays false to the end. The first other
    // entry sets it and stops the reading, so a later name cannot reset it.
    found = !(path.is_root() && name == kRuntimeDirectoryName);
    return !found;
  });
  JEQ_TRY(read);
  return found;
}

// A kind form of a metadata dependency against the host node at `path`:
// none when it still holds.
Result<std::optional<KindConflict>, HostError> check_kind(int root, const vfs::VPath& path,
                                                          const vfs::MetadataDependency& expected) {
  auto st = host::stamp_at(root, path.view());
  JEQ_TRY(st);
  std::optional<vfs::NodeObservation> observed;
  if (st->has_value()) observed = stamp_observation(**st);
  const NodeKind kind =
      std::holds_alternative<vfs::PresentAs>(expected) ? std::get<vfs::PresentAs>(expected).kind : NodeKind::Directory;
  bool holds = observed && observed->kind == kind;
  // Asked only once the kind is confirmed: opening a missing node or a file as a directory would
  // give an error where a conflict is due.
  if (holds && std::holds_alternative<vfs::NonEmptyDirectory>(expected)) {
    auto full = holds_an_entry(root, path);
    JEQ_TRY(full);
    holds = *full;
  }
  if (holds) return std::optional<KindConflict>();
  return std::optional<KindConflict>(KindConflict{path, expected, std::move(observed)});
}

}  // namespace

Result<void, CommitError> pin_workspace_root(const WorkspaceCapability& cap) {
  struct stat first;
  // lstat does not follow a link in the last component, so a symlink to a directory is refused
  // too. The open below would follow one, hence the second lstat after it.
  if (::lstat(cap.path.c_str(), &first) != 0)
    return err(IoStep{"inspect named workspace directory", host::last_error()});
  if (!S_ISDIR(first.st_mode)) {
    return err(bad_data("verify pinned workspace directory", "workspace path is no longer a real directory"));
  }
  int raw = ::open(cap.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return err(IoStep{"reopen named workspace directory", host::last_error()});
  host::Fd reopened(raw);
  auto held = host::stamp_open_directory(reopened.get(), ".");
  JEQ_TRY(held);
  struct stat second;
  if (::lstat(cap.path.c_str(), &second) != 0) {
    return err(IoStep{"reinspect named workspace directory", host::last_error()});
  }
  if (held->kind != NodeKind::Directory || !S_ISDIR(second.st_mode) || held->file_id != cap.workspace_identity) {
    return err(bad_data("verify pinned workspace directory", "workspace directory identity changed"));
  }
  auto runtime = host::stamp_open_directory(cap.runtime->get(), kRuntimeDirectoryName);
  JEQ_TRY(runtime);
  auto named = host::stamp_at(cap.root_fd(), kRuntimeDirectoryName);
  JEQ_TRY(named);
  // The held handle and the name beneath the root must both lead to the recorded identity. A
  // runtime directory that was renamed still passes through its handle, but fails by name.
  bool same = runtime->kind == NodeKind::Directory && runtime->file_id == cap.runtime_identity && named->has_value() &&
              (*named)->kind == NodeKind::Directory && (*named)->file_id == cap.runtime_identity;
  if (!same)
    return err(bad_data("verify pinned JEQ runtime directory", "protected runtime directory identity changed"));
  return {};
}

Result<std::vector<DependencyConflict>, CommitError> find_dependency_conflicts(const WorkspaceCapability& cap,
                                                                               const vfs::ReadDependencies& reads,
                                                                               const vfs::WriteDependencies& writes) {
  JEQ_TRY(pin_workspace_root(cap));
  uint64_t total = reads.size() + writes.size();
  // An unsigned sum that wrapped is smaller than either operand. It is pinned to the maximum so
  // that it cannot slip under the limit as a small number.
  if (total < reads.size()) total = UINT64_MAX;
  if (total > cap.limits.max_dependencies) return err(TooManyDependencies{total, cap.limits.max_dependencies});
  const int root = cap.root_fd();
  const uint64_t limit = cap.limits.max_conflicts;
  std::vector<DependencyConflict> conflicts;
  bool full = false;
  for (const auto& [path, dep] : reads) {
    // Metadata comes before content and listing, and a mismatch skips both, so a path yields at
    // most one conflict. It also lets a vanished directory be reported as a conflict, where
    // `list_directory` would return an error.
    if (is_kind_form(dep.metadata)) {
      auto conflict = check_kind(root, path, dep.metadata);
      JEQ_TRY(conflict);
      if (*conflict) {
        conflicts.push_back(std::move(**conflict));
        if (conflicts.size() >= limit) {
          full = true;
          break;
        }
        continue;
      }
    } else if (!std::holds_alternative<vfs::Unobserved>(dep.metadata)) {
      auto expected = recorded_state(dep.metadata);
      auto seen = observe_host_node(root, path.view(), expected);
      JEQ_TRY(seen);
      if (!seen->matches) {
        conflicts.push_back(NodeConflict{path, expected, seen->observed});
        if (conflicts.size() >= limit) {
          full = true;
          break;
        }
        continue;
      }
    }
    if (dep.content) {
      auto d = capture_stable_digest(root, path.view());
      JEQ_TRY(d);
      if (d->digest != *dep.content) {
        conflicts.push_back(ContentConflict{path, *dep.content, d->digest});
        if (conflicts.size() >= limit) {
          full = true;
          break;
        }
        continue;
      }
    }
    if (dep.listing) {
      // The dependency limit also bounds the entries of one listing; a directory beyond it ends
      // the comparison with an error.
      auto d = list_directory(root, path, cap.limits.max_dependencies);
      JEQ_TRY(d);
      // Needs no limit check of its own, since the one below follows directly.
      if (*d != *dep.listing) conflicts.push_back(ListingConflict{path, *dep.listing, *d});
    }
    if (conflicts.size() >= limit) {
      full = true;
      break;
    }
  }
  // With a limit of 2 and two conflicts among the reads, no write is looked at.
  if (!full) {
    for (const auto& [path, dep] : writes) {
      auto seen = observe_host_node(root, path.view(), dep.state);
      JEQ_TRY(seen);
      if (!seen->matches) {
        conflicts.push_back(NodeConflict{path, dep.state, seen->observed});
        if (conflicts.size() >= limit) break;
      }
    }
  }
  // If the path or runtime directory was replaced during the scan, the conflicts found are dropped
  // and the error is returned.
  JEQ_TRY(pin_workspace_root(cap));
  return conflicts;
}

}  // namespace jeq::commit
