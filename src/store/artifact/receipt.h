// The receipt of one run: what the caller gets back, and what a pending
// artifact rebuilds when it is loaded again.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/bridge/execution_counters.h"
#include "interp/value/tesk_object.h"
#include "policy/decision.h"
#include "store/state.h"
#include "vfs/diff.h"
#include "vfs/digest.h"

namespace jeq::store {

struct CommitSummary {
  uint64_t commit_operations = 0;
  uint64_t verified_paths = 0;
  bool cleanup_pending = false;
  friend bool operator==(const CommitSummary&, const CommitSummary&) = default;
};

// Stage times in nanoseconds, in their stored order.
struct StageTimes {
  uint64_t snapshot_ns = 0;
  uint64_t execute_ns = 0;
  uint64_t diff_ns = 0;
  uint64_t policy_ns = 0;
  uint64_t bind_and_store_ns = 0;
  uint64_t commit_ns = 0;
  uint64_t total_ns = 0;
  std::array<uint64_t, 7> values() const {
    return {snapshot_ns, execute_ns, diff_ns, policy_ns, bind_and_store_ns, commit_ns, total_ns};
  }
  static StageTimes from_values(const std::array<uint64_t, 7>& v) { return {v[0], v[1], v[2], v[3], v[4], v[5], v[6]}; }
  friend bool operator==(const StageTimes&, const StageTimes&) = default;
};

struct TransactionReceipt {
  std::vector<vfs::DiffEntry> changes;  // the diff's entries under full detail, else empty
  std::string stdout_text;              // everything the program printed
  interp::TeskObject result;
  policy::RuntimeDecision decision;
  std::optional<CommitSummary> commit;
  vfs::Digest transaction{};
  vfs::Digest base_snapshot{};
  vfs::Digest diff{};
  uint64_t changed_paths = 0;
  engine::ExecutionCounters counters;  // the engine's, kept as they are
  StageTimes times;
  TransactionState state = TransactionState::Created;

  TransactionReceipt clone() const {
    TransactionReceipt r;
    r.changes = changes;
    r.stdout_text = stdout_text;
    r.result = result.clone();
    r.decision = decision;
    r.commit = commit;
    r.transaction = transaction;
    r.base_snapshot = base_snapshot;
    r.diff = diff;
    r.changed_paths = changed_paths;
    r.counters = counters;
    r.times = times;
    r.state = state;
    return r;
  }
};

}  // namespace jeq::store
