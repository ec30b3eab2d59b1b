// Plans a commit could start but never finish, verify or undo here, refused
// before the transaction is reserved so that nothing is written and the
// record keeps its state.
#pragma once

#include "base/result.h"
#include "commit/commit_error.h"
#include "store/blob_store.h"
#include "vfs/diff.h"

namespace jeq::runtime {

// A new directory whose mode denies its owner read, write or search access
// cannot be built, moved into place and flushed, and an installed file its
// owner may not read cannot be verified, unless the process may override
// permission bits (`may_override_permissions`); a symbolic link whose target
// holds a backslash would be staged with another target than the one
// recorded, and one whose target leads out of the workspace would never be
// staged.
Result<void, commit::PlanError> check_commit_installable(const vfs::CanonicalDiff& diff, const store::BlobStore& blobs,
                                                         bool may_override_permissions);

// What the commit would do to the directories that exist now, and whether
// the process may (nothing is asked when it may override permission bits):
// a directory it creates, removes or replaces an entry in must let it read,
// write and search, every directory above a changed path must let it
// search, a directory whose mode it changes must be its own and keep what
// the commit needs in the new mode, and a node it moves aside must be
// movable (a directory writable, out of a sticky directory only by an
// owner) and, once committed, deletable with everything below it.
Result<void, commit::PlanError> check_commit_access(const vfs::CanonicalDiff& diff, int root,
                                                    bool may_override_permissions);

}  // namespace jeq::runtime
