// Everything a transaction that was not denied needs after its run, and its
// one stored byte form: "JEQPND02" is written, "JEQPND01" is still read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "policy/decision.h"
#include "store/artifact/artifact_bytes.h"
#include "store/artifact/artifact_error.h"
#include "store/artifact/receipt.h"
#include "store/state.h"
#include "vfs/diff.h"
#include "vfs/digest.h"
#include "vfs/effect.h"

namespace jeq::store {

inline constexpr std::string_view kArtifactMagicV2 = "JEQPND02";
inline constexpr std::string_view kArtifactMagicV1 = "JEQPND01";
inline constexpr uint64_t kMaxRiskFlags = 32;

// The eight maxima applied by the encoder and the decoder alike.
struct ArtifactLimits {
  uint64_t max_bytes = 134217728;
  uint64_t max_result_bytes = 16777216;
  uint64_t max_stdout_bytes = 16777216;
  uint64_t max_diff_entries = 100000;
  uint64_t max_dependencies = 250000;  // read and write dependencies, each
  uint64_t max_path_bytes = 16384;
  uint64_t max_intent_bytes = 65536;
  uint64_t max_review_effects = 250000;
};

struct PendingArtifact {
  vfs::TransactionBinding binding;
  vfs::CanonicalDiff diff;
  std::optional<std::string> intent;
  policy::DecisionMetrics metrics;
  std::vector<vfs::OverlayEffect> review_effects;  // sequence numbers strictly increasing
  bool evidence_complete = false;
  bool evidence_truncated = false;
  TransactionReceipt receipt;
  vfs::ReadDependencies read_dependencies;
  vfs::WriteDependencies write_dependencies;

  // The version-2 bytes. Reads the artifact and changes nothing; on failure
  // nothing of the output survives.
  Result<ArtifactBytes, ArtifactError> encode(const ArtifactLimits& limits) const;

  // Reads either version strictly and checks the binding digests. `state` is
  // the transaction's current state and becomes the receipt's.
  static Result<PendingArtifact, ArtifactError> decode(ByteView bytes, const ArtifactLimits& limits,
                                                       TransactionState state);

  PendingArtifact clone() const;
};

// The growable output of the encoder, never larger than its maximum.
class ArtifactWriter {
 public:
  explicit ArtifactWriter(uint64_t maximum) : maximum_(maximum) {}

  Result<void, ArtifactError> write(ByteView bytes);
  Result<void, ArtifactError> write(const void* data, size_t size) {
    return write(ByteView(static_cast<const uint8_t*>(data), size));
  }

  size_t size() const { return bytes_.size(); }
  size_t capacity() const { return bytes_.capacity(); }
  ArtifactBytes take() { return std::move(bytes_); }

 private:
  ArtifactBytes bytes_;
  uint64_t maximum_;
};

}  // namespace jeq::store
