// The steps of a commit that write: the durable plan, the staged contents
// (new files, link targets and whole new directories with their ownership
// markers), one plan operation applied beneath its pinned parent and proven,
// and the final verification. Moves between two directories flush the
// destination first, so that a power loss between the two flushes leaves the
// node under both names rather than under neither.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
// Where an undo moves an installed file aside before it proves it (the
// name on disk is older than this function's).
inline std::string aside_file_name(uint32_t slot) { return slot_name(slot) + ".withdrawn"; }
// Left in the quarantine by an undo just before it moves the slot's original
// back to its path. Nothing else records that move, and an original put
// back that the host then removed, renamed or saved over would otherwise
// leave the same empty slot as one lost inside the transaction directory.
inline std::string put_back_mark_name(uint32_t slot) { return slot_name(slot) + ".back"; }
// A put-back mark holds nothing of the workspace's.
bool is_put_back_mark(std::string_view name);
// Where a CreateDirectory operation builds its directory, by operation index.
inline std::string staged_directory_name(uint32_t index) { return slot_name(index) + ".dir"; }

// Parent path ("." for a top-level path) and last component.
struct PathParts {
  vfs::VPath parent = vfs::VPath::root();
  std::string leaf;
};
PathParts split_path(const vfs::VPath& path);

Result<void, CommitError> write_durable_plan(int transaction_dir, ByteView bytes);
// Stages what the operations install and builds every directory they create
// (ownership marker first, then the final mode), each flushed; flushing
// `stage` itself is the caller's.
Result<void, CommitError> stage_commit_contents(const store::BlobStore& blobs, const vfs::Digest& transaction,
                                                const std::vector<PlanOperation>& operations, int stage);
// The staged link's witness for an InstallSymlink; nothing for other kinds.
Result<std::optional<NodeWitness>, host::HostError> check_staged_symlink(const PlanOperation& op, int stage);
// The staged directory's witness for a CreateDirectory; nothing for other kinds.
Result<std::optional<NodeWitness>, host::HostError> check_staged_directory(uint32_t index, const PlanOperation& op,
                                                                           int stage);

struct AppliedOperation {
  NodeWitness witness;
  host::Fd created;  // CreateDirectory: the new directory, kept as a pinned parent
};

// The nodes one commit moved into its quarantine, by identity (device,
// inode), with the status-change time each had once moved. A node with
// several names (hard links) is met again under another name by a later
// Quarantine: its ctime then moved with the commit's own move, and every
// other field of its stamp must still be as recorded.
using QuarantinedNodes = std::map<std::pair<uint64_t, uint64_t>, std::optional<__int128>>;

// `quarantined` is the commit's own, kept from its first operation to its
// last.
Result<AppliedOperation, CommitError> apply_plan_operation(uint32_t index, const PlanOperation& op, int parent,
                                                           int stage, int quarantine, QuarantinedNodes& quarantined);

// Whether the directory holds no entry but an ownership marker.
Result<bool, host::IoError> holds_only_marker(int dir);

Bytes ownership_marker_bytes(const vfs::Digest& transaction, uint32_t index);
// Places the marker whole in `dir`; flushing `dir` is the caller's.
Result<void, host::IoError> write_ownership_marker(int dir, const vfs::Digest& transaction, uint32_t index);

Result<bool, host::HostError> check_quarantine_witness(int quarantine, std::string_view slot,
                                                       const vfs::NodeObservation& expected);

Result<void, CommitError> verify_committed_state(int root, const std::vector<ExpectedState>& states);

}  // namespace jeq::commit
