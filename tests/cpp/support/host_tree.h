// The host tree below a directory handle as tests compare it: every node's
// kind, mode, bytes (a file's content, a link's target) and inode, keyed by
// its path. ".jeq-runtime" is left out at the top only, as a run's capture
// leaves it out.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vfs/observation.h"

namespace jeq::testing {

// One node of a host tree as tests compare it.
struct TreeNode {
  vfs::NodeKind kind;
  uint32_t mode;
  std::string bytes;  // file content or link target
  uint64_t inode;
  friend bool operator==(const TreeNode&, const TreeNode&) = default;
};
using Tree = std::map<std::string, TreeNode>;

inline void walk_tree(int dir, const std::string& prefix, Tree& out) {
  int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == ".." || (prefix.empty() && n == ".jeq-runtime")) continue;
    names.push_back(n);
  }
  ::closedir(d);
  for (const auto& n : names) {
    struct stat st;
    if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::string path = prefix.empty() ? n : prefix + "/" + n;
    TreeNode node{vfs::NodeKind::File, static_cast<uint32_t>(st.st_mode & 07777), "", st.st_ino};
    if (S_ISDIR(st.st_mode)) {
      node.kind = vfs::NodeKind::Directory;
      out[path] = node;
      int sub = ::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        walk_tree(sub, path, out);
        ::close(sub);
      }
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      node.kind = vfs::NodeKind::Symlink;
      char buf[4096];
      ssize_t len = ::readlinkat(dir, n.c_str(), buf, sizeof buf);
      node.bytes.assign(buf, len > 0 ? static_cast<size_t>(len) : 0);
    } else {
      int fd = ::openat(dir, n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      char buf[4096];
      ssize_t len;
      while (fd >= 0 && (len = ::read(fd, buf, sizeof buf)) > 0) node.bytes.append(buf, static_cast<size_t>(len));
      if (fd >= 0) ::close(fd);
    }
    out[path] = node;
  }
}

// Makes `depth` directories "d", each in the one before, below the
// directory open as `top`, giving each but the deepest to `owner` where one
// is named; returns the deepest one's path below `top`, or nothing when a
// step fails. Removed through paths, the tree must stay within the host's
// path limit.
inline std::optional<std::string> make_directory_chain(int top, int depth, std::optional<uid_t> owner = {}) {
  std::string at;
  int dir = ::fcntl(top, F_DUPFD_CLOEXEC, 0);
  for (int i = 0; i < depth && dir >= 0; ++i) {
    const int sub = ::mkdirat(dir, "d", 0755) == 0 ? ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(dir);
    dir = sub;
    if (owner && i + 1 < depth && dir >= 0 && ::fchown(dir, *owner, *owner) != 0) {
      ::close(dir);
      dir = -1;
    }
    at += at.empty() ? "d" : "/d";
  }
  if (dir < 0) return std::nullopt;
  ::close(dir);
  return at;
}

}  // namespace jeq::testing
