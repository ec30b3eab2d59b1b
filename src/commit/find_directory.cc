#include "commit/find_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "commit/runtime_directory.h"
#include "host/beneath.h"

namespace jeq::commit {

using host::IoError;

namespace {

bool denied(int code) { return code == EACCES || code == EPERM; }

// The names of the directories in `dir` other than the runtime directory
// at the top; the listing takes its own handle and closes it.
Result<std::vector<std::string>, IoError> subdirectories(int dir, bool top) {
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return err(host::last_error());
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    IoError e = host::last_error();
    ::close(listing);
    return err(std::move(e));
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) break;
    std::string_view n = e->d_name;
    if (n == "." || n == ".." || (top && n == kRuntimeDirectoryName)) continue;
    // A type the file system does not give is looked up; links are never
    // entered.
    if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) names.emplace_back(n);
  }
  const int code = errno;
  ::closedir(d);
  if (code != 0) return err(IoError::from_errno(code));
  return names;
}

}  // namespace

Result<host::Fd, IoError> find_directory(int root, const NodeWitness& witness) {
  // Depth first, one directory open at a time: the paths wait, not handles.
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string path = std::move(pending.back());
    pending.pop_back();
    host::Fd opened;
    int dir = root;
    if (!path.empty()) {
      auto fd = host::open_beneath(root, path, O_RDONLY | O_DIRECTORY);
      if (!fd.ok()) {
        // Gone, turned into a file or a link, or closed to the caller
        // since it was listed.
        const int code = fd.error().os_code();
        if (code == ENOENT || code == ENOTDIR || code == ELOOP || denied(code)) continue;
        return err(fd.take_error());
      }
      opened = std::move(*fd);
      dir = opened.get();
      auto st = host::stat_fd(dir);
      JEQ_TRY(st);
      const vfs::PlatformFileId id{static_cast<uint64_t>(st->st_dev), static_cast<uint64_t>(st->st_ino)};
      if (witness.kind == vfs::NodeKind::Directory && witness.file_id == id) return opened;
    }
    auto names = subdirectories(dir, path.empty());
    if (!names.ok()) {
      if (denied(names.error().os_code())) continue;
      return err(names.take_error());
    }
    for (std::string& n : *names) pending.push_back(path.empty() ? std::move(n) : path + "/" + n);
  }
  return host::Fd();
}

}  // namespace jeq::commit
