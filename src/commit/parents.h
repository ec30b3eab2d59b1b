// What brackets the apply loop: the parents of the plan's operations opened
// and proven unchanged before the first change, and the ownership markers of
// created directories removed after the last one.
#pragma once

#include <map>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commit/commit_error.h"
#include "commit/journal.h"
#include "commit/plan.h"
#include "host/fd.h"
#include "vfs/digest.h"
#include "vfs/path.h"

namespace jeq::commit {

using PinnedParents = std::map<vfs::VPath, host::Fd>;

Result<PinnedParents, CommitError> pin_commit_parents(int root, const vfs::ReadDependencies& reads,
                                                      const std::vector<PlanOperation>& operations);

// Whether the pinned directory `dir` is still the directory `path` names
// from the workspace root `root`. When it is not (moved away, replaced, or
// no longer reached without a link), the conflict: the pinned directory as
// expected, what the path shows now as observed (none where nothing can be
// read there). The root itself is proven by the workspace's own pin.
Result<std::optional<NodeConflict>, host::HostError> parent_moved(int root, const vfs::VPath& path, int dir);

Result<void, CommitError> clear_ownership_markers(const vfs::Digest& transaction, uint32_t index,
                                                  const PlanOperation& op, const PinnedParents& parents,
                                                  const NodeWitness& witness);

// Whether ".jeq-runtime-owner" inside `dir` is exactly the marker of this
// transaction and operation; a missing marker does not match.
Result<bool, host::IoError> verify_ownership_marker(int dir, const vfs::Digest& transaction, uint32_t index);

}  // namespace jeq::commit
