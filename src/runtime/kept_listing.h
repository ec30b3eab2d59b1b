// What waits under ".jeq-runtime/kept/{transaction id}" once recovery has
// settled the transaction, each node mapped back to the workspace path it
// was kept for. A process killed right after it moved an original there
// (or whose flush failed right after the move) never reported it; listing
// the place whole whenever recovery settles the transaction reports it
// then, and reports again what an earlier pass reported and the host has
// not taken yet.
//
// With the transaction's plan, a kept node is an entry whose path is an
// operation's path, or is one with ".N" (a later keep of the same path)
// after its last component; a directory that lies above an operation's
// path is entered, as the keep made it on the way, and is itself a kept
// node only where nothing below it is one. Without a plan (a directory
// whose plan is gone), every entry that is no directory, and every
// directory in which nothing else is found, is reported at its own path.
// Links are never followed.
#pragma once

#include <vector>

#include "base/result.h"
#include "commit/kept_aside.h"
#include "commit/plan.h"
#include "host/io_error.h"
#include "store/store_error.h"

namespace jeq::runtime {

// `runtime` is the open ".jeq-runtime"; each node's `place` is relative to
// the workspace root, as the keep gives it. Nothing kept is no error.
Result<std::vector<commit::KeptNode>, host::IoError> list_kept_nodes(int runtime, const store::TransactionId& id,
                                                                     const commit::CommitPlan* plan);

}  // namespace jeq::runtime
