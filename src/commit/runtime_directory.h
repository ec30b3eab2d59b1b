// The runtime directory ".jeq-runtime" at a workspace's root: the
// coordination file "commit.lock", whose lock orders runs, commits and
// recovery across runtimes and processes, and "transactions", which holds one
// directory per transaction while it is being committed.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "commit/commit_error.h"
#include "host/coordination_lock.h"
#include "host/fd.h"
#include "host/host_error.h"
#include "vfs/observation.h"

namespace jeq::commit {

inline constexpr const char* kRuntimeDirectoryName = ".jeq-runtime";
inline constexpr const char* kTransactionsDirectoryName = "transactions";

struct RuntimeDirectory {
  vfs::PlatformFileId workspace_identity;
  vfs::PlatformFileId runtime_identity;
  host::SharedFd workspace;
  host::SharedFd runtime;
  host::SharedFd transactions;
  // Kept only as the identity reference of "commit.lock"; never locked
  // itself. Every acquisition opens its own description (see
  // host/coordination_lock.h).
  host::SharedFd coordination;
  vfs::PlatformFileId coordination_identity;

  // Blocking acquisitions; a signal ends the wait with an error.
  Result<host::CoordinationLock, host::IoError> lock_exclusive() const;
  Result<host::CoordinationLock, host::IoError> lock_shared() const;
  // Fail with kind "operation would block" while a conflicting lock is held.
  Result<host::CoordinationLock, host::IoError> try_lock_exclusive() const;
  Result<host::CoordinationLock, host::IoError> try_lock_shared() const;
};

Result<RuntimeDirectory, CommitError> open_runtime_directory(const std::string& canonical_workspace);
// The same beneath a workspace handle the caller opened and proved: what is
// made is made in that very directory, whatever its path names meanwhile.
Result<RuntimeDirectory, CommitError> open_runtime_directory(host::Fd workspace,
                                                             const std::string& canonical_workspace);
Result<host::Fd, host::HostError> open_coordination_file(int runtime);
// `name` is the transaction id in 64 lower-case hexadecimal digits.
Result<host::Fd, CommitError> create_transaction_workspace(int transactions, std::string_view name);

}  // namespace jeq::commit
