// Approval of transactions waiting for review, and the services behind a
// commit hook's resolution.
#include <gtest/gtest.h>

#include "support/runtime_fixture.h"

namespace jeq::runtime::testing {
namespace {

std::string hex(const store::TransactionId& id) { return vfs::digest_hex(id); }

vfs::Digest principal() { return vfs::domain_digest("principal-v1", std::string_view("alice")); }

RuntimeFixture& strict(RuntimeFixture& f) {
  f.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
  f.open();
  return f;
}

TEST(RuntimeApprove, AGrantIsRecordedOnceForItsWindow) {
  RuntimeFixture f;
  strict(f);
  const auto id = f.preview("jeq_write('a.txt', 'hi')", "approve");
  auto empty = f.runtime->approve(id, principal(), 1000, 1000);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind(), 6);
  EXPECT_EQ(empty.error().text(), "approval expiry 1000 must follow issuance 1000");
  EXPECT_EQ(f.state_of(id), TransactionState::PendingApproval);

  auto approved = f.runtime->approve(id, principal(), 1000, 1001);
  ASSERT_TRUE(approved.ok()) << approved.error().text();
  EXPECT_EQ(approved->state, TransactionState::Approved);
  const store::TransactionRecord stored = f.runtime->store().get(id).value();
  ASSERT_TRUE(stored.approval.has_value());
  // The digest over the 80 bytes: id, principal, both window ends.
  Bytes bytes(id.begin(), id.end());
  const vfs::Digest p = principal();
  bytes.insert(bytes.end(), p.begin(), p.end());
  for (uint64_t v : {uint64_t{1000}, uint64_t{1001}})
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  ASSERT_EQ(bytes.size(), 80u);
  EXPECT_EQ(vfs::approval_digest(*stored.approval), vfs::domain_digest("approval-v1", ByteView(bytes.data(), 80)));

  auto second = f.runtime->approve(id, principal(), 5, 6);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind(), 5);
  EXPECT_EQ(second.error().text(),
            "transaction " + hex(id) + " state conflict: expected PendingApproval, got Approved");
  EXPECT_EQ(f.runtime->store().get(id).value(), stored);

  store::TransactionId unknown{};
  unknown.fill(0x11);
  auto missing = f.runtime->approve(unknown, principal(), 9, 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "unknown transaction: " + hex(unknown));
}

TEST(RuntimeApprove, AnAutomaticallyApprovedTransactionIsNotApprovable) {
  RuntimeFixture f;
  f.open();
  const auto id = f.preview("jeq_write('a.txt', 'hi')", "auto");
  ASSERT_TRUE(f.runtime->prepare_commit(id).ok());
  auto refused = f.runtime->approve(id, principal(), 1, 2);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "transaction " + hex(id) + " state conflict: expected PendingApproval, got AutoApproved");
  EXPECT_EQ(f.state_of(id), TransactionState::AutoApproved);
}

TEST(RuntimeApprove, ADemotedPreviewFollowsItsRecord) {
  RuntimeFixture f;
  f.open();
  const auto id = f.preview("jeq_write('a.txt', 'hi')", "demoted");
  ASSERT_TRUE(f.runtime->prepare_commit(id).ok());
  ASSERT_TRUE(
      f.runtime->store().transition(id, TransactionState::AutoApproved, TransactionState::PendingApproval).ok());
  ASSERT_TRUE(f.runtime->set_preview_state(id, TransactionState::PendingApproval).ok());
  EXPECT_EQ(f.runtime->load_pending_artifact(id).value().receipt.state, TransactionState::PendingApproval);
  ASSERT_TRUE(f.runtime->approve(id, principal(), 1, 2).ok());
  EXPECT_EQ(f.runtime->load_pending_artifact(id).value().receipt.state, TransactionState::Approved);
  EXPECT_EQ(f.previews(), 1u);
}

TEST(RuntimeHookServices, PreviewStateReceiptAndDiscard) {
  RuntimeFixture f;
  f.open();
  store::TransactionId absent{};
  absent.fill(0x22);
  EXPECT_TRUE(f.runtime->set_preview_state(absent, TransactionState::Rejected).ok());
  EXPECT_EQ(f.previews(), 0u);

  const auto id = f.preview("jeq_write('a.txt', 'hi')", "services");
  const store::TransactionReceipt stored = f.runtime->load_pending_artifact(id).value().receipt;
  auto rejected = f.runtime->pending_receipt(id, TransactionState::Rejected).value();
  EXPECT_EQ(rejected.state, TransactionState::Rejected);
  rejected.state = stored.state;
  EXPECT_EQ(rejected.times, stored.times);
  EXPECT_EQ(rejected.transaction, stored.transaction);
  EXPECT_EQ(rejected.counters, stored.counters);
  EXPECT_EQ(f.runtime->load_pending_artifact(id).value().receipt.state, TransactionState::AutoApproved);

  ASSERT_TRUE(f.runtime->prepare_commit(id).ok());
  const uint64_t bytes = f.runtime->previews().encoded_bytes().value();
  ASSERT_GT(bytes, 0u);
  auto first = f.runtime->discard_preview(id).value();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(vfs::transaction_digest(first->binding), id);
  EXPECT_FALSE(f.runtime->discard_preview(id).value().has_value());
  EXPECT_EQ(f.previews(), 0u);
  EXPECT_EQ(f.runtime->previews().encoded_bytes().value(), 0u);
  // Durable, it stays committable.
  auto committed = f.runtime->commit(id, 0);
  ASSERT_TRUE(committed.ok()) << committed.error().text();
  EXPECT_EQ(f.read("a.txt"), "hi");
}

TEST(RuntimeHookServices, EventsDifferingInAnyDetailAreUnequal) {
  RuntimeFixture f;
  f.config.hook = HookConfig::make("hook");
  f.config.hook->all_requests = true;
  f.open();
  const auto id = f.preview("jeq_write('a.txt', 'hi')\njeq_write('b.txt', 'yo')", "events");
  auto prepared = f.runtime->prepare_commit(id).value();
  const RequestEvent& e = *std::get<std::unique_ptr<RequestEvent>>(prepared);
  ASSERT_EQ(e.canonical_diff.size(), 2u);
  EXPECT_TRUE(request_events_equal(e, e));

  RequestEvent stamped = e;
  stamped.canonical_diff[0].after->content = vfs::FileStamp{};
  EXPECT_FALSE(request_events_equal(e, stamped));
  RequestEvent mtime = e;
  vfs::FileStamp stamp;
  mtime.canonical_diff[0].after->content = stamp;
  stamped = mtime;
  stamp.mtime_ns = 1;
  stamped.canonical_diff[0].after->content = stamp;
  EXPECT_FALSE(request_events_equal(mtime, stamped));
  RequestEvent reordered = e;
  std::swap(reordered.canonical_diff[0], reordered.canonical_diff[1]);
  EXPECT_FALSE(request_events_equal(e, reordered));
  RequestEvent content = e;
  content.contents.push_back(ReviewContent{"a.txt", Bytes{'h', 'i'}, {}});
  EXPECT_FALSE(request_events_equal(e, content));
}

}  // namespace
}  // namespace jeq::runtime::testing
