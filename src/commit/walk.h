// The one walk every undo of a commit takes, recovery's and a running
// commit's take-back alike (commit/rollback.h): the first `count`
// operations from the last down, an operation waiting where it depends on
// a conflict met (it is the conflicting node, lies below it, or is on its
// parent chain), every other one undone, and at the end the whole
// quarantine accounted for. How each operation is reached and undone is
// the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/result.h"
#include "commit/commit_error.h"
#include "commit/plan.h"

namespace jeq::commit {

// The conflict of an original the journal proves moved into its slot and
// that is no longer there; the walk names all of them together.
inline constexpr const char* kMissingOriginal = "quarantined original is missing";
// A quarantine slot holding a node the walk did not account for.
inline constexpr const char* kUnaccounted = "quarantine holds a node rollback did not restore";

// Undoes operation `index`, its slot accounted for.
using UndoIndex = std::function<Result<void, RecoveryConflict>(uint32_t index)>;
// Called for each operation undone while no conflict was met yet; false
// where the operation's record cannot be cut.
using Cut = std::function<bool(uint32_t index)>;

// The first conflict is the walk's result, except that originals missing
// from their slots are named together ("quarantined originals are missing:
// a, b"); without one, the quarantine holds nothing the walk did not put
// back (a slot may still name the node its path holds again).
Result<void, RecoveryConflict> walk_operations(const CommitPlan& plan, size_t count, int root, int quarantine,
                                               const UndoIndex& undo, const Cut& cut);

}  // namespace jeq::commit
