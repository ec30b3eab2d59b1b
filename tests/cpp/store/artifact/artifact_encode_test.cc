/*
 * Pins the byte layout, size limits and error texts of the pending-artifact encoder. Most tests
 * take an artifact from the fixture, change a field, encode it, and then check fixed offsets, an
 * exact message, or that decoding and encoding again gives the same bytes. Changing an intent or
 * dependency also means refreshing the artifact's binding, by hand or with bind, since the binding
 * holds digests of that content. Offsets and totals are written as literals, so a change to the
 * format shifts many expectations at once. The last two tests cover the growth of the output
 * buffer and the wording of errors on their own.
 */
#include <gtest/gtest.h>

#include <string>

#include "artifact_fixture.h"
#include "store/artifact/pending_artifact.h"

namespace jeq::store {
namespace {

using namespace testing;

// There is no bounds check, so at + n must not exceed b.size(); callers assert the size first.
std::string text_at(const Bytes& b, size_t at, size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data()) + at, n);
}

TEST(ArtifactEncode, MinimalArtifactIs465BytesAndRoundTrips) {
  PendingArtifact a = minimal_artifact();
  EXPECT_EQ(a.binding.diff, vfs::CanonicalDiff::from_entries({}).value().digest);
  EXPECT_EQ(a.binding.read_set, vfs::read_set_digest({}));
  EXPECT_EQ(a.binding.write_set, vfs::write_set_digest({}));
  auto bytes = a.encode({});
  ASSERT_TRUE(bytes.ok()) << error_text(bytes);
  // Fatal on purpose: the fixed indexes below, up to 320, are only valid once the length is known.
  ASSERT_EQ(bytes->size(), 465u);
  EXPECT_EQ(text_at(*bytes, 0, 8), "JEQPND02");
  EXPECT_EQ((*bytes)[8], 1);    // base snapshot digest
  EXPECT_EQ((*bytes)[232], 0);  // no intent digest
  EXPECT_EQ((*bytes)[233], 0);  // no intent
  EXPECT_EQ((*bytes)[311], 1);  // automatic approval
  // The length is an eight-byte little-endian count at 312 to 319, so its low byte comes first and
  // the value itself starts at 320.
  EXPECT_EQ((*bytes)[312], 1);  // result length 1 ...
  EXPECT_EQ((*bytes)[320], 2);  // ... holding None

  auto back = PendingArtifact::decode(*bytes, {}, TransactionState::AutoApproved);
  ASSERT_TRUE(back.ok()) << error_text(back);
  auto again = back->encode({});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *bytes);
}

// Fields are compared one by one before the bytes, so a failure points at the field that was lost.
// Equal bytes alone would not show that decode put each value in the right member.
TEST(ArtifactEncode, RichArtifactRoundTripsByteForByte) {
  PendingArtifact a = rich_artifact();
  auto bytes = a.encode({});
  ASSERT_TRUE(bytes.ok()) << error_text(bytes);
  auto back = PendingArtifact::decode(*bytes, {}, TransactionState::PendingApproval);
  ASSERT_TRUE(back.ok()) << error_text(back);
  EXPECT_EQ(back->binding, a.binding);
  EXPECT_EQ(back->intent, a.intent);
  EXPECT_EQ(back->metrics, a.metrics);
  EXPECT_EQ(back->review_effects, a.review_effects);
  EXPECT_TRUE(back->evidence_complete);
  EXPECT_FALSE(back->evidence_truncated);
  EXPECT_EQ(back->diff.entries, a.diff.entries);
  EXPECT_EQ(back->diff.after_bytes, 3u + 8 + 10 + 4);
  EXPECT_EQ(back->read_dependencies, a.read_dependencies);
  EXPECT_EQ(back->write_dependencies, a.write_dependencies);
  EXPECT_EQ(back->receipt.decision, a.receipt.decision);
  EXPECT_EQ(back->receipt.stdout_text, a.receipt.stdout_text);
  EXPECT_EQ(back->receipt.counters, a.receipt.counters);
  EXPECT_EQ(back->receipt.times, a.receipt.times);
  ASSERT_EQ(back->receipt.result.items().size(), 2u);
  EXPECT_EQ(back->receipt.result.items()[0].as_int(), 300);
  auto again = back->encode({});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *bytes);
  // A deep copy encodes the same.
  auto copied = a.clone().encode({});
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(*copied, *bytes);
}

// The reported size is the running length at the end of the field that does not fit, not the
// artifact's full size. With a limit of 299, the metrics block would run from 234 to 300, so the
// message says 300 although the whole artifact needs 465. The words "pending artifact" appear
// twice because the total's own field name follows the fixed prefix.
TEST(ArtifactEncode, TotalLimitNamesTheLengthOfTheCrossingField) {
  PendingArtifact a = minimal_artifact();
  struct Case {
    uint64_t limit;
    std::string message;
  };
  const Case cases[] = {
      {464, "pending artifact pending artifact is 465; maximum is 464"},
      {299, "pending artifact pending artifact is 300; maximum is 299"},  // the metrics block
      {233, "pending artifact pending artifact is 234; maximum is 233"},  // the intent byte
      {7, "pending artifact pending artifact is 8; maximum is 7"},
  };
  for (const Case& c : cases) {
    ArtifactLimits limits;
    limits.max_bytes = c.limit;
    EXPECT_EQ(error_text(a.encode(limits)), c.message);
  }
  ArtifactLimits exact;
  exact.max_bytes = 465;
  EXPECT_TRUE(a.encode(exact).ok());
}

TEST(ArtifactEncode, EmptyIntentIsPresentAndEmpty) {
  PendingArtifact a = minimal_artifact();
  a.intent = "";
  // The digest has to be set along with the intent: an empty intent still has a digest, whereas an
  // absent one has none.
  a.binding.intent_digest = vfs::domain_digest(vfs::tag::kIntent, "");
  auto bytes = a.encode({});
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ((*bytes)[232], 1);
  // The digest flag at 232 is now followed by 32 digest bytes, 233 to 264, which moves the intent
  // flag from 233 to 265. The nine bytes checked are that flag, set to 1, and an eight-byte length
  // of zero.
  EXPECT_EQ(Bytes(bytes->begin() + 265, bytes->begin() + 274), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto back = PendingArtifact::decode(*bytes, {}, TransactionState::AutoApproved);
  ASSERT_TRUE(back.ok()) << error_text(back);
  ASSERT_TRUE(back->intent.has_value());
  EXPECT_EQ(*back->intent, "");
  // Absent and empty intents must not collapse into one transaction.
  EXPECT_NE(back->receipt.transaction,
            PendingArtifact::decode(minimal_artifact().encode({}).value(), {}, TransactionState::AutoApproved)
                ->receipt.transaction);
}

TEST(ArtifactEncode, DetailByteMeansChangesAreNotEmpty) {
  PendingArtifact a = minimal_artifact();
  auto empty_full = a.encode({});  // a FULL receipt of an empty diff has no changes either
  ASSERT_TRUE(empty_full.ok());
  EXPECT_EQ((*empty_full)[310], 0);

  PendingArtifact b = rich_artifact();
  auto compact = b.encode({});
  ASSERT_TRUE(compact.ok());
  // Filling the receipt's changes from the diff adds no bytes, as the equal sizes below show; only
  // the detail flag tells the two forms apart.
  b.receipt.changes = b.diff.entries;
  auto full = b.encode({});
  ASSERT_TRUE(full.ok());
  ASSERT_EQ(compact->size(), full->size());
  size_t differing = 0, at = 0;
  // Keeps the last differing index, which is the only one once the count is confirmed to be 1.
  for (size_t i = 0; i < full->size(); ++i)
    if ((*full)[i] != (*compact)[i]) ++differing, at = i;
  EXPECT_EQ(differing, 1u);
  EXPECT_EQ((*full)[at], 1);
  EXPECT_EQ((*compact)[at], 0);
}

TEST(ArtifactEncode, PathLimitIsInclusive) {
  ArtifactLimits limits;
  PendingArtifact a = minimal_artifact();
  a.write_dependencies[P(std::string(16384, 'a'))] = vfs::WriteDependency{};
  // The binding covers the write set, so it is recomputed after the insertion and before the
  // decode below.
  bind(a);
  auto ok = a.encode(limits);
  ASSERT_TRUE(ok.ok()) << error_text(ok);
  EXPECT_TRUE(PendingArtifact::decode(*ok, limits, TransactionState::AutoApproved).ok());

  PendingArtifact b = minimal_artifact();
  b.write_dependencies[P(std::string(16385, 'a'))] = vfs::WriteDependency{};
  bind(b);
  EXPECT_EQ(error_text(b.encode(limits)), "pending artifact path is 16385; maximum is 16384");
}

// Each case is tried one below the rich artifact's real size, which fails, and then exactly at it,
// which passes. Limits start from their defaults every time, so only the named one can be the
// cause.
TEST(ArtifactEncode, EachSectionChecksItsLimit) {
  PendingArtifact a = rich_artifact();
  struct Case {
    uint64_t ArtifactLimits::*field;
    uint64_t value;
    std::string message;
  };
  const Case cases[] = {
      {&ArtifactLimits::max_intent_bytes, 12, "pending artifact intent is 13; maximum is 12"},
      {&ArtifactLimits::max_review_effects, 7, "pending artifact review effects is 8; maximum is 7"},
      {&ArtifactLimits::max_path_bytes, 11, "pending artifact path is 12; maximum is 11"},
      {&ArtifactLimits::max_result_bytes, 10, "pending artifact result value is 11; maximum is 10"},
      {&ArtifactLimits::max_stdout_bytes, 13, "pending artifact stdout is 14; maximum is 13"},
      {&ArtifactLimits::max_diff_entries, 5, "pending artifact diff entries is 6; maximum is 5"},
      {&ArtifactLimits::max_dependencies, 3, "pending artifact read dependencies is 4; maximum is 3"},
  };
  for (const Case& c : cases) {
    ArtifactLimits limits;
    limits.*c.field = c.value;
    EXPECT_EQ(error_text(a.encode(limits)), c.message);
    limits.*c.field = c.value + 1;
    EXPECT_TRUE(a.encode(limits).ok()) << c.message;
  }
  // Dropping two of the four read dependencies lets that section pass a limit of 2, so the three
  // write dependencies are what fails. The limit applies to each map separately, not to their sum.
  a.read_dependencies.erase(P("unseen"));
  ArtifactLimits limits;
  limits.max_dependencies = 2;
  a.read_dependencies.erase(P("missing"));
  EXPECT_EQ(error_text(a.encode(limits)), "pending artifact write dependencies is 3; maximum is 2");
}

// Paths of the whole section are checked before any entry is written. The 22-byte path comes
// third, yet it is reported even though the second entry would already overrun 470 bytes. Once the
// path limit allows it, the size error appears: the first entry ends at 469 and the next
// eight-byte field would reach 477.
TEST(ArtifactEncode, PathLimitWinsOverTheSizeLimitWithinASection) {
  PendingArtifact a = minimal_artifact();
  a.read_dependencies[P("a")] = {};
  a.read_dependencies[P("b")] = {};
  a.read_dependencies[P("c/" + std::string(20, 'x'))] = {};
  bind(a);
  ArtifactLimits limits;
  limits.max_path_bytes = 10;
  limits.max_bytes = 470;  // the first entry (457 to 469) fits, the second does not
  EXPECT_EQ(error_text(a.encode(limits)), "pending artifact path is 22; maximum is 10");
  limits.max_path_bytes = 22;
  EXPECT_EQ(error_text(a.encode(limits)), "pending artifact pending artifact is 477; maximum is 470");
}

TEST(ArtifactEncode, DeniedDecisionsCannotBePending) {
  PendingArtifact a = minimal_artifact();
  a.receipt.decision.outcome = policy::TouchedPathLimit{10, 11};
  EXPECT_EQ(error_text(a.encode({})),
            "pending artifact contains an unsupported value: denied transactions cannot be pending");
}

TEST(ArtifactEncode, ResultValueFailuresNameTheirPass) {
  PendingArtifact a = minimal_artifact();
  interp::TeskObject v = interp::TeskObject::none();
  // Wraps None in 1025 one-element tuples, moving the previous value into each new level.
  for (int i = 0; i < 1025; ++i) {
    std::vector<interp::TeskObject> items;
    items.push_back(std::move(v));
    v = interp::TeskObject::tuple(std::move(items));
  }
  a.receipt.result = std::move(v);
  auto r = a.encode({});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ArtifactErrorKind::ValueCodec);
  // A position of 0 means the message starts with this text, so the failure came from the sizing
  // pass, before the value was encoded.
  EXPECT_EQ(r.error().message().rfind("cannot size pending result value: ", 0), 0u);
}

// Capacity starts at 4096, or at the maximum if that is smaller, and then doubles. 5001 bytes fit
// in 8192, but 105001 exceed the next doubling, 16384, so the capacity becomes exactly 105001.
TEST(ArtifactWriter, GrowsFromFourKibibytesAndNeverPastItsMaximum) {
  ArtifactWriter w(1 << 20);
  uint8_t byte = 7;
  ASSERT_TRUE(w.write(&byte, 1).ok());
  EXPECT_EQ(w.capacity(), 4096u);
  Bytes big(5000, 1);
  ASSERT_TRUE(w.write(big).ok());
  EXPECT_EQ(w.capacity(), 8192u);
  Bytes huge(100000, 2);
  ASSERT_TRUE(w.write(huge).ok());
  EXPECT_EQ(w.capacity(), 105001u);  // doubling falls short: raised to what is needed

  ArtifactWriter small(100);
  ASSERT_TRUE(small.write(&byte, 1).ok());
  EXPECT_EQ(small.capacity(), 100u);
  Bytes too_many(100, 3);
  auto r = small.write(too_many);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "pending artifact pending artifact is 101; maximum is 100");
  // A refused write leaves the earlier content alone, with no partial append.
  EXPECT_EQ(small.size(), 1u);
}

TEST(ArtifactError, MessagesOfEveryKind) {
  EXPECT_EQ(ArtifactError::allocation(kAllocatorFailedText, "result value", 12).message(),
            "cannot allocate 12 bytes for pending artifact result value: memory allocation failed because the "
            "memory allocator returned an error");
  EXPECT_EQ(ArtifactError::allocation(kCapacityOverflowText, "pending artifact", 9).message(),
            "cannot allocate 9 bytes for pending artifact pending artifact: memory allocation failed because the "
            "computed capacity exceeded the collection's maximum");
  EXPECT_EQ(ArtifactError::corrupt(8, "invalid pending-artifact header").message(),
            "pending artifact is corrupt at byte 8: invalid pending-artifact header");
  EXPECT_EQ(ArtifactError::binding_mismatch().message(),
            "pending artifact diff or dependencies do not match its transaction binding");
}

}  // namespace
}  // namespace jeq::store
