#include "commit/kept_aside.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "commit/apply.h"
#include "commit/runtime_directory.h"
#include "host/beneath.h"
#include "host/ownership.h"

namespace jeq::commit {

using host::IoError;

namespace {

// A bound on the ".N" places tried for one path: far more rollbacks of one
// transaction than any workspace sees.
constexpr int kMaxPlaces = 10000;

// The directory `name` beneath `dir`, made owner-only where missing. One
// another user made first could have a kept original swapped or taken by
// them: nothing is moved into it (host::ensure_own_directory).
Result<host::Fd, IoError> enter_or_make(int dir, std::string_view name) {
  auto fd = host::ensure_own_directory(dir, name);
  if (!fd.ok() && host::is_not_own_error(fd.error()))
    return err(IoError::own(fd.error().kind(), "kept place \"" + std::string(name) + "\" is " + fd.error().text()));
  return fd;
}

}  // namespace

Result<int, IoError> KeptAside::runtime() {
  if (runtime_ >= 0) return runtime_;
  if (!opened_.valid()) {
    auto fd = host::open_beneath(root_, kRuntimeDirectoryName, O_RDONLY | O_DIRECTORY);
    JEQ_TRY(fd);
    opened_ = std::move(*fd);
  }
  return opened_.get();
}

Result<void, IoError> KeptAside::keep(const store::TransactionId& transaction, const vfs::VPath& path, int dir,
                                      std::string_view name) {
  auto runtime = this->runtime();
  JEQ_TRY(runtime);
  auto kept = enter_or_make(*runtime, kKeptDirectoryName);
  JEQ_TRY(kept);
  const std::string id = vfs::digest_hex(transaction);
  auto at = enter_or_make(kept->get(), id);
  JEQ_TRY(at);
  std::string place = std::string(kRuntimeDirectoryName) + "/" + kKeptDirectoryName + "/" + id;
  const PathParts pp = split_path(path);
  if (!pp.parent.is_root()) {
    const std::string& parent = pp.parent.text();
    size_t begin = 0;
    while (begin <= parent.size()) {
      size_t end = parent.find('/', begin);
      if (end == std::string::npos) end = parent.size();
      auto next = enter_or_make(at->get(), std::string_view(parent).substr(begin, end - begin));
      JEQ_TRY(next);
      *at = std::move(*next);
      begin = end + 1;
    }
    place += "/" + parent;
  }
  for (int n = 0; n < kMaxPlaces; ++n) {
    const std::string leaf = n == 0 ? pp.leaf : pp.leaf + "." + std::to_string(n);
    auto moved = host::rename_noreplace(dir, name, at->get(), leaf);
    if (!moved.ok()) {
      if (moved.error().os_code() == EEXIST) continue;
      return err(moved.error());
    }
    nodes_.push_back(KeptNode{transaction, path, place + "/" + leaf});
    // Destination first: no power loss leaves the node under neither name.
    JEQ_TRY(host::sync_directory(at->get()));
    JEQ_TRY(host::sync_directory(dir));
    return {};
  }
  return err(IoError::from_errno(EEXIST));
}

Result<bool, host::HostError> KeptAside::holds(const store::TransactionId& transaction, const vfs::VPath& path,
                                               const Probe& is_it) {
  auto lookup = [&](IoError e) { return host::HostError::io("inspect kept place", path.text(), std::move(e)); };
  auto runtime = this->runtime();
  if (!runtime.ok()) return err(lookup(runtime.take_error()));
  const PathParts pp = split_path(path);
  std::string below = std::string(kKeptDirectoryName) + "/" + vfs::digest_hex(transaction);
  if (!pp.parent.is_root()) below += "/" + pp.parent.text();
  auto at = host::open_beneath(*runtime, below, O_RDONLY | O_DIRECTORY);
  if (!at.ok()) {
    // Nothing was ever kept for that directory (a node kept at a path
    // above it may stand where it would be).
    if (at.error().os_code() == ENOENT || at.error().os_code() == ENOTDIR) return false;
    return err(lookup(at.take_error()));
  }
  for (int n = 0; n < kMaxPlaces; ++n) {
    const std::string leaf = n == 0 ? pp.leaf : pp.leaf + "." + std::to_string(n);
    auto st = host::stat_beneath(at->get(), leaf);
    if (!st.ok()) {
      if (st.error().os_code() == ENOENT) return false;
      return err(lookup(st.take_error()));
    }
    auto found = is_it(at->get(), leaf);
    JEQ_TRY(found);
    if (*found) return true;
  }
  return false;
}

}  // namespace jeq::commit
