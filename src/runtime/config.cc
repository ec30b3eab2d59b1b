/*
 * Turns the caller's opening choices into one RuntimeConfig and serialises the parts that identify
 * it. The tail depends only on that configuration, so it can be encoded once and joined to
 * different engine digests by runtime_config_record. Field order and widths form the record's
 * layout, so reordering the limits changes its bytes even when no value changes.
 */
#include "runtime/config.h"

namespace jeq::runtime {

HookConfig HookConfig::make(std::string_view hook_id) {
  HookConfig h;
  h.hook_digest = vfs::domain_digest(vfs::tag::kHook, hook_id);
  return h;
}

commit::CommitLimits RuntimeLimits::commit_limits() const {
  commit::CommitLimits l;
  l.max_operations = commit_max_operations;
  l.max_dependencies = commit_max_dependencies;
  l.max_path_bytes = commit_max_path_bytes;
  l.max_plan_bytes = commit_max_plan_bytes;
  l.max_journal_bytes = commit_max_journal_bytes;
  l.max_conflicts = commit_max_conflicts;
  return l;
}

store::ArtifactLimits RuntimeLimits::artifact_limits() const {
  // The values go in by position and are all uint64_t here, so two swapped limits would still
  // compile.
  return store::ArtifactLimits{artifact_max_bytes,        artifact_max_result_bytes,  artifact_max_stdout_bytes,
                               artifact_max_diff_entries, artifact_max_dependencies,  artifact_max_path_bytes,
                               artifact_max_intent_bytes, artifact_max_review_effects};
}

// This order is the byte order of the encoded tail. worker_pool_capacity is left out, so changing
// the pool size leaves the record the same; preview_max_bytes is appended separately by the
// encoder.
std::array<uint64_t, 20> RuntimeLimits::bound_limits() const {
  return {snapshot_max_nodes,        snapshot_max_depth,        snapshot_max_file_bytes,     commit_max_operations,
          commit_max_dependencies,   commit_max_path_bytes,     commit_max_plan_bytes,       commit_max_journal_bytes,
          commit_max_conflicts,      store_max_log_bytes,       store_max_records,           artifact_max_bytes,
          artifact_max_result_bytes, artifact_max_stdout_bytes, artifact_max_diff_entries,   artifact_max_dependencies,
          artifact_max_path_bytes,   artifact_max_intent_bytes, artifact_max_review_effects, preview_max_entries};
}

RuntimeConfig assemble_runtime_config(std::string workspace, std::optional<std::string> data_directory,
                                      policy::PolicyProfile profile, std::optional<std::string> worker_path,
                                      std::optional<HookSettings> hook) {
  RuntimeConfig c;
  c.trusted_data_directory = data_directory.has_value();
  if (data_directory) {
    c.data_directory = std::move(*data_directory);
  } else {
    // Both "/w" and "/w/" give "/w/.jeq-runtime/data"; an empty workspace gives the relative
    // ".jeq-runtime/data".
    c.data_directory = workspace;
    if (!c.data_directory.empty() && c.data_directory.back() != '/') c.data_directory += '/';
    c.data_directory += ".jeq-runtime/data";
  }
  // Moved only now, because the default data directory above is built from it.
  c.workspace_path = std::move(workspace);
  c.policy = policy::Policy::for_profile(profile);
  c.worker_path = std::move(worker_path);
  if (hook) {
    c.hook = HookConfig::make(hook->hook_id);
    c.hook->all_requests = hook->scope == HookScope::AllRequests;
    c.hook->review_content_bytes = hook->review_content_bytes;
  }
  return c;
}

Bytes encode_config_record_tail(const RuntimeConfig& config) {
  Bytes out;
  // 227 is the size with a hook: 21 limits of 8 bytes, the projection byte and the presence byte
  // make 170, then a 32-byte digest, the scope byte and three 8-byte values add 57.
  out.reserve(227);
  for (uint64_t limit : config.limits.bound_limits()) put_u64(out, limit);
  put_u64(out, config.limits.preview_max_bytes);
  put_u8(out, config.check_result_projection ? 1 : 0);
  if (!config.hook) {
    put_u8(out, 0);
    return out;
  }
  const HookConfig& h = *config.hook;
  put_u8(out, 1);
  put_bytes(out, ByteView(h.hook_digest.data(), h.hook_digest.size()));
  // The scope is written as 1 or 2, not as the HookScope values 0 and 1.
  put_u8(out, h.all_requests ? 2 : 1);
  put_u64(out, h.approval_window_ms);
  put_u64(out, h.feedback_limit_bytes);
  put_u64(out, h.review_content_bytes);
  return out;
}

Bytes runtime_config_record(const vfs::Digest& engine_digest, ByteView record_tail) {
  Bytes record;
  record.reserve(kConfigRecordMagic.size() + engine_digest.size() + record_tail.size());
  put_bytes(record, kConfigRecordMagic);
  put_bytes(record, ByteView(engine_digest.data(), engine_digest.size()));
  put_bytes(record, record_tail);
  return record;
}

}  // namespace jeq::runtime
