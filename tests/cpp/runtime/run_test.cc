/*
 * Runs short Tesk programs through TransactionRuntime and checks what each run leaves behind. A
 * RuntimeFixture supplies the workspace, config and budget; limits, policy and hook are set before
 * open(), since the runtime is built from the config at that point. A run yields a receipt, and
 * the tests compare it with the places a transaction can live: the in-memory preview map, the
 * durable store and the blob directory. Transaction ids follow from the bound content, including
 * the intent, so tests change the intent to get a fresh id and repeat it to provoke a duplicate.
 */
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "commit/seam.h"
#include "support/runtime_fixture.h"
#include "support/tesk_render.h"

namespace jeq::runtime::testing {
namespace {

using store::TransactionState;

std::string hex(const store::TransactionId& id) { return vfs::digest_hex(id); }

std::string result_of(const store::TransactionReceipt& r) { return interp::testing::render_tesk(r.result); }

// The encoded length of a preview held in the map.
uint64_t encoded_size(const store::PendingArtifact& artifact, const RuntimeConfig& config) {
  // Encodes the artifact afresh under the config's limits, so the size the map keeps can be
  // checked against a separate count.
  return artifact.encode(config.limits.artifact_limits()).value().size();
}

// An auto-approved preview leaves no store record. The test proves this from both sides: the store
// calls the id unknown, while the map holds the artifact together with its encoded size.
TEST(RuntimeRun, AnAutomaticallyApprovedPreviewIsKeptOnlyInTheMap) {
  RuntimeFixture f;
  f.open();
  auto r = f.run("jeq_write('a.txt', 'hi')", "compact");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->decision.code(), policy::kAutoApprovedCode);
  EXPECT_EQ(r->state, TransactionState::AutoApproved);
  EXPECT_EQ(r->changed_paths, 1u);
  // The default receipt detail leaves the change list out; the run with ReceiptDetail::Full
  // further down fills it.
  EXPECT_TRUE(r->changes.empty());
  // The program's value is what jeq_write returned, 2 for the two bytes of 'hi', which agrees with
  // the write_bytes counter.
  EXPECT_EQ(result_of(*r), "2");
  EXPECT_FALSE(r->commit.has_value());
  EXPECT_EQ(r->counters.os_calls, 1u);
  EXPECT_EQ(r->counters.write_bytes, 2u);

  auto stored = f.runtime->store().get(r->transaction);
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().text(), "unknown transaction: " + hex(r->transaction));
  auto entry = f.runtime->previews().get(r->transaction).value();
  ASSERT_TRUE(entry.has_value());
  const uint64_t size = encoded_size(entry->artifact, f.config);
  EXPECT_EQ(entry->encoded_size, size);
  EXPECT_EQ(f.runtime->previews().encoded_bytes().value(), size);
  // The written bytes are the only blob: the artifact itself was not stored.
  const auto encoded = entry->artifact.encode(f.config.limits.artifact_limits()).value();
  // Blob paths derive from the BLAKE3 digest of the content, so hashing the encoded artifact gives
  // the exact place where it would sit had it been stored.
  EXPECT_FALSE(exists(store::blob_paths(vfs::blake3_digest(encoded.view()), f.data_at("blobs")).blob));
  EXPECT_EQ(f.blob_count(), 1u);
  // The transaction id is the digest of the artifact's binding, so it can be recomputed from the
  // entry alone.
  EXPECT_EQ(vfs::transaction_digest(entry->artifact.binding), r->transaction);

  // The same program and intent bind to the same id. The map refuses the second entry instead of
  // replacing the first, so the count stays at one.
  auto again = f.run("jeq_write('a.txt', 'hi')", "compact");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), 14);
  EXPECT_EQ(again.error().text(), "pending artifact already exists for " + hex(r->transaction));
  EXPECT_EQ(f.previews(), 1u);

  // A new intent alone makes a new id, while the diff, which depends only on the file changes,
  // stays equal.
  auto full = f.run("jeq_write('a.txt', 'hi')", "full", RunMode::Preview, ReceiptDetail::Full);
  ASSERT_TRUE(full.ok()) << full.error().text();
  ASSERT_EQ(full->changes.size(), 1u);
  EXPECT_EQ(full->changes[0].kind, vfs::DiffKind::Create);
  EXPECT_EQ(full->changes[0].path.text(), "a.txt");
  EXPECT_EQ(full->diff, r->diff);
  EXPECT_NE(full->transaction, r->transaction);
}

// The map is bounded both by entry count and by total encoded bytes. The first half reaches the
// count limit, the second the byte limit.
TEST(RuntimeRun, ThePreviewMapRefusesBeyondItsCapacity) {
  RuntimeFixture f;
  f.open();
  char intent[16];
  for (int i = 0; i < 64; ++i) {
    // The zero-padded number keeps every intent four characters long, so the artifacts encode to
    // equal sizes and held / 64 is the exact size of one.
    std::snprintf(intent, sizeof intent, "i%03d", i);
    ASSERT_TRUE(f.run("1 + 1", intent).ok()) << i;
  }
  const uint64_t held = f.runtime->previews().encoded_bytes().value();
  const uint64_t each = held / 64;
  auto refused = f.run("1 + 1", "i064");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), 15);
  // The message gives the entries already held but the byte total as it would be with the new
  // entry added: 64/64 entries, yet the bytes of 65.
  EXPECT_EQ(refused.error().text(), "process-local preview capacity exceeded: 64/64 entries, " +
                                        std::to_string(held + each) + "/134217728 encoded bytes");
  EXPECT_EQ(f.previews(), 64u);
  // A refused preview must leave the byte count untouched, or later runs would be measured against
  // room that nothing occupies.
  EXPECT_EQ(f.runtime->previews().encoded_bytes().value(), held);

  RuntimeFixture g;
  // Room for exactly two entries. The second run brings the total to the limit and is accepted, so
  // the bound is inclusive; the third would need 3 * each and is refused although only 2 of 64
  // entries are in use.
  g.config.limits.preview_max_bytes = 2 * each;
  g.open();
  ASSERT_TRUE(g.run("1 + 1", "i000").ok());
  auto second = g.run("1 + 1", "i001");
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ(g.runtime->previews().encoded_bytes().value(), 2 * each);
  auto third = g.run("1 + 1", "i002");
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().text(), "process-local preview capacity exceeded: 2/64 entries, " + std::to_string(3 * each) +
                                      "/" + std::to_string(2 * each) + " encoded bytes");
  EXPECT_EQ(g.previews(), 2u);
  EXPECT_EQ(g.runtime->previews().encoded_bytes().value(), 2 * each);
  // Taking an entry out returns its bytes as well as its slot, so the run refused a moment ago now
  // fits.
  ASSERT_TRUE(g.runtime->previews().take(second->transaction).value().has_value());
  EXPECT_TRUE(g.run("1 + 1", "i002").ok());
}

// A full map makes room by dropping entries whose store record has reached a final state. Entries
// still pending, whether or not the store has a record of them, must survive.
TEST(RuntimeRun, PreviewsTheStoreHoldsAsEndedGiveTheirRoomBack) {
  RuntimeFixture f;
  f.config.limits.preview_max_entries = 5;
  f.open();
  // A second runtime on the same workspace shares the store but has its own preview map, so its
  // commit ends a transaction without the first runtime's map being told.
  auto other = TransactionRuntime::open(f.config);
  ASSERT_TRUE(other.ok()) << other.error().text();
  const auto rejected = f.preview("1 + 1", "rejected");
  const auto failed = f.preview("1 + 1", "failed");
  const auto committed = f.preview("1 + 1", "committed");
  const auto stored = f.preview("1 + 1", "stored");
  const auto memory = f.preview("1 + 1", "memory");
  // prepare_commit gives these four a store record, which the transitions below need as their
  // starting point. The preview called memory is left out on purpose and stays in the map alone.
  for (const auto& id : {rejected, failed, committed, stored}) ASSERT_TRUE(f.runtime->prepare_commit(id).ok());
  // Ended by others than this runtime's commits and discards.
  const store::TransactionStore& store = f.runtime->store();
  ASSERT_TRUE(store.transition(rejected, TransactionState::AutoApproved, TransactionState::Rejected).ok());
  // Failed is reached by way of Reserved, so this takes two transitions, each naming the state it
  // expects to leave.
  ASSERT_TRUE(store.transition(failed, TransactionState::AutoApproved, TransactionState::Reserved).ok());
  ASSERT_TRUE(store.transition(failed, TransactionState::Reserved, TransactionState::Failed).ok());
  ASSERT_TRUE((*other)->commit(committed, 0).ok());
  // Ending a transaction elsewhere does not shrink the map at once; the three ended entries still
  // count until a new preview needs the room.
  EXPECT_EQ(f.previews(), 5u);
  // This error is kept for comparison with the one given after the entry has been dropped.
  auto before = f.runtime->commit(rejected, 0);
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().text(), "transaction " + hex(rejected) + " is not reservable from Rejected");

  // The three ended ones make room for three more; the pending two stay.
  for (const char* intent : {"more0", "more1", "more2"}) ASSERT_TRUE(f.run("1 + 1", intent).ok()) << intent;
  EXPECT_EQ(f.previews(), 5u);
  for (const auto& id : {rejected, failed, committed}) EXPECT_FALSE(f.runtime->previews().get(id).value().has_value());
  // The map now holds stored, memory and the three new previews, 5 of 5 and none of them ended, so
  // there is nothing to drop and the run is refused.
  auto refused = f.run("1 + 1", "more3");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), 15);
  EXPECT_TRUE(refused.error().text().starts_with("process-local preview capacity exceeded: 5/5 entries, "))
      << refused.error().text();

  // A dropped entry's commit fails as the kept one did, naming the state.
  auto after = f.runtime->commit(rejected, 0);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().kind(), before.error().kind());
  EXPECT_EQ(after.error().text(), before.error().text());
  for (const auto& [id, name] : {std::pair{failed, "Failed"}, std::pair{committed, "Committed"}}) {
    auto again = f.runtime->commit(id, 0);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text(), "transaction " + hex(id) + " is not reservable from " + name);
  }
  // Both survivors can still be committed, one with a store record already made and the other
  // known only to the map until now.
  EXPECT_TRUE(f.runtime->commit(stored, 0).ok());
  EXPECT_TRUE(f.runtime->commit(memory, 0).ok());
}

// Under the Strict profile a plain write needs review. Such a transaction goes to the store with
// its artifact as a blob and takes no place in the preview map.
TEST(RuntimeRun, AReviewIsStoredDurablyWithItsArtifact) {
  RuntimeFixture f;
  f.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
  f.open();
  auto r = f.run("jeq_write('a.txt', 'hi')", "review");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->decision.code(), policy::kReviewCode);
  ASSERT_EQ(r->decision.risk_flags().size(), 1u);
  EXPECT_EQ(r->decision.risk_flags()[0], policy::RiskFlag::Mutation);
  EXPECT_EQ(r->state, TransactionState::PendingApproval);
  EXPECT_EQ(f.previews(), 0u);

  auto record = f.runtime->store().get(r->transaction);
  ASSERT_TRUE(record.ok()) << record.error().text();
  EXPECT_EQ(record->state, TransactionState::PendingApproval);
  EXPECT_EQ(record->base_snapshot, r->base_snapshot);
  ASSERT_TRUE(record->artifact.has_value());
  // The record holds only a reference to the artifact. Reading the blob and decoding it under the
  // record's state must lead back to the same transaction id.
  auto bytes = f.runtime->blobs().read(*record->artifact, vfs::kNoBlobLimit);
  ASSERT_TRUE(bytes.ok()) << bytes.error().text();
  auto artifact = store::PendingArtifact::decode(*bytes, f.config.limits.artifact_limits(), record->state);
  ASSERT_TRUE(artifact.ok()) << artifact.error().message();
  EXPECT_EQ(vfs::transaction_digest(artifact->binding), r->transaction);
  EXPECT_EQ(artifact->intent, std::optional<std::string>("review"));
  EXPECT_TRUE(artifact->evidence_complete);
  EXPECT_FALSE(artifact->evidence_truncated);

  // The duplicate is caught by the store here, not by the map, hence a different kind and message
  // from those of an auto-approved preview.
  auto again = f.run("jeq_write('a.txt', 'hi')", "review");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), 5);
  EXPECT_EQ(again.error().text(), "duplicate transaction: " + hex(r->transaction));

  // In AUTO mode a review is recorded the same way and nothing is committed.
  auto automatic = f.run("jeq_write('a.txt', 'hi')", "auto review", RunMode::Auto);
  ASSERT_TRUE(automatic.ok()) << automatic.error().text();
  EXPECT_EQ(automatic->state, TransactionState::PendingApproval);
  EXPECT_FALSE(automatic->commit.has_value());
  EXPECT_EQ(automatic->times.commit_ns, 0u);
  EXPECT_EQ(f.runtime->store().get(automatic->transaction).value().state, TransactionState::PendingApproval);
  EXPECT_FALSE(exists(f.ws.at("a.txt")));
}

// The program catches the PermissionError and finishes normally, so the run itself succeeds. The
// refused access is still counted and the transaction ends as Denied, with a record but no
// artifact, blob or preview.
TEST(RuntimeRun, ADenialIsOnlyRecorded) {
  RuntimeFixture f;
  f.file(".env", "SECRET=1");
  f.open();
  auto r = f.run("try:\n    jeq_read('.env')\nexcept PermissionError:\n    pass\n", "denied");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->decision.code(), 0);
  EXPECT_EQ(r->state, TransactionState::Denied);
  EXPECT_EQ(r->counters.denied_accesses, 1u);
  EXPECT_EQ(r->times.commit_ns, 0u);
  auto record = f.runtime->store().get(r->transaction);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->state, TransactionState::Denied);
  EXPECT_FALSE(record->artifact.has_value());
  EXPECT_EQ(f.previews(), 0u);
  EXPECT_EQ(f.blob_count(), 0u);
}

// A program that fails to compile, raises, or returns a value that cannot be converted must leave
// no preview and no transaction record, and must release the lock.
TEST(RuntimeRun, FailedExecutionsRecordNothing) {
  RuntimeFixture f;
  f.open();
  // Builds a list nested LEVELS deep: x starts as one level and each pass wraps it once more. With
  // LEVELS at 3 the loop runs for i = 1 and 2 and gives [[[]]].
  const std::string nest = "x = []\ni = 1\nwhile i < LEVELS:\n    x = [x]\n    i = i + 1\nx\n";
  auto nested = [&](int levels) {
    std::string code = nest;
    code.replace(code.find("LEVELS"), 6, std::to_string(levels));
    return code;
  };
  struct Case {
    std::string code;
    int kind;
    std::string starts;
    std::string ends;
  };
  // An empty ending matches any text, so those cases check only how the message starts.
  const Case cases[] = {
      {"1/0", 3, "Tesk Runtime failure: Traceback (most recent call last):\n", "ZeroDivisionError: division by zero"},
      {"x = (", 3, "Tesk Compile failure: ", ""},
      {nested(201), 9, "Python result depth exceeds converter limit: 201 > 200", ""},
      {"object", 9, "Tesk type object \"object\" has no faithful Python projection", ""},
      {"jeq_write('a', 'b')\nfoo()", 3, "Tesk Runtime failure: ", "NameError: name 'foo' is not defined"},
  };
  for (const Case& c : cases) {
    auto r = f.run(c.code, "failing");
    ASSERT_FALSE(r.ok()) << c.code;
    EXPECT_EQ(r.error().kind(), c.kind) << c.code;
    const std::string text = r.error().text();
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
    EXPECT_TRUE(text.size() >= c.ends.size() && text.compare(text.size() - c.ends.size(), c.ends.size(), c.ends) == 0)
        << text;
    EXPECT_EQ(f.previews(), 0u) << c.code;
    // The file keeps its length of 8 bytes from case to case, which shows that no record was
    // appended.
    EXPECT_EQ(file_size(f.data_at("transactions.jeq")), 8) << c.code;
    EXPECT_TRUE(f.lock_is_free());
  }
  EXPECT_EQ(f.blob_count(), 1u);  // only the bytes the one writing program wrote
  // The depth limit is inclusive: 200 levels convert, while the 201 above were refused.
  auto deepest = f.run(nested(200), "two hundred");
  ASSERT_TRUE(deepest.ok()) << deepest.error().text();
}

// A class object has no Python counterpart of its own: it arrives as its
// repr, its instances as records of their attributes.
TEST(RuntimeRun, ClassesArriveAsTheirReprAndInstancesWithTheirAttributes) {
  RuntimeFixture f;
  f.open();
  auto r = f.run("class C:\n    def __init__(self):\n        self.x = 1\n[C, type(C()), C()]", "classes");
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r->result.kind(), interp::TeskKind::List);
  const auto& items = r->result.items();
  ASSERT_EQ(items.size(), 3u);
  // type(C()) is C itself, so the first two items must come out as the same class repr.
  for (int i : {0, 1}) {
    ASSERT_EQ(items[i].kind(), interp::TeskKind::Repr) << i;
    EXPECT_EQ(items[i].text(), "<class 'C'>");
  }
  ASSERT_EQ(items[2].kind(), interp::TeskKind::ClassInstance);
  const interp::TeskClassInstance& c = items[2].as_class_instance();
  EXPECT_EQ(c.type.name, "C");
  EXPECT_EQ(c.type.origin, interp::ClassOrigin::Sandbox);
  EXPECT_FALSE(c.type.is_dataclass);
  ASSERT_EQ(c.attrs.size(), 1u);
  EXPECT_EQ(c.attrs[0].key.text(), "x");
  EXPECT_EQ(c.attrs[0].value.as_int(), 1);
}

// The size check has to come first, so that an oversized program is refused without waiting for or
// depending on the commit lock.
TEST(RuntimeRun, ProgramBytesAreCheckedBeforeTheLock) {
  RuntimeFixture f;
  // "1 + 1" is exactly 5 bytes and passes; "1 + 11" is 6 and fails, so the limit itself is
  // allowed.
  f.budget.max_program_bytes = 5;
  f.open();
  auto fits = f.run("1 + 1", "five");
  ASSERT_TRUE(fits.ok()) << fits.error().text();
  EXPECT_EQ(result_of(*fits), "2");

  const int fd = ::open(f.ws.at(".jeq-runtime/commit.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // flock locks belong to the open file description, so this descriptor shuts out the runtime even
  // within one process. With the lock held, a budget error from the run shows that the check came
  // before any attempt to take it. Closing the descriptor releases the lock.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto r = f.run("1 + 11", "six");
  ::close(fd);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), 3);
  EXPECT_EQ(r.error().text(), "execution budget failure: program bytes limit exceeded: 6 > 5");
}

// The configuration record is part of what a transaction id binds, so changing the policy profile,
// adding a hook or altering the hook's scope must give the same program and intent a different id.
TEST(RuntimeRun, TheConfigurationRecordBindsTheHookAndProfile) {
  RuntimeFixture f;
  f.open();
  EXPECT_EQ(f.runtime->config_record(f.budget).size(), 223u);
  const auto base = f.run("1 + 1", "same");
  ASSERT_TRUE(base.ok());

  // Other runtimes on the same workspace: the id changes with the
  // configuration only.
  auto id_under = [&](const std::function<void(RuntimeConfig&)>& change) {
    // Each variant starts from its own copy, so a change made for one does not carry over to the
    // next.
    RuntimeConfig config = f.config;
    change(config);
    auto rt = TransactionRuntime::open(config);
    EXPECT_TRUE(rt.ok());
    if (!rt.ok()) return store::TransactionId{};
    // A hook lengthens the record from 223 to 280 bytes, so its presence shows in the size as well
    // as in the digest.
    EXPECT_EQ((*rt)->config_record(f.budget).size(), config.hook ? 280u : 223u);
    RunRequest request;
    request.code = "1 + 1";
    request.intent = "same";
    auto r = (*rt)->run(request);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? r->transaction : store::TransactionId{};
  };
  // An unchanged config reproduces the base id. This is no duplicate, because the earlier preview
  // lives only in the first runtime's map.
  EXPECT_EQ(id_under([](RuntimeConfig&) {}), base->transaction);
  const auto review_scope = id_under([](RuntimeConfig& c) { c.hook = HookConfig::make("h"); });
  const auto all_scope = id_under([](RuntimeConfig& c) {
    c.hook = HookConfig::make("h");
    c.hook->all_requests = true;
  });
  const auto paranoid =
      id_under([](RuntimeConfig& c) { c.policy = policy::Policy::for_profile(policy::PolicyProfile::Paranoid); });
  EXPECT_NE(review_scope, base->transaction);
  EXPECT_NE(all_scope, review_scope);
  EXPECT_NE(paranoid, base->transaction);
}

// Each run binds the configuration record of its own budget, whether the
// runtime kept that record's digest from its open (the default budget) or
// makes it for the run.
TEST(RuntimeRun, TheBindingNamesTheConfigurationOfTheRunsBudget) {
  RuntimeFixture f;
  f.open();
  engine::EngineBudget doubled;
  doubled.max_os_calls *= 2;
  engine::EngineBudget shorter;
  shorter.max_duration = {0, 500000000};
  int runs = 0;
  // The default budget comes first and last, so the digest kept from open is also tested after
  // runs with other budgets.
  for (const engine::EngineBudget& budget : {engine::EngineBudget{}, doubled, shorter, engine::EngineBudget{}}) {
    f.budget = budget;
    // The run number keeps the intents apart. Without it the first and last runs, having equal
    // budgets, would bind to the same id and the last would be refused as a duplicate.
    const store::TransactionId id = f.preview("1 + 1", "run " + std::to_string(++runs));
    auto artifact = f.runtime->load_pending_artifact(id);
    ASSERT_TRUE(artifact.ok()) << artifact.error().text();
    EXPECT_EQ(artifact->binding.runtime_config, vfs::runtime_config_digest(f.runtime->config_record(budget)));
  }
}

// Overwriting a file records its earlier content either as a content digest or only as a stamp.
// Digests are taken for review, and only while the hook's byte budget lasts.
TEST(RuntimeRun, TheReviewPassCapturesOverwrittenContentWithinItsBudget) {
  auto changes_under = [](policy::PolicyProfile profile, uint64_t review_bytes) {
    RuntimeFixture f;
    f.config.policy = policy::Policy::for_profile(profile);
    f.config.hook = HookConfig::make("h");
    f.config.hook->review_content_bytes = review_bytes;
    f.file("a.txt", std::string(60, 'a'));
    f.file("b.txt", std::string(60, 'b'));
    f.open();
    auto r = f.run("jeq_write('a.txt', 'new')\njeq_write('b.txt', 'new')", "overwrite", RunMode::Preview,
                   ReceiptDetail::Full);
    EXPECT_TRUE(r.ok()) << r.error().text();
    std::string out;
    for (const vfs::DiffEntry& e : r->changes) {
      // Both files exist beforehand, so every change here has a before side to look at.
      out += e.path.text() + (std::holds_alternative<vfs::ContentDigest>(e.before->content) ? " digest" : " stamp");
      out += ";";
    }
    return out;
  };
  // Each old file is 60 bytes. a.txt uses 60 of the 100, and the 40 left cannot cover b.txt, which
  // falls back to a stamp.
  EXPECT_EQ(changes_under(policy::PolicyProfile::Strict, 100), "a.txt digest;b.txt stamp;");
  EXPECT_EQ(changes_under(policy::PolicyProfile::Strict, 0), "a.txt stamp;b.txt stamp;");
  // Balanced approves these writes without review, so no content is captured even though the
  // budget would allow it.
  EXPECT_EQ(changes_under(policy::PolicyProfile::Balanced, 100), "a.txt stamp;b.txt stamp;");
}

TEST(RuntimeRun, StageTimesAddUp) {
  RuntimeFixture f;
  f.file("a", "x");
  f.open();
  for (const char* intent : {"one", "two", "three"}) {
    auto r = f.run("jeq_write('b', jeq_read('a'))", intent);
    ASSERT_TRUE(r.ok()) << r.error().text();
    const store::StageTimes& t = r->times;
    EXPECT_EQ(t.commit_ns, 0u);
    // The stages are parts of the total, which may also include time between them, so this is a
    // lower bound and not an equality.
    EXPECT_GE(t.total_ns, t.snapshot_ns + t.execute_ns + t.diff_ns + t.policy_ns + t.bind_and_store_ns);
    EXPECT_GT(t.snapshot_ns, 0u);
    EXPECT_GT(t.execute_ns, 0u);
  }
}

TEST(RuntimeRun, PrintedTextReachesTheReceipt) {
  RuntimeFixture f;
  f.open();
  auto r = f.run("print('hi')\n41 + 1", "printing");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->stdout_text, "hi\n");
  // print adds a newline, so 'hi' counts as 3 bytes. The printed text stays apart from the result,
  // which is the value of the last expression.
  EXPECT_EQ(r->counters.output_bytes, 3u);
  EXPECT_EQ(result_of(*r), "42");
}

// An exception thrown while the map is locked may leave it half changed, so from then on the map
// answers with an error instead of serving its contents.
TEST(RuntimeRun, AnExceptionInsideThePreviewMapPoisonsIt) {
  RuntimeFixture f;
  f.open();
  ASSERT_TRUE(f.run("1", "before").ok());
  // The callback throws only at the point inside the map's lock and lets other seam points pass.
  commit::seam::set(
      [](void*, std::string_view point, uint64_t*) {
        if (point == kPreviewLockedSeam) throw std::runtime_error("thrown inside the map");
      },
      nullptr);
  EXPECT_THROW((void)f.run("1", "thrown"), std::runtime_error);
  // The seam is removed before the next run, so the errors that follow come from the poisoned map
  // and not from a second throw.
  commit::seam::clear();
  const std::string poisoned = "pending artifact lock was poisoned";
  auto later = f.run("1", "after");
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().kind(), 16);
  EXPECT_EQ(later.error().text(), poisoned);
  PreviewMap& map = f.runtime->previews();
  EXPECT_EQ(map.len().error().text(), poisoned);
  EXPECT_EQ(map.encoded_bytes().error().text(), poisoned);
  // The zero id was not put in the map by this test; the poison is reported before the lookup
  // could say the entry is absent.
  EXPECT_EQ(map.get(store::TransactionId{}).error().text(), poisoned);
  EXPECT_EQ(map.take(store::TransactionId{}).error().text(), poisoned);
  EXPECT_EQ(map.claim(store::TransactionId{}).error().text(), poisoned);
  EXPECT_EQ(map.release(store::TransactionId{}).error().text(), poisoned);
  EXPECT_EQ(map.begin_discard(store::TransactionId{}).error().text(), poisoned);
  EXPECT_EQ(map.end_discard(store::TransactionId{}, true).error().text(), poisoned);
  // Unwinding out of the run must still give up the lock, or other work on the workspace would be
  // blocked.
  EXPECT_TRUE(f.lock_is_free());
}

// The limits come from the workspace's file system; a program meets them as
// it would on the host, and a name within them commits.
TEST(RuntimeRun, NamesLongerThanTheHostHoldsRaiseInsideTheProgram) {
  RuntimeFixture f;
  TransactionRuntime& rt = f.open();
  const long name_max = ::pathconf(f.ws.path().c_str(), _PC_NAME_MAX);
  const long path_max = ::pathconf(f.ws.path().c_str(), _PC_PATH_MAX);
  ASSERT_GT(name_max, 0);
  ASSERT_GT(path_max, 1);
  EXPECT_EQ(rt.name_limits().max_name_bytes, static_cast<uint64_t>(name_max));
  // _PC_PATH_MAX counts the terminating null byte, so the longest usable path is one byte shorter.
  // _PC_NAME_MAX does not count it and is taken as it is.
  EXPECT_EQ(rt.name_limits().max_path_bytes, static_cast<uint64_t>(path_max - 1));

  // Wraps the statement so the program catches the error itself. The result shows whether the
  // exception is exactly OSError, not a subclass, together with its text; a run that fails
  // outright gives a string starting with "error" and cannot match.
  auto attempt = [&](const std::string& statement, std::string_view intent) {
    const std::string code = "from pathlib import Path\ntry:\n    " + statement +
                             "\n    r = 'made'\nexcept OSError as e:\n    r = (type(e) is OSError, str(e))\nr";
    auto r = f.run(code, intent);
    return r.ok() ? result_of(*r) : "error " + r.error().text();
  };
  const std::string longer(static_cast<size_t>(name_max) + 1, 'n');
  EXPECT_EQ(attempt("Path('" + longer + "').write_text('x')", "name"),
            "(True, \"[Errno 36] File name too long: '" + longer + "'\")");
  EXPECT_EQ(attempt("Path('/workspace/" + longer + "').mkdir()", "directory"),
            "(True, \"[Errno 36] File name too long: '/workspace/" + longer + "'\")");
  // Directories of fitting names nested until the path passes the limit.
  const std::string segment(static_cast<size_t>(name_max) - 5, 'd');
  std::string deep = segment;
  while (deep.size() <= static_cast<size_t>(path_max - 1)) deep += "/" + segment;
  EXPECT_EQ(attempt("Path('" + deep + "').mkdir(parents=True)", "path"),
            "(True, \"[Errno 36] File name too long: '" + deep + "'\")");

  // A name of exactly the maximum length must pass the check and also be created on the real file
  // system, so this run commits in Auto mode and the file is read back.
  const std::string fitting(static_cast<size_t>(name_max), 'm');
  auto committed = f.run("jeq_write('" + fitting + "', 'x')", "fits", RunMode::Auto);
  ASSERT_TRUE(committed.ok()) << committed.error().text();
  EXPECT_EQ(committed->state, TransactionState::Committed);
  EXPECT_EQ(f.read(fitting), "x");
}

}  // namespace
}  // namespace jeq::runtime::testing
