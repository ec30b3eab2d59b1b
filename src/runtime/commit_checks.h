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
// recorded.
Result<void, commit::PlanError> check_commit_installable(const vfs::CanonicalDiff& diff, const store::BlobStore& blobs,
                                                         bool may_override_permissions);

// Every symbolic link the commit puts in place (a link a program moved or
// copied, with every link below a directory it moved) must stay inside the
// workspace as the commit leaves it: its target, followed from its new
// directory through the links of the committed tree (the diff's over the
// host's, `root` being the workspace), may be neither absolute nor lead
// above the root at any step. Links the commit leaves where they are are
// not looked at.
Result<void, commit::PlanError> check_commit_links(const vfs::CanonicalDiff& diff, const store::BlobStore& blobs,
                                                   int root);

// What the process may do beyond what modes and owners allow.
struct CommitPowers {
  bool override_permissions = false;  // permission bits (CAP_DAC_OVERRIDE)
  bool override_ownership = false;    // the owner's privileges (CAP_FOWNER)
};

// What the commit would do to the directories that exist now, and whether
// the process may. Unless it may override permission bits: a directory it
// creates, removes or replaces an entry in must let it read, write and
// search, every directory above a changed path must let it search, a
// directory whose mode it changes must keep what the commit needs in the
// new mode, and a directory it moves aside must be writable and, once
// committed, deletable with everything below it. Unless it may act as any
// owner: a directory whose mode it changes must be its own, and a node it
// moves out of a sticky directory must be its own or the directory's.
// Whatever it may: no node it moves aside, no directory it adds entries to
// or removes them from, and none whose mode it changes may be marked
// immutable, nor append-only where something leaves.
Result<void, commit::PlanError> check_commit_access(const vfs::CanonicalDiff& diff, int root, CommitPowers powers);

}  // namespace jeq::runtime
