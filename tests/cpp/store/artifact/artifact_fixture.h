// Artifacts for the codec's tests: the smallest one, and one that uses every
// section, every effect and every kind of node content.
#pragma once

#include <string>
#include <vector>

#include "store/artifact/pending_artifact.h"
#include "vfs/digest.h"

namespace jeq::store::testing {

// Unwraps the parse result without a check, so `text` must be a path that VPath accepts.
inline vfs::VPath P(std::string_view text) { return vfs::VPath::parse(text).value(); }

// Repeats one byte through the digest, so the fill number serves as a content identity: two
// observations built with the same number claim the same content, and different numbers differ.
inline vfs::Digest D(uint8_t fill) {
  vfs::Digest d;
  d.fill(fill);
  return d;
}

inline vfs::NodeObservation file_obs(uint64_t size, uint32_t mode, uint8_t digest_fill) {
  return vfs::NodeObservation{D(digest_fill), size, mode, vfs::NodeKind::File};
}
inline vfs::NodeObservation dir_obs() {
  return vfs::NodeObservation{vfs::NoContent{}, 0, 0755, vfs::NodeKind::Directory};
}
// Builds an observation whose content is a stamp instead of a digest. Size, mode and kind go into
// both the stamp and the observation, so the two agree.
inline vfs::NodeObservation stamped(vfs::NodeKind kind, uint64_t size, uint32_t mode, bool ctime) {
  vfs::FileStamp s;
  s.kind = kind;
  s.size = size;
  s.mode = mode;
  // Minus 2^100 lies far outside the signed 64-bit range, so a codec that narrowed this field
  // would change it.
  s.mtime_ns = -(static_cast<__int128>(1) << 100);
  // The cast comes before the multiplication because the product, about 1.2e21, overflows 64 bits.
  // Without `ctime` the field keeps its default.
  if (ctime) s.ctime_ns = static_cast<__int128>(1234567890123456789LL) * 1000;
  s.file_id = {0x1122334455667788ull, 42};
  return vfs::NodeObservation{s, size, mode, kind};
}

// Recomputes the binding's diff, read-set and write-set digests.
inline void bind(PendingArtifact& a) {
  // Takes just the digest from the rebuilt diff and leaves the entries as the caller wrote them.
  // Call this after the last change to the entries or to either dependency map, or the binding
  // describes older contents.
  a.binding.diff = vfs::CanonicalDiff::from_entries(a.diff.entries).value().digest;
  a.diff.digest = a.binding.diff;
  a.binding.read_set = vfs::read_set_digest(a.read_dependencies);
  a.binding.write_set = vfs::write_set_digest(a.write_dependencies);
}

inline PendingArtifact minimal_artifact() {
  PendingArtifact a;
  a.binding.base_snapshot = D(1);
  a.binding.program = D(2);
  a.binding.policy = D(3);
  a.binding.runtime_config = D(4);
  a.receipt.decision.outcome = policy::AutoApproved{};
  // Copied from the binding so that the receipt and the binding name the same policy.
  a.receipt.decision.policy_digest = a.binding.policy;
  a.diff = vfs::CanonicalDiff::from_entries({}).value();
  bind(a);
  return a;
}

// Starts from the minimal artifact, keeping its base, program, policy and config digests, then
// fills in the rest. The closing bind replaces the digests that were computed while the diff and
// the dependency maps were empty.
inline PendingArtifact rich_artifact() {
  namespace fx = vfs::effect;
  using vfs::EffectOrigin;
  PendingArtifact a = minimal_artifact();
  a.intent = "tidy the logs";
  // bind does not refresh this digest, so a test that changes the intent has to recompute it as
  // well.
  a.binding.intent_digest = vfs::domain_digest(vfs::tag::kIntent, *a.intent);
  a.metrics = {4, 1, 1, 1, 1, 300, 2500, 1, 0};
  a.evidence_complete = true;
  // The leading numbers rise but skip 6, 8, 10 and 11, so they cannot be mistaken for list
  // positions.
  a.review_effects = {
      {1, EffectOrigin::VirtualFs, fx::MetadataRead{P("logs"), dir_obs()}},
      {2, EffectOrigin::TeskOsCall, fx::MetadataRead{P("missing"), std::nullopt}},
      {3, EffectOrigin::TeskOsCall, fx::ContentRead{P("logs/a.log"), D(9)}},
      {4, EffectOrigin::TeskToolCall, fx::DirectoryRead{P("logs"), D(10)}},
      {5, EffectOrigin::VirtualFs, fx::Create{P("logs/new.log"), file_obs(10, 0644, 11)}},
      {7, EffectOrigin::VirtualFs,
       fx::ModifyContent{P("logs/a.log"), stamped(vfs::NodeKind::File, 5, 0644, true), file_obs(8, 0644, 12)}},
      {9, EffectOrigin::VirtualFs, fx::Delete{P("logs/old.log"), stamped(vfs::NodeKind::File, 7, 0600, false)}},
      {12, EffectOrigin::VirtualFs,
       fx::Rename{P("run.sh"), P("bin/run.sh"), file_obs(3, 0755, 13), file_obs(3, 0755, 13)}},
  };
  policy::Review review;
  review.flags = {policy::RiskFlag::Deletion, policy::RiskFlag::Rename, policy::RiskFlag::ExecutableChange};
  a.receipt.decision.outcome = review;
  // A copy, so a later change to `a.metrics` must be repeated here to keep the two equal.
  a.receipt.decision.metrics = a.metrics;
  std::vector<interp::TeskObject> items;
  items.push_back(interp::TeskObject::integer(300));
  items.push_back(interp::TeskObject::string("done"));
  a.receipt.result = interp::TeskObject::list(std::move(items));
  a.receipt.stdout_text = "moved 3 files\n";
  a.receipt.counters = {1, 2, 3, 4, 5, 6, 7};
  // The last number is the sum of the six before it: 10 + 20 + 30 + 40 + 50 + 60 = 210.
  a.receipt.times = {10, 20, 30, 40, 50, 60, 210};
  // Entries stand in path order. The rename of run.sh appears as a create and a delete that share
  // digest 13, and `tool` keeps digest 14 while its mode goes from 0644 to 0755.
  a.diff.entries = {
      {P("bin/run.sh"), vfs::DiffKind::Create, std::nullopt, file_obs(3, 0755, 13)},
      {P("logs/a.log"), vfs::DiffKind::Modify, stamped(vfs::NodeKind::File, 5, 0644, true), file_obs(8, 0644, 12)},
      {P("logs/new.log"), vfs::DiffKind::Create, std::nullopt, file_obs(10, 0644, 11)},
      {P("logs/old.log"), vfs::DiffKind::Delete, stamped(vfs::NodeKind::File, 7, 0600, false), std::nullopt},
      {P("run.sh"), vfs::DiffKind::Delete, file_obs(3, 0755, 13), std::nullopt},
      {P("tool"), vfs::DiffKind::MetadataChange, file_obs(4, 0644, 14), file_obs(4, 0755, 14)},
  };
  a.read_dependencies[P("logs")] = vfs::ReadDependency{dir_obs(), std::nullopt, D(10)};
  a.read_dependencies[P("logs/a.log")] =
      vfs::ReadDependency{stamped(vfs::NodeKind::File, 5, 0644, true), D(9), std::nullopt};
  // A path that was looked up and found absent, as opposed to the next entry, which is left
  // default-constructed.
  a.read_dependencies[P("missing")] = vfs::ReadDependency{vfs::Absent{}, std::nullopt, std::nullopt};
  a.read_dependencies[P("unseen")] = vfs::ReadDependency{};
  a.write_dependencies[P("bin/run.sh")] = vfs::WriteDependency{std::nullopt};
  a.write_dependencies[P("logs/a.log")] = vfs::WriteDependency{stamped(vfs::NodeKind::File, 5, 0644, true)};
  a.write_dependencies[P("link")] = vfs::WriteDependency{stamped(vfs::NodeKind::Symlink, 4, 0777, false)};
  bind(a);
  return a;
}

// Success yields a fixed word, so comparing the result with an expected message fails readably
// when the input was accepted.
inline std::string error_text(const Result<PendingArtifact, ArtifactError>& r) {
  return r.ok() ? std::string("decoded") : r.error().message();
}
inline std::string error_text(const Result<ArtifactBytes, ArtifactError>& r) {
  return r.ok() ? std::string("encoded") : r.error().message();
}

}  // namespace jeq::store::testing
