// Runtime and data directories left open to other users by an earlier
// version, which created them with the umask's modes, are narrowed to their
// owner when a runtime opens. Directories and files made since are created
// owner-only (host/pin.h); this settles the ones made before.
#pragma once

#include "commit/runtime_directory.h"

namespace jeq::runtime {

// Narrows ".jeq-runtime", its "transactions", "commit.lock" and the
// identity, and the data directory with its store, blob and reservation
// directories, its lock files and its record, as far as the caller owns
// them. A directory found wider than its owner has its own entries narrowed
// too (the blob shards, a shard's blobs); one found narrow was made or
// settled before, and its entries are not walked again. The entries of
// "transactions" are never touched: they hold the workspace's own nodes,
// whose modes a commit or a rollback puts back. Never fails the open.
void narrow_runtime_entries(const commit::RuntimeDirectory& directory, int data_dir);

}  // namespace jeq::runtime
