// A commit hook's decision applied by the transaction's state, and the
// revalidation that refuses a preparation whose world moved.
#include <gtest/gtest.h>

#include <limits>

#include "runtime/hook_resolve.h"
#include "support/runtime_fixture.h"

namespace jeq::runtime::testing {
namespace {

// Feeds a commit hook's verdicts to resolve_commit and checks what becomes of the transaction.
// Each test builds a Prepared, which opens a runtime with a hook, previews one write of a.txt and
// prepares its commit; resolve then hands that preparation over with a verdict. Results are read
// back from the stored record, the preview and the workspace, not just from the returned receipt.
// The preparation is taken once and reused by later calls, so a test can present one that no
// longer matches the stored state.
std::string hex(const store::TransactionId& id) { return vfs::digest_hex(id); }

// A runtime with a hook of `scope` and a preview of one write, prepared.
struct Prepared {
  RuntimeFixture f;
  store::TransactionId id{};
  CommitPreparation preparation;

  Prepared(bool all_requests, policy::PolicyProfile profile) {
    f.config.policy = policy::Policy::for_profile(profile);
    f.config.hook = HookConfig::make("hook");
    // With this set, the hook is asked even about a write the policy approves by itself; without
    // it, such a write prepares as NotRequested.
    f.config.hook->all_requests = all_requests;
    f.open();
    id = f.preview("jeq_write('a.txt', 'hi')", "one");
    auto prepared = f.runtime->prepare_commit(id);
    if (!prepared.ok()) ADD_FAILURE() << prepared.error().text();
    preparation = std::move(prepared).value();
  }

  Result<HookResolution, TransactionRuntimeError> resolve(HookVerdict v, uint64_t now = 1, std::string text = "") {
    return resolve_commit(*f.runtime, preparation, HookDecisionInput{v, std::move(text)}, now);
  }
  TransactionState state() { return f.runtime->store().get(id).value().state; }
};

struct Case {
  const char* name;
  bool pending;  // strict: the write goes to review
  HookVerdict verdict;
  TransactionState after;  // the stored state afterwards
  // The state the returned receipt reports; it equals `after` in every row below.
  TransactionState receipt;
};

class HookDecisionTable : public ::testing::TestWithParam<Case> {};

TEST_P(HookDecisionTable, MovesTheTransactionAsTheStateCallsFor) {
  const Case& c = GetParam();
  // Strict leaves the write pending and Balanced approves it automatically. The hook is asked in
  // both cases, so every row must yield an event id.
  Prepared p(true, c.pending ? policy::PolicyProfile::Strict : policy::PolicyProfile::Balanced);
  auto resolved = p.resolve(c.verdict, 1, c.verdict == HookVerdict::FollowPolicy ? "" : "because");
  ASSERT_TRUE(resolved.ok()) << resolved.error().text();
  EXPECT_EQ(resolved->receipt.state, c.receipt);
  EXPECT_EQ(p.state(), c.after);
  ASSERT_TRUE(resolved->event_id.has_value());
  EXPECT_EQ(resolved->hook_id, p.f.config.hook->hook_digest);
  // The write reaches the workspace only on commit, so a.txt must be absent after a review or a
  // rejection.
  const bool committed = c.after == TransactionState::Committed;
  EXPECT_EQ(exists(p.f.ws.at("a.txt")), committed);
  if (c.after == TransactionState::Rejected) {
    // Rejecting discards the preview: the lookup itself succeeds but holds no entry.
    EXPECT_FALSE(p.f.runtime->previews().get(p.id).value().has_value());
  }
}

// Crosses both starting states with the four verdicts. The names become test name suffixes, so
// they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Resolve, HookDecisionTable,
    ::testing::Values(
        Case{"AutoFollow", false, HookVerdict::FollowPolicy, TransactionState::Committed, TransactionState::Committed},
        Case{"AutoApprove", false, HookVerdict::Approve, TransactionState::Committed, TransactionState::Committed},
        Case{"AutoReview", false, HookVerdict::Review, TransactionState::PendingApproval,
             TransactionState::PendingApproval},
        Case{"AutoReject", false, HookVerdict::Reject, TransactionState::Rejected, TransactionState::Rejected},
        Case{"PendingFollow", true, HookVerdict::FollowPolicy, TransactionState::PendingApproval,
             TransactionState::PendingApproval},
        Case{"PendingApprove", true, HookVerdict::Approve, TransactionState::Committed, TransactionState::Committed},
        Case{"PendingReview", true, HookVerdict::Review, TransactionState::PendingApproval,
             TransactionState::PendingApproval},
        Case{"PendingReject", true, HookVerdict::Reject, TransactionState::Rejected, TransactionState::Rejected}),
    [](const auto& info) { return std::string(info.param.name); });

// The steps share one transaction and depend on their order: both refusals and the review leave it
// pending, so the approval still goes through, and only then is the preparation out of date.
TEST(HookResolve, RefusalsNameTheirCauseAndChangeNothing) {
  Prepared p(true, policy::PolicyProfile::Strict);
  // Only 299999 can be added to this time before uint64_t overflows, so the end of the approval
  // window does not fit.
  auto window = p.resolve(HookVerdict::Approve, std::numeric_limits<uint64_t>::max() - 299999, "ok");
  ASSERT_FALSE(window.ok());
  EXPECT_EQ(window.error().text(), "hook approval window is invalid for transaction " + hex(p.id));
  auto feedback = p.resolve(HookVerdict::Review, 1, std::string(16385, 'x'));
  ASSERT_FALSE(feedback.ok());
  EXPECT_EQ(feedback.error().text(), "hook feedback uses 16385 bytes, exceeding the 16384-byte limit");
  EXPECT_EQ(p.state(), TransactionState::PendingApproval);
  // Exactly the limit passes.
  ASSERT_TRUE(p.resolve(HookVerdict::Review, 1, std::string(16384, 'x')).ok());

  ASSERT_TRUE(p.resolve(HookVerdict::Approve, 1, "ok").ok());
  // The preparation still says PendingApproval while the approval above has moved the record to
  // Committed, so even FollowPolicy is refused.
  auto again = p.resolve(HookVerdict::FollowPolicy);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), 19);
  EXPECT_EQ(again.error().text(),
            "transaction " + hex(p.id) + " changed from prepared state PendingApproval to Committed");
}

TEST(HookResolve, WithoutAnEventOnlyFollowPolicyIsAccepted) {
  Prepared p(false, policy::PolicyProfile::Balanced);
  ASSERT_TRUE(std::holds_alternative<NotRequested>(p.preparation));
  auto approve = p.resolve(HookVerdict::Approve, 1, "x");
  ASSERT_FALSE(approve.ok());
  EXPECT_EQ(approve.error().text(), "transaction " + hex(p.id) + " did not request a hook decision");
  // The refused approval left the transaction usable: the same preparation still commits under the
  // policy, with no event recorded.
  auto followed = p.resolve(HookVerdict::FollowPolicy);
  ASSERT_TRUE(followed.ok()) << followed.error().text();
  EXPECT_FALSE(followed->event_id.has_value());
  EXPECT_EQ(p.state(), TransactionState::Committed);
}

// The state passed to fail_hook is compared with the prepared one: PendingApproval succeeds
// without touching the record, while AutoApproved moves it to PendingApproval.
TEST(HookResolve, FailHookDemotesOnlyAnAutoApprovedPreparation) {
  Prepared p(true, policy::PolicyProfile::Balanced);
  ASSERT_TRUE(fail_hook(*p.f.runtime, p.id, TransactionState::PendingApproval).ok());
  EXPECT_EQ(p.state(), TransactionState::AutoApproved);
  ASSERT_TRUE(fail_hook(*p.f.runtime, p.id, TransactionState::AutoApproved).ok());
  EXPECT_EQ(p.state(), TransactionState::PendingApproval);
  // The demotion must reach the preview's receipt as well as the stored record, or the two would
  // disagree.
  auto entry = p.f.runtime->previews().get(p.id).value();
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->artifact.receipt.state, TransactionState::PendingApproval);
  // No approval was given after the demotion, so a plain commit is refused.
  auto commit = p.f.runtime->commit(p.id, 1);
  ASSERT_FALSE(commit.ok());
  EXPECT_EQ(commit.error().kind(), 17);
}

}  // namespace
}  // namespace jeq::runtime::testing
