// The open configuration of a runtime: where the workspace and its data
// directory are, the policy, the worker, the commit hook and the fixed
// limits. It is decided once, when the runtime opens, and never changes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "commit/capability.h"
#include "policy/policy.h"
#include "store/artifact/pending_artifact.h"
#include "vfs/digest.h"

namespace jeq::runtime {

inline constexpr std::string_view kVirtualRoot = "/workspace";
inline constexpr std::string_view kDefaultHookId = "jeq.python-hook";

enum class HookScope : uint8_t { ReviewRequired = 0, AllRequests = 1 };

struct HookConfig {
  vfs::Digest hook_digest{};
  uint64_t approval_window_ms = 300000;
  uint64_t feedback_limit_bytes = 16384;
  uint64_t review_content_bytes = 0;
  bool all_requests = false;

  // The digest of `hook_id` with the fixed window and feedback limit; the
  // caller sets the review bytes and the scope.
  static HookConfig make(std::string_view hook_id);
};

// The fixed limits, in their order; limits 2 to 22 are bound into every
// transaction through the runtime-configuration record.
struct RuntimeLimits {
  uint64_t worker_pool_capacity = 4;
  uint64_t snapshot_max_nodes = 250000;
  uint64_t snapshot_max_depth = 128;
  uint64_t snapshot_max_file_bytes = 17179869184ull;
  uint64_t commit_max_operations = 100000;
  uint64_t commit_max_dependencies = 250000;
  uint64_t commit_max_path_bytes = 16384;
  uint64_t commit_max_plan_bytes = 134217728;
  uint64_t commit_max_journal_bytes = 67108864;
  uint64_t commit_max_conflicts = 128;
  uint64_t store_max_log_bytes = 268435456;
  uint64_t store_max_records = 1000000;
  uint64_t artifact_max_bytes = 134217728;
  uint64_t artifact_max_result_bytes = 16777216;
  uint64_t artifact_max_stdout_bytes = 16777216;
  uint64_t artifact_max_diff_entries = 100000;
  uint64_t artifact_max_dependencies = 250000;
  uint64_t artifact_max_path_bytes = 16384;
  uint64_t artifact_max_intent_bytes = 65536;
  uint64_t artifact_max_review_effects = 250000;
  uint64_t preview_max_entries = 64;
  uint64_t preview_max_bytes = 134217728;

  // Limits 5 to 10, which travel with the workspace capability.
  commit::CommitLimits commit_limits() const;
  // Limits 13 to 20, as the artifact encoder takes them.
  store::ArtifactLimits artifact_limits() const;
  // Limits 2 to 21, in order.
  std::array<uint64_t, 20> bound_limits() const;
};

struct RuntimeConfig {
  std::string workspace_path;  // as passed
  std::string data_directory;  // as passed, or the workspace joined with ".jeq-runtime/data"
  bool trusted_data_directory = false;
  std::string virtual_root = std::string(kVirtualRoot);
  policy::Policy policy = policy::Policy::balanced();  // profile, thresholds, patterns and digest
  std::optional<std::string> worker_path;
  std::optional<HookConfig> hook;
  RuntimeLimits limits;
  bool check_result_projection = true;
};

// The hook a caller asked for when opening.
struct HookSettings {
  std::string hook_id = std::string(kDefaultHookId);
  HookScope scope = HookScope::ReviewRequired;
  uint64_t review_content_bytes = 0;
};

// The whole open configuration from what the caller chose: the data
// directory is trusted exactly when given; the policy is the profile's with
// the built-in protected paths; the limits are the fixed ones and the
// result-projection check is on.
RuntimeConfig assemble_runtime_config(std::string workspace, std::optional<std::string> data_directory,
                                      policy::PolicyProfile profile, std::optional<std::string> worker_path,
                                      std::optional<HookSettings> hook);

// The runtime-configuration record after its engine digest: the bound
// limits, the projection flag and the hook (170 bytes without a hook, 227
// with one). It depends only on the open configuration.
Bytes encode_config_record_tail(const RuntimeConfig& config);
// The record's first 21 bytes.
inline constexpr std::string_view kConfigRecordMagic = "jeq-runtime-config-v6";
// The whole record of a run executed by the engine that `engine_digest`
// names: 223 bytes without a hook, 280 with one.
Bytes runtime_config_record(const vfs::Digest& engine_digest, ByteView record_tail);

}  // namespace jeq::runtime
