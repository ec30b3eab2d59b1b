/*
 * Turns the records of a run into fixed byte strings and hashes them under separate tags. The
 * encoders append to the caller's buffer, and the digest functions hand such bytes to
 * domain_digest, which hashes a frame before the data. The digests build on each other:
 * compute_binding_digests gathers those of the parts, transaction_digest covers that binding, and
 * approval_digest covers a grant holding a transaction digest. A change in field order or width
 * changes the resulting digests.
 */
#include "vfs/digest.h"

#include <algorithm>

#include "base/hex.h"

namespace jeq::vfs {

namespace {

constexpr uint8_t kDomainPrefix[4] = {'j', 'e', 'q', 0};

void encode_optional_digest(const std::optional<ContentDigest>& d, Bytes& out) {
  if (d) {
    put_u8(out, 1);
    put_bytes(out, *d);
  } else {
    put_u8(out, 0);
  }
}

}  // namespace

Digest blake3_digest(ByteView data) {
  Blake3Hasher h;
  h.update(data);
  return h.finish();
}

Bytes domain_frame(std::string_view tag, uint64_t data_length) {
  Bytes frame;
  // 4 prefix bytes, two 8-byte lengths and the tag: 27 bytes for "diff-v1". The lengths fix where
  // tag and data end, so shifting a byte from one to the other can't give the same input.
  frame.reserve(sizeof kDomainPrefix + 16 + tag.size());
  put_bytes(frame, ByteView(kDomainPrefix, sizeof kDomainPrefix));
  put_len_bytes(frame, tag);
  put_u64(frame, data_length);
  return frame;
}

Digest domain_digest(std::string_view tag, ByteView data) {
  Blake3Hasher h;
  // Feeding the hasher in two steps gives the same digest as hashing the joined bytes, without
  // copying the data.
  h.update(domain_frame(tag, data.size()));
  h.update(data);
  return h.finish();
}

Digest diff_digest(ByteView encoded_diff) { return domain_digest(tag::kDiff, encoded_diff); }
Digest directory_digest(ByteView encoded_listing) { return domain_digest(tag::kDirectory, encoded_listing); }
Digest runtime_config_digest(ByteView encoded_config) { return domain_digest(tag::kRuntimeConfig, encoded_config); }

void encode_read_set(const ReadDependencies& reads, Bytes& out) {
  // The count comes first and the map supplies path order, so the order in which dependencies were
  // recorded has no effect.
  put_u64(out, reads.size());
  for (const auto& [path, dep] : reads) {
    put_len_bytes(out, path.view());
    // The index tells what follows, which makes the variant's order part of the format. An
    // Unobserved entry without digests ends in three zero bytes: the index and two absence marks.
    put_u8(out, static_cast<uint8_t>(dep.metadata.index()));
    if (const auto* obs = std::get_if<NodeObservation>(&dep.metadata)) encode_node_observation(*obs, out);
    if (const auto* as = std::get_if<PresentAs>(&dep.metadata)) put_u8(out, static_cast<uint8_t>(as->kind) + 1);
    encode_optional_digest(dep.content, out);
    encode_optional_digest(dep.listing, out);
  }
}

void encode_write_set(const WriteDependencies& writes, Bytes& out) {
  put_u64(out, writes.size());
  for (const auto& [path, dep] : writes) {
    put_len_bytes(out, path.view());
    if (dep.state) {
      put_u8(out, 1);
      encode_node_observation(*dep.state, out);
    } else {
      put_u8(out, 0);
    }
  }
}

Digest read_set_digest(const ReadDependencies& reads) {
  Bytes buf;
  encode_read_set(reads, buf);
  return domain_digest(tag::kReadSet, buf);
}

Digest write_set_digest(const WriteDependencies& writes) {
  Bytes buf;
  encode_write_set(writes, buf);
  return domain_digest(tag::kWriteSet, buf);
}

void encode_transaction_binding(const TransactionBinding& b, Bytes& out) {
  // Nothing separates the digests, so position alone tells them apart. Seven of 32 bytes make 224;
  // the intent adds a presence byte and, if set, 32 more.
  for (const Digest* d :
       {&b.base_snapshot, &b.diff, &b.read_set, &b.write_set, &b.program, &b.policy, &b.runtime_config})
    put_bytes(out, *d);
  encode_optional_digest(b.intent_digest, out);
}

Digest transaction_digest(const TransactionBinding& b) {
  Bytes buf;
  buf.reserve(257);
  encode_transaction_binding(b, buf);
  return domain_digest(tag::kTransaction, buf);
}

void encode_approval_grant(const ApprovalGrant& g, Bytes& out) {
  put_bytes(out, g.transaction);
  put_bytes(out, g.principal);
  put_u64(out, g.issued_at_unix_ms);
  put_u64(out, g.expires_at_unix_ms);
}

Digest approval_digest(const ApprovalGrant& g) {
  Bytes buf;
  // Two 32-byte digests and two 8-byte times.
  buf.reserve(80);
  encode_approval_grant(g, buf);
  return domain_digest(tag::kApproval, buf);
}

// Program and intent arrive as text and are hashed here; diff, policy, base snapshot and runtime
// config arrive as digests. These share one type, so the compiler won't notice swapped arguments.
TransactionBinding compute_binding_digests(const Digest& diff, const ReadDependencies& reads,
                                           const WriteDependencies& writes, std::string_view program,
                                           const Digest& policy, const Digest& base_snapshot,
                                           const Digest& runtime_config, std::optional<std::string_view> intent) {
  TransactionBinding b;
  b.read_set = read_set_digest(reads);
  b.write_set = write_set_digest(writes);
  b.program = domain_digest(tag::kProgram, program);
  b.diff = diff;
  b.policy = policy;
  b.base_snapshot = base_snapshot;
  b.runtime_config = runtime_config;
  // A missing intent stays unset, while an empty one still gets a digest, so the two bind
  // differently.
  if (intent) b.intent_digest = domain_digest(tag::kIntent, *intent);
  return b;
}

std::string digest_hex(const Digest& d) { return to_hex(d); }

std::optional<Digest> digest_from_hex(std::string_view text) {
  // Guards the copy below: 66 digits would decode to 33 bytes and overrun `d`.
  if (text.size() != 64) return std::nullopt;
  auto bytes = from_hex(text);
  if (!bytes) return std::nullopt;
  Digest d{};
  std::copy(bytes->begin(), bytes->end(), d.begin());
  return d;
}

}  // namespace jeq::vfs
