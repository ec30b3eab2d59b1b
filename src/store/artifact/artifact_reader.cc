/*
 * Turns the bytes of a stored artifact back into typed values, one section per call. The sections
 * carry no names, so a caller has to ask for them in their stored order. The larger readers are
 * built from the smaller ones, and the cursor moves in read_bytes alone, which makes it the one
 * bounds check for the whole format. A failure returns at once through JEQ_TRY_ASSIGN and leaves
 * the cursor behind the parts already read, so a failed section cannot be retried from its start.
 * Limits come from the caller and are tested before the bytes they govern are read.
 */
#include "store/artifact/artifact_reader.h"

#include <cstring>

#include "base/result.h"
#include "store/artifact/pending_artifact.h"
#include "store/artifact/value_codec.h"

namespace jeq::store {

namespace {

// Assembles the value from the highest byte down, so the result depends on neither the host's byte
// order nor the pointer's alignment. Bytes 34 12 (hex) read as uint16_t give 0x12 first and then
// 0x1234. The caller must have sizeof(U) readable bytes at p.
template <class U>
U load_le(const uint8_t* p) {
  U v = 0;
  for (size_t i = sizeof(U); i-- > 0;) v = static_cast<U>((v << 8) | p[i]);
  return v;
}

}  // namespace

// The result is a view into the reader's own bytes, not a copy, so it must not outlive them. With
// 10 bytes and the cursor at 8, n = 2 moves to 10, while n = 3 fails with offset 8 and leaves the
// cursor there. A zero n succeeds even at the end.
ArtifactResult<ByteView> ArtifactReader::read_bytes(uint64_t n) {
  const uint64_t start = pos_;
  // This test has to come first: for a huge n the sum start + n would wrap to a small number and
  // pass the size test below.
  if (n > UINT64_MAX - start) return err(ArtifactError::corrupt(start, "artifact offset overflow"));
  if (start + n > bytes_.size()) return err(ArtifactError::corrupt(start, "truncated pending artifact"));
  pos_ = start + n;
  return bytes_.subspan(static_cast<size_t>(start), static_cast<size_t>(n));
}

ArtifactResult<uint8_t> ArtifactReader::read_u8() {
  JEQ_TRY_ASSIGN(auto b, read_bytes(1));
  return b[0];
}
ArtifactResult<uint16_t> ArtifactReader::read_u16() {
  JEQ_TRY_ASSIGN(auto b, read_bytes(2));
  return load_le<uint16_t>(b.data());
}
ArtifactResult<uint32_t> ArtifactReader::read_u32() {
  JEQ_TRY_ASSIGN(auto b, read_bytes(4));
  return load_le<uint32_t>(b.data());
}
ArtifactResult<uint64_t> ArtifactReader::read_u64() {
  JEQ_TRY_ASSIGN(auto b, read_bytes(8));
  return load_le<uint64_t>(b.data());
}
ArtifactResult<vfs::Digest> ArtifactReader::read_digest() {
  JEQ_TRY_ASSIGN(auto b, read_bytes(32));
  vfs::Digest d;
  // The copy length comes from the digest type and the read length is the constant 32, so the two
  // must stay equal.
  std::memcpy(d.data(), b.data(), d.size());
  return d;
}

ArtifactResult<std::optional<vfs::Digest>> ArtifactReader::read_optional_digest() {
  JEQ_TRY_ASSIGN(auto tag, read_u8());
  // Absence takes just the tag byte; no digest-sized filler follows it.
  if (tag == 0) return std::optional<vfs::Digest>();
  if (tag != 1) return err(corrupt("unknown optional-digest tag"));
  JEQ_TRY_ASSIGN(auto d, read_digest());
  return std::optional<vfs::Digest>(d);
}

ArtifactResult<std::string> ArtifactReader::read_string(std::string_view name, uint64_t maximum) {
  JEQ_TRY_ASSIGN(auto length, read_u64());
  // Testing the limit before reading makes an oversized length a limit error even when the bytes
  // are also cut short, and bounds the copy made below.
  if (length > maximum) return err(ArtifactError::limit(name, length, maximum));
  JEQ_TRY_ASSIGN(auto bytes, read_bytes(length));
  if (!valid_utf8(bytes)) return err(corrupt("artifact string is not UTF-8"));
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

ArtifactResult<vfs::VPath> ArtifactReader::read_path(uint64_t maximum, bool* exact) {
  JEQ_TRY_ASSIGN(auto text, read_string("path", maximum));
  auto path = vfs::VPath::parse(text);
  if (!path.ok()) return err(corrupt("artifact path is invalid"));
  // The flag is cleared and never set, so one flag can gather the answer over many paths, provided
  // the caller starts it at true.
  if (exact && path->view() != text) *exact = false;
  return std::move(path).value();
}

ArtifactResult<policy::DecisionMetrics> ArtifactReader::read_decision_metrics() {
  // The 66 bytes are six u64 values, one u16 and two more u64 values. The u16 at offset 48 shifts
  // the last two to 50 and 58, where they are unaligned, which load_le tolerates.
  JEQ_TRY_ASSIGN(auto b, read_bytes(66));
  const uint8_t* p = b.data();
  policy::DecisionMetrics m;
  m.touched_paths = load_le<uint64_t>(p);
  m.created_paths = load_le<uint64_t>(p + 8);
  m.modified_paths = load_le<uint64_t>(p + 16);
  m.deleted_paths = load_le<uint64_t>(p + 24);
  m.renamed_paths = load_le<uint64_t>(p + 32);
  m.changed_bytes = load_le<uint64_t>(p + 40);
  m.delete_ratio_bps = load_le<uint16_t>(p + 48);
  m.executable_changes = load_le<uint64_t>(p + 50);
  m.symlink_changes = load_le<uint64_t>(p + 58);
  return m;
}

ArtifactResult<vfs::FileStamp> ArtifactReader::read_metadata_stamp() {
  JEQ_TRY_ASSIGN(auto kind, read_u8());
  // Stored kinds are the enum value plus one, so a zero byte is never a valid kind.
  if (kind < 1 || kind > 3) return err(corrupt("unknown stamp node-kind tag"));
  JEQ_TRY_ASSIGN(auto fixed, read_bytes(28));  // size, mode, modification time
  vfs::FileStamp s;
  s.kind = static_cast<vfs::NodeKind>(kind - 1);
  s.size = load_le<uint64_t>(fixed.data());
  s.mode = load_le<uint32_t>(fixed.data() + 8);
  // The time is loaded as unsigned because the shifts in load_le suit unsigned types; the cast
  // then restores the sign, so sixteen FF bytes become -1.
  s.mtime_ns = static_cast<__int128>(load_le<unsigned __int128>(fixed.data() + 12));
  JEQ_TRY_ASSIGN(auto has_ctime, read_u8());
  if (has_ctime > 1) return err(corrupt("unknown optional ctime tag"));
  // Without the tag nothing is stored for the change time, and ctime_ns keeps the state it was
  // constructed with.
  if (has_ctime == 1) {
    JEQ_TRY_ASSIGN(auto ctime, read_bytes(16));
    s.ctime_ns = static_cast<__int128>(load_le<unsigned __int128>(ctime.data()));
  }
  JEQ_TRY_ASSIGN(auto id, read_bytes(16));
  // The high half is stored before the low half, although each half is little-endian in itself.
  s.file_id.high = load_le<uint64_t>(id.data());
  s.file_id.low = load_le<uint64_t>(id.data() + 8);
  return s;
}

ArtifactResult<vfs::NodeObservation> ArtifactReader::read_node_state() {
  JEQ_TRY_ASSIGN(auto kind_byte, read_u8());
  if (kind_byte < 1 || kind_byte > 3) return err(corrupt("unknown node-kind tag"));
  JEQ_TRY_ASSIGN(auto fixed, read_bytes(12));
  vfs::NodeObservation o;
  o.kind = static_cast<vfs::NodeKind>(kind_byte - 1);
  o.size = load_le<uint64_t>(fixed.data());
  o.mode = load_le<uint32_t>(fixed.data() + 8);
  JEQ_TRY_ASSIGN(auto content, read_u8());
  const bool directory = o.kind == vfs::NodeKind::Directory;
  // The content tag must fit the node: 0 is for a directory of size 0, 1 is a digest for anything
  // but a directory, and 2 is a metadata stamp for any kind. A directory with a nonzero size is
  // therefore accepted only with tag 2.
  if (content == 0 && directory && o.size == 0) {
    o.content = vfs::NoContent{};
  } else if (content == 1 && !directory) {
    JEQ_TRY_ASSIGN(auto d, read_digest());
    o.content = d;
  } else if (content == 2) {
    JEQ_TRY_ASSIGN(auto stamp, read_metadata_stamp());
    // The stamp repeats the kind, size and mode already read, and a mismatch is refused so that
    // one record cannot describe two different nodes.
    if (stamp.kind != o.kind || stamp.size != o.size || stamp.mode != o.mode)
      return err(corrupt("node state and metadata stamp disagree"));
    o.content = stamp;
  } else {
    return err(corrupt("invalid node content encoding"));
  }
  return o;
}

ArtifactResult<std::optional<vfs::NodeObservation>> ArtifactReader::read_optional_node_state() {
  JEQ_TRY_ASSIGN(auto tag, read_u8());
  if (tag == 0) return std::optional<vfs::NodeObservation>();
  if (tag != 1) return err(corrupt("unknown optional-state tag"));
  JEQ_TRY_ASSIGN(auto o, read_node_state());
  return std::optional<vfs::NodeObservation>(std::move(o));
}

ArtifactResult<policy::RuntimeDecision> ArtifactReader::read_runtime_decision(
    const policy::DecisionMetrics& auto_metrics, const vfs::Digest& auto_policy) {
  JEQ_TRY_ASSIGN(auto tag, read_u8());
  policy::RuntimeDecision d;
  // An automatic approval is the tag byte alone, so the caller needs the metrics and policy digest
  // in hand before this call.
  if (tag == 1) {
    d.outcome = policy::AutoApproved{};
    d.metrics = auto_metrics;
    d.policy_digest = auto_policy;
    return d;
  }
  if (tag != 2) return err(corrupt("unknown runtime-decision tag"));
  JEQ_TRY_ASSIGN(auto metrics, read_decision_metrics());
  JEQ_TRY_ASSIGN(auto count, read_count("risk flags", kMaxRiskFlags));
  policy::Review review;
  review.flags.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    JEQ_TRY_ASSIGN(auto code, read_u8());
    // Zero is caught before the subtraction, since 0 - 1 cast to uint8_t would look up code 255.
    auto flag = code == 0 ? std::nullopt : policy::risk_flag_from_code(static_cast<uint8_t>(code - 1));
    if (!flag) return err(corrupt("unknown risk-flag tag"));
    review.flags.push_back(*flag);
  }
  // Strict order also rules out duplicates: of flags a, b, b the last pair fails. Lists of zero or
  // one flag pass without a comparison.
  for (size_t i = 1; i < review.flags.size(); ++i)
    if (!(review.flags[i - 1] < review.flags[i])) return err(corrupt("risk flags are not strictly ordered"));
  JEQ_TRY_ASSIGN(auto digest, read_digest());
  d.outcome = std::move(review);
  d.metrics = metrics;
  d.policy_digest = digest;
  return d;
}

ArtifactResult<std::array<uint64_t, 7>> ArtifactReader::read_u64_block() {
  // Taking all seven values in one read means a cut anywhere in the block is reported at the
  // block's first byte.
  JEQ_TRY_ASSIGN(auto b, read_bytes(56));
  std::array<uint64_t, 7> v;
  for (size_t i = 0; i < 7; ++i) v[i] = load_le<uint64_t>(b.data() + 8 * i);
  return v;
}

ArtifactResult<uint64_t> ArtifactReader::read_count(std::string_view name, uint64_t maximum) {
  JEQ_TRY_ASSIGN(auto count, read_u64());
  if (count > maximum) return err(ArtifactError::limit(name, count, maximum));
  return count;
}

// No entry of a counted section takes fewer than 10 bytes, so a count the
// remaining bytes cannot hold reserves only what they could.
size_t ArtifactReader::plausible(uint64_t count) const {
  // The subtraction cannot wrap because read_bytes keeps pos_ within the size. With 250 bytes
  // left, a count of 1000 reserves room for 25; the count itself is not altered, so the caller's
  // loop still meets the truncation.
  uint64_t fit = (bytes_.size() - pos_) / 10;
  return static_cast<size_t>(count < fit ? count : fit);
}

ArtifactResult<vfs::OverlayEffect> ArtifactReader::read_effect(uint64_t max_path) {
  namespace fx = vfs::effect;
  // Sequence, origin, operation tag and path lead every effect; what follows depends on the tag.
  // Both tags are range-checked before either is used.
  JEQ_TRY_ASSIGN(auto sequence, read_u64());
  JEQ_TRY_ASSIGN(auto origin, read_u8());
  if (origin < 1 || origin > 3) return err(corrupt("unknown effect-origin tag"));
  JEQ_TRY_ASSIGN(auto op, read_u8());
  if (op < 1 || op > 7) return err(corrupt("unknown effect tag"));
  JEQ_TRY_ASSIGN(auto path, read_path(max_path));
  const auto origin_value = static_cast<vfs::EffectOrigin>(origin - 1);
  // Gives each case the shared sequence and origin. The cases move path into the operation only
  // after their last read has succeeded.
  auto made = [&](vfs::EffectOperation operation) {
    return vfs::OverlayEffect{sequence, origin_value, std::move(operation)};
  };
  switch (op) {
    case 1: {
      JEQ_TRY_ASSIGN(auto observed, read_optional_node_state());
      return made(fx::MetadataRead{std::move(path), std::move(observed)});
    }
    case 2: {
      JEQ_TRY_ASSIGN(auto d, read_digest());
      return made(fx::ContentRead{std::move(path), d});
    }
    case 3: {
      JEQ_TRY_ASSIGN(auto d, read_digest());
      return made(fx::DirectoryRead{std::move(path), d});
    }
    case 4: {
      JEQ_TRY_ASSIGN(auto after, read_node_state());
      return made(fx::Create{std::move(path), std::move(after)});
    }
    case 5: {
      JEQ_TRY_ASSIGN(auto before, read_node_state());
      JEQ_TRY_ASSIGN(auto after, read_node_state());
      return made(fx::ModifyContent{std::move(path), std::move(before), std::move(after)});
    }
    case 6: {
      JEQ_TRY_ASSIGN(auto before, read_node_state());
      return made(fx::Delete{std::move(path), std::move(before)});
    }
    // The range check above leaves only tag 7 here. A rename stores its destination path before
    // the two node states.
    default: {
      JEQ_TRY_ASSIGN(auto to, read_path(max_path));
      JEQ_TRY_ASSIGN(auto before, read_node_state());
      JEQ_TRY_ASSIGN(auto after, read_node_state());
      return made(fx::Rename{std::move(path), std::move(to), std::move(before), std::move(after)});
    }
  }
}

Result<void, ArtifactError> check_effect_sequence_order(std::span<const vfs::OverlayEffect> effects,
                                                        uint64_t position) {
  // Comparing neighbours is enough for the whole list: 3, 9 passes since gaps are allowed, and 3,
  // 5, 5 fails at the last pair. The caller supplies the offset to report.
  for (size_t i = 1; i < effects.size(); ++i)
    if (effects[i].sequence <= effects[i - 1].sequence)
      return err(ArtifactError::corrupt(position, "effect sequences are not strictly increasing"));
  return {};
}

ArtifactResult<std::vector<vfs::OverlayEffect>> ArtifactReader::read_review_effects(uint64_t maximum,
                                                                                    uint64_t max_path) {
  JEQ_TRY_ASSIGN(auto count, read_count("review effects", maximum));
  std::vector<vfs::OverlayEffect> effects;
  effects.reserve(plausible(count));
  for (uint64_t i = 0; i < count; ++i) {
    JEQ_TRY_ASSIGN(auto e, read_effect(max_path));
    effects.push_back(std::move(e));
  }
  // The order is checked once every entry is decoded, so the offset reported is the end of the
  // section, and a malformed entry is reported ahead of a wrong order.
  JEQ_TRY(check_effect_sequence_order(effects, pos_));
  return effects;
}

ArtifactResult<vfs::CanonicalDiff> ArtifactReader::read_diff_entries(uint64_t maximum, uint64_t max_path) {
  JEQ_TRY_ASSIGN(auto count, read_count("diff entries", maximum));
  std::vector<vfs::DiffEntry> entries;
  entries.reserve(plausible(count));
  for (uint64_t i = 0; i < count; ++i) {
    JEQ_TRY_ASSIGN(auto path, read_path(max_path));
    JEQ_TRY_ASSIGN(auto before, read_optional_node_state());
    JEQ_TRY_ASSIGN(auto after, read_optional_node_state());
    // The kind is stored after both states, although DiffEntry takes it before them.
    JEQ_TRY_ASSIGN(auto kind, read_u8());
    if (kind < 1 || kind > 4) return err(corrupt("unknown diff-kind tag"));
    entries.push_back(
        vfs::DiffEntry{std::move(path), static_cast<vfs::DiffKind>(kind - 1), std::move(before), std::move(after)});
  }
  auto diff = vfs::CanonicalDiff::from_entries(std::move(entries));
  if (!diff.ok()) return err(corrupt("decoded diff is not canonical"));
  return std::move(diff).value();
}

// A set stored in ascending order with every path in normal form is stored
// exactly as its digest encodes it, so the stored bytes are hashed as they
// are; anything else is encoded afresh.
template <class Map, class Encode>
vfs::Digest set_digest_of(const Map& map, bool stored_canonically, ByteView stored, std::string_view tag,
                          Encode encode) {
  // The shortcut holds only if the stored bytes equal what encode would write, including the
  // leading count; both callers therefore start the range ahead of the count.
  if (stored_canonically) return vfs::domain_digest(tag, stored);
  Bytes canonical;
  encode(map, canonical);
  return vfs::domain_digest(tag, canonical);
}

ArtifactResult<vfs::ReadDependencies> ArtifactReader::read_read_dependencies(uint64_t maximum, uint64_t max_path,
                                                                             vfs::Digest* set_digest) {
  // Taken before the count is read, so that the hashed range covers the count as well as the
  // entries.
  const uint64_t start = pos_;
  bool canonical = true;
  JEQ_TRY_ASSIGN(auto count, read_count("read dependencies", maximum));
  vfs::ReadDependencies reads;
  auto hint = reads.end();
  for (uint64_t i = 0; i < count; ++i) {
    JEQ_TRY_ASSIGN(auto path, read_path(max_path, &canonical));
    JEQ_TRY_ASSIGN(auto tag, read_u8());
    vfs::ReadDependency dep;
    // Tag 0 matches no branch that assigns and leaves the metadata as constructed, which differs
    // from tag 1, a recorded absence. Tag 3 records just the kind, without size, mode or content.
    if (tag == 1) {
      dep.metadata = vfs::Absent{};
    } else if (tag == 2) {
      JEQ_TRY_ASSIGN(auto o, read_node_state());
      dep.metadata = std::move(o);
    } else if (tag == 3) {
      JEQ_TRY_ASSIGN(auto kind, read_u8());
      if (kind < 1 || kind > 3) return err(corrupt("unknown node-kind tag"));
      dep.metadata = vfs::PresentAs{static_cast<vfs::NodeKind>(kind - 1)};
    } else if (tag == 4) {
      dep.metadata = vfs::NonEmptyDirectory{};
    } else if (tag != 0) {
      return err(corrupt("unknown metadata-observation tag"));
    }
    JEQ_TRY_ASSIGN(auto content, read_optional_digest());
    JEQ_TRY_ASSIGN(auto listing, read_optional_digest());
    dep.content = content;
    dep.listing = listing;
    // Stored in ascending order the hint makes each insertion constant time.
    size_t before = reads.size();
    hint = reads.emplace_hint(hint, std::move(path), std::move(dep));
    // An insertion that finds its key taken leaves the size unchanged. Keys are parsed paths, so
    // two spellings of one path also count as duplicates.
    if (reads.size() == before) return err(corrupt("duplicate read dependency"));
    ++hint;
    // After the increment the hint is at the end only if the new entry is the last in map order.
    // Storing a, c, b leaves it on c after b goes in, so the stored bytes are no longer the
    // canonical ones.
    if (hint != reads.end()) canonical = false;
  }
  // Reached only when every entry was accepted, so a failed read leaves the caller's digest
  // untouched.
  if (set_digest)
    *set_digest =
        set_digest_of(reads, canonical, bytes_.subspan(start, pos_ - start), vfs::tag::kReadSet, vfs::encode_read_set);
  return reads;
}

ArtifactResult<vfs::WriteDependencies> ArtifactReader::read_write_dependencies(uint64_t maximum, uint64_t max_path,
                                                                               vfs::Digest* set_digest) {
  const uint64_t start = pos_;
  bool canonical = true;
  JEQ_TRY_ASSIGN(auto count, read_count("write dependencies", maximum));
  vfs::WriteDependencies writes;
  auto hint = writes.end();
  for (uint64_t i = 0; i < count; ++i) {
    JEQ_TRY_ASSIGN(auto path, read_path(max_path, &canonical));
    JEQ_TRY_ASSIGN(auto state, read_optional_node_state());
    size_t before = writes.size();
    // The hint, the duplicate test and the canonical flag work as in read_read_dependencies; here
    // an entry is a path and an optional state.
    hint = writes.emplace_hint(hint, std::move(path), vfs::WriteDependency{std::move(state)});
    if (writes.size() == before) return err(corrupt("duplicate write dependency"));
    ++hint;
    if (hint != writes.end()) canonical = false;
  }
  if (set_digest)
    *set_digest = set_digest_of(writes, canonical, bytes_.subspan(start, pos_ - start), vfs::tag::kWriteSet,
                                vfs::encode_write_set);
  return writes;
}

ArtifactResult<interp::TeskObject> ArtifactReader::read_result_value(uint64_t maximum) {
  JEQ_TRY_ASSIGN(auto length, read_u64());
  if (length > maximum) return err(ArtifactError::limit("result value", length, maximum));
  // The whole field is consumed before decoding, so the next section starts at the right place
  // even if the value ends before its field does.
  JEQ_TRY_ASSIGN(auto field, read_bytes(length));
  auto value = decode_result_value(field);
  if (!value.ok()) return err(artifact_value_error("decode", value.error()));
  return std::move(value).value();
}

}  // namespace jeq::store
