// The commit plan: which operations run in which order, what each expects of
// the host or produces, which slot each uses, and the final state of every
// diff path. Built once, written durably before the workspace is touched,
// and read back by recovery.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "commit/commit_error.h"
#include "vfs/diff.h"
#include "vfs/digest.h"
#include "vfs/observation.h"
#include "vfs/path.h"

namespace jeq::commit {

enum class PlanOperationKind : uint8_t {
  Quarantine = 0,
  CreateDirectory = 1,
  InstallFile = 2,
  InstallSymlink = 3,
  SetDirectoryMode = 4,
};

struct PlanOperation {
  PlanOperationKind kind = PlanOperationKind::Quarantine;
  uint32_t parameter = 0;  // slot, or the new mode of SetDirectoryMode
  vfs::VPath path = vfs::VPath::root();
  vfs::NodeObservation node;
  friend bool operator==(const PlanOperation&, const PlanOperation&) = default;
};

struct ExpectedState {
  vfs::VPath path = vfs::VPath::root();
  std::optional<vfs::NodeObservation> state;
  friend bool operator==(const ExpectedState&, const ExpectedState&) = default;
};

inline constexpr std::string_view kPlanMagic = "JEQCMT01";

struct CommitPlan {
  vfs::Digest transaction{};
  vfs::Digest base_snapshot{};
  std::vector<PlanOperation> operations;
  std::vector<ExpectedState> expected_states;
  friend bool operator==(const CommitPlan&, const CommitPlan&) = default;

  static Result<CommitPlan, PlanError> build(const std::vector<vfs::DiffEntry>& diff,
                                             const vfs::WriteDependencies& writes,
                                             const vfs::TransactionBinding& binding, uint64_t max_operations,
                                             uint64_t max_path_bytes);
  static Result<Bytes, PlanError> encode(const CommitPlan& plan);
};

// The checks a commit request passes before anything is reserved.
Result<void, PlanError> validate_commit_request(const vfs::CanonicalDiff& diff, const vfs::ReadDependencies& reads,
                                                const vfs::WriteDependencies& writes,
                                                const vfs::TransactionBinding& binding);

// Depth first, then bytes.
bool path_order_less(const vfs::VPath& a, const vfs::VPath& b);

// The trailer: BLAKE3 of "jeq\0commit-plan-v1\0", the body length and the body.
vfs::Digest plan_checksum(ByteView body);

struct PlanReader {
  static Result<CommitPlan, CommitError> decode(ByteView bytes, uint64_t max_operations, uint64_t max_path_bytes);
};

// Reads "plan" beneath a transaction directory (pinned, at most the limit
// plus one byte) and decodes it; a file over the limit is refused first.
Result<CommitPlan, CommitError> read_durable_plan(int transaction_dir, uint64_t max_plan_bytes, uint64_t max_operations,
                                                  uint64_t max_path_bytes);

}  // namespace jeq::commit
