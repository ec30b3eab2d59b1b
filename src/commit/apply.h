// The steps of a commit that write: the durable plan, the staged contents,
// one plan operation applied beneath its pinned parent and proven, the
// ownership marker of a created directory, and the final verification.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "commit/commit_error.h"
#include "commit/journal.h"
#include "commit/plan.h"
#include "host/fd.h"
#include "host/host_error.h"
#include "store/blob_store.h"

namespace jeq::commit {

inline constexpr const char* kPlanName = "plan";
inline constexpr const char* kStageName = "stage";
inline constexpr const char* kQuarantineName = "quarantine";
inline constexpr const char* kOwnerMarkerName = ".jeq-runtime-owner";
inline constexpr std::string_view kOwnerMagic = "JEQOWN01";
inline constexpr size_t kOwnerMarkerSize = 44;

// Eight lower-case hexadecimal digits.
std::string slot_name(uint32_t slot);
inline std::string staged_link_name(uint32_t slot) { return slot_name(slot) + ".link"; }

// Parent path ("." for a top-level path) and last component.
struct PathParts {
  vfs::VPath parent = vfs::VPath::root();
  std::string leaf;
};
PathParts split_path(const vfs::VPath& path);

Result<void, CommitError> write_durable_plan(int transaction_dir, ByteView bytes);
Result<void, CommitError> stage_commit_contents(const store::BlobStore& blobs,
                                                const std::vector<PlanOperation>& operations, int stage);
// The staged link's witness for an InstallSymlink; nothing for other kinds.
Result<std::optional<NodeWitness>, host::HostError> check_staged_symlink(const PlanOperation& op, int stage);

struct AppliedOperation {
  NodeWitness witness;
  host::Fd created;  // CreateDirectory: the new directory, kept as a pinned parent
};

Result<AppliedOperation, CommitError> apply_plan_operation(const vfs::Digest& transaction, uint32_t index,
                                                           const PlanOperation& op, int parent, int stage,
                                                           int quarantine);

Bytes ownership_marker_bytes(const vfs::Digest& transaction, uint32_t index);
Result<void, host::IoError> write_ownership_marker(int dir, const vfs::Digest& transaction, uint32_t index);

Result<bool, host::HostError> check_quarantine_witness(int quarantine, std::string_view slot,
                                                       const vfs::NodeObservation& expected);

Result<void, CommitError> verify_committed_state(int root, const std::vector<ExpectedState>& states);

// rename that fails with EEXIST instead of replacing an existing `to`.
Result<void, host::IoError> rename_noreplace(int from_dir, std::string_view from, int to_dir, std::string_view to);

}  // namespace jeq::commit
