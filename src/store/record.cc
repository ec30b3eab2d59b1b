/*
 * Converts transaction records to and from the payload that the state log wraps in a length and a
 * checksum. Decoding picks the layout by payload size alone, checks each flag byte against that
 * size, then rebuilds the grant through new_approval_grant. Encoding and both decoders end up at
 * validate_record_approval, so the same approval rules hold for what is written and what is read.
 * The offset passed along serves only to locate an error in the log.
 */
#include "store/record.h"
#include "base/result.h"

#include <cstring>

namespace jeq::store {

namespace {

// Little-endian, so bytes 01 02 followed by six zeros give 0x0201. There is no bounds check here
// or in get_digest: callers establish the payload size first.
uint64_t get_u64(ByteView b, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
  return v;
}

vfs::Digest get_digest(ByteView b, size_t at) {
  vfs::Digest d;
  std::memcpy(d.data(), b.data() + at, d.size());
  return d;
}

// The window of a stored grant; the grant's transaction is the record's own.
Result<ApprovalGrant, StoreError> read_grant(ByteView b, size_t at, const TransactionId& id, uint64_t offset,
                                             const char* bad_window) {
  // A grant takes 48 bytes: principal at 0, issue time at 32, expiry at 40. The transaction id is
  // not stored twice, so a decoded grant is bound to its record by construction.
  auto g = new_approval_grant(id, get_digest(b, at), get_u64(b, at + 32), get_u64(b, at + 40));
  if (!g.ok()) return err(StoreError::corrupt(offset, bad_window));
  return *g;
}

// The older layout has no artifact flag: byte 65 is already the approval flag. That gives 66 bytes
// without a grant and 66 + 48 = 114 with one. The caller has admitted only these two sizes, so the
// fixed offsets are in range.
Result<TransactionRecord, StoreError> decode_legacy(ByteView p, uint64_t offset) {
  TransactionRecord r;
  r.transaction = get_digest(p, 0);
  r.base_snapshot = get_digest(p, 32);
  auto state = from_persisted_code(p[64]);
  if (!state) return err(StoreError::corrupt(offset, "unknown legacy transaction state tag"));
  r.state = *state;
  uint8_t flag = p[65];
  if (flag == 0 && p.size() == 66) {
    // no grant
  } else if (flag == 1 && p.size() == 114) {
    auto g = read_grant(p, 66, r.transaction, offset, "invalid legacy approval window");
    JEQ_TRY(g);
    r.approval = *g;
  } else {
    return err(StoreError::corrupt(offset, "invalid legacy approval encoding"));
  }
  JEQ_TRY(validate_record_approval(r, offset));
  return r;
}

}  // namespace

Result<ApprovalGrant, ApprovalWindowError> new_approval_grant(const TransactionId& transaction,
                                                              const vfs::Digest& principal, uint64_t issued_at,
                                                              uint64_t expires_at) {
  // Equal times are refused too, so a grant's window is never empty.
  if (expires_at <= issued_at) return err(ApprovalWindowError{issued_at, expires_at});
  return ApprovalGrant{transaction, principal, issued_at, expires_at};
}

Result<void, StoreError> validate_record_approval(const TransactionRecord& record, uint64_t offset) {
  if (record.approval) {
    if (record.approval->transaction != record.transaction) {
      return err(StoreError::corrupt(offset, "approval does not bind its transaction"));
    }
    // Rejected and later states pass with or without a grant, since they can be reached both
    // through PendingApproval and around it. AutoApproved to Reserved, for example, carries none.
    if (before_approved(record.state)) {
      return err(StoreError::corrupt(offset, "approval exists before the approved state"));
    }
  }
  if ((record.state == TransactionState::Approved || record.state == TransactionState::Expired) && !record.approval) {
    return err(StoreError::corrupt(offset, "manual approval state lacks its grant"));
  }
  return {};
}

// Layout: transaction 0-31, base snapshot 32-63, state code 64, artifact flag 65, optional 32-byte
// artifact, approval flag, optional 48-byte grant. The largest payload is 66 + 32 + 1 + 48 = 147
// bytes, the size reserved below.
Result<Bytes, StoreError> encode_transaction_record(const TransactionRecord& record, uint64_t offset) {
  JEQ_TRY(validate_record_approval(record, offset));
  Bytes out;
  out.reserve(kMaxRecordPayload);
  put_bytes(out, record.transaction);
  put_bytes(out, record.base_snapshot);
  put_u8(out, persisted_code(record.state));
  put_u8(out, record.artifact ? 1 : 0);
  if (record.artifact) put_bytes(out, *record.artifact);
  put_u8(out, record.approval ? 1 : 0);
  if (record.approval) {
    put_bytes(out, record.approval->principal);
    put_u64(out, record.approval->issued_at_unix_ms);
    put_u64(out, record.approval->expires_at_unix_ms);
  }
  return out;
}

Result<TransactionRecord, StoreError> decode_transaction_record(ByteView p, uint64_t offset) {
  size_t n = p.size();
  if (n == 66 || n == 114) return decode_legacy(p, offset);
  // The four sizes are 67 plus 32 for an artifact, plus 48 for a grant, or both. None equals 66 or
  // 114, so size tells the layouts apart.
  if (n != 67 && n != 99 && n != 115 && n != 147) {
    return err(StoreError::corrupt(offset, "invalid transaction-record size"));
  }
  TransactionRecord r;
  r.transaction = get_digest(p, 0);
  r.base_snapshot = get_digest(p, 32);
  auto state = from_persisted_code(p[64]);
  if (!state) return err(StoreError::corrupt(offset, "unknown transaction state tag"));
  r.state = *state;
  // Position of the approval flag: 66 without an artifact, 98 after one.
  size_t a;
  if (p[65] == 1) {
    if (n < 98) return err(StoreError::corrupt(offset, "truncated persisted artifact identity"));
    r.artifact = get_digest(p, 66);
    a = 98;
  } else if (p[65] == 0) {
    a = 66;
  } else {
    return err(StoreError::corrupt(offset, "invalid persisted artifact encoding"));
  }
  if (a >= n) return err(StoreError::corrupt(offset, "missing persisted approval encoding"));
  if (p[a] == 1) {
    // The flag and its 48-byte grant must end the payload exactly. With an artifact, a is 98 and n
    // must be 147; a 115-byte payload claiming both is refused here.
    if (n != a + 49) return err(StoreError::corrupt(offset, "invalid persisted approval encoding"));
    auto g = read_grant(p, a + 1, r.transaction, offset, "invalid persisted approval window");
    JEQ_TRY(g);
    r.approval = *g;
  } else if (p[a] == 0) {
    if (n != a + 1) return err(StoreError::corrupt(offset, "invalid persisted approval encoding"));
  } else {
    return err(StoreError::corrupt(offset, "invalid persisted approval encoding"));
  }
  JEQ_TRY(validate_record_approval(r, offset));
  return r;
}

}  // namespace jeq::store
