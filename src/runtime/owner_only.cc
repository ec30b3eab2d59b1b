#include "runtime/owner_only.h"

#include <fcntl.h>

#include <string>
#include <vector>

#include "host/beneath.h"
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
