// What the commit engine knows of the workspace it commits to: its canonical
// path, the handles opened when the runtime started, the identities they had
// then, and the limits of one commit.
#pragma once

#include <cstdint>
#include <string>

#include "host/fd.h"
#include "vfs/observation.h"

namespace jeq::commit {

struct CommitLimits {
  uint64_t max_operations = 100000;
  uint64_t max_dependencies = 250000;  // also bounds the entries of one listed directory
  uint64_t max_path_bytes = 16384;
  uint64_t max_plan_bytes = 134217728;
  uint64_t max_conflicts = 128;
  uint64_t max_journal_bytes = 67108864;
};

struct WorkspaceCapability {
  std::string path;  // canonical
  host::SharedFd root;
  host::SharedFd runtime;
  vfs::PlatformFileId workspace_identity;
  vfs::PlatformFileId runtime_identity;
  CommitLimits limits;

  int root_fd() const { return root->get(); }
};

}  // namespace jeq::commit
