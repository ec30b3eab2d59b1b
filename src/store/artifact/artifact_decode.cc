// The whole decode: one forward pass over either version, then the binding
// check, then the in-memory value with its rebuilt receipt.
#include <cstring>

#include "base/result.h"
#include "store/artifact/artifact_reader.h"
#include "store/artifact/pending_artifact.h"

namespace jeq::store {

// Fields are read in the order encode writes them, so a change to the layout there has to be
// matched here. The caller supplies the state because the bytes hold none.
Result<PendingArtifact, ArtifactError> PendingArtifact::decode(ByteView bytes, const ArtifactLimits& limits,
                                                               TransactionState state) {
  ArtifactReader r(bytes);
  JEQ_TRY_ASSIGN(auto magic, r.read_bytes(8));
  const std::string_view magic_text(reinterpret_cast<const char*>(magic.data()), magic.size());
  bool v2 = magic_text == kArtifactMagicV2;
  if (!v2 && magic_text != kArtifactMagicV1) return err(r.corrupt("invalid pending-artifact header"));

  PendingArtifact a;
  vfs::TransactionBinding& b = a.binding;
  for (vfs::Digest* d :
       {&b.base_snapshot, &b.diff, &b.read_set, &b.write_set, &b.program, &b.policy, &b.runtime_config}) {
    JEQ_TRY_ASSIGN(auto digest, r.read_digest());
    *d = digest;
  }
  JEQ_TRY_ASSIGN(auto intent_digest, r.read_optional_digest());
  b.intent_digest = intent_digest;

  // The older layout goes straight from the intent digest to the receipt-detail tag, so these
  // fields are not read for it.
  if (v2) {
    JEQ_TRY_ASSIGN(auto has_intent, r.read_u8());
    // A tag is 0 or 1 and nothing else: a 2 is refused as corrupt rather than taken as present.
    if (has_intent > 1) return err(r.corrupt("unknown optional-intent tag"));
    if (has_intent == 1) {
      JEQ_TRY_ASSIGN(auto intent, r.read_string("intent", limits.max_intent_bytes));
      a.intent = std::move(intent);
    }
    JEQ_TRY_ASSIGN(auto metrics, r.read_decision_metrics());
    a.metrics = metrics;
    JEQ_TRY_ASSIGN(auto effects, r.read_review_effects(limits.max_review_effects, limits.max_path_bytes));
    a.review_effects = std::move(effects);
    JEQ_TRY_ASSIGN(auto complete, r.read_u8());
    if (complete > 1) return err(r.corrupt("evidence-complete"));
    JEQ_TRY_ASSIGN(auto truncated, r.read_u8());
    if (truncated > 1) return err(r.corrupt("evidence-truncated"));
    a.evidence_complete = complete == 1;
    a.evidence_truncated = truncated == 1;
  }

  JEQ_TRY_ASSIGN(auto detail, r.read_u8());
  if (detail > 1) return err(r.corrupt("invalid receipt-detail tag"));
  // An automatic approval stores no measures of its own: they are the
  // artifact's (all zero in the older version, which has none).
  JEQ_TRY_ASSIGN(auto decision, r.read_runtime_decision(a.metrics, b.policy));
  // The older version keeps its measures only in the decision, so they are copied out here, before
  // the decision is moved into the receipt.
  if (!v2) a.metrics = decision.metrics;

  TransactionReceipt& receipt = a.receipt;
  JEQ_TRY_ASSIGN(auto result, r.read_result_value(limits.max_result_bytes));
  JEQ_TRY_ASSIGN(auto out, r.read_string("stdout", limits.max_stdout_bytes));
  JEQ_TRY_ASSIGN(auto counters, r.read_u64_block());
  JEQ_TRY_ASSIGN(auto times, r.read_u64_block());
  JEQ_TRY_ASSIGN(auto diff, r.read_diff_entries(limits.max_diff_entries, limits.max_path_bytes));
  vfs::Digest read_set{}, write_set{};
  JEQ_TRY_ASSIGN(auto reads, r.read_read_dependencies(limits.max_dependencies, limits.max_path_bytes, &read_set));
  JEQ_TRY_ASSIGN(auto writes, r.read_write_dependencies(limits.max_dependencies, limits.max_path_bytes, &write_set));
  // Checked ahead of the digests, so extra bytes are reported as corruption and not as a binding
  // mismatch.
  if (r.position() != r.length()) return err(r.corrupt("trailing pending-artifact bytes"));

  // The version-2 encoder writes these three sections without a digest beside them, so the digests
  // compared here come from the entries as read, and a changed entry no longer matches the
  // binding. The other binding digests are not compared here.
  if (diff.digest != b.diff || read_set != b.read_set || write_set != b.write_set)
    return err(ArtifactError::binding_mismatch());

  // The change list is not stored on its own: the detail tag says whether to copy it from the
  // diff. The copy has to come before a.diff takes the entries by move.
  if (detail == 1) receipt.changes = diff.entries;
  receipt.stdout_text = std::move(out);
  receipt.result = std::move(result);
  receipt.decision = std::move(decision);
  receipt.transaction = vfs::transaction_digest(b);
  receipt.base_snapshot = b.base_snapshot;
  receipt.diff = diff.digest;
  receipt.changed_paths = diff.entries.size();
  receipt.counters = engine::ExecutionCounters::from_values(counters);
  receipt.times = StageTimes::from_values(times);
  receipt.state = state;
  a.diff = std::move(diff);
  a.read_dependencies = std::move(reads);
  a.write_dependencies = std::move(writes);
  return a;
}

}  // namespace jeq::store
