// A run's own capture of the workspace into a snapshot. Only metadata is
// read: files and links become lazy nodes whose bytes are read from the
// workspace on first use. Every directory is stamped before and after it is
// listed, so a directory that changed while it was read fails the capture
// instead of yielding a listing that never existed. Node count, depth and
// total file bytes are bounded entry by entry.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "commit/capability.h"
#include "commit/commit_error.h"
#include "commit/runtime_directory.h"
#include "host/fd.h"
#include "host/host_error.h"
#include "vfs/blob_access.h"
#include "vfs/snapshot.h"

namespace jeq::runtime {

struct CaptureLimits {
  uint64_t max_nodes = 250000;  // the root included
  uint64_t max_depth = 128;     // the root's children are at depth 1
  uint64_t max_file_bytes = 17179869184ull;
};

// The workspace below `root` ("." itself stamped from the handle), leaving
// out ".jeq-runtime" in the root only.
Result<vfs::SnapshotPtr, host::HostError> capture_workspace(const host::SharedFd& root,
                                                            std::shared_ptr<const vfs::BlobAccess> blobs,
                                                            const CaptureLimits& limits);

// The capture as a run takes it: under a shared lock of the coordination
// file, between two checks that the workspace is still the pinned one. The
// lock is released before this returns, whatever the outcome.
Result<vfs::SnapshotPtr, commit::CommitError> capture_under_shared_lock(const commit::RuntimeDirectory& directory,
                                                                        const commit::WorkspaceCapability& workspace,
                                                                        std::shared_ptr<const vfs::BlobAccess> blobs,
                                                                        const CaptureLimits& limits);

// The point a test may act at: a directory was listed and not yet stamped
// the second time (commit seam; the directory's path travels nowhere).
inline constexpr const char* kCaptureListedSeam = "run-capture-listed";

}  // namespace jeq::runtime
