// Finding, by its identity, a directory a commit created that the host then
// renamed or moved elsewhere in the workspace, so that jeq's ownership
// marker never stays in it. Only recovery needs it, and only where such a
// directory is neither at its path nor in the stage: a running commit holds
// a handle of every directory it created.
#pragma once

#include "base/result.h"
#include "commit/journal.h"
#include "host/fd.h"
#include "host/io_error.h"

namespace jeq::commit {

// The directory beneath the workspace root `root` (links never followed,
// ".jeq-runtime" left out) whose identity is `witness`; an invalid handle
// where none is. Directories the caller may not read are passed over: the
// host keeps them from jeq as from anyone.
Result<host::Fd, host::IoError> find_directory(int root, const NodeWitness& witness);

}  // namespace jeq::commit
