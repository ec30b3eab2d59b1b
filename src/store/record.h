// The stored transaction record, its consistency rules and its binary
// payload (current layout written; the older 66/114-byte layout still read).
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/result.h"
#include "store/state.h"
#include "store/store_error.h"
#include "vfs/digest.h"

namespace jeq::store {

using vfs::ApprovalGrant;

struct TransactionRecord {
  TransactionId transaction{};
  vfs::Digest base_snapshot{};
  TransactionState state = TransactionState::Created;
  std::optional<vfs::Digest> artifact;
  std::optional<ApprovalGrant> approval;
  friend bool operator==(const TransactionRecord&, const TransactionRecord&) = default;
};

// The refused window of a grant whose expiry is not after its issue.
struct ApprovalWindowError {
  uint64_t issued_at = 0;
  uint64_t expires_at = 0;
};

Result<ApprovalGrant, ApprovalWindowError> new_approval_grant(const TransactionId& transaction,
                                                              const vfs::Digest& principal, uint64_t issued_at,
                                                              uint64_t expires_at);

Result<void, StoreError> validate_record_approval(const TransactionRecord& record, uint64_t offset);

inline constexpr size_t kMinRecordPayload = 66;
inline constexpr size_t kMaxRecordPayload = 147;

// Validates first (refusal = corruption at `offset`), then encodes.
Result<Bytes, StoreError> encode_transaction_record(const TransactionRecord& record, uint64_t offset);
Result<TransactionRecord, StoreError> decode_transaction_record(ByteView payload, uint64_t offset);

}  // namespace jeq::store
