// What one recovery pass did: the interrupted commits it finished or rolled
// back, the transaction directories it removed or found without a stored
// transaction, what it could not settle, and the originals it kept aside,
// in processing order.
#pragma once

#include <cstdint>
#include <vector>

#include "commit/commit_error.h"
#include "commit/kept_aside.h"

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
};

}  // namespace jeq::runtime
