// The commit-time check that the host still looks the way the run saw it.
#pragma once

#include <vector>

#include "base/result.h"
#include "commit/capability.h"
#include "commit/commit_error.h"
#include "commit/dependency_conflict.h"
#include "vfs/digest.h"

namespace jeq::commit {

// The workspace path still names the pinned root, and ".jeq-runtime" is still
// the pinned runtime directory.
Result<void, CommitError> pin_workspace_root(const WorkspaceCapability& cap);

// Conflicts in the order found, at most `max_conflicts` of them.
Result<std::vector<DependencyConflict>, CommitError> find_dependency_conflicts(const WorkspaceCapability& cap,
                                                                               const vfs::ReadDependencies& reads,
                                                                               const vfs::WriteDependencies& writes);

}  // namespace jeq::commit
