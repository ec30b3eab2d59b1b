// Undoing an interrupted commit, from its last started operation down to the
// first. Every node is proven to be the commit's own before it is moved,
// removed or changed; whatever cannot be proven or carried out stops the
// walk with a conflict, leaving the rest for a later attempt. The walk can be
// restarted wherever it was cut off: an undo step that finds its work done
// (by identity, not by name alone) flushes it again and moves on, so running
// a completed rollback again changes nothing and succeeds.
//
// A workspace moved to another file system or restored from a backup,
// runtime directory and all, keeps no identity: where every node the
// journal names was born after its last record, the nodes prove themselves
// instead by what a copy keeps of them. The commit's own by the content
// digest the plan gives them or by their ownership marker, the originals in
// quarantine by the recorded content digest, or, where the plan recorded a
// host stamp, by its kind, size, mode and modification time. Whatever does
// not match still stops the walk with its conflict.
#pragma once

#include <string_view>

#include "base/result.h"
#include "commit/commit_error.h"
#include "commit/journal.h"
#include "commit/plan.h"
#include "host/host_error.h"

namespace jeq::commit {

Result<void, RecoveryConflict> rollback_incomplete_commit(int root, const CommitPlan& plan, const JournalState& journal,
                                                          int stage, int quarantine);

// Where the journal holds no record at all and nothing is quarantined, so
// that nothing says the commit ever reached the workspace: undoes only what
// proves itself the commit's own (the staged inode, a directory with its
// ownership marker, a link that is one node with its staged name). A node
// at a planned path that proves nothing is the host's and stays as it is.
Result<void, RecoveryConflict> undo_proven_operations(int root, const CommitPlan& plan, int stage, int quarantine);

// Both names present and the same node (device, inode and kind).
Result<bool, host::HostError> same_node_at(int dir_a, std::string_view name_a, int dir_b, std::string_view name_b);

}  // namespace jeq::commit
