#include "runtime/owner_only.h"

#include <fcntl.h>

#include <string>
#include <vector>

#include "host/beneath.h"
#include "host/ownership.h"
#include "host/pin.h"
#include "host/take_back.h"
#include "runtime/dir_stream.h"
#include "runtime/reservation_hold.h"
#include "runtime/workspace_binding.h"
#include "store/blob_store.h"
#include "store/state_log.h"

namespace jeq::runtime {

namespace {

// A directory and, when it was found wide, every entry right below it. A
// file there (a blob) is taken back rather than narrowed, as a descriptor
// opened while it was open could still rewrite it; one that cannot be is
// narrowed at least, and its digest is checked wherever it is read.
void narrow_directory(int dir, std::string_view name) {
  if (!host::narrow_to_owner(dir, name)) return;
  auto below = host::open_beneath(dir, name, O_RDONLY | O_DIRECTORY);
  if (!below.ok()) return;
  for (const std::string& entry : names_below(below->get())) {
    auto taken = host::take_back_file(below->get(), entry);
    if (!taken.ok() || !*taken) host::narrow_to_owner(below->get(), entry);
  }
}

}  // namespace

Result<void, OwnRefusal> settle_data_directory(int data_dir, const std::string& data_path) {
  auto refuse = [&](const char* step, std::string path, host::IoError e) {
    return err(OwnRefusal{step, std::move(path), std::move(e)});
  };
  if (auto own = host::prove_own_handle(data_dir); !own.ok())
    return refuse("verify data directory owner", data_path, own.take_error());
  host::narrow_handle_to_owner(data_dir);

  struct Entry {
    const char* name;
    host::ForeignNode policy;
  };
  const Entry entries[] = {
      {kBindingLockName, host::ForeignNode::SetAside},
      {kReservationsName, host::ForeignNode::SetAside},
      {store::kBlobRootName, host::ForeignNode::SetAsideWhenEmpty},
      {store::kLockFileName, host::ForeignNode::SetAsideWhenEmpty},
      {store::kLogNames[0], host::ForeignNode::SetAsideWhenEmpty},
      {store::kLogNames[1], host::ForeignNode::SetAsideWhenEmpty},
  };
  for (const Entry& e : entries) {
    if (auto settled = host::settle_own(data_dir, e.name, e.policy); !settled.ok())
      return refuse("verify data directory entry", data_path + "/" + e.name, settled.take_error());
  }
  // A reservation file of another user's could be locked by them for ever;
  // set aside, its name no longer spells a transaction.
  host::narrow_to_owner(data_dir, kReservationsName);
  auto reservations = host::open_beneath(data_dir, kReservationsName, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  if (!reservations.ok()) return {};
  // One of the caller's found open to others is a lock file like the
  // others: whoever opened it then could hold its lock, so a fresh one
  // takes its place.
  for (const std::string& entry : names_below(reservations->get())) {
    if (entry.find(".displaced") != std::string::npos || entry.find(host::kTakingBackSuffix) != std::string::npos)
      continue;
    const std::string path = data_path + "/" + kReservationsName + "/" + entry;
    if (auto settled = host::settle_own(reservations->get(), entry, host::ForeignNode::SetAside); !settled.ok())
      return refuse("verify reservation owner", path, settled.take_error());
    if (auto taken = host::take_back_file(reservations->get(), entry); !taken.ok())
      return refuse("take back reservation", path, taken.take_error());
  }
  return {};
}

void narrow_runtime_entries(const commit::RuntimeDirectory& directory, int data_dir) {
  host::narrow_handle_to_owner(directory.runtime->get());
  host::narrow_handle_to_owner(directory.transactions->get());
  // The files are not narrowed here: a mode change leaves whoever opened
  // one while it was open to others their descriptor. "commit.lock" was
  // taken back when the runtime directory opened, the identity, the record
  // and "binding.lock" are under the binding lock, and the store's files
  // under the store's lock (host/take_back.h).
  host::narrow_handle_to_owner(data_dir);
  narrow_directory(data_dir, kReservationsName);
  // The blob root found wide: each shard, and the blobs of each shard found
  // wide with it.
  if (host::narrow_to_owner(data_dir, store::kBlobRootName)) {
    auto root = host::open_beneath(data_dir, store::kBlobRootName, O_RDONLY | O_DIRECTORY);
    if (!root.ok()) return;
    for (const std::string& shard : names_below(root->get())) narrow_directory(root->get(), shard);
  }
}

}  // namespace jeq::runtime
