// A workspace moved to another file system or restored from a backup,
// runtime directory and all, keeps no identity: where every node the
// journal names was born after its last record, the nodes prove themselves
// instead by what a copy keeps of them (commit/rollback.h).
#pragma once

#include <string_view>

#include "base/result.h"
#include "commit/journal.h"
#include "commit/plan.h"
#include "host/host_error.h"
#include "vfs/observation.h"

namespace jeq::commit {

// Whether the tree is a copy: moved to another file system or restored as a
// whole since the journal's last record (see moved_tree.cc).
bool tree_copied(int root, const CommitPlan& plan, const JournalState& journal, int stage, int quarantine);

// The node `name` beneath `dir` is what a copy keeps of the recorded node:
// its recorded content digest, or a recorded host stamp's kind, size, mode
// and modification time.
Result<bool, host::HostError> carried_over(int dir, std::string_view name, const vfs::NodeObservation& expected);

}  // namespace jeq::commit
