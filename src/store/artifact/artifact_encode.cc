// The version-2 encoder. Small fields gather in a stack buffer and reach the
// writer in runs, so the total-size limit still sees every byte while a
// field costs a few stores rather than a call.
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/result.h"
#include "store/artifact/pending_artifact.h"
#include "store/artifact/value_codec.h"

namespace jeq::store {

namespace {

using Status = Result<void, ArtifactError>;

// Gathers fields in buf_ and passes them to out_. The small field writers do not test the space
// left in buf_, so a caller first asks room() for the most its next fields can take. The limits
// are held by reference and must outlive the encoder.
class Encoder {
 public:
  explicit Encoder(const ArtifactLimits& limits) : limits_(limits), out_(limits.max_bytes) {}

  // The first failure sticks: later fields write nothing, and the next
  // section boundary reports it.
  Status flush() {
    if (failed_) return err(*error_);
    if (n_ == 0) return {};
    size_t n = n_;
    n_ = 0;
    // A failure of this write is returned but not kept in failed_, so callers must pass it on at
    // once; only refusals by admit() stick.
    return out_.write(buf_, n);
  }
  // Makes room for `n` more bytes in the stack buffer (n <= kSize).
  Status room(size_t n) {
    if (failed_) return err(*error_);
    // room(0) always finds space, so it serves as a pure check for a refusal already recorded.
    if (kSize - n_ >= n) return {};
    return flush();
  }

  // Every field is weighed against the total limit on its own, so a refusal
  // names the length at which the crossing field would end.
  bool admit(uint64_t n) {
    if (failed_) return false;
    // total_ never passes max_bytes, so the subtraction cannot wrap, while total_ + n could and is
    // capped. With a maximum of 100 and 96 bytes admitted, an 8-byte field exceeds the 4 left and
    // is refused with a reach of 104.
    if (n > limits_.max_bytes - total_) {
      uint64_t reach = total_ + n < total_ ? UINT64_MAX : total_ + n;
      error_ = ArtifactError::limit("pending artifact", reach, limits_.max_bytes);
      failed_ = true;
      return false;
    }
    total_ += n;
    return true;
  }

  void u8(uint8_t v) {
    if (admit(1)) buf_[n_++] = v;
  }
  template <class U>
  void le(U v) {
    if (!admit(sizeof(U))) return;
    // Low byte first, whatever the host's order: 0x1234 as a uint16_t is stored as 34 12.
    for (size_t i = 0; i < sizeof(U); ++i) buf_[n_++] = static_cast<uint8_t>(v >> (8 * i));
  }
  void raw(const uint8_t* p, size_t n) {
    if (!admit(n)) return;
    std::memcpy(buf_ + n_, p, n);
    n_ += n;
  }
  void digest(const vfs::Digest& d) { raw(d.data(), d.size()); }

  // A length-prefixed byte run of any size.
  Status text(std::string_view t) {
    JEQ_TRY(room(8));
    le<uint64_t>(t.size());
    // Tested after the prefix took its 8 bytes. With 1000 bytes waiting, the prefix makes 1008, so
    // a text of 16 bytes still fits and one of 17 bypasses the buffer.
    if (t.size() <= kSize - n_) {
      raw(reinterpret_cast<const uint8_t*>(t.data()), t.size());
      return room(0);
    }
    // The prefix and all that waits before it must reach the writer first, or the text would land
    // ahead of them.
    JEQ_TRY(flush());
    if (!admit(t.size())) return err(*error_);
    return out_.write(t.data(), t.size());
  }
  Status path(const vfs::VPath& p) { return text(p.view()); }

  // At most 77 bytes: presence byte and the largest observation.
  void observation(const vfs::NodeObservation& o) {
    // Kind, size, mode and content tag take 14 bytes, and a stamp with its ctime 62 more: 1 + 8 +
    // 4 + 16 + 1 + 16 + 8 + 8. The presence byte from optional_observation makes it 77, so a field
    // added here must raise kObs too.
    u8(static_cast<uint8_t>(o.kind) + 1);
    le<uint64_t>(o.size);
    le<uint32_t>(o.mode);
    u8(static_cast<uint8_t>(o.content.index()));
    if (const auto* d = std::get_if<vfs::ContentDigest>(&o.content)) {
      raw(d->data(), d->size());
    } else if (const auto* s = std::get_if<vfs::FileStamp>(&o.content)) {
      u8(static_cast<uint8_t>(s->kind) + 1);
      le<uint64_t>(s->size);
      le<uint32_t>(s->mode);
      // The cast keeps the value's two's complement form, so a negative time is stored in 16 bytes
      // without loss.
      le(static_cast<unsigned __int128>(s->mtime_ns));
      if (s->ctime_ns) {
        u8(1);
        le(static_cast<unsigned __int128>(*s->ctime_ns));
      } else {
        u8(0);
      }
      le<uint64_t>(s->file_id.high);
      le<uint64_t>(s->file_id.low);
    }
  }
  void optional_observation(const std::optional<vfs::NodeObservation>& o) {
    if (!o) {
      u8(0);
      return;
    }
    u8(1);
    observation(*o);
  }
  void optional_digest(const std::optional<vfs::Digest>& d) {
    if (!d) {
      u8(0);
      return;
    }
    u8(1);
    digest(*d);
  }
  void metrics(const policy::DecisionMetrics& m) {
    le<uint64_t>(m.touched_paths);
    le<uint64_t>(m.created_paths);
    le<uint64_t>(m.modified_paths);
    le<uint64_t>(m.deleted_paths);
    le<uint64_t>(m.renamed_paths);
    le<uint64_t>(m.changed_bytes);
    le<uint16_t>(m.delete_ratio_bps);
    le<uint64_t>(m.executable_changes);
    le<uint64_t>(m.symlink_changes);
  }

  Status effect(const vfs::OverlayEffect& e);
  Status result_value(const interp::TeskObject& value);

  ArtifactWriter& writer() { return out_; }

 private:
  static constexpr size_t kSize = 1024;
  const ArtifactLimits& limits_;
  ArtifactWriter out_;
  uint8_t buf_[kSize];
  size_t n_ = 0;
  uint64_t total_ = 0;  // bytes admitted: written or waiting in buf_
  bool failed_ = false;
  std::optional<ArtifactError> error_;
};

constexpr size_t kObs = 77;  // presence byte and the largest observation

// Writes a 10-byte head, 8 for the sequence and one each for origin and operation, then the fields
// of the operation held. A path can leave the buffer nearly full, so room is asked for again after
// each one.
Status Encoder::effect(const vfs::OverlayEffect& e) {
  JEQ_TRY(room(10));
  le<uint64_t>(e.sequence);
  u8(static_cast<uint8_t>(e.origin) + 1);
  u8(static_cast<uint8_t>(e.operation.index() + 1));
  return std::visit(
      [this](const auto& op) -> Status {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, vfs::effect::MetadataRead>) {
          JEQ_TRY(path(op.path));
          JEQ_TRY(room(kObs));
          optional_observation(op.observed);
        } else if constexpr (std::is_same_v<T, vfs::effect::ContentRead>) {
          JEQ_TRY(path(op.path));
          JEQ_TRY(room(32));
          digest(op.digest);
        } else if constexpr (std::is_same_v<T, vfs::effect::DirectoryRead>) {
          JEQ_TRY(path(op.path));
          JEQ_TRY(room(32));
          digest(op.listing);
        } else if constexpr (std::is_same_v<T, vfs::effect::Create>) {
          JEQ_TRY(path(op.path));
          JEQ_TRY(room(kObs));
          observation(op.after);
        } else if constexpr (std::is_same_v<T, vfs::effect::ModifyContent>) {
          JEQ_TRY(path(op.path));
          JEQ_TRY(room(2 * kObs));
          observation(op.before);
          observation(op.after);
        } else if constexpr (std::is_same_v<T, vfs::effect::Delete>) {
          JEQ_TRY(path(op.path));
          JEQ_TRY(room(kObs));
          observation(op.before);
        } else {
          // Rename lands here, the one operation with two paths. A new alternative would also fall
          // into this branch unless it is given its own.
          JEQ_TRY(path(op.from));
          JEQ_TRY(path(op.to));
          JEQ_TRY(room(2 * kObs));
          observation(op.before);
          observation(op.after);
        }
        return {};
      },
      e.operation);
}

Status Encoder::result_value(const interp::TeskObject& value) {
  // Measuring first lets an oversized value be refused before memory is taken for it, and gives
  // the length that the prefix needs.
  auto measured = measure_result_value(value);
  if (!measured.ok()) return err(artifact_value_error("size", measured.error()));
  const uint64_t n = *measured;
  if (n > limits_.max_result_bytes) return err(ArtifactError::limit("result value", n, limits_.max_result_bytes));
  Bytes area;
  if (n > area.max_size()) return err(ArtifactError::allocation(kCapacityOverflowText, "result value", n));
  try {
    area.resize(static_cast<size_t>(n));
  } catch (const std::length_error&) {
    return err(ArtifactError::allocation(kCapacityOverflowText, "result value", n));
  } catch (const std::bad_alloc&) {
    return err(ArtifactError::allocation(kAllocatorFailedText, "result value", n));
  }
  ValueArea target{area};
  auto encoded = encode_result_value(value, target);
  if (!encoded.ok()) return err(artifact_value_error("encode", encoded.error()));
  JEQ_TRY(room(8));
  le<uint64_t>(n);
  // The encoded value goes to the writer directly, so the buffered prefix has to go out first.
  // This flush also reports a prefix that admit() refused.
  JEQ_TRY(flush());
  if (!admit(n)) return err(*error_);
  return out_.write(area);
}

// Both values of second give the same path except for a rename, where true selects the
// destination. The result is a reference into the effect, so the effect must outlive it.
const vfs::VPath& effect_path(const vfs::OverlayEffect& e, bool second) {
  return std::visit(
      [second](const auto& op) -> const vfs::VPath& {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, vfs::effect::Rename>) return second ? op.to : op.from;
        else return op.path;
      },
      e.operation);
}

Status check_path(const vfs::VPath& p, const ArtifactLimits& limits) {
  if (p.view().size() > limits.max_path_bytes)
    return err(ArtifactError::limit("path", p.view().size(), limits.max_path_bytes));
  return {};
}

// Writes a section's entries in one pass, checking each path as its entry is
// written. Should a write fail first, the remaining paths are still checked:
// a too-long path wins over the size limit, as if every path were checked
// before the section.
template <class It, class Check, class Write>
Status write_entries(It first, It last, Check check, Write write) {
  for (It it = first; it != last; ++it) {
    JEQ_TRY(check(*it));
    Status written = write(*it);
    if (!written.ok()) {
      // The failing entry's own path has already passed, so the scan starts at the next one. With
      // three entries and a write that fails on the first, a too-long path in the third is the
      // error returned.
      for (++it; it != last; ++it) JEQ_TRY(check(*it));
      return written;
    }
  }
  return {};
}

}  // namespace

// Sections go out in the order decode reads them. Each section's own limit is tested after a
// room() call has reported any earlier overrun of the total, so that overrun is returned ahead of
// a later section's limit.
Result<ArtifactBytes, ArtifactError> PendingArtifact::encode(const ArtifactLimits& limits) const {
  Encoder e(limits);
  // The magic's 8 bytes, seven digests of 32 and an optional digest of up to 33 make 265, which
  // fit the empty buffer without asking for room.
  e.raw(reinterpret_cast<const uint8_t*>(kArtifactMagicV2.data()), kArtifactMagicV2.size());
  for (const vfs::Digest* d : {&binding.base_snapshot, &binding.diff, &binding.read_set, &binding.write_set,
                               &binding.program, &binding.policy, &binding.runtime_config})
    e.digest(*d);
  e.optional_digest(binding.intent_digest);

  JEQ_TRY(e.room(1));
  if (intent) {
    if (intent->size() > limits.max_intent_bytes)
      return err(ArtifactError::limit("intent", intent->size(), limits.max_intent_bytes));
    e.u8(1);
    JEQ_TRY(e.text(*intent));
  } else {
    e.u8(0);
  }
  JEQ_TRY(e.room(66));
  e.metrics(metrics);

  JEQ_TRY(e.room(0));
  if (review_effects.size() > limits.max_review_effects)
    return err(ArtifactError::limit("review effects", review_effects.size(), limits.max_review_effects));
  JEQ_TRY(e.room(8));
  e.le<uint64_t>(review_effects.size());
  JEQ_TRY(write_entries(
      review_effects.begin(), review_effects.end(),
      [&limits](const vfs::OverlayEffect& fx) -> Status {
        JEQ_TRY(check_path(effect_path(fx, false), limits));
        return check_path(effect_path(fx, true), limits);
      },
      [&e](const vfs::OverlayEffect& fx) { return e.effect(fx); }));

  JEQ_TRY(e.room(3));
  e.u8(evidence_complete ? 1 : 0);
  e.u8(evidence_truncated ? 1 : 0);
  // Only whether the receipt lists changes is stored; decode refills the list from the diff
  // entries.
  e.u8(receipt.changes.empty() ? 0 : 1);

  const policy::RuntimeDecision& decision = receipt.decision;
  JEQ_TRY(e.room(0));
  if (decision.denied()) return err(ArtifactError::unsupported("denied transactions cannot be pending"));
  // Tag 1 stands alone: decode rebuilds an automatic approval from the artifact's metrics and the
  // binding's policy digest. Any other decision gets tag 2 with its own measures, flags and policy
  // digest.
  if (decision.code() == policy::kAutoApprovedCode) {
    JEQ_TRY(e.room(1));
    e.u8(1);
  } else {
    auto flags = decision.risk_flags();
    JEQ_TRY(e.room(1 + 66 + 8));
    e.u8(2);
    e.metrics(decision.metrics);
    e.le<uint64_t>(flags.size());
    for (policy::RiskFlag f : flags) {
      JEQ_TRY(e.room(1));
      e.u8(static_cast<uint8_t>(f) + 1);
    }
    JEQ_TRY(e.room(32));
    e.digest(decision.policy_digest);
  }

  JEQ_TRY(e.room(0));
  JEQ_TRY(e.result_value(receipt.result));

  JEQ_TRY(e.room(0));
  if (receipt.stdout_text.size() > limits.max_stdout_bytes)
    return err(ArtifactError::limit("stdout", receipt.stdout_text.size(), limits.max_stdout_bytes));
  JEQ_TRY(e.text(receipt.stdout_text));

  // Space for fourteen 8-byte values, counters and times together. A value added to either needs
  // this raised.
  JEQ_TRY(e.room(112));
  for (uint64_t v : receipt.counters.values()) e.le<uint64_t>(v);
  for (uint64_t v : receipt.times.values()) e.le<uint64_t>(v);

  JEQ_TRY(e.room(0));
  if (diff.entries.size() > limits.max_diff_entries)
    return err(ArtifactError::limit("diff entries", diff.entries.size(), limits.max_diff_entries));
  JEQ_TRY(e.room(8));
  e.le<uint64_t>(diff.entries.size());
  JEQ_TRY(write_entries(
      diff.entries.begin(), diff.entries.end(),
      [&limits](const vfs::DiffEntry& entry) { return check_path(entry.path, limits); },
      [&e](const vfs::DiffEntry& entry) -> Status {
        JEQ_TRY(e.path(entry.path));
        JEQ_TRY(e.room(2 * kObs + 1));
        e.optional_observation(entry.before);
        e.optional_observation(entry.after);
        e.u8(static_cast<uint8_t>(entry.kind) + 1);
        return {};
      }));

  JEQ_TRY(e.room(0));
  if (read_dependencies.size() > limits.max_dependencies)
    return err(ArtifactError::limit("read dependencies", read_dependencies.size(), limits.max_dependencies));
  JEQ_TRY(e.room(8));
  e.le<uint64_t>(read_dependencies.size());
  JEQ_TRY(write_entries(
      read_dependencies.begin(), read_dependencies.end(),
      [&limits](const auto& item) { return check_path(item.first, limits); },
      [&e](const auto& item) -> Status {
        const vfs::ReadDependency& dep = item.second;
        JEQ_TRY(e.path(item.first));
        // The metadata tag takes the place of the presence byte counted in kObs, and the 66 are
        // two optional digests of 33 bytes each. The variant holds one alternative, so at most one
        // of the two tests below writes.
        JEQ_TRY(e.room(kObs + 66));
        e.u8(static_cast<uint8_t>(dep.metadata.index()));
        if (const auto* o = std::get_if<vfs::NodeObservation>(&dep.metadata)) e.observation(*o);
        if (const auto* as = std::get_if<vfs::PresentAs>(&dep.metadata)) e.u8(static_cast<uint8_t>(as->kind) + 1);
        e.optional_digest(dep.content);
        e.optional_digest(dep.listing);
        return {};
      }));

  JEQ_TRY(e.room(0));
  if (write_dependencies.size() > limits.max_dependencies)
    return err(ArtifactError::limit("write dependencies", write_dependencies.size(), limits.max_dependencies));
  JEQ_TRY(e.room(8));
  e.le<uint64_t>(write_dependencies.size());
  JEQ_TRY(write_entries(
      write_dependencies.begin(), write_dependencies.end(),
      [&limits](const auto& item) { return check_path(item.first, limits); },
      [&e](const auto& item) -> Status {
        JEQ_TRY(e.path(item.first));
        JEQ_TRY(e.room(kObs));
        e.optional_observation(item.second.state);
        return {};
      }));
  // Sends the last bytes and reports an overrun in the final entry's fields, which write_entries
  // cannot see because the small field writers return nothing.
  JEQ_TRY(e.flush());
  return e.writer().take();
}

// Copies member by member, so a new member must be added here or the clone lacks it. The receipt
// is copied through its own clone().
PendingArtifact PendingArtifact::clone() const {
  PendingArtifact a;
  a.binding = binding;
  a.diff = diff;
  a.intent = intent;
  a.metrics = metrics;
  a.review_effects = review_effects;
  a.evidence_complete = evidence_complete;
  a.evidence_truncated = evidence_truncated;
  a.receipt = receipt.clone();
  a.read_dependencies = read_dependencies;
  a.write_dependencies = write_dependencies;
  return a;
}

}  // namespace jeq::store
