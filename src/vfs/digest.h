// Domain-separated digests: BLAKE3 over "jeq\0", the tag length (u64 LE), the
// tag, the data length (u64 LE) and the data. Every byte here is part of a
// stored format; a checker recomputes and compares all 32 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <blake3.h>

#include "base/bytes.h"
#include "vfs/dependency.h"
#include "vfs/path.h"

namespace jeq::vfs {

using Digest = std::array<uint8_t, 32>;

namespace tag {
inline constexpr std::string_view kDiff = "diff-v1";
inline constexpr std::string_view kSnapshot = "snapshot-v1";
inline constexpr std::string_view kPrincipal = "principal-v1";
inline constexpr std::string_view kIntent = "intent-v1";
inline constexpr std::string_view kPolicy = "policy-v1";
inline constexpr std::string_view kProgram = "program-v1";
inline constexpr std::string_view kReadSet = "read-set-v1";
inline constexpr std::string_view kWriteSet = "write-set-v1";
inline constexpr std::string_view kApproval = "approval-v1";
inline constexpr std::string_view kDirectory = "directory-v1";
inline constexpr std::string_view kTransaction = "transaction-v1";
inline constexpr std::string_view kRuntimeConfig = "runtime-config-v1";
inline constexpr std::string_view kHook = "hook-v1";
inline constexpr std::string_view kRequestEvent = "request-event-v1";
}  // namespace tag

// Plain BLAKE3 of the bytes: record checksums and blob names.
Digest blake3_digest(ByteView data);

// Plain BLAKE3 over data that arrives in pieces.
class Blake3Hasher {
 public:
  Blake3Hasher() { blake3_hasher_init(&h_); }
  void update(const void* data, size_t size) { blake3_hasher_update(&h_, data, size); }
  void update(ByteView b) { update(b.data(), b.size()); }
  Digest finish() {
    Digest d{};
    blake3_hasher_finalize(&h_, d.data(), d.size());
    return d;
  }

 private:
  blake3_hasher h_;
};

Digest domain_digest(std::string_view tag, ByteView data);
inline Digest domain_digest(std::string_view tag, std::string_view data) { return domain_digest(tag, as_bytes(data)); }

// The prefix, tag and length that domain_digest hashes before the data.
Bytes domain_frame(std::string_view tag, uint64_t data_length);

Digest diff_digest(ByteView encoded_diff);
Digest directory_digest(ByteView encoded_listing);
Digest runtime_config_digest(ByteView encoded_config);

using ReadDependencies = std::map<VPath, ReadDependency>;
using WriteDependencies = std::map<VPath, WriteDependency>;

void encode_read_set(const ReadDependencies& reads, Bytes& out);
void encode_write_set(const WriteDependencies& writes, Bytes& out);
Digest read_set_digest(const ReadDependencies& reads);
Digest write_set_digest(const WriteDependencies& writes);

struct TransactionBinding {
  Digest base_snapshot{};
  Digest diff{};
  Digest read_set{};
  Digest write_set{};
  Digest program{};
  Digest policy{};
  Digest runtime_config{};
  std::optional<Digest> intent_digest;
  friend bool operator==(const TransactionBinding&, const TransactionBinding&) = default;
};

// 225 bytes without an intent, 257 with one.
void encode_transaction_binding(const TransactionBinding& b, Bytes& out);
Digest transaction_digest(const TransactionBinding& b);

struct ApprovalGrant {
  Digest transaction{};
  Digest principal{};
  uint64_t issued_at_unix_ms = 0;
  uint64_t expires_at_unix_ms = 0;
  friend bool operator==(const ApprovalGrant&, const ApprovalGrant&) = default;
};

void encode_approval_grant(const ApprovalGrant& g, Bytes& out);
Digest approval_digest(const ApprovalGrant& g);

TransactionBinding compute_binding_digests(const Digest& diff, const ReadDependencies& reads,
                                           const WriteDependencies& writes, std::string_view program,
                                           const Digest& policy, const Digest& base_snapshot,
                                           const Digest& runtime_config, std::optional<std::string_view> intent);

std::string digest_hex(const Digest& d);
// 64 hexadecimal digits of either case; none otherwise.
std::optional<Digest> digest_from_hex(std::string_view text);

}  // namespace jeq::vfs
