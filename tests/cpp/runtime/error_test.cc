/*
 * Pins the numeric kind and the exact text of the runtime's errors, so that a change of numbering
 * or wording fails here. The first test provokes its errors through a real PreviewMap, since the
 * capacity text depends on what the map already holds. The second builds errors directly in a
 * table, converts each to TransactionRuntimeError and compares kind and text in one loop. It ends
 * with commit_error(), which gives access to a wrapped commit error and yields null for another
 * kind of error.
 */
#include <gtest/gtest.h>

#include "runtime/preview_map.h"
#include "runtime/runtime_error.h"

namespace jeq::runtime::testing {
namespace {

namespace re = runtime_error;
using store::TransactionState;

// Fills the whole id with one byte, so different arguments give different ids and the hexadecimal
// form is easy to predict: 0xab becomes "ab" repeated.
store::TransactionId id_of(uint8_t b) {
  store::TransactionId id{};
  id.fill(b);
  return id;
}

// The steps build on one another: each expected text depends on the entries and bytes that the
// earlier insertions left in the map.
TEST(RuntimeErrors, PreviewCapacityShowsTheSumThatWouldResult) {
  // At most 64 entries and 134217728 encoded bytes. The test stays far below the entry limit, so
  // the refusals for capacity come from the byte limit.
  PreviewMap map(64, 134217728);
  ASSERT_TRUE(map.insert(id_of(1), store::PendingArtifact{}, 100).ok());
  // 100 + 134217700 = 134217800, which is 72 bytes over the maximum, although this artifact alone
  // would fit.
  auto refused = map.insert(id_of(2), store::PendingArtifact{}, 134217700);
  ASSERT_FALSE(refused.ok());
  // Kind 15 is tested here and has no row in the table of the next test.
  EXPECT_EQ(refused.error().kind(), 15);
  // The two figures are counted differently: the entries are those already held (1, without the
  // refused one), while the bytes are the total the insertion would have reached.
  EXPECT_EQ(refused.error().text(),
            "process-local preview capacity exceeded: 1/64 entries, 134217800/134217728 encoded bytes");
  // A refused insertion must leave both the entry count and the byte sum as they were, or later
  // insertions would be measured against bytes that no entry holds.
  EXPECT_EQ(map.len().value(), 1u);
  EXPECT_EQ(map.encoded_bytes().value(), 100u);
  // Exactly the maximum passes; the byte sum saturates instead of wrapping.
  EXPECT_TRUE(map.insert(id_of(3), store::PendingArtifact{}, 134217628).ok());
  // The map now holds ids 1 and 3 with exactly 134217728 bytes. A wrapping sum with UINT64_MAX
  // would come to 134217727, just under the maximum, and the insertion would pass; the saturated
  // sum stays at UINT64_MAX and is refused.
  EXPECT_EQ(map.insert(id_of(4), store::PendingArtifact{}, UINT64_MAX).error().text(),
            "process-local preview capacity exceeded: 2/64 entries, 18446744073709551615/134217728 encoded bytes");
  // Zero bytes still fit into the full map, so the duplicate id is the reason for this refusal.
  // The text is the same as that of ArtifactExists in the table below.
  EXPECT_EQ(map.insert(id_of(1), store::PendingArtifact{}, 0).error().text(),
            "pending artifact already exists for " + vfs::digest_hex(id_of(1)));
}

// Kinds that word themselves differently by content have several rows: 9 for two conversion
// failures, 12 for one or more conflicts, and 27 for the ways a data directory can fail to match
// its workspace.
TEST(RuntimeErrors, EachKindHasItsText) {
  const std::string a = vfs::digest_hex(id_of(0xab));
  struct Case {
    // Rows start from the specific error types and rely on their implicit conversion to this type,
    // so the table also checks that the conversions exist.
    TransactionRuntimeError error;
    int kind;
    std::string text;
  };
  // Errors wrapped from other layers keep their own text; the rows for kinds 4, 7 and 8 take the
  // expected text from the wrapped error itself. In kind 12, a single conflict is described
  // directly, while two give the count and describe the first; a conflict without a path drops the
  // " at " part. In kind 27, the ending depends on the interrupted commits listed: none adds
  // nothing, one is named in the singular, and two give the count and the first name. A missing
  // identity says they are left unrecovered, a copied one that they are kept whole.
  const Case cases[] = {
      {re::Io{"open trusted data directory", "/d", host::IoError::from_errno(ENOENT)}, 0,
       "open trusted data directory at /d: No such file or directory (os error 2)"},
      {store::BlobStoreError::too_large("/b", 5, 4), 1, "blob at /b is 5 bytes; maximum is 4"},
      {commit::CommitError(commit::IoStep{"canonicalize workspace capability", host::IoError::from_errno(ENOENT)}), 2,
       "canonicalize workspace capability: No such file or directory (os error 2)"},
      {engine::TeskError::budget({engine::LimitKind::OsCalls, 3, 4}), 3,
       "execution budget failure: OS calls limit exceeded: 4 > 3"},
      {vfs::VfsError(vfs::vfs_error::RootImmutable{}), 4, vfs::VfsError(vfs::vfs_error::RootImmutable{}).text()},
      {store::StoreError::duplicate(id_of(0xab)), 5, "duplicate transaction: " + a},
      {re::ApprovalWindow{2000, 1000}, 6, "approval expiry 1000 must follow issuance 2000"},
      {commit::PlanError::plain(commit::PlanError::Kind::RootMutation), 7,
       commit::PlanError::plain(commit::PlanError::Kind::RootMutation).text()},
      {store::ArtifactError::limit("stdout", 5, 4), 8, store::ArtifactError::limit("stdout", 5, 4).message()},
      {re::Conversion(engine::ResultTooDeep{200, 201}), 9, "Python result depth exceeds converter limit: 201 > 200"},
      {re::Conversion(engine::UnprojectableType{"a\"b"}), 9,
       "Tesk type object \"a\\\"b\" has no faithful Python projection"},
      {re::DataDirectoryOverlap{"d", "w"}, 10, "trusted data directory d must be disjoint from workspace w"},
      {re::ArtifactTransactionMismatch{id_of(0xab), id_of(0xab)}, 11,
       "pending artifact for " + a + " decodes to transaction " + a},
      {re::AmbiguousStartup{std::make_shared<const RecoveryReport>(
           RecoveryReport{0,
                          0,
                          0,
                          0,
                          {commit::RecoveryConflict{id_of(0xab), "cannot verify installed node content",
                                                    vfs::VPath::parse("d/s").value()},
                           commit::RecoveryConflict{}},
                          {}})},
       12,
       "startup recovery left 2 ambiguous transaction(s); the first: transaction " + a +
           " at d/s: cannot verify installed node content"},
      {re::AmbiguousStartup{std::make_shared<const RecoveryReport>(RecoveryReport{
           0,
           0,
           0,
           0,
           {commit::RecoveryConflict{id_of(0xab), "transaction directory has no durable plan", std::nullopt}},
           {}})},
       12,
       "startup recovery left 1 ambiguous transaction(s): transaction " + a +
           ": transaction directory has no durable plan"},
      {re::NoDurableArtifact{id_of(0xab)}, 13, "no durable pending artifact for transaction " + a},
      {re::ArtifactExists{id_of(0xab)}, 14, "pending artifact already exists for " + a},
      {re::LockPoisoned{}, 16, "pending artifact lock was poisoned"},
      {re::HookMustDecide{id_of(0xab), id_of(0xab), id_of(0xab), nullptr}, 17,
       "commit hook " + a + " must decide request event " + a + " for transaction " + a},
      {re::HookHandlerFailed{"boom"}, 18, "commit hook handler failed: boom"},
      {re::PreparedStateChanged{id_of(0xab), TransactionState::PendingApproval, TransactionState::AutoApproved}, 19,
       "transaction " + a + " changed from prepared state PendingApproval to AutoApproved"},
      {re::HookConfigChanged{id_of(0xab)}, 20, "commit hook configuration changed for transaction " + a},
      {re::HookEventMismatch{id_of(0xab)}, 21, "commit hook event does not match transaction " + a},
      {re::HookNotRequested{id_of(0xab)}, 22, "transaction " + a + " did not request a hook decision"},
      {re::HookStateRefused{id_of(0xab), TransactionState::Committed}, 23,
       "transaction " + a + " in state Committed cannot accept a hook decision"},
      {re::FeedbackTooLong{20000, 16384}, 24, "hook feedback uses 20000 bytes, exceeding the 16384-byte limit"},
      {re::ApprovalWindowInvalid{id_of(0xab)}, 25, "hook approval window is invalid for transaction " + a},
      {re::IncompleteEvidence{id_of(0xab)}, 26,
       "transaction " + a + " has incomplete evidence and cannot be hook-approved"},
      {re::DataDirectoryServesAnother{
           "/d", "/w1", "/w2", re::DataDirectoryServesAnother::Mismatch::AnotherIdentity, {}},
       27,
       "data directory /d serves workspace /w1; it cannot serve workspace /w2: its identity "
       "/w2/.jeq-runtime/workspace-id is another than the one recorded in /d/workspace; open it with a data "
       "directory of its own, or, if it is that workspace and nothing else uses /d, remove /d/workspace to bind the "
       "data directory to it"},
      {re::DataDirectoryServesAnother{
           "/d", "/w", "/w", re::DataDirectoryServesAnother::Mismatch::IdentityMissing, {"t1", "t2.retired"}},
       27,
       "data directory /d serves workspace /w; it cannot serve workspace /w: its identity file "
       "/w/.jeq-runtime/workspace-id is missing, so it cannot be matched with the one recorded in /d/workspace; open "
       "it with a data directory of its own, or, if it is that workspace and nothing else uses /d, remove "
       "/d/workspace to bind the data directory to it; 2 interrupted commits in /w/.jeq-runtime/transactions (the "
       "first t1) are left unrecovered until the workspace opens with the data directory that began them"},
      {re::DataDirectoryServesAnother{
           "/d", "/w", "/w", re::DataDirectoryServesAnother::Mismatch::CopiedIdentity, {"t1"}},
       27,
       "data directory /d serves workspace /w; it cannot serve workspace /w: its identity "
       "/w/.jeq-runtime/workspace-id is the one recorded in /d/workspace, in another runtime directory than the "
       "recorded one: the workspace is a copy, or was moved to another file system or restored; open it with a data "
       "directory of its own, or, if it is that workspace and nothing else uses /d, remove /d/workspace to bind the "
       "data directory to it; the interrupted commit t1 in /w/.jeq-runtime/transactions is kept whole, nothing "
       "lost: the files it replaced wait in its quarantine, and whichever open then succeeds rolls it back"},
      {re::DataDirectoryServesAnother{
           "/d", "/w", "/v", re::DataDirectoryServesAnother::Mismatch::CopiedIdentity, {"t1", "t2"}},
       27,
       "data directory /d serves workspace /w; it cannot serve workspace /v: its identity "
       "/v/.jeq-runtime/workspace-id is the one recorded in /d/workspace, in another runtime directory than the "
       "recorded one: the workspace is a copy, or was moved to another file system or restored; open it with a data "
       "directory of its own, or, if it is that workspace and nothing else uses /d, remove /d/workspace to bind the "
       "data directory to it; 2 interrupted commits in /v/.jeq-runtime/transactions (the first t1) are kept whole, "
       "nothing lost: the files they replaced wait in their quarantines, and whichever open then succeeds rolls "
       "them back"},
  };
  for (const Case& c : cases) {
    // The expected text is printed on a mismatch because the kind alone would not tell which row
    // failed: 9, 12 and 27 occur more than once.
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
  }
  // Two conversions in a row: the stale cause becomes a CommitError, and that becomes the runtime
  // error.
  const TransactionRuntimeError stale = commit::CommitError(commit::Stale{});
  // Must be an ASSERT, since the next line dereferences the pointer.
  ASSERT_NE(stale.commit_error(), nullptr);
  EXPECT_EQ(stale.commit_error()->kind(), commit::CommitError::Kind::Stale);
  // A store error holds no commit error, so callers have to test the pointer before using it.
  EXPECT_EQ(TransactionRuntimeError(store::StoreError::duplicate(id_of(1))).commit_error(), nullptr);
}

}  // namespace
}  // namespace jeq::runtime::testing
