// Removing a settled transaction directory, and what recovery must recognise
// in "transactions" and in a transaction directory before it reads anything.
//
// Removal is atomic: the directory is first renamed to "{name}.retired" and
// "transactions" flushed, and only then deleted, so a removal cut off at any
// point never leaves a transaction directory with some of its files gone.
// Recovery still reads a retired directory before it deletes it: a name is
// no proof, and a directory renamed by another hand may hold a commit to
// undo. All of it runs under the exclusive workspace lock of the commit or
// of recovery.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commit/commit_error.h"

namespace jeq::commit {

// The names in the directory open as `dir` ("." and ".." left out), sorted;
// the listing takes a handle of its own.
Result<std::vector<std::string>, host::IoError> list_names(int dir);

inline constexpr std::string_view kRetiredSuffix = ".retired";
bool is_retired_name(std::string_view name);
// The name without every ".retired" suffix it carries: earlier removals cut
// off at the wrong moment may have left more than one.
std::string_view unretired_name(std::string_view name);

// Removes "transactions/{name}" and everything below it without following
// links, holding a bounded number of descriptors whatever the tree's depth;
// a name already gone is success without a flush. A retired name is
// deleted where it stands.
Result<void, CommitError> remove_transaction_workspace(int transactions, std::string_view name);

// Deletes every retired directory below "transactions", unread; for a
// workspace whose transactions are known settled. A retired directory that
// a power loss brings back is deleted the next time, so nothing is flushed.
Result<void, CommitError> remove_retired_transaction_workspaces(int transactions);

// Removes the temporaries that a writer cut off left in a transaction
// directory (commit/durable_file.h); readers never look at them.
Result<void, CommitError> remove_leftover_temporaries(int transaction_dir);

// Whether the commit of this directory cannot have changed the workspace
// yet: no completion marker, no journal record (the journal absent or only
// its magic), nothing quarantined, and no entry but "plan", "journal",
// "stage", "quarantine" and temporaries. Its plan and journal need not be
// readable: a crash before the first intent may leave either missing.
Result<bool, CommitError> commit_never_started(int transaction_dir);

}  // namespace jeq::commit
