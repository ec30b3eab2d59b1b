#include "commit/runtime_directory.h"

#include <fcntl.h>

#include <cerrno>

#include "base/result.h"
#include "host/beneath.h"
#include "host/ownership.h"
#include "host/pin.h"
#include "host/stamp.h"
#include "host/take_back.h"

namespace jeq::commit {

namespace {

constexpr const char* kLockName = host::kCoordinationFileName;

IoStep step(const char* name, host::IoError e) { return IoStep{name, std::move(e)}; }

// 64 lower-case hexadecimal digits, or 32 zero bytes for any other name.
store::TransactionId id_from_name(std::string_view name) {
  store::TransactionId id{};
  if (name.size() != 64) return id;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return id;
  }
  auto parsed = vfs::digest_from_hex(name);
  return parsed ? *parsed : id;
}

}  // namespace

Result<host::Fd, host::HostError> open_coordination_file(int runtime) {
  // Another user's file, or one with another name, is never locked: it is
  // empty by design, so a fresh one takes its place.
  if (auto settled = host::settle_own(runtime, kLockName, host::ForeignNode::SetAside); !settled.ok())
    return err(host::HostError::io("set aside workspace coordination file", kLockName, settled.error()));
  // One of the caller's found open to others may be locked through a
  // descriptor opened then, which no mode change takes back: a fresh file
  // takes its place before its identity is recorded.
  if (auto taken = host::take_back_file(runtime, kLockName); !taken.ok())
    return err(host::HostError::io("take back workspace coordination file", kLockName, taken.error()));
  auto created = host::open_beneath(runtime, kLockName, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, host::kOwnerOnlyFile);
  host::Fd fd;
  if (created.ok()) {
    fd = std::move(*created);
  } else if (created.error().os_code() == EEXIST) {
    auto pinned = host::pin_internal_file(runtime, kLockName, host::OpenOptions::read_write());
    if (!pinned.ok()) return err(host::HostError::io("open workspace coordination file", kLockName, pinned.error()));
    fd = std::move(*pinned);
  } else {
    return err(host::HostError::io("create workspace coordination file", kLockName, created.error()));
  }
  auto held = host::stamp_open_file(fd.get(), kLockName);
  JEQ_TRY(held);
  auto named = host::stamp_at(runtime, kLockName);
  JEQ_TRY(named);
  if (!named->has_value()) return err(host::HostError::node_changed(kLockName, *held, *held));
  const vfs::FileStamp& by_name = **named;
  if (by_name.kind != vfs::NodeKind::File || held->kind != vfs::NodeKind::File || by_name.file_id != held->file_id) {
    return err(host::HostError::node_changed(kLockName, by_name, *held));
  }
  if (auto own = host::prove_own_handle(fd.get()); !own.ok())
    return err(host::HostError::io("verify workspace coordination file", kLockName, own.error()));
  // Opened to others in between: its lock could be held by anyone.
  if (auto st = host::stat_fd(fd.get()); !st.ok() || host::open_to_others(*st))
    return err(host::HostError::io("verify workspace coordination file", kLockName,
                                   st.ok() ? host::IoError::own(host::IoErrorKind::PermissionDenied,
                                                                "open to other users while it was being opened")
                                           : st.error()));
  // A coordination file made here is durable before a lock on it orders
  // anything.
  auto synced = host::full_sync(fd.get());
  if (!synced.ok()) return err(host::HostError::io("sync workspace coordination file", kLockName, synced.error()));
  return fd;
}

Result<RuntimeDirectory, CommitError> open_runtime_directory(const std::string& canonical_workspace) {
  int raw = ::open(canonical_workspace.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return err(step("open workspace capability", host::last_error()));
  return open_runtime_directory(host::Fd(raw), canonical_workspace);
}

Result<RuntimeDirectory, CommitError> open_runtime_directory(host::Fd workspace,
                                                             const std::string& canonical_workspace) {
  auto ws_stamp = host::stamp_open_directory(workspace.get(), ".");
  JEQ_TRY(ws_stamp);

  const std::string runtime_path = canonical_workspace + "/" + kRuntimeDirectoryName;
  auto runtime = host::ensure_internal_directory(workspace.get(), kRuntimeDirectoryName);
  if (!runtime.ok() && host::is_not_own_error(runtime.error()))
    return err(host::HostError::io("verify JEQ runtime directory owner", runtime_path, runtime.error()));
  if (!runtime.ok()) return err(step("open JEQ runtime directory", runtime.error()));
  auto held = host::stamp_open_directory(runtime->get(), kRuntimeDirectoryName);
  JEQ_TRY(held);
  auto named = host::stamp_at(workspace.get(), kRuntimeDirectoryName);
  JEQ_TRY(named);
  if (!named->has_value()) {
    return err(host::HostError::io("verify JEQ runtime directory", kRuntimeDirectoryName,
                                   host::IoError::own(host::IoErrorKind::NotFound, "runtime directory disappeared")));
  }
  const vfs::FileStamp& by_name = **named;
  if (by_name.kind != vfs::NodeKind::Directory || held->kind != vfs::NodeKind::Directory ||
      by_name.file_id != held->file_id) {
    return err(host::HostError::node_changed(kRuntimeDirectoryName, by_name, *held));
  }

  // Only the caller's own runtime directory is used (the pinning proved
  // it); it is shut to others before its entries are proven, so that none
  // can be planted meanwhile.
  host::narrow_handle_to_owner(runtime->get());
  // Another user's "transactions" is set aside only while it holds no
  // interrupted commit; one that holds any is refused, its commits kept.
  if (auto settled = host::settle_own(runtime->get(), kTransactionsDirectoryName, host::ForeignNode::SetAsideWhenEmpty);
      !settled.ok())
    return err(host::HostError::io("verify JEQ transaction directory owner",
                                   runtime_path + "/" + kTransactionsDirectoryName, settled.error()));
  auto transactions = host::ensure_internal_directory(runtime->get(), kTransactionsDirectoryName);
  if (!transactions.ok() && host::is_not_own_error(transactions.error()))
    return err(host::HostError::io("verify JEQ transaction directory owner",
                                   runtime_path + "/" + kTransactionsDirectoryName, transactions.error()));
  if (!transactions.ok()) return err(step("open JEQ transaction directory", transactions.error()));
  auto coordination = open_coordination_file(runtime->get());
  JEQ_TRY(coordination);
  auto lock_stamp = host::stamp_open_file(coordination->get(), kLockName);
  JEQ_TRY(lock_stamp);
  // "transactions" and "commit.lock", and ".jeq-runtime" in the workspace,
  // are durable before a commit creates anything below them.
  auto synced = host::sync_directory(runtime->get());
  if (!synced.ok()) return err(step("sync JEQ runtime directory", synced.error()));
  synced = host::sync_directory(workspace.get());
  if (!synced.ok()) return err(step("sync workspace root", synced.error()));

  RuntimeDirectory out;
  out.workspace_identity = ws_stamp->file_id;
  out.runtime_identity = held->file_id;
  out.workspace = host::share(std::move(workspace));
  out.runtime = host::share(std::move(*runtime));
  out.transactions = host::share(std::move(*transactions));
  out.coordination = host::share(std::move(*coordination));
  out.coordination_identity = lock_stamp->file_id;
  return out;
}

Result<host::Fd, CommitError> create_transaction_workspace(int transactions, std::string_view name) {
  auto made = host::mkdir_beneath(transactions, name, host::kOwnerOnlyDirectory);
  if (!made.ok()) {
    if (made.error().os_code() == EEXIST) return err(TransactionWorkspaceExists{id_from_name(name)});
    return err(step("create transaction workspace", made.error()));
  }
  // The directory is durable before the plan written into it relies on it.
  auto synced = host::sync_directory(transactions);
  if (!synced.ok()) return err(step("sync transaction workspace parent", synced.error()));
  auto pinned = host::pin_internal_directory(transactions, name);
  if (!pinned.ok()) return err(step("open transaction workspace", pinned.error()));
  return std::move(*pinned);
}

Result<host::CoordinationLock, host::IoError> RuntimeDirectory::lock_exclusive() const {
  return host::acquire_coordination_lock(runtime->get(), coordination_identity, host::LockMode::Exclusive, true);
}

Result<host::CoordinationLock, host::IoError> RuntimeDirectory::lock_shared() const {
  return host::acquire_coordination_lock(runtime->get(), coordination_identity, host::LockMode::Shared, true);
}

Result<host::CoordinationLock, host::IoError> RuntimeDirectory::try_lock_exclusive() const {
  return host::acquire_coordination_lock(runtime->get(), coordination_identity, host::LockMode::Exclusive, false);
}

Result<host::CoordinationLock, host::IoError> RuntimeDirectory::try_lock_shared() const {
  return host::acquire_coordination_lock(runtime->get(), coordination_identity, host::LockMode::Shared, false);
}

}  // namespace jeq::commit
