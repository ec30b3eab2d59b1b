// The forward-only cursor over a stored artifact and its section readers.
// Every read either yields its value and advances, or fails with the offset
// that names the part it could not read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "interp/value/tesk_object.h"
#include "policy/decision.h"
#include "store/artifact/artifact_error.h"
#include "vfs/diff.h"
#include "vfs/digest.h"
#include "vfs/effect.h"
#include "vfs/path.h"

namespace jeq::store {

template <class T>
using ArtifactResult = Result<T, ArtifactError>;

class ArtifactReader {
 public:
  explicit ArtifactReader(ByteView bytes) : bytes_(bytes) {}

  uint64_t position() const { return pos_; }
  uint64_t length() const { return bytes_.size(); }

  // The cursor rule: n bytes at the position, or overflow, or truncation.
  ArtifactResult<ByteView> read_bytes(uint64_t n);
  ArtifactResult<uint8_t> read_u8();
  ArtifactResult<uint16_t> read_u16();
  ArtifactResult<uint32_t> read_u32();
  ArtifactResult<uint64_t> read_u64();
  ArtifactResult<vfs::Digest> read_digest();
  ArtifactResult<std::optional<vfs::Digest>> read_optional_digest();

  // A u64 length, the field's limit, then that many bytes of UTF-8.
  ArtifactResult<std::string> read_string(std::string_view name, uint64_t maximum);
  // `exact`, when given, is cleared if the stored text is not the path's
  // normal form (which parsing produces).
  ArtifactResult<vfs::VPath> read_path(uint64_t maximum, bool* exact = nullptr);

  ArtifactResult<policy::DecisionMetrics> read_decision_metrics();
  ArtifactResult<vfs::FileStamp> read_metadata_stamp();
  ArtifactResult<vfs::NodeObservation> read_node_state();
  ArtifactResult<std::optional<vfs::NodeObservation>> read_optional_node_state();
  // A decision that approves automatically carries nothing of its own: it
  // gets the given metrics and policy digest.
  ArtifactResult<policy::RuntimeDecision> read_runtime_decision(const policy::DecisionMetrics& auto_metrics,
                                                                const vfs::Digest& auto_policy);
  ArtifactResult<std::array<uint64_t, 7>> read_u64_block();

  ArtifactResult<std::vector<vfs::OverlayEffect>> read_review_effects(uint64_t maximum, uint64_t max_path);
  ArtifactResult<vfs::CanonicalDiff> read_diff_entries(uint64_t maximum, uint64_t max_path);
  // With `set_digest`, also the read-set (write-set) digest of the result.
  ArtifactResult<vfs::ReadDependencies> read_read_dependencies(uint64_t maximum, uint64_t max_path,
                                                               vfs::Digest* set_digest = nullptr);
  ArtifactResult<vfs::WriteDependencies> read_write_dependencies(uint64_t maximum, uint64_t max_path,
                                                                 vfs::Digest* set_digest = nullptr);
  ArtifactResult<interp::TeskObject> read_result_value(uint64_t maximum);

  ArtifactError corrupt(std::string_view message) const { return ArtifactError::corrupt(pos_, message); }

 private:
  // A counted section's count, checked against its limit before anything is reserved.
  ArtifactResult<uint64_t> read_count(std::string_view name, uint64_t maximum);
  ArtifactResult<vfs::OverlayEffect> read_effect(uint64_t max_path);
  size_t plausible(uint64_t count) const;

  ByteView bytes_;
  uint64_t pos_ = 0;
};

// Fails "effect sequences are not strictly increasing" at the reader's position.
Result<void, ArtifactError> check_effect_sequence_order(std::span<const vfs::OverlayEffect> effects, uint64_t position);

}  // namespace jeq::store
