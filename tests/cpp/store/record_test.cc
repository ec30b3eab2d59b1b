/*
 * Checks the rules that stored transactions rest on: which state may follow which, the number each
 * state has on disk, and the exact byte layout of a record. Records are built in memory, encoded,
 * altered at known offsets and decoded again, so each refusal can be tied to one field. The offset
 * passed to the codec and validator is where the record sits in a log and shows up in the error
 * text. An older layout without an artifact flag is still decoded, but encoding produces the
 * current one.
 */
#include "store/record.h"

#include <gtest/gtest.h>

#include "store/state.h"

namespace jeq::store {
namespace {

using S = TransactionState;

// Fills the whole identity with one byte, so ids with different arguments differ and id_of(0xab)
// prints as "ab" repeated 32 times.
TransactionId id_of(uint8_t b) {
  TransactionId id;
  id.fill(b);
  return id;
}

// The result is dereferenced unchecked, so issued must be less than expires. The defaults and the
// 0x77 principal match the bytes written by legacy_approved, which lets the decoded grant be
// compared directly.
ApprovalGrant grant_for(const TransactionId& id, uint64_t issued = 100, uint64_t expires = 200) {
  return *new_approval_grant(id, id_of(0x77), issued, expires);
}

TEST(States, TransitionTable) {
  struct Case {
    S from, to;
    bool allowed;
  } cases[] = {
      {S::Created, S::Created, false},           {S::Committed, S::Failed, false},
      {S::Approved, S::Committed, false},        {S::AutoApproved, S::PendingApproval, true},
      {S::RecoveryRequired, S::Committed, true}, {S::Created, S::Running, true},
      {S::PendingApproval, S::Expired, true},    {S::Revalidating, S::Stale, true},
      {S::Committing, S::Failed, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(can_transition_to(c.from, c.to), c.allowed) << state_name(c.from) << " -> " << state_name(c.to);
  }
  // These six states are final: no state can follow them, not even one of the others in the list.
  for (S final : {S::Denied, S::Rejected, S::Committed, S::Stale, S::Expired, S::Failed}) {
    for (int t = 0; t < kStateCount; ++t) EXPECT_FALSE(can_transition_to(final, static_cast<S>(t)));
  }
  // No state may follow itself. Replay relies on this to refuse a log that holds the same record
  // twice.
  for (int t = 0; t < kStateCount; ++t) EXPECT_FALSE(can_transition_to(static_cast<S>(t), static_cast<S>(t)));
}

TEST(States, CodesAndNames) {
  // These numbers are written into logs, so changing one would make existing records decode as
  // another state or fail.
  EXPECT_EQ(persisted_code(S::Rejected), 16);
  EXPECT_EQ(persisted_code(S::Created), 1);
  EXPECT_EQ(persisted_code(S::PendingApproval), 6);
  EXPECT_EQ(persisted_code(S::Failed), 15);
  EXPECT_EQ(from_persisted_code(7), S::Approved);
  // Valid codes start at 1, so a zeroed state byte is refused instead of being read as a state.
  EXPECT_FALSE(from_persisted_code(0));
  EXPECT_FALSE(from_persisted_code(17));
  for (int i = 0; i < kStateCount; ++i)
    EXPECT_EQ(from_persisted_code(persisted_code(static_cast<S>(i))), static_cast<S>(i));
  EXPECT_EQ(state_name(S::RecoveryRequired), "RecoveryRequired");
  EXPECT_EQ(state_name(S::VirtualComplete), "VirtualComplete");
}

// The end of the window must be strictly later than its start: 5 to 6 is accepted, while 6 to 6
// and 7 to 6 are refused. The error carries the times that were given.
TEST(Grants, WindowMustBeOpen) {
  EXPECT_TRUE(new_approval_grant(id_of(1), id_of(2), 5, 6).ok());
  auto equal = new_approval_grant(id_of(1), id_of(2), 6, 6);
  ASSERT_FALSE(equal.ok());
  EXPECT_EQ(equal.error().issued_at, 6u);
  EXPECT_FALSE(new_approval_grant(id_of(1), id_of(2), 7, 6).ok());
}

TEST(Records, ConsistencyRules) {
  TransactionRecord r;
  r.transaction = id_of(1);
  r.state = S::PendingApproval;
  r.approval = grant_for(r.transaction);
  // The 40 does not affect the check; it only becomes the byte position in the message.
  auto early = validate_record_approval(r, 40);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().text(),
            "persistent transaction store is corrupt at byte 40: approval exists before the approved state");

  // A rejected record may carry a grant, because rejection can come after approval.
  r.state = S::Rejected;
  EXPECT_TRUE(validate_record_approval(r, 0).ok());

  r.approval = grant_for(id_of(2));
  auto other = validate_record_approval(r, 0);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().reason(), "approval does not bind its transaction");

  // The grant for the other transaction has to go first, or its binding error could be reported
  // instead of the missing grant.
  r.approval.reset();
  for (S s : {S::Approved, S::Expired}) {
    r.state = s;
    auto lacking = validate_record_approval(r, 0);
    ASSERT_FALSE(lacking.ok());
    EXPECT_EQ(lacking.error().reason(), "manual approval state lacks its grant");
  }
}

TEST(Records, RoundTripAllFourLayouts) {
  for (bool artifact : {false, true}) {
    for (bool approval : {false, true}) {
      TransactionRecord r;
      r.transaction = id_of(3);
      r.base_snapshot = id_of(4);
      // The state follows the approval flag because an Approved record without a grant is refused.
      r.state = approval ? S::Approved : S::Running;
      if (artifact) r.artifact = id_of(5);
      if (approval) r.approval = grant_for(r.transaction);
      auto bytes = encode_transaction_record(r, 0);
      ASSERT_TRUE(bytes.ok());
      // The base of 67 is two 32-byte ids, a state byte and two flag bytes. An artifact adds 32,
      // and a grant adds 48 for its principal and two times, giving 67, 99, 115 or 147 bytes.
      EXPECT_EQ(bytes->size(), 67u + (artifact ? 32 : 0) + (approval ? 48 : 0));
      auto back = decode_transaction_record(*bytes, 0);
      ASSERT_TRUE(back.ok()) << back.error().text();
      EXPECT_EQ(*back, r);
    }
  }
}

// Builds the older layout by hand: two ids, the state at byte 64 and the approval flag at 65, then
// the principal at 66, the issue time at 98 and the expiry at 106. That makes 114 bytes.
Bytes legacy_approved(const TransactionId& id) {
  Bytes b(id.begin(), id.end());
  TransactionId base = id_of(9);
  b.insert(b.end(), base.begin(), base.end());
  put_u8(b, 7);
  put_u8(b, 1);
  TransactionId principal = id_of(0x77);
  b.insert(b.end(), principal.begin(), principal.end());
  put_u64(b, 100);
  put_u64(b, 200);
  return b;
}

TEST(Records, LegacyLayoutDecodesAndRewritesCurrent) {
  Bytes legacy = legacy_approved(id_of(6));
  ASSERT_EQ(legacy.size(), 114u);
  auto r = decode_transaction_record(legacy, 8);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->state, S::Approved);
  EXPECT_FALSE(r->artifact);
  ASSERT_TRUE(r->approval);
  EXPECT_EQ(*r->approval, grant_for(id_of(6)));
  auto again = encode_transaction_record(*r, 8);
  ASSERT_TRUE(again.ok());
  // Re-encoding adds the artifact flag, so the record grows from 114 to 115 bytes. A caller cannot
  // assume that a decoded record keeps its size.
  EXPECT_EQ(again->size(), 115u);

  Bytes bad_window = legacy;
  // Times are little-endian, so byte 106 is the low byte of the expiry. Changing it from 200 to
  // 100 makes the expiry equal to the issue time.
  bad_window[106] = 100;  // expires == issued
  EXPECT_EQ(decode_transaction_record(bad_window, 8).error().reason(), "invalid legacy approval window");
  Bytes bad_tag = legacy;
  bad_tag[64] = 0;
  EXPECT_EQ(decode_transaction_record(bad_tag, 8).error().reason(), "unknown legacy transaction state tag");
  // 66 bytes is a legal legacy size, but only without a grant. The flag at byte 65 still says that
  // one follows.
  Bytes short_flag(legacy.begin(), legacy.begin() + 66);
  EXPECT_EQ(decode_transaction_record(short_flag, 8).error().reason(), "invalid legacy approval encoding");
  short_flag[65] = 0;
  short_flag[64] = 2;
  EXPECT_TRUE(decode_transaction_record(short_flag, 8).ok());
}

TEST(Records, DecodeRefusals) {
  TransactionRecord r;
  r.transaction = id_of(1);
  r.state = S::Created;
  // In the current layout the state is at byte 64, the artifact flag at 65 and, without an
  // artifact, the approval flag at 66. The cases below change these bytes one at a time.
  Bytes base = *encode_transaction_record(r, 0);  // 67 bytes
  auto reason = [](const Bytes& b) {
    auto d = decode_transaction_record(b, 8);
    return d.ok() ? std::string("ok") : d.error().text();
  };
  const std::string at8 = "persistent transaction store is corrupt at byte 8: ";

  Bytes code0 = base;
  code0[64] = 0;
  EXPECT_EQ(reason(code0), at8 + "unknown transaction state tag");
  Bytes code17 = base;
  code17[64] = 17;
  EXPECT_EQ(reason(code17), at8 + "unknown transaction state tag");
  Bytes flag2 = base;
  flag2[65] = 2;
  EXPECT_EQ(reason(flag2), at8 + "invalid persisted artifact encoding");
  Bytes size98(98, 0);
  EXPECT_EQ(reason(size98), at8 + "invalid transaction-record size");
  Bytes no_artifact_99 = base;
  // 99 bytes is right for a record with an artifact, but the flag says there is none. The approval
  // flag at byte 66 is then 0, which calls for exactly 67 bytes, so the 32 trailing bytes are
  // refused.
  no_artifact_99.resize(99, 0);
  EXPECT_EQ(reason(no_artifact_99), at8 + "invalid persisted approval encoding");
  Bytes approval_flag_bad = base;
  approval_flag_bad[66] = 3;
  EXPECT_EQ(reason(approval_flag_bad), at8 + "invalid persisted approval encoding");
  Bytes artifact_short = base;
  artifact_short[65] = 1;  // 67 bytes cannot hold an artifact identity
  EXPECT_EQ(reason(artifact_short), at8 + "truncated persisted artifact identity");
  Bytes artifact_no_flag(99, 0);
  artifact_no_flag[64] = 1;
  artifact_no_flag[65] = 1;  // A = 98 < 99, then flag 0 at 98 with length 99: exact
  EXPECT_EQ(reason(artifact_no_flag), "ok");

  TransactionRecord approved = r;
  approved.state = S::Approved;
  approved.approval = grant_for(r.transaction);
  // At 115 bytes, the issue time fills bytes 99 to 106 and the expiry bytes 107 to 114. The copy
  // below bypasses the constructor, which would refuse such a window.
  Bytes a = *encode_transaction_record(approved, 0);
  // expires_at (last 8 bytes) made equal to issued_at
  for (int i = 0; i < 8; ++i) a[a.size() - 8 + i] = a[a.size() - 16 + i];
  EXPECT_EQ(reason(a), at8 + "invalid persisted approval window");
}

TEST(StoreErrors, Texts) {
  TransactionId id = id_of(0xab);
  std::string hex(64, 'a');
  for (size_t i = 1; i < 64; i += 2) hex[i] = 'b';
  EXPECT_EQ(StoreError::duplicate(id).text(), "duplicate transaction: " + hex);
  EXPECT_EQ(StoreError::unknown(id).text(), "unknown transaction: " + hex);
  EXPECT_EQ(StoreError::approval_binding_mismatch(id, id_of(0)).text(),
            "approval binding mismatch: requested " + hex + ", grant covers " + std::string(64, '0'));
  EXPECT_EQ(StoreError::no_approval_grant(id).text(), "transaction " + hex + " has no bound approval grant");
  EXPECT_EQ(StoreError::io("acquire lock", host::IoErrorKind::WouldBlock).text(),
            "persistent transaction store acquire lock failed: operation would block");
  EXPECT_EQ(StoreError::poisoned().text(), "transaction store lock is poisoned");
  EXPECT_EQ(StoreError::log_capacity(8, 7).text(), "persistent transaction log would use 8 bytes; maximum is 7");
}

}  // namespace
}  // namespace jeq::store
