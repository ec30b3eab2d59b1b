// Where an original a rolled-back commit had moved out of the workspace is
// kept when it cannot go back to its path: the path holds a node of the
// host's, or its parent is gone or was replaced. Nothing is ever deleted or
// overwritten to make room, so such a node goes to
// ".jeq-runtime/kept/{transaction id}/{workspace path}", moved there by
// rename (never copied); a place already taken (a second rollback of the
// same transaction) gets ".1", ".2", ... after its last component.
// Directories on the way are made owner-only, as the runtime directory is.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/fd.h"
#include "host/host_error.h"
#include "host/io_error.h"
#include "store/store_error.h"
#include "vfs/path.h"

namespace jeq::commit {

inline constexpr const char* kKeptDirectoryName = "kept";

struct KeptNode {
  store::TransactionId transaction{};
  vfs::VPath path = vfs::VPath::root();
  // Relative to the workspace root: ".jeq-runtime/kept/{id}/{path}[.N]".
  std::string place;
};

// Where kept nodes go and are listed: the runtime directory, opened beneath
// the workspace root only when the first node needs a place.
class KeptAside {
 public:
  explicit KeptAside(int root, int runtime = -1) : root_(root), runtime_(runtime) {}

  // Moves `name` beneath `dir` to its kept place and flushes both
  // directories (the destination first); `path` is the workspace path it
  // could not return to. A node that reached its place is listed even where
  // a flush then fails: it is there, and the error says it may not stay.
  Result<void, host::IoError> keep(const store::TransactionId& transaction, const vfs::VPath& path, int dir,
                                   std::string_view name);

  // Whether one of the kept places of `path` (its name, then ".1", ".2",
  // ... up to the first that is free) holds the node `is_it` accepts: an
  // undo cut off after it kept a node finds it there.
  using Probe = std::function<Result<bool, host::HostError>(int dir, std::string_view name)>;
  Result<bool, host::HostError> holds(const store::TransactionId& transaction, const vfs::VPath& path,
                                      const Probe& is_it);

  const std::vector<KeptNode>& nodes() const { return nodes_; }
  std::vector<KeptNode> take() { return std::move(nodes_); }

 private:
  // The runtime directory's handle, opened on first use.
  Result<int, host::IoError> runtime();

  int root_;
  int runtime_;
  host::Fd opened_;
  std::vector<KeptNode> nodes_;
};

}  // namespace jeq::commit
