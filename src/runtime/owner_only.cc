#include "runtime/owner_only.h"

#include <fcntl.h>

#include <string>
#include <vector>

#include "host/beneath.h"
#include "host/ownership.h"
#include "host/pin.h"
#include "runtime/dir_stream.h"
#include "runtime/reservation_hold.h"
#include "runtime/workspace_binding.h"
#include "store/blob_store.h"
#include "store/state_log.h"

namespace jeq::runtime {

namespace {

// A directory and, when it was found wide, every entry right below it.
void narrow_directory(int dir, std::string_view name) {
  if (!host::narrow_to_owner(dir, name)) return;
  auto below = host::open_beneath(dir, name, O_RDONLY | O_DIRECTORY);
  if (!below.ok()) return;
  for (const std::string& entry : names_below(below->get())) host::narrow_to_owner(below->get(), entry);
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
  for (const std::string& entry : names_below(reservations->get())) {
    if (entry.find(".displaced") != std::string::npos) continue;
    if (auto settled = host::settle_own(reservations->get(), entry, host::ForeignNode::SetAside); !settled.ok())
      return refuse("verify reservation owner", data_path + "/" + kReservationsName + "/" + entry,
                    settled.take_error());
  }
  return {};
}

void narrow_runtime_entries(const commit::RuntimeDirectory& directory, int data_dir) {
  host::narrow_handle_to_owner(directory.runtime->get());
  host::narrow_handle_to_owner(directory.transactions->get());
  host::narrow_handle_to_owner(directory.coordination->get());
  host::narrow_to_owner(directory.runtime->get(), kWorkspaceIdName);

  host::narrow_handle_to_owner(data_dir);
  for (const char* file :
       {kServedWorkspaceName, kBindingLockName, store::kLockFileName, store::kLogNames[0], store::kLogNames[1]}) {
    host::narrow_to_owner(data_dir, file);
  }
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
