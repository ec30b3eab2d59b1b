#include "runtime/commit_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "commit/plan.h"
#include "host/beneath.h"
#include "host/privilege.h"
#include "runtime/dir_stream.h"

namespace jeq::runtime {

namespace {

using commit::PlanError;
using vfs::DiffEntry;
using vfs::NodeKind;
using vfs::VPath;

// A new directory is opened, written into (its ownership marker, its
// children), flushed and moved by the commit: its owner needs all three.
constexpr uint32_t kOwnerAll = 0700;
// An installed file is read back whole by every verification.
constexpr uint32_t kOwnerRead = 0400;
// More than any target a host accepts; a longer one fails at staging anyway.
constexpr uint64_t kMaxTargetBytes = 65536;
constexpr int kAll = R_OK | W_OK | X_OK;

bool is_dir(const std::optional<vfs::NodeObservation>& o) { return o && o->kind == NodeKind::Directory; }

bool creates_directory(const DiffEntry& e) { return is_dir(e.after) && !is_dir(e.before); }

const char* kind_word(NodeKind k) {
  switch (k) {
    case NodeKind::File: return "file";
    case NodeKind::Directory: return "directory";
    case NodeKind::Symlink: return "symbolic link";
  }
  return "node";
}

// The changed node as a refusal names it: what it becomes, or what goes.
const char* subject_of(const DiffEntry& e) { return kind_word(e.after ? e.after->kind : e.before->kind); }

std::string access_words(int bits) {
  std::vector<const char*> words;
  if (bits & R_OK) words.push_back("read");
  if (bits & W_OK) words.push_back("write");
  if (bits & X_OK) words.push_back("search");
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " and " : ", ";
    out += words[i];
  }
  return out;
}

std::string directory_words(const VPath& d) { return d.is_root() ? "the workspace root" : "directory " + d.text(); }

std::string octal(uint32_t mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0o%o", mode & 07777u);
  return buf;
}

int owner_access(uint32_t mode) {
  return ((mode & 0400) ? R_OK : 0) | ((mode & 0200) ? W_OK : 0) | ((mode & 0100) ? X_OK : 0);
}

PlanError refused(const DiffEntry& e, std::string reason) {
  return PlanError::host_access(subject_of(e), e.path, std::move(reason));
}

bool within_any(const VPath& p, const std::set<VPath>& set) {
  for (std::optional<VPath> at = p; at; at = at->parent()) {
    if (set.contains(*at)) return true;
  }
  return false;
}

struct PathOrder {
  bool operator()(const VPath& a, const VPath& b) const { return commit::path_order_less(a, b); }
};

// What one existing directory must allow the process, and the first change
// that needs it. `now` is needed while it keeps its old mode (pinning,
// quarantines, new directories, and their undoing); `later` once the
// commit gave it its new mode (installations, verification, their undoing).
struct Need {
  int now = 0;
  int later = 0;
  const DiffEntry* by = nullptr;
};

// A directory handle that only names the node (no access needed to it).
struct Opened {
  host::Fd fd;
  struct stat st {};
};

// The directory at `path`, or nothing when it is gone or no directory (the
// dependency check reports that change); other failures are the error.
Result<std::optional<Opened>, int> open_directory(int root, const VPath& path) {
  Opened o;
  int at = root;
  if (!path.is_root()) {
    auto fd = host::open_beneath(root, path.view(), O_PATH | O_DIRECTORY);
    if (!fd.ok()) {
      const int code = fd.error().os_code();
      if (code == ENOENT || code == ENOTDIR) return std::optional<Opened>();
      return err(code);
    }
    o.fd = std::move(*fd);
    at = o.fd.get();
  }
  if (::fstat(at, &o.st) != 0) return err(errno);
  if (path.is_root()) {
    const int dup = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return err(errno);
    o.fd = host::Fd(dup);
  }
  return std::optional<Opened>(std::move(o));
}

// One directory of a tree being walked for its removal: its handle (to
// name the node only), where it is below the tree's top, and the
// subdirectories of its listing still to walk, each as the listing saw it.
struct Level {
  host::Fd fd;
  std::string at;
  std::vector<std::pair<std::string, struct stat>> subdirectories;
  size_t next = 0;
};

// Whether the commit's clean-up could delete the entries of the directory
// open as `dir`: a directory the process owns it may open up, any other
// must let it read, write and search, and a sticky one it does not own
// keeps the entries it does not own either. Fills `level` with the
// subdirectories to walk; returns false when the directory stops it.
bool may_empty(int dir, const struct stat& st, Level& level) {
  const bool own = st.st_uid == ::geteuid();
  if (!own && (host::granted_access(dir, st) & kAll) != kAll) return false;
  int raw = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Unreadable although owned: its mode changed since the run listed it,
  // which the dependency check reports; nothing more is known here.
  if (raw < 0) return own;
  auto stream = DirStream::open(host::Fd(raw));
  if (!stream.ok()) return false;
  for (;;) {
    auto next = stream->next();
    if (!next.ok()) return false;
    if (*next == nullptr) break;
    struct stat child;
    if (::fstatat(stream->fd(), *next, &child, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!own && (st.st_mode & S_ISVTX) && child.st_uid != ::geteuid()) return false;
    if (S_ISDIR(child.st_mode)) level.subdirectories.emplace_back(*next, child);
  }
  return true;
}

// Whether the commit's clean-up can delete the tree below the directory
// open as `top` once it sits in the quarantine. Returns the first directory
// (relative to the tree's top, empty for the top) that stops it. The walk
// keeps its path in memory, not on the native stack: a host tree may be
// deeper than any stack, and holds one handle per level below the top, as
// the clean-up does.
std::optional<std::string> blocks_removal(int top, const struct stat& st) {
  std::vector<Level> path(1);
  if (!may_empty(top, st, path.back())) return std::string();
  while (!path.empty()) {
    Level& level = path.back();
    if (level.next == level.subdirectories.size()) {
      path.pop_back();
      continue;
    }
    const auto& [name, child] = level.subdirectories[level.next++];
    std::string below = level.at.empty() ? name : level.at + "/" + name;
    const int parent = path.size() == 1 ? top : level.fd.get();
    int sub = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      if (errno == ENOENT) continue;
      return below;
    }
    Level entered{host::Fd(sub), std::move(below), {}, 0};
    if (!may_empty(entered.fd.get(), child, entered)) return std::move(entered.at);
    path.push_back(std::move(entered));
  }
  return std::nullopt;
}

class AccessCheck {
 public:
  AccessCheck(const vfs::CanonicalDiff& diff, int root) : diff_(diff), root_(root) {}

  Result<void, PlanError> run() {
    collect();
    for (const DiffEntry* e : quarantined_) add_quarantine(*e);
    for (const DiffEntry& e : diff_.entries) {
      if (creates_directory(e)) need(parent_of(e), kAll, 0, e);
      if (e.after && !is_dir(e.after)) need(parent_of(e), R_OK, kAll, e);
      if (mode_changes_.contains(e.path)) {
        need(parent_of(e), R_OK, X_OK, e);
        need(e.path, R_OK, R_OK, e);
      }
      // Every directory above a path the commit or its verification looks
      // at is searched; a path inside a moved tree is not looked at.
      if (!e.after && within_any(e.path.parent().value_or(VPath::root()), quarantined_paths_)) continue;
      for (auto a = e.path.parent(); a; a = a->parent()) need(*a, X_OK, X_OK, e);
    }
    for (const auto& [dir, n] : needs_) {
      JEQ_TRY(check_directory(dir, n));
    }
    for (const DiffEntry* e : quarantined_) {
      JEQ_TRY(check_moved(*e));
    }
    return {};
  }

 private:
  static VPath parent_of(const DiffEntry& e) { return e.path.parent().value_or(VPath::root()); }

  // The directories the commit creates or gives a new mode, and the nodes it
  // moves into the quarantine (a node below a moved directory moves with it).
  void collect() {
    std::vector<const DiffEntry*> candidates;
    for (const DiffEntry& e : diff_.entries) {
      if (creates_directory(e)) created_.insert(e.path);
      if (is_dir(e.before) && is_dir(e.after) && e.before->mode != e.after->mode) mode_changes_.emplace(e.path, &e);
      if (e.before && !(is_dir(e.before) && is_dir(e.after))) candidates.push_back(&e);
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const DiffEntry* a, const DiffEntry* b) { return commit::path_order_less(a->path, b->path); });
    for (const DiffEntry* e : candidates) {
      if (within_any(e->path, quarantined_paths_)) continue;
      quarantined_paths_.insert(e->path);
      quarantined_.push_back(e);
    }
  }

  void add_quarantine(const DiffEntry& e) { need(parent_of(e), kAll, 0, e); }

  // A directory the commit creates is its own, with a mode checked apart.
  void need(const VPath& dir, int now, int later, const DiffEntry& by) {
    if (within_any(dir, created_)) return;
    Need& n = needs_[dir];
    n.now |= now;
    n.later |= later;
    if (n.by == nullptr) n.by = &by;
  }

  Result<void, PlanError> check_directory(const VPath& dir, const Need& n) {
    auto opened = open_directory(root_, dir);
    if (!opened.ok()) return err(refused(*n.by, "the commit cannot reach " + directory_words(dir)));
    if (!opened->has_value()) return {};
    const Opened& o = **opened;
    const int granted = host::granted_access(o.fd.get(), o.st);
    auto changed = mode_changes_.find(dir);
    const int now = changed == mode_changes_.end() ? n.now | n.later : n.now;
    if ((now & ~granted) != 0) {
      return err(refused(*n.by, "the commit needs " + access_words(now) + " access to " + directory_words(dir)));
    }
    if (changed == mode_changes_.end()) return {};
    const DiffEntry& e = *changed->second;
    if (o.st.st_uid != ::geteuid()) return err(refused(e, "the commit needs to own it to change its mode"));
    if ((n.later & ~owner_access(e.after->mode)) != 0) {
      return err(refused(e, "the commit needs owner " + access_words(n.later) + " access to it in its new mode " +
                                octal(e.after->mode)));
    }
    return {};
  }

  // A node moved into the quarantine leaves its parent (a sticky one lets
  // only an owner move it); a directory moved away needs write access to
  // itself, and its tree is deleted once the change is committed.
  Result<void, PlanError> check_moved(const DiffEntry& e) {
    const VPath parent = parent_of(e);
    auto opened = open_directory(root_, parent);
    if (!opened.ok() || !opened->has_value()) return {};
    const Opened& p = **opened;
    const std::string leaf(e.path.view().substr(e.path.view().rfind('/') + 1));
    struct stat node;
    if (::fstatat(p.fd.get(), leaf.c_str(), &node, AT_SYMLINK_NOFOLLOW) != 0) return {};
    const uid_t me = ::geteuid();
    if ((p.st.st_mode & S_ISVTX) && p.st.st_uid != me && node.st_uid != me) {
      return err(refused(e, "the sticky " + directory_words(parent) + " lets only its owner or the owner of " +
                                e.path.text() + " move it"));
    }
    if (!S_ISDIR(node.st_mode)) return {};
    const int raw = ::openat(p.fd.get(), leaf.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0) return {};
    host::Fd dir(raw);
    if ((host::granted_access(dir.get(), node) & W_OK) == 0) {
      return err(refused(e, "the commit needs write access to directory " + e.path.text() + " to move it"));
    }
    if (auto blocked = blocks_removal(dir.get(), node)) {
      const std::string where = blocked->empty() ? e.path.text() : e.path.text() + "/" + *blocked;
      return err(refused(e, "the commit needs to own directory " + where +
                                ", or to read, write and search it, to delete it once committed"));
    }
    return {};
  }

  const vfs::CanonicalDiff& diff_;
  const int root_;
  std::set<VPath> created_;
  std::map<VPath, const DiffEntry*> mode_changes_;
  std::set<VPath> quarantined_paths_;
  std::vector<const DiffEntry*> quarantined_;
  std::map<VPath, Need, PathOrder> needs_;
};

}  // namespace

Result<void, commit::PlanError> check_commit_installable(const vfs::CanonicalDiff& diff, const store::BlobStore& blobs,
                                                         bool may_override_permissions) {
  for (const DiffEntry& e : diff.entries) {
    if (!may_override_permissions && creates_directory(e) && (e.after->mode & kOwnerAll) != kOwnerAll)
      return err(PlanError::unwritable_new_directory(e.path, e.after->mode));
    if (!may_override_permissions && e.after && e.after->kind == NodeKind::File && (e.after->mode & kOwnerRead) == 0)
      return err(PlanError::unreadable_file(e.path, e.after->mode));
    if (!e.after || e.after->kind != NodeKind::Symlink) continue;
    const auto* digest = std::get_if<vfs::ContentDigest>(&e.after->content);
    if (digest == nullptr) continue;
    // A target that cannot be read here is left for staging to report, as
    // it always did.
    auto target = blobs.read(*digest, kMaxTargetBytes);
    if (!target.ok()) continue;
    if (std::find(target->begin(), target->end(), uint8_t{'\\'}) != target->end())
      return err(PlanError::at(PlanError::Kind::BackslashSymlinkTarget, e.path));
    // Staging refuses a target that is absolute or climbs above the root,
    // after the reservation; an empty one is left to it.
    const std::string_view text(reinterpret_cast<const char*>(target->data()), target->size());
    if (!text.empty() && !vfs::VPath::join(e.path.parent().value_or(vfs::VPath::root()), text).ok())
      return err(PlanError::at(PlanError::Kind::EscapingSymlinkTarget, e.path));
  }
  return {};
}

Result<void, commit::PlanError> check_commit_access(const vfs::CanonicalDiff& diff, int root,
                                                    bool may_override_permissions) {
  if (may_override_permissions) return {};
  return AccessCheck(diff, root).run();
}

}  // namespace jeq::runtime
