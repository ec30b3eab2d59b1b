// What one recovery pass did: the interrupted commits it finished or rolled
// back, the transaction directories it removed or found without a stored
// transaction, what it could not settle, the originals it kept aside or
// found kept, and the paths the host changed after a commit it finished,
// in processing order.
#pragma once

#include <cstdint>
#include <vector>

#include "commit/commit_error.h"
#include "commit/kept_aside.h"
#include "store/store_error.h"
#include "vfs/path.h"

namespace jeq::runtime {

// The id of a conflict about an entry that names no transaction (a stray
// directory under "transactions"); its reason names the entry.
inline constexpr store::TransactionId kNoTransaction{};

struct RecoveryReport {
  uint64_t finalized_commits = 0;
  uint64_t rolled_back = 0;
  uint64_t cleaned = 0;
  uint64_t orphaned = 0;
  std::vector<commit::RecoveryConflict> conflicts;
  // The originals that could not go back to their paths, in processing
  // order; each `place` is the host path where the node now is.
  std::vector<commit::KeptNode> kept_aside;
  // The paths of commits found complete (their completion marker durable)
  // that no longer hold what the commit left there: the host changed them
  // after the commit, and each stays as the host left it.
  struct ChangedPath {
    store::TransactionId transaction{};
    vfs::VPath path = vfs::VPath::root();
  };
  std::vector<ChangedPath> changed_after_commit = {};
};

}  // namespace jeq::runtime
