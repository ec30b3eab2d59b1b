// Undoing an interrupted commit, from its last started operation down to the
// first, node by node. A node the commit installed is first moved aside
// into the transaction directory, where only the commit reaches it, then
// proven its own there by identity and content, and only then deleted; one
// that does not prove itself goes back. An original goes back from the
// quarantine to its path.
//
// What ordinary host actions explain is settled, not refused: a node the
// host put at a path stays as the host left it, and so does a file of the
// commit's the host wrote into; a node or parent the host removed counts as
// undone; a parent moved away or replaced takes the commit's nodes below it
// along; an original that cannot go back to its path (the path is taken,
// its parent gone) is kept aside (commit/kept_aside.h). What cannot be read
// or changed, and what shows tampering with the transaction directory, is a
// conflict: the operations at that node, below it and on its parent chain
// wait for a later attempt, and every other one is still undone. The walk
// can be restarted wherever it was cut off: an undo step that finds its
// work done (by identity, not by name alone) flushes it again and moves on,
// so running a completed rollback again changes nothing and succeeds.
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

#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commit/commit_error.h"
#include "commit/journal.h"
#include "commit/kept_aside.h"
#include "commit/plan.h"
#include "host/host_error.h"

namespace jeq::commit {

// The first conflict met, if any; `kept` receives the nodes kept aside.
Result<void, RecoveryConflict> rollback_incomplete_commit(int root, const CommitPlan& plan, const JournalState& journal,
                                                          int stage, int quarantine,
                                                          std::vector<KeptNode>* kept = nullptr);

// Where the journal holds no record at all and nothing is quarantined, so
// that nothing says the commit ever reached the workspace: undoes only what
// proves itself the commit's own (the staged inode, a directory with its
// ownership marker, a link that is one node with its staged name). A node
// at a planned path that proves nothing is the host's and stays as it is.
Result<void, RecoveryConflict> undo_proven_operations(int root, const CommitPlan& plan, int stage, int quarantine,
                                                      std::vector<KeptNode>* kept = nullptr);

// A running commit's take-back of operation `index` through the parent
// handle it was applied with (which the host may have moved away from its
// path): the same proofs and steps as the rollback above. `done` is the
// witness the operation's apply gave, none where it was cut off.
Result<void, RecoveryConflict> take_back_operation(const CommitPlan& plan, const JournalState& journal, uint32_t index,
                                                   std::optional<NodeWitness> done, int parent, int stage,
                                                   int quarantine, KeptAside& kept);

// Both names present and the same node (device, inode and kind).
Result<bool, host::HostError> same_node_at(int dir_a, std::string_view name_a, int dir_b, std::string_view name_b);

}  // namespace jeq::commit
