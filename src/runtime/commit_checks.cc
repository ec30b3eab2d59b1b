#include "runtime/commit_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <optional>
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

// The attribute flags that stop a change whatever the process may do: an
// immutable node can be neither moved, nor changed, nor have entries added
// or removed; an append-only one can take new entries only. Flags the file
// system does not report count as unset.
struct Attributes {
  bool immutable = false;
  bool append_only = false;
};

Attributes attributes_at(int dir, const char* name, int flags) {
  struct statx stx {};
  Attributes a;
  if (::statx(dir, name, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE, &stx) != 0) return a;
  a.immutable = (stx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) && (stx.stx_attributes & STATX_ATTR_IMMUTABLE);
  a.append_only = (stx.stx_attributes_mask & STATX_ATTR_APPEND) && (stx.stx_attributes & STATX_ATTR_APPEND);
  return a;
}

const char* flag_word(const Attributes& a) { return a.immutable ? "immutable" : "append-only"; }

class AccessCheck {
 public:
  AccessCheck(const vfs::CanonicalDiff& diff, int root, CommitPowers powers)
      : diff_(diff), root_(root), powers_(powers) {}

  Result<void, PlanError> run() {
    collect();
    if (!powers_.override_permissions) JEQ_TRY(check_permissions());
    JEQ_TRY(check_attributes());
    for (const DiffEntry* e : quarantined_) {
      JEQ_TRY(check_moved(*e));
    }
    if (powers_.override_permissions && !powers_.override_ownership) {
      for (const auto& [dir, e] : mode_changes_) {
        if (within_any(dir, created_)) continue;
        auto opened = open_directory(root_, dir);
        if (!opened.ok() || !opened->has_value()) continue;
        if ((**opened).st.st_uid != ::geteuid())
          return err(refused(*e, "the commit needs to own it to change its mode"));
      }
    }
    return {};
  }

 private:
  // What the permission bits of the existing directories must allow.
  Result<void, PlanError> check_permissions() {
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
    return {};
  }

  // The flags of the nodes the commit moves aside, of the directories it
  // removes entries from or adds entries to, and of those whose mode it
  // changes.
  Result<void, PlanError> check_attributes() {
    // Each existing directory the commit changes, with the first change
    // that removes an entry from it (or changes its mode) and the first
    // that only adds one.
    struct Changes {
      const DiffEntry* removal = nullptr;
      const DiffEntry* addition = nullptr;
    };
    std::map<VPath, Changes, PathOrder> dirs;
    for (const DiffEntry* e : quarantined_) {
      Changes& c = dirs[parent_of(*e)];
      if (c.removal == nullptr) c.removal = e;
    }
    for (const DiffEntry& e : diff_.entries) {
      if (e.after && !(is_dir(e.before) && is_dir(e.after))) {
        Changes& c = dirs[parent_of(e)];
        if (c.addition == nullptr) c.addition = &e;
      }
    }
    for (const auto& [dir, c] : dirs) {
      if (within_any(dir, created_) || within_any(dir, quarantined_paths_)) continue;
      auto opened = open_directory(root_, dir);
      if (!opened.ok() || !opened->has_value()) continue;
      const Attributes a = attributes_at((**opened).fd.get(), "", AT_EMPTY_PATH);
      if (c.removal && (a.immutable || a.append_only)) {
        return err(refused(*c.removal, directory_words(dir) + " is marked " + flag_word(a) +
                                           ", so the commit cannot move " + c.removal->path.text() + " out of it"));
      }
      if (c.addition && a.immutable) {
        return err(refused(*c.addition, directory_words(dir) + " is marked immutable, so the commit cannot add " +
                                            c.addition->path.text() + " to it"));
      }
    }
    for (const DiffEntry* e : quarantined_) {
      auto opened = open_directory(root_, parent_of(*e));
      if (!opened.ok() || !opened->has_value()) continue;
      const std::string leaf(e->path.view().substr(e->path.view().rfind('/') + 1));
      const Attributes a = attributes_at((**opened).fd.get(), leaf.c_str(), 0);
      if (a.immutable || a.append_only) {
        return err(refused(*e, e->path.text() + " is marked " + flag_word(a) + ", so the commit cannot move it aside"));
      }
    }
    // What moves aside with a directory is deleted once the change is
    // committed; a flagged node there would stop the clean-up for good.
    std::map<VPath, const DiffEntry*> tops;
    for (const DiffEntry* e : quarantined_) tops.emplace(e->path, e);
    std::optional<VPath> cached;
    std::optional<Opened> parent;
    for (const DiffEntry& e : diff_.entries) {
      if (!e.before || tops.contains(e.path)) continue;
      const DiffEntry* top = nullptr;
      for (auto a = e.path.parent(); a && top == nullptr; a = a->parent()) {
        auto found = tops.find(*a);
        if (found != tops.end()) top = found->second;
      }
      if (top == nullptr) continue;
      const VPath dir = parent_of(e);
      if (cached != dir) {
        cached = dir;
        auto opened = open_directory(root_, dir);
        parent = opened.ok() ? std::move(*opened) : std::nullopt;
      }
      if (!parent) continue;
      const std::string leaf(e.path.view().substr(e.path.view().rfind('/') + 1));
      const Attributes a = attributes_at(parent->fd.get(), leaf.c_str(), 0);
      if (a.immutable || a.append_only) {
        return err(refused(*top, e.path.text() + " is marked " + flag_word(a) +
                                     ", so the commit could not delete it once committed"));
      }
    }
    for (const auto& [dir, e] : mode_changes_) {
      if (within_any(dir, created_)) continue;
      auto opened = open_directory(root_, dir);
      if (!opened.ok() || !opened->has_value()) continue;
      const Attributes a = attributes_at((**opened).fd.get(), "", AT_EMPTY_PATH);
      if (a.immutable || a.append_only) {
        return err(refused(*e, dir.text() + " is marked " + flag_word(a) + ", so the commit cannot change its mode"));
      }
    }
    return {};
  }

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
    if (!powers_.override_ownership && o.st.st_uid != ::geteuid())
      return err(refused(e, "the commit needs to own it to change its mode"));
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
    if (!powers_.override_ownership && (p.st.st_mode & S_ISVTX) && p.st.st_uid != me && node.st_uid != me) {
      return err(refused(e, "the sticky " + directory_words(parent) + " lets only its owner or the owner of " +
                                e.path.text() + " move it"));
    }
    if (powers_.override_permissions || !S_ISDIR(node.st_mode)) return {};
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
  const CommitPowers powers_;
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
  }
  return {};
}

Result<void, commit::PlanError> check_commit_access(const vfs::CanonicalDiff& diff, int root, CommitPowers powers) {
  return AccessCheck(diff, root, powers).run();
}

namespace {

// As many links as the kernel follows in one lookup before it gives up.
constexpr int kMaxLinkHops = 40;

// One node of the workspace as the commit leaves it, as far as resolving a
// link target needs it. A directory shows its host entries through
// (`host_backed`) unless the commit put it where the host had none.
struct TreeNode {
  enum class Kind { Absent, File, Directory, Link };
  Kind kind = Kind::Absent;
  bool host_backed = false;
  std::string target;  // Link
};

// The tree after the commit: the diff's after-states over the host's nodes.
class CommittedTree {
 public:
  CommittedTree(const vfs::CanonicalDiff& diff, const store::BlobStore& blobs, int root) : blobs_(blobs), root_(root) {
    for (const DiffEntry& e : diff.entries) changed_.emplace(e.path.text(), &e);
  }

  // The node at `path` (components joined by "/"), its parent directory
  // showing its host entries or not. Whatever cannot be read counts as
  // absent: resolution then goes on by the names alone, which is the
  // stricter reading.
  TreeNode lookup(const std::string& path, bool parent_host_backed) const {
    TreeNode n;
    auto changed = changed_.find(path);
    if (changed != changed_.end()) {
      const DiffEntry& e = *changed->second;
      if (!e.after) return n;
      switch (e.after->kind) {
        case NodeKind::File: n.kind = TreeNode::Kind::File; break;
        case NodeKind::Directory:
          n.kind = TreeNode::Kind::Directory;
          n.host_backed = parent_host_backed && is_dir(e.before);
          break;
        case NodeKind::Symlink: {
          auto target = recorded_target(e);
          if (target) {
            n.kind = TreeNode::Kind::Link;
            n.target = std::move(*target);
          }
          break;
        }
      }
      return n;
    }
    if (!parent_host_backed) return n;
    auto st = host::stat_beneath(root_, path);
    if (!st.ok()) return n;
    if (S_ISDIR(st->st_mode)) {
      n.kind = TreeNode::Kind::Directory;
      n.host_backed = true;
    } else if (S_ISLNK(st->st_mode)) {
      auto target = host_target(path);
      if (target) {
        n.kind = TreeNode::Kind::Link;
        n.target = std::move(*target);
      }
    } else {
      n.kind = TreeNode::Kind::File;
    }
    return n;
  }

  // Whether the directory at `path`, which the commit leaves in place,
  // shows its host entries, given whether its parent does: unless the
  // commit makes it, it is the host's directory.
  bool keeps_host_entries(const std::string& path, bool parent_host_backed) const {
    auto changed = changed_.find(path);
    if (changed == changed_.end()) return parent_host_backed;
    return parent_host_backed && is_dir(changed->second->before) && is_dir(changed->second->after);
  }

  // The target the commit installs for a link of the diff; none when its
  // blob cannot be read (staging reports that).
  std::optional<std::string> recorded_target(const DiffEntry& e) const {
    const auto* digest = std::get_if<vfs::ContentDigest>(&e.after->content);
    if (digest == nullptr) return std::nullopt;
    auto bytes = blobs_.read(*digest, kMaxTargetBytes);
    if (!bytes.ok()) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }

 private:
  std::optional<std::string> host_target(const std::string& path) const {
    auto fd = host::open_beneath(root_, path, O_PATH);
    if (!fd.ok()) return std::nullopt;
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(fd->get(), "", buf.data(), buf.size());
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return buf;
  }

  const store::BlobStore& blobs_;
  const int root_;
  std::map<std::string, const DiffEntry*, std::less<>> changed_;
};

// Whether the link at `path` with `target` leads out of the workspace once
// the commit is done: the target is followed from the link's directory a
// component at a time, through the links of the committed tree, the way
// the kernel resolves it. An absolute target, or a ".." above the root at
// any step, leads out. A name that is absent or no directory is gone
// through by its name alone (the lookup would fail there today, but not
// once the host makes the name), and a lookup past the kernel's hop limit
// leads nowhere.
bool leads_out(const CommittedTree& tree, const vfs::VPath& path, const std::string& target) {
  struct Level {
    std::string name;
    bool real = false;  // a directory of the committed tree, not a name taken on trust
    bool host_backed = false;
  };
  std::vector<Level> at;
  for (std::optional<vfs::VPath> p = path.parent(); p && !p->is_root(); p = p->parent()) {
    at.push_back({std::string(p->view().substr(p->view().rfind('/') + 1)), true, false});
  }
  std::reverse(at.begin(), at.end());
  std::string walked;
  bool backed = true;
  for (Level& l : at) {
    if (!walked.empty()) walked += '/';
    walked += l.name;
    backed = tree.keeps_host_entries(walked, backed);
    l.host_backed = backed;
  }
  // Components still to resolve, the next one last.
  std::vector<std::string> pending;
  const auto push_target = [&pending](std::string_view t) {
    std::vector<std::string> parts;
    for (size_t start = 0; start <= t.size();) {
      const size_t cut = std::min(t.find('/', start), t.size());
      parts.emplace_back(t.substr(start, cut - start));
      start = cut + 1;
    }
    pending.insert(pending.end(), std::make_move_iterator(parts.rbegin()), std::make_move_iterator(parts.rend()));
  };
  if (target.starts_with('/')) return true;
  push_target(target);
  int hops = 1;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (at.empty()) return true;
      at.pop_back();
      continue;
    }
    const bool parent_real = at.empty() || at.back().real;
    const bool parent_backed = at.empty() || at.back().host_backed;
    if (!parent_real) {
      at.push_back({std::move(name), false, false});
      continue;
    }
    std::string full;
    for (const Level& l : at) full += l.name + "/";
    full += name;
    TreeNode node = tree.lookup(full, parent_backed);
    switch (node.kind) {
      case TreeNode::Kind::Directory: at.push_back({std::move(name), true, node.host_backed}); break;
      case TreeNode::Kind::Absent:
      case TreeNode::Kind::File: at.push_back({std::move(name), false, false}); break;
      case TreeNode::Kind::Link:
        if (++hops > kMaxLinkHops) return false;
        if (node.target.starts_with('/')) return true;
        // An empty target resolves to nothing; its name stands for it.
        if (node.target.empty()) {
          at.push_back({std::move(name), false, false});
          break;
        }
        push_target(node.target);
        break;
    }
  }
  return false;
}

}  // namespace

Result<void, commit::PlanError> check_commit_links(const vfs::CanonicalDiff& diff, const store::BlobStore& blobs,
                                                   int root) {
  std::optional<CommittedTree> tree;
  for (const DiffEntry& e : diff.entries) {
    if (!e.after || e.after->kind != NodeKind::Symlink) continue;
    if (!tree) tree.emplace(diff, blobs, root);
    auto target = tree->recorded_target(e);
    // An unreadable or empty target is left for staging to report.
    if (!target || target->empty()) continue;
    // Staging takes the target's text for path names below the link's
    // directory, and refuses one that climbs above the root that way.
    const bool climbs = !vfs::VPath::join(e.path.parent().value_or(vfs::VPath::root()), *target).ok();
    if (climbs || leads_out(*tree, e.path, *target))
      return err(PlanError::at(PlanError::Kind::EscapingSymlinkTarget, e.path));
  }
  return {};
}

}  // namespace jeq::runtime
