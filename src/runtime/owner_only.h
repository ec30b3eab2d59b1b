// Runtime and data directories left open to other users by an earlier
// version, which created them with the umask's modes, are narrowed to their
// owner when a runtime opens. Directories and files made since are created
// owner-only (host/pin.h); this settles the ones made before.
#pragma once

#include <string>

#include "base/result.h"
#include "commit/runtime_directory.h"
#include "host/io_error.h"

namespace jeq::runtime {

// A node of jeq's own that the open may neither use nor set aside.
struct OwnRefusal {
  std::string step, path;
  host::IoError source;
};

// Proves the data directory (open as `data_dir`) the caller's own and shuts
// it to others, then proves its entries before anything uses them: a lock
// file another user owns or another name shares is set aside and made anew,
// and so are the reservations, whose files only mark commits; the blob
// root, and each store file, is set aside only while it holds nothing, as
// what another user's holds may be the owner's records or artifacts, and is
// refused otherwise. A reservation file of the caller's found open to
// others is replaced by a fresh one, as whoever opened it then could hold
// its lock. Run before the blob store or the store open them.
Result<void, OwnRefusal> settle_data_directory(int data_dir, const std::string& data_path);

// Narrows ".jeq-runtime", its "transactions", and the data directory with
// its blob and reservation directories, as far as the caller owns them; the
// lock files, the identity, the record and the store's files are taken back
// where they are used instead (host/take_back.h). A directory found wider
// than its owner has its own entries settled too (the blob shards; a
// shard's blobs, taken back); one found narrow was made or settled before,
// and its entries are not walked again. The entries of "transactions" are
// never touched: they hold the workspace's own nodes, whose modes a commit
// or a rollback puts back. Never fails the open.
void narrow_runtime_entries(const commit::RuntimeDirectory& directory, int data_dir);

}  // namespace jeq::runtime
