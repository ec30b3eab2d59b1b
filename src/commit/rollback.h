// Undoing a commit that did not finish, from its last started operation
// down to the first, node by node, in one walk that recovery and a running
// commit's take-back share. A node the commit installed is first moved
// aside into the transaction directory, where only the commit reaches it,
// then proven its own there by identity and content, and only then
// deleted; one that does not prove itself goes back. An original goes back
// from the quarantine to its path. A created directory proven empty is
// removed at once.
//
// What ordinary host actions explain is settled, not refused: a node the
// host put at a path stays as the host left it, and so does a file of the
// commit's the host wrote into or changed the mode of (one the host wrote
// in place with the very bytes the commit wrote cannot be told from the
// commit's own and goes with it); a node the host saved, wrote into or
// added an entry to between the quarantine's proof and its move, and that
// the move took into the slot, goes back to its path; a node or parent the
// host removed counts as undone; a parent moved away or replaced, and a
// directory the commit created that the host renamed or moved, takes the
// commit's nodes in it along, and keeps no ownership marker of jeq's where
// the walk can reach it; an original or a host's node that cannot go back
// to its path (the path is taken, its parent gone) is kept aside
// (commit/kept_aside.h). What cannot be read or changed, and what shows
// tampering with the transaction directory (a proven original changed or
// missing from its slot), is a conflict: the operations at that node, below
// it and on its parent chain wait for a later attempt, and every other one
// is still undone; the walk goes on to its end and reports its first
// conflict (all missing originals together). The walk can be restarted
// wherever it was cut off: an undo step that finds its work done (by
// identity, not by name alone) flushes it again and moves on, so running a
// completed rollback again changes nothing and succeeds.
//
// A workspace moved to another file system or restored from a backup,
// runtime directory and all, keeps no identity: where every node the
// journal names was born after its last record, the nodes prove themselves
// instead by what a copy keeps of them. The commit's own by the content
// digest the plan gives them or by their ownership marker, the originals in
// quarantine by the recorded content digest, or, where the plan recorded a
// host stamp, by its kind, size, mode and modification time. Whatever does
// not match is a conflict at its node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commit/commit_error.h"
#include "commit/journal.h"
#include "commit/kept_aside.h"
#include "commit/parents.h"
#include "commit/plan.h"
#include "host/host_error.h"

namespace jeq::commit {

// The walk over a commit's journal. Its first conflict, if any (originals
// missing from their slots named together, "quarantined originals are
// missing: a, b"); `kept` receives the nodes kept aside, also where the walk
// ends in a conflict.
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

// What a running commit's take-back works with: its first `count`
// operations, the journal as read back with the done witnesses it holds,
// the handles of the parents it pinned and the directories it created (by
// path; the host may have moved them away from their paths), and `cut`,
// which cuts the journal back to before an operation's intent once that
// operation is undone and its slot empty, so that a take-back cut off
// anywhere leaves recovery only what is still to undo.
struct TakeBack {
  const CommitPlan& plan;
  const JournalState& journal;
  size_t count;
  int root;
  const PinnedParents& parents;
  int stage;
  int quarantine;
  KeptAside& kept;
  std::function<bool(uint32_t index)> cut;
};

// The walk above over a running commit's own operations, each through the
// handle it was applied with; `kept` receives the nodes kept aside.
Result<void, RecoveryConflict> take_back_commit(const TakeBack& take_back);

// Both names present and the same node (device, inode and kind).
Result<bool, host::HostError> same_node_at(int dir_a, std::string_view name_a, int dir_b, std::string_view name_b);

}  // namespace jeq::commit
