// Plans a commit could start but never finish or undo here, refused before
// the transaction is reserved so that nothing is written and the record
// keeps its state.
#pragma once

#include "base/result.h"
#include "commit/commit_error.h"
#include "store/blob_store.h"
#include "vfs/diff.h"

namespace jeq::runtime {

// A new directory whose mode denies its owner write or search access cannot
// take its ownership marker unless the process may write into it anyway
// (`may_override_permissions`); a symbolic link whose target holds a
// backslash would be staged with another target than the one recorded, and
// one whose target leads out of the workspace would never be staged.
Result<void, commit::PlanError> check_commit_installable(const vfs::CanonicalDiff& diff,
                                                         const store::BlobStore& blobs,
                                                         bool may_override_permissions);

}  // namespace jeq::runtime
