// Building the request event a commit hook decides on, with the review
// content captured for it, and proving two events the same.
#include "runtime/request_event.h"

#include <set>
#include <utility>

#include "base/result.h"
#include "runtime/runtime.h"

namespace jeq::runtime {

namespace re = runtime_error;

// The hashed bytes are the transaction digest, the hook digest and one last byte, 2 when
// `all_requests` is set and 1 otherwise, so one transaction and hook get a different id in each
// mode. Changing the order or those byte values changes the ids.
vfs::Digest request_event_id(const vfs::Digest& transaction, const vfs::Digest& hook, bool all_requests) {
  Bytes data;
  data.reserve(65);
  data.insert(data.end(), transaction.begin(), transaction.end());
  data.insert(data.end(), hook.begin(), hook.end());
  data.push_back(all_requests ? 2 : 1);
  return vfs::domain_digest("request-event-v1", ByteView(data.data(), data.size()));
}

// A field added to RequestEvent must be added here too, or events that differ only in it compare
// equal.
bool request_events_equal(const RequestEvent& a, const RequestEvent& b) {
  // Observations compare by kind, size, mode and evidence, which is exactly
  // their full equality; so do the diff entries and effects that hold them.
  return a.schema_version == b.schema_version && a.event_id == b.event_id && a.hook_id == b.hook_id &&
         a.transaction == b.transaction && a.state == b.state && a.baseline == b.baseline &&
         a.base_snapshot == b.base_snapshot && a.diff == b.diff && a.read_set == b.read_set &&
         a.write_set == b.write_set && a.program == b.program && a.policy == b.policy &&
         a.runtime_config == b.runtime_config && a.intent_digest == b.intent_digest && a.intent == b.intent &&
         a.policy_profile == b.policy_profile && a.policy_thresholds == b.policy_thresholds &&
         a.risk_flags == b.risk_flags && a.metrics == b.metrics && a.canonical_diff == b.canonical_diff &&
         a.effects == b.effects && a.counters == b.counters && a.evidence_complete == b.evidence_complete &&
         a.evidence_truncated == b.evidence_truncated && a.contents == b.contents &&
         a.content_complete == b.content_complete;
}

namespace {

// Review content being gathered for one event, within its byte budget.
class ReviewCapture {
 public:
  // Both references are kept, not copied, so the blob store and the path set must outlive the
  // capture.
  ReviewCapture(const store::BlobStore& blobs, const policy::ProtectedPathSet& protected_paths, uint64_t budget)
      : blobs_(blobs), protected_(protected_paths), budget_(budget) {}

  // One piece of content, read by its digest: delivered once per (path,
  // digest), never from a read-protected path, and not when the rest of the
  // budget cannot hold it.
  Result<void, TransactionRuntimeError> capture_review_content(const vfs::VPath& path, const vfs::Digest& digest) {
    // The pair is recorded before the checks below, so a repeat costs no budget and a refused
    // piece is not tried again. The same digest under two paths is delivered, and charged, twice.
    if (!seen_.emplace(path.text(), digest).second) return {};
    if (protected_.find_match(path, policy::AccessKind::Read)) {
      complete_ = false;
      return {};
    }
    // What is left of the budget is the read limit. With a budget of 100 and pieces of 60, 50 and
    // 30 bytes, the first leaves 40, the second is skipped as too large and marks the capture
    // incomplete, and the third still fits, leaving 10.
    auto bytes = blobs_.read(digest, budget_);
    if (!bytes.ok()) {
      if (bytes.error().kind != store::BlobStoreError::Kind::TooLarge) return err(bytes.take_error());
      complete_ = false;
      return {};
    }
    // The size is charged before the bytes are moved into `contents_` on the next line.
    budget_ -= bytes->size();
    contents_.push_back(ReviewContent{path.text(), std::move(*bytes), digest});
    return {};
  }
  void missing() { complete_ = false; }

  std::vector<ReviewContent> take() { return std::move(contents_); }
  bool complete() const { return complete_; }

 private:
  const store::BlobStore& blobs_;
  const policy::ProtectedPathSet& protected_;
  uint64_t budget_;
  bool complete_ = true;
  std::set<std::pair<std::string, vfs::Digest>> seen_;
  std::vector<ReviewContent> contents_;
};

// Null when the observation holds something other than a content digest; otherwise the pointer is
// into `o` and lasts only as long as it does.
const vfs::ContentDigest* content_digest(const vfs::NodeObservation& o) {
  return std::get_if<vfs::ContentDigest>(&o.content);
}

// Both sides of an entry: the before-state first, then the after-state.
template <class F>
void for_each_observation(const vfs::DiffEntry& entry, F&& f) {
  if (entry.before) f(*entry.before);
  if (entry.after) f(*entry.after);
}

}  // namespace

Result<RequestEvent, TransactionRuntimeError> TransactionRuntime::build_request_event(
    const store::PendingArtifact& artifact, const HookConfig& hook, TransactionState state) const {
  const TransactionId id = vfs::transaction_digest(artifact.binding);
  // The profile, thresholds and protected paths below come from the current configuration, but the
  // policy digest comes from the artifact's binding. Without this check one event could mix two
  // policies.
  if (config_.policy.digest() != artifact.binding.policy) return err(re::HookConfigChanged{id});
  const policy::RuntimeDecision& decision = artifact.receipt.decision;
  if (decision.denied()) return err(re::HookStateRefused{id, TransactionState::Denied});

  RequestEvent e;
  // For other decision codes the baseline and risk flags keep their defaults.
  if (decision.code() == policy::kReviewCode) {
    e.baseline = kBaselineReviewRequired;
    const auto flags = decision.risk_flags();
    e.risk_flags.assign(flags.begin(), flags.end());
  }

  const auto is_content_read = [](const vfs::OverlayEffect& effect) {
    return std::holds_alternative<vfs::effect::ContentRead>(effect.operation);
  };
  if (hook.review_content_bytes > 0) {
    ReviewCapture capture(blobs_, config_.policy.protected_paths(), hook.review_content_bytes);
    for (const vfs::DiffEntry& entry : artifact.diff.entries) {
      // The lambda cannot return from this method, so it leaves its error here for JEQ_TRY after
      // the entry. Its `failed.ok()` test keeps the after-state from overwriting an error of the
      // before-state.
      Result<void, TransactionRuntimeError> failed;
      for_each_observation(entry, [&](const vfs::NodeObservation& o) {
        if (!failed.ok() || o.kind == vfs::NodeKind::Directory) return;
        if (const auto* digest = content_digest(o)) {
          failed = capture.capture_review_content(entry.path, *digest);
        } else {
          // A node that is neither a directory nor carries a digest cannot be read from the blob
          // store, so the content counts as incomplete.
          capture.missing();
        }
      });
      JEQ_TRY(failed);
    }
    // Reads come after the diff, which thus has first claim on the budget.
    for (const vfs::OverlayEffect& effect : artifact.review_effects) {
      if (!is_content_read(effect)) continue;
      const auto& read = std::get<vfs::effect::ContentRead>(effect.operation);
      JEQ_TRY(capture.capture_review_content(read.path, read.digest));
    }
    e.content_complete = capture.complete();
    e.contents = capture.take();
  } else {
    // With no budget nothing is captured, so the content is complete only if there was none to
    // show: a diff of directories alone, without content reads, gives true, and a single file
    // gives false.
    bool any_content = false;
    for (const vfs::DiffEntry& entry : artifact.diff.entries)
      for_each_observation(entry, [&](const vfs::NodeObservation& o) {
        any_content = any_content || o.kind != vfs::NodeKind::Directory;
      });
    for (const vfs::OverlayEffect& effect : artifact.review_effects)
      any_content = any_content || is_content_read(effect);
    e.content_complete = !any_content;
  }

  const vfs::TransactionBinding& b = artifact.binding;
  // The id does not cover the state or the captured content, so events with equal ids can still
  // differ; request_events_equal compares those too.
  e.event_id = request_event_id(id, hook.hook_digest, hook.all_requests);
  e.hook_id = hook.hook_digest;
  e.transaction = id;
  e.state = state;
  e.base_snapshot = b.base_snapshot;
  e.diff = b.diff;
  e.read_set = b.read_set;
  e.write_set = b.write_set;
  e.program = b.program;
  e.policy = b.policy;
  e.runtime_config = b.runtime_config;
  e.intent_digest = b.intent_digest;
  e.intent = artifact.intent;
  e.policy_profile = config_.policy.profile();
  e.policy_thresholds = config_.policy.thresholds();
  e.metrics = artifact.metrics;
  e.canonical_diff = artifact.diff.entries;
  e.effects = artifact.review_effects;
  e.counters = artifact.receipt.counters;
  e.evidence_complete = artifact.evidence_complete;
  e.evidence_truncated = artifact.evidence_truncated;
  return e;
}

}  // namespace jeq::runtime
