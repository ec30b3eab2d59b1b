// Loading pending artifacts, making previews durable, and the request
// events a commit hook is shown.
#include <gtest/gtest.h>

#include "commit/seam.h"
#include "support/runtime_fixture.h"

namespace jeq::runtime::testing {
namespace {

// Checks what preparing a commit yields for a previewed transaction. Tests configure a
// RuntimeFixture, open it and run a small script to get a transaction id, which they pass to
// prepare_commit. That call returns an error or a variant holding either NotRequested or an owned
// RequestEvent, depending on the hook's scope and the transaction's state. Stored records and
// blobs outlast a runtime, so tests that need other settings reset it, edit the config and open
// again over the same data.
std::string hex(const store::TransactionId& id) { return vfs::digest_hex(id); }

// With all_requests false the hook is asked only about transactions awaiting approval; true adds
// the auto-approved ones. review_bytes caps the file content an event may carry.
HookConfig hook(bool all_requests, uint64_t review_bytes = 0) {
  HookConfig h = HookConfig::make("hook");
  h.all_requests = all_requests;
  h.review_content_bytes = review_bytes;
  return h;
}

// The result points into the event that p owns, so p must outlive it. ADD_FAILURE is used because
// a fatal assertion cannot appear in a function that returns a value; the static empty event lets
// the caller's remaining checks run without a null dereference.
const RequestEvent& event_of(const CommitPreparation& p) {
  const auto* event = std::get_if<std::unique_ptr<RequestEvent>>(&p);
  if (event == nullptr) {
    ADD_FAILURE() << "not prepared";
    static const RequestEvent none;
    return none;
  }
  return **event;
}

TEST(RuntimePrepare, APreviewOnlyTransactionBecomesDurableWithoutAHook) {
  RuntimeFixture f;
  f.open();
  const auto id = f.preview("jeq_write('a.txt', 'hi')", "one");
  auto prepared = f.runtime->prepare_commit(id);
  ASSERT_TRUE(prepared.ok()) << prepared.error().text();
  const auto* answer = std::get_if<NotRequested>(&*prepared);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->transaction, id);
  EXPECT_EQ(answer->state, TransactionState::AutoApproved);

  auto record = f.runtime->store().get(id).value();
  EXPECT_EQ(record.state, TransactionState::AutoApproved);
  // Automatic approval shows in the state alone; no approval is attached to the record.
  EXPECT_FALSE(record.approval.has_value());
  ASSERT_TRUE(record.artifact.has_value());
  auto bytes = f.runtime->blobs().read(*record.artifact, f.config.limits.artifact_max_bytes).value();
  auto durable = store::PendingArtifact::decode(ByteView(bytes.data(), bytes.size()), f.config.limits.artifact_limits(),
                                                record.state)
                     .value();
  auto entry = f.runtime->previews().get(id).value();
  ASSERT_TRUE(entry.has_value());
  // Both sides are encoded again under the same limits, so one byte comparison covers everything
  // the encoding carries, not just chosen fields.
  const auto a = durable.encode(f.config.limits.artifact_limits()).value();
  const auto b = entry->artifact.encode(f.config.limits.artifact_limits()).value();
  EXPECT_TRUE(std::ranges::equal(a.view(), b.view()));
  // Preparing again finds the record and writes nothing more.
  const size_t blobs = f.blob_count();
  ASSERT_TRUE(f.runtime->prepare_commit(id).ok());
  EXPECT_EQ(f.blob_count(), blobs);
}

TEST(RuntimePrepare, LoadingFailuresNameTheirCause) {
  RuntimeFixture f;
  f.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
  f.file(".env", "SECRET=1");
  f.open();
  // The script swallows the PermissionError, so the run itself succeeds and the denial shows only
  // in the transaction's state.
  auto denied = f.run("try:\n    jeq_read('.env')\nexcept PermissionError:\n    pass\n", "denied");
  ASSERT_TRUE(denied.ok()) << denied.error().text();
  ASSERT_EQ(denied->state, TransactionState::Denied);
  auto none = f.runtime->load_pending_artifact(denied->transaction);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind(), 13);
  EXPECT_EQ(none.error().text(), "no durable pending artifact for transaction " + hex(denied->transaction));

  store::TransactionId unknown{};
  // No preview produced this id, so the store has no record of it until the forged one is inserted
  // below.
  unknown.fill(0x5a);
  auto missing = f.runtime->prepare_commit(unknown);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), 5);
  EXPECT_EQ(missing.error().text(), "unknown transaction: " + hex(unknown));

  // A record naming another transaction's blob.
  const auto real = f.preview("jeq_write('b.txt', 'x')", "real");
  auto record = f.runtime->store().get(real).value();
  // Only the id changes in the copy. Its artifact reference still leads to the real transaction's
  // blob, so the lookup succeeds and the mismatch appears only once the blob is decoded.
  store::TransactionRecord forged = record;
  forged.transaction = unknown;
  ASSERT_TRUE(f.runtime->store().insert(forged).ok());
  auto mismatch = f.runtime->load_pending_artifact(unknown);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().kind(), 11);
  EXPECT_EQ(mismatch.error().text(), "pending artifact for " + hex(unknown) + " decodes to transaction " + hex(real));

  // The same blob read under a maximum below its size.
  const std::string blob = store::blob_paths(*record.artifact, f.data_at("blobs")).blob;
  const uint64_t size = static_cast<uint64_t>(file_size(blob));
  f.runtime.reset();
  // One byte under the blob's size is the tightest limit that must fail: a 500-byte blob would be
  // read with a maximum of 499.
  f.config.limits.artifact_max_bytes = size - 1;
  f.open();
  auto large = f.runtime->load_pending_artifact(real);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().kind(), 1);
  EXPECT_EQ(large.error().text(),
            "blob at " + blob + " is " + std::to_string(size) + " bytes; maximum is " + std::to_string(size - 1));
}

TEST(RuntimePrepare, TheHookScopeDecidesWhatIsShown) {
  RuntimeFixture f;
  f.config.hook = hook(false);
  f.open();
  const auto automatic = f.preview("jeq_write('a.txt', 'hi')", "auto");
  auto skipped = f.runtime->prepare_commit(automatic).value();
  ASSERT_TRUE(std::holds_alternative<NotRequested>(skipped));
  f.runtime.reset();

  RuntimeFixture strict;
  strict.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
  strict.config.hook = hook(false);
  strict.open();
  // The same write that was auto-approved above waits for approval under Strict, which brings it
  // within the narrow hook's scope.
  const auto review = strict.preview("jeq_write('a.txt', 'hi')", "review");
  auto prepared = strict.runtime->prepare_commit(review).value();
  const RequestEvent& e = event_of(prepared);
  EXPECT_EQ(e.schema_version, 1);
  EXPECT_EQ(e.baseline, 1);
  EXPECT_EQ(e.state, TransactionState::PendingApproval);
  EXPECT_EQ(e.risk_flags, std::vector<policy::RiskFlag>{policy::RiskFlag::Mutation});
  EXPECT_EQ(e.policy_profile, policy::PolicyProfile::Strict);
  EXPECT_EQ(e.transaction, review);
  EXPECT_EQ(e.hook_id, strict.config.hook->hook_digest);
  EXPECT_EQ(e.canonical_diff.size(), 1u);
  EXPECT_EQ(e.intent, std::optional<std::string>("review"));

  // The id names (transaction, hook, scope + 1), computed here by hand.
  Bytes data(review.begin(), review.end());
  data.insert(data.end(), e.hook_id.begin(), e.hook_id.end());
  data.push_back(1);
  EXPECT_EQ(e.event_id, vfs::domain_digest("request-event-v1", ByteView(data.data(), data.size())));
  // Preparing an unchanged transaction again must give an equal event, id included.
  auto again = strict.runtime->prepare_commit(review).value();
  EXPECT_TRUE(request_events_equal(e, event_of(again)));
  // build_request_event is called directly because prepare_commit would use the configured hook,
  // and this needs another scope for the same artifact.
  auto other_scope = strict.runtime->build_request_event(strict.runtime->load_pending_artifact(review).value(),
                                                         hook(true), TransactionState::PendingApproval);
  EXPECT_NE(other_scope.value().event_id, e.event_id);

  RuntimeFixture all;
  all.config.hook = hook(true);
  all.open();
  const auto everything = all.preview("jeq_write('a.txt', 'hi')", "all");
  auto shown = all.runtime->prepare_commit(everything).value();
  EXPECT_EQ(event_of(shown).baseline, 0);
  // The same write carried the Mutation flag under Strict.
  EXPECT_TRUE(event_of(shown).risk_flags.empty());
  EXPECT_EQ(event_of(shown).state, TransactionState::AutoApproved);
}

TEST(RuntimePrepare, ReviewContentIsCapturedWithinItsBudget) {
  struct Case {
    const char* code;
    uint64_t budget;
    size_t delivered;
    bool complete;
  };
  // Two 60-byte files against 100 bytes: the first fits, both would need 120, so one is delivered
  // and the event is incomplete. Reading back a written file adds no second entry. A directory has
  // no content, so a budget of 0 is still complete, while a single one-byte file exceeds it.
  const Case cases[] = {
      {"jeq_write('a', 'x' * 60)\njeq_write('b', 'y' * 60)", 100, 1, false},
      {"jeq_write('a', 'x' * 10)\njeq_read('a')", 100, 1, true},
      {"jeq_mkdir('d')", 0, 0, true},
      {"jeq_mkdir('d')\njeq_write('d/f', 'z')", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    RuntimeFixture f;
    // The wide scope is needed because these scripts are auto-approved, and a narrow hook would
    // get no event to inspect.
    f.config.hook = hook(true, c.budget);
    f.open();
    const auto id = f.preview(c.code, "content");
    auto prepared = f.runtime->prepare_commit(id);
    ASSERT_TRUE(prepared.ok()) << prepared.error().text();
    const RequestEvent& e = event_of(*prepared);
    EXPECT_EQ(e.contents.size(), c.delivered);
    EXPECT_EQ(e.content_complete, c.complete);
    for (const ReviewContent& rc : e.contents)
      EXPECT_EQ(vfs::blake3_digest(ByteView(rc.content.data(), rc.content.size())), rc.digest);
  }
}

TEST(RuntimePrepare, ARuntimeUnderAnotherPolicyRefusesToShowTheEvent) {
  RuntimeFixture f;
  f.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
  f.open();
  const auto id = f.preview("jeq_write('a.txt', 'hi')", "strict");
  f.runtime.reset();
  // The record made under Strict is still in the store, but this runtime runs Balanced.
  // Preparation must then end in an error, neither showing an event nor answering NotRequested.
  f.config.policy = policy::Policy::balanced();
  f.config.hook = hook(false);
  f.open();
  auto prepared = f.runtime->prepare_commit(id);
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().kind(), 20);
  EXPECT_EQ(prepared.error().text(), "commit hook configuration changed for transaction " + hex(id));
}

}  // namespace
}  // namespace jeq::runtime::testing
