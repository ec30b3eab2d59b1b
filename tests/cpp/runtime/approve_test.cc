// Approval of transactions waiting for review, and the services behind a
// commit hook's resolution.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/commit_seam.h"
#include "support/runtime_fixture.h"

namespace jeq::runtime::testing {
namespace {

std::string hex(const store::TransactionId& id) { return vfs::digest_hex(id); }

vfs::Digest principal() { return vfs::domain_digest("principal-v1", std::string_view("alice")); }

// The policy is put into the config before open(). Under Strict the small write used here waits as
// PendingApproval, while the tests that open the fixture with its default config see the same
// write as AutoApproved.
RuntimeFixture& strict(RuntimeFixture& f) {
  f.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
  f.open();
  return f;
}

TEST(RuntimeApprove, AGrantIsRecordedOnceForItsWindow) {
  RuntimeFixture f;
  strict(f);
  const auto id = f.preview("jeq_write('a.txt', 'hi')", "approve");
  // The end of the window must lie strictly after its start, so 1000 to 1000 is refused and 1000
  // to 1001 is the shortest window that passes. The refusal leaves the transaction pending, which
  // lets the same id be approved next.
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
  // Each window end goes in as eight bytes, lowest first: 1000 is 0x03e8 and becomes e8 03 and six
  // zeros. With two digests of 32 bytes ahead of them, that makes 32 + 32 + 8 + 8 = 80.
  for (uint64_t v : {uint64_t{1000}, uint64_t{1001}})
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  ASSERT_EQ(bytes.size(), 80u);
  EXPECT_EQ(vfs::approval_digest(*stored.approval), vfs::domain_digest("approval-v1", ByteView(bytes.data(), 80)));

  // The window 5 to 6 is valid in itself, so the refusal can only come from the state. The record
  // compared afterwards shows that the first grant was not overwritten.
  auto second = f.runtime->approve(id, principal(), 5, 6);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind(), 5);
  EXPECT_EQ(second.error().text(),
            "transaction " + hex(id) + " state conflict: expected PendingApproval, got Approved");
  EXPECT_EQ(f.runtime->store().get(id).value(), stored);

  store::TransactionId unknown{};
  unknown.fill(0x11);
  // The window 9 to 1 is invalid too, yet the error speaks of the unknown id: the lookup comes
  // before the check of the window.
  auto missing = f.runtime->approve(unknown, principal(), 9, 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "unknown transaction: " + hex(unknown));
}

TEST(RuntimeApprove, AnAutomaticallyApprovedTransactionIsNotApprovable) {
  RuntimeFixture f;
  f.open();
  const auto id = f.preview("jeq_write('a.txt', 'hi')", "auto");
  // Preparing the commit puts the record into the store, so the approval meets a stored
  // AutoApproved state and is refused for that, not for a missing transaction.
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
  // The store and the preview each hold a state of their own. A bare store transition does not go
  // through the runtime, so the test moves the preview as a second step to bring the two back into
  // line.
  ASSERT_TRUE(f.runtime->set_preview_state(id, TransactionState::PendingApproval).ok());
  EXPECT_EQ(f.runtime->load_pending_artifact(id).value().receipt.state, TransactionState::PendingApproval);
  ASSERT_TRUE(f.runtime->approve(id, principal(), 1, 2).ok());
  // Approval, unlike the bare transition above, carries the preview's receipt along with the
  // record. It does not use the preview up either: the one entry stays for the commit.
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
  // The returned receipt is a changed copy. It has the state asked for and otherwise the stored
  // times, transaction and counters, while the preview itself still says AutoApproved afterwards.
  auto rejected = f.runtime->pending_receipt(id, TransactionState::Rejected).value();
  EXPECT_EQ(rejected.state, TransactionState::Rejected);
  rejected.state = stored.state;
  EXPECT_EQ(rejected.times, stored.times);
  EXPECT_EQ(rejected.transaction, stored.transaction);
  EXPECT_EQ(rejected.counters, stored.counters);
  EXPECT_EQ(f.runtime->load_pending_artifact(id).value().receipt.state, TransactionState::AutoApproved);

  // Without this step the store would have no record for the discard to end, and the commit below
  // would report an unknown transaction instead of a rejected one.
  ASSERT_TRUE(f.runtime->prepare_commit(id).ok());
  const uint64_t bytes = f.runtime->previews().encoded_bytes().value();
  ASSERT_GT(bytes, 0u);
  auto first = f.runtime->discard_preview(id).value();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(vfs::transaction_digest(first->binding), id);
  EXPECT_FALSE(f.runtime->discard_preview(id).value().has_value());
  EXPECT_EQ(f.previews(), 0u);
  EXPECT_EQ(f.runtime->previews().encoded_bytes().value(), 0u);
  // Stored, it is ended with the preview: no commit of it goes ahead.
  EXPECT_EQ(f.state_of(id), TransactionState::Rejected);
  auto committed = f.runtime->commit(id, 0);
  ASSERT_FALSE(committed.ok());
  EXPECT_EQ(committed.error().text(), "transaction " + hex(id) + " is not reservable from Rejected");
  EXPECT_EQ(f.read("a.txt"), "<absent>");
}

// Where a discard leaves the stored record, by the state it finds there;
// and what it answers.
TEST(RuntimeHookServices, ADiscardEndsTheStoredRecordWhereTheTableAllows) {
  struct Case {
    const char* name;
    std::vector<TransactionState> path;  // moves after the record is stored
    bool discarded;
    TransactionState after;
  };
  // Each path starts from AutoApproved. A record still waiting ends as Rejected, and one already
  // granted as Expired. One that had ended before, Rejected or Failed, keeps its state, yet the
  // discard still answers with the preview. Once a commit has reserved the record, the answer is
  // empty and the state stays as it was.
  const Case cases[] = {
      {"stored", {}, true, TransactionState::Rejected},
      {"demoted", {TransactionState::PendingApproval}, true, TransactionState::Rejected},
      {"approved", {TransactionState::PendingApproval, TransactionState::Approved}, true, TransactionState::Expired},
      {"rejected", {TransactionState::Rejected}, true, TransactionState::Rejected},
      {"failed", {TransactionState::Reserved, TransactionState::Failed}, true, TransactionState::Failed},
      // A commit holds or held the reservation: not the discard's to end.
      {"reserved", {TransactionState::Reserved}, false, TransactionState::Reserved},
      {"committing",
       {TransactionState::Reserved, TransactionState::Revalidating, TransactionState::Committing},
       false,
       TransactionState::Committing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeFixture f;
    f.open();
    const auto id = f.preview("jeq_write('a.txt', 'hi')", c.name);
    ASSERT_TRUE(f.runtime->prepare_commit(id).ok());
    // A store transition names the state it expects to leave, so the loop has to remember where
    // the last move ended.
    TransactionState at = TransactionState::AutoApproved;
    for (TransactionState to : c.path) {
      // Approved is reached through approve(), which records the grant as well, and not by a bare
      // change of state.
      if (to == TransactionState::Approved) {
        auto approved = f.runtime->approve(id, principal(), 1, 2);
        ASSERT_TRUE(approved.ok()) << approved.error().text();
      } else {
        auto moved = f.runtime->store().transition(id, at, to);
        ASSERT_TRUE(moved.ok()) << moved.error().text();
      }
      // Keeps the preview in step with the record after each move. After approve() the preview
      // already says Approved, and setting the same state again does no harm.
      ASSERT_TRUE(f.runtime->set_preview_state(id, to).ok());
      at = to;
    }
    auto discarded = f.runtime->discard_preview(id);
    ASSERT_TRUE(discarded.ok()) << discarded.error().text();
    EXPECT_EQ(discarded->has_value(), c.discarded);
    EXPECT_EQ(f.state_of(id), c.after);
    // The store speaks for it now, whatever the answer.
    EXPECT_EQ(f.previews(), 0u);
    if (c.discarded) {
      auto committed = f.runtime->commit(id, 0);
      ASSERT_FALSE(committed.ok());
      EXPECT_EQ(committed.error().text(),
                "transaction " + hex(id) + " is not reservable from " + std::string(store::state_name(c.after)));
    }
    EXPECT_EQ(f.read("a.txt"), "<absent>");
  }
}

// A discard reaching a commit that holds its preview past the reservation
// forgets nothing, and the commit lands; a commit starting after a discard
// is refused before its reservation.
TEST(RuntimeHookServices, ADiscardAndACommitOfOnePreviewNeverBothGoAhead) {
  RuntimeFixture f;
  f.open();
  const auto held = f.preview("jeq_write('a.txt', 'hi')", "held");
  std::optional<bool> discarded;
  // The hook runs inside the commit once the reservation is made, which places the discard at that
  // exact moment without a second thread. It captures locals by reference, so it is removed right
  // after the commit, ahead of any assertion that could leave the test, and before the second
  // commit below.
  commit_seam::set_reservation_hook([&] { discarded = f.runtime->discard_preview(held).value().has_value(); });
  auto committed = f.runtime->commit(held, 0);
  commit_seam::set_reservation_hook({});
  ASSERT_TRUE(committed.ok()) << committed.error().text();
  // Comparing with an optional that holds false also catches a hook that never ran, since
  // discarded would then still be empty.
  EXPECT_EQ(discarded, std::optional<bool>(false));
  EXPECT_EQ(f.read("a.txt"), "hi");
  EXPECT_EQ(f.previews(), 0u);

  const auto later = f.preview("jeq_write('b.txt', 'hi')", "later");
  ASSERT_TRUE(f.runtime->discard_preview(later).value().has_value());
  auto refused = f.runtime->commit(later, 0);
  ASSERT_FALSE(refused.ok());
  // This preview was never prepared, so the store had no record for the discard to end. The
  // refusal therefore speaks of an unknown transaction and not of one that is not reservable from
  // Rejected.
  EXPECT_EQ(refused.error().text(), "unknown transaction: " + hex(later));
  EXPECT_FALSE(f.stored(later));
  EXPECT_EQ(f.read("b.txt"), "<absent>");
}

TEST(RuntimeHookServices, HeldAndMarkedEntriesKeepTheirBookkeeping) {
  RuntimeFixture f;
  f.open();
  const auto id = f.preview("jeq_write('a.txt', 'hi')", "map");
  PreviewMap& map = f.runtime->previews();
  const uint64_t bytes = map.encoded_bytes().value();
  ASSERT_GT(bytes, 0u);
  // Two commits hold it; a discard leaves it until both have let go.
  ASSERT_TRUE(map.claim(id).value().has_value());
  ASSERT_TRUE(map.claim(id).value().has_value());
  // Claims are counted, not flagged: two claims need two releases, so after the first release the
  // entry is still Held. The surplus release must not push the count below zero, or a later claim
  // would fail to protect the entry.
  EXPECT_EQ(map.begin_discard(id).value(), PreviewMap::DiscardStart::Held);
  ASSERT_TRUE(map.release(id).ok());
  EXPECT_EQ(map.begin_discard(id).value(), PreviewMap::DiscardStart::Held);
  ASSERT_TRUE(map.release(id).ok());
  ASSERT_TRUE(map.release(id).ok());  // one release too many changes nothing
  // Marked: a commit passes it by, a second discard finds nothing, and
  // readers still see it.
  EXPECT_EQ(map.begin_discard(id).value(), PreviewMap::DiscardStart::Marked);
  EXPECT_FALSE(map.claim(id).value().has_value());
  EXPECT_EQ(map.begin_discard(id).value(), PreviewMap::DiscardStart::Absent);
  EXPECT_TRUE(map.get(id).value().has_value());
  // The second argument says whether the discard went through. With false the mark is taken off,
  // the entry stays and nothing is returned; with true a marked entry is removed and handed back,
  // and its bytes leave the total.
  EXPECT_FALSE(map.end_discard(id, false).value().has_value());
  EXPECT_EQ(map.len().value(), 1u);
  EXPECT_EQ(map.encoded_bytes().value(), bytes);
  // Unmarked, it is held again; an end of a discard that marked nothing
  // leaves it.
  ASSERT_TRUE(map.claim(id).value().has_value());
  ASSERT_TRUE(map.release(id).ok());
  EXPECT_FALSE(map.end_discard(id, true).value().has_value());
  EXPECT_EQ(map.len().value(), 1u);
  EXPECT_EQ(map.begin_discard(id).value(), PreviewMap::DiscardStart::Marked);
  auto removed = map.end_discard(id, true).value();
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(vfs::transaction_digest(removed->binding), id);
  EXPECT_EQ(map.len().value(), 0u);
  EXPECT_EQ(map.encoded_bytes().value(), 0u);
  EXPECT_EQ(map.begin_discard(id).value(), PreviewMap::DiscardStart::Absent);
  ASSERT_TRUE(map.release(id).ok());
}

TEST(RuntimeHookServices, OnlyIdleEntriesAreDroppedForRoom) {
  PreviewMap map(3, 1000);
  std::vector<store::TransactionId> ids(5);
  // Filling with i + 1 gives five distinct ids. The last is never inserted and serves as the
  // absent one.
  for (size_t i = 0; i < ids.size(); ++i) ids[i].fill(static_cast<uint8_t>(i + 1));
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(map.insert(ids[i], store::PendingArtifact{}, 100).ok());
  // A commit holds the first, a discard settles the second.
  ASSERT_TRUE(map.claim(ids[0]).value().has_value());
  ASSERT_EQ(map.begin_discard(ids[1]).value(), PreviewMap::DiscardStart::Marked);
  EXPECT_EQ(map.idle_ids().value(), std::vector<store::TransactionId>{ids[2]});
  // A full map refuses the entry and evicts nothing by itself; the caller has to make room through
  // drop_idle. The count is what stops it here: with 3 * 100 bytes held, 10 more would make 310,
  // well below 1000.
  EXPECT_EQ(map.insert(ids[3], store::PendingArtifact{}, 10).error().kind(), 15);

  // Asked for all three and one absent, it drops only the idle one.
  EXPECT_EQ(map.drop_idle({ids[0], ids[1], ids[2], ids[4]}).value(), 1u);
  EXPECT_EQ(map.len().value(), 2u);
  EXPECT_EQ(map.encoded_bytes().value(), 200u);
  EXPECT_FALSE(map.get(ids[2]).value().has_value());
  EXPECT_TRUE(map.get(ids[0]).value().has_value());
  ASSERT_TRUE(map.insert(ids[3], store::PendingArtifact{}, 10).ok());
  EXPECT_EQ(map.drop_idle({ids[2]}).value(), 0u);

  // Let go, both are idle again; the discard's entry is still its own.
  ASSERT_TRUE(map.release(ids[0]).ok());
  // Giving up the discard makes the second entry idle again, so the next listing shows it beside
  // the first and the fourth.
  EXPECT_FALSE(map.end_discard(ids[1], false).value().has_value());
  // The extra parentheses keep the commas of the braced list from being taken as separators of
  // macro arguments.
  EXPECT_EQ(map.idle_ids().value(), (std::vector<store::TransactionId>{ids[0], ids[1], ids[3]}));
  EXPECT_EQ(map.drop_idle(map.idle_ids().value()).value(), 3u);
  EXPECT_EQ(map.len().value(), 0u);
  EXPECT_EQ(map.encoded_bytes().value(), 0u);
}

TEST(RuntimeHookServices, EventsDifferingInAnyDetailAreUnequal) {
  RuntimeFixture f;
  f.config.hook = HookConfig::make("hook");
  // The write is approved automatically, so the hook is asked for all requests; prepare_commit
  // then answers with the event that std::get takes out below.
  f.config.hook->all_requests = true;
  f.open();
  const auto id = f.preview("jeq_write('a.txt', 'hi')\njeq_write('b.txt', 'yo')", "events");
  auto prepared = f.runtime->prepare_commit(id).value();
  // The reference points into prepared, which therefore has to stay alive and unchanged for the
  // rest of the test. The copies below are altered instead.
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
  // Both events now hold a stamp, so they differ in the modification time alone: the default in
  // one, 1 in the other.
  stamp.mtime_ns = 1;
  stamped.canonical_diff[0].after->content = stamp;
  EXPECT_FALSE(request_events_equal(mtime, stamped));
  RequestEvent reordered = e;
  // The program writes two files so that there are two diff entries to swap; the same entries in
  // another order make a different event.
  std::swap(reordered.canonical_diff[0], reordered.canonical_diff[1]);
  EXPECT_FALSE(request_events_equal(e, reordered));
  RequestEvent content = e;
  content.contents.push_back(ReviewContent{"a.txt", Bytes{'h', 'i'}, {}});
  EXPECT_FALSE(request_events_equal(e, content));
}

}  // namespace
}  // namespace jeq::runtime::testing
