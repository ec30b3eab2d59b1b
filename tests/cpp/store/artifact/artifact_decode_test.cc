/*
 * Feeds damaged, truncated and hand-built byte strings to PendingArtifact::decode and checks the
 * exact error text, or the rebuilt artifact when the bytes are acceptable. Tests encode a fixture
 * artifact, cut or patch it at fixed byte offsets, and decode the result. The offsets follow from
 * the encoded layout, so a change to a field's width or order, or to the fixture's contents, moves
 * them. An artifact whose diff or dependencies were edited must go through bind before a decode
 * that should succeed, since the decoder compares those sets with the stored binding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "artifact_fixture.h"
#include "store/artifact/pending_artifact.h"

namespace jeq::store {
namespace {

using namespace testing;

// The offsets used below come from these 465 bytes: magic 0, seven digests 8, intent-digest tag
// 232, intent tag 233, metrics 234, effect count 300, evidence flags 308 and 309, detail tag 310,
// decision tag 311, result length 312, result 320, stdout length 321, times 329, then the diff,
// read and write counts at 441, 449 and 457.
Bytes minimal_bytes() { return minimal_artifact().encode({}).value(); }

// Half-open range without a bounds check: from and to must lie within b, with from no greater than
// to.
Bytes slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Counts and text lengths are stored in this eight-byte form, so cat can splice a forged one in
// where a real one stood.
Bytes le64(uint64_t v) {
  Bytes b;
  put_u64(b, v);
  return b;
}
// The state is the caller's argument and is not read from the bytes. A test that expects success
// calls decode itself, because it needs the value.
std::string decode_text(const Bytes& b, const ArtifactLimits& limits = {}) {
  return error_text(PendingArtifact::decode(b, limits, TransactionState::PendingApproval));
}
// The offset is how far the decoder had read: the start of a field that is cut short, but the byte
// after a field that was read whole and then refused.
std::string corrupt(uint64_t at, const char* message) {
  return "pending artifact is corrupt at byte " + std::to_string(at) + ": " + message;
}

// Truncation points at the start of the field that did not fit. With 100 bytes the third digest,
// 72 to 104, is incomplete, so the error says 72 and not 100; with 464 bytes the write count at
// 457 lacks its last byte.
TEST(ArtifactDecode, LengthAndHeader) {
  Bytes m = minimal_bytes();
  Bytes wrong_magic = m;
  // Turns the version digit of the magic into one the decoder does not know. The header is refused
  // with only its eight bytes present, so the magic is judged before anything after it is read.
  wrong_magic[7] = '3';
  Bytes bad_presence = slice(m, 0, 232);
  // Puts an unknown value at 232, the tag that says whether an intent digest follows. The tag byte
  // itself was read, so the error names 233.
  bad_presence.push_back(2);
  const std::pair<Bytes, std::string> cases[] = {
      {{}, corrupt(0, "truncated pending artifact")},
      {slice(m, 0, 7), corrupt(0, "truncated pending artifact")},
      {slice(wrong_magic, 0, 8), corrupt(8, "invalid pending-artifact header")},
      {wrong_magic, corrupt(8, "invalid pending-artifact header")},
      {slice(m, 0, 28), corrupt(8, "truncated pending artifact")},
      {slice(m, 0, 100), corrupt(72, "truncated pending artifact")},
      {slice(m, 0, 232), corrupt(232, "truncated pending artifact")},
      {bad_presence, corrupt(233, "unknown optional-digest tag")},
      {slice(m, 0, 464), corrupt(457, "truncated pending artifact")},
  };
  for (const auto& [input, message] : cases) EXPECT_EQ(decode_text(input), message) << input.size();
}

TEST(ArtifactDecode, TagsAreReportedAfterTheirByte) {
  Bytes m = minimal_bytes();
  struct Case {
    size_t at;
    uint8_t value;
    std::string message;
  };
  // Each case patches one tag of a complete artifact, so nothing else can fail first. The decision
  // tag at 311 is refused on both sides of its valid values, 0 and 3.
  const Case cases[] = {
      {233, 2, corrupt(234, "unknown optional-intent tag")},  {308, 2, corrupt(309, "evidence-complete")},
      {309, 2, corrupt(310, "evidence-truncated")},           {310, 2, corrupt(311, "invalid receipt-detail tag")},
      {311, 0, corrupt(312, "unknown runtime-decision tag")}, {311, 3, corrupt(312, "unknown runtime-decision tag")},
  };
  for (const Case& c : cases) {
    Bytes b = m;
    b[c.at] = c.value;
    EXPECT_EQ(decode_text(b), c.message);
  }
}

// Each input ends right after a forged count or length, so both a limit error and a truncation
// error would apply. Expecting the limit error fixes the order: a declared size is compared with
// its maximum before the bytes it promises are looked for. Each value is one above its maximum.
TEST(ArtifactDecode, LimitErrorsComeBeforeTruncation) {
  Bytes m = minimal_bytes();
  // One metadata-read effect whose path declares 16385 bytes, then nothing.
  Bytes b = cat({slice(m, 0, 300), le64(1), le64(1), {1, 1}, le64(16385)});
  EXPECT_EQ(decode_text(b), "pending artifact path is 16385; maximum is 16384");
  Bytes effects = cat({slice(m, 0, 300), le64(250001)});
  EXPECT_EQ(decode_text(effects), "pending artifact review effects is 250001; maximum is 250000");
  // The tag 1 replaces the 0 at 233 to announce an intent, which makes the next eight bytes its
  // length.
  Bytes intent = cat({slice(m, 0, 233), {1}, le64(65537)});
  EXPECT_EQ(decode_text(intent), "pending artifact intent is 65537; maximum is 65536");
  Bytes result = cat({slice(m, 0, 312), le64(16777217)});
  EXPECT_EQ(decode_text(result), "pending artifact result value is 16777217; maximum is 16777216");
  Bytes diff = cat({slice(m, 0, 441), le64(100001)});
  EXPECT_EQ(decode_text(diff), "pending artifact diff entries is 100001; maximum is 100000");
  Bytes reads = cat({slice(m, 0, 449), le64(250001)});
  EXPECT_EQ(decode_text(reads), "pending artifact read dependencies is 250001; maximum is 250000");
  Bytes writes = cat({slice(m, 0, 457), le64(250001)});
  EXPECT_EQ(decode_text(writes), "pending artifact write dependencies is 250001; maximum is 250000");
  // A maximum of zero still admits empty output but refuses a single byte. The byte is present
  // here, so the limit alone causes the error.
  ArtifactLimits small;
  small.max_stdout_bytes = 0;
  Bytes out = cat({slice(m, 0, 321), le64(1), {'x'}});
  EXPECT_EQ(decode_text(out, small), "pending artifact stdout is 1; maximum is 0");
}

TEST(ArtifactDecode, OverflowIsCheckedBeforeTruncation) {
  Bytes m = minimal_bytes();
  ArtifactLimits open;
  // Lifts the result limit out of the way; otherwise the huge length would be refused as too large
  // and the offset arithmetic never reached.
  open.max_result_bytes = UINT64_MAX;
  // The length ends at 320, and 320 + (2^64 - 101) does not fit in 64 bits. Without the overflow
  // check the end would wrap round to 219, which looks like a position inside the input.
  Bytes b = cat({slice(m, 0, 312), le64(UINT64_MAX - 100)});
  EXPECT_EQ(decode_text(b, open), corrupt(320, "artifact offset overflow"));
  // A length of 1000 gives an end of 1320, which does not overflow but lies beyond the input, so
  // the same position now reports truncation.
  Bytes t = cat({slice(m, 0, 312), le64(1000)});
  EXPECT_EQ(decode_text(t, open), corrupt(320, "truncated pending artifact"));
}

TEST(ArtifactDecode, TextsReportTheOffsetAfterTheText) {
  Bytes m = minimal_bytes();
  // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue one. The tag is at 233, the
  // length at 234 and the text at 242 to 244, so the error names 244.
  Bytes b = cat({slice(m, 0, 233), {1}, le64(2), {0xC3, 0x28}, slice(m, 234, m.size())});
  EXPECT_EQ(decode_text(b), corrupt(244, "artifact string is not UTF-8"));
  // An absolute path in a write dependency.
  Bytes p = cat({slice(m, 0, 457), le64(1), le64(2), {'/', 'a'}, {0}});
  EXPECT_EQ(decode_text(p), corrupt(475, "artifact path is invalid"));
}

TEST(ArtifactDecode, ResultFieldIsSkippedWholeAndDecodedStrictly) {
  Bytes m = minimal_bytes();
  // The field's length, not the value's own end, decides where stdout begins. None takes one byte
  // of the three declared; the two left over are passed over and the rest of the artifact still
  // decodes.
  Bytes extra = cat({slice(m, 0, 312), le64(3), {0x02, 0xFF, 0xFF}, slice(m, 321, m.size())});
  auto r = PendingArtifact::decode(extra, {}, TransactionState::AutoApproved);
  ASSERT_TRUE(r.ok()) << error_text(r);
  EXPECT_EQ(r->receipt.result.kind(), interp::TeskKind::None);

  Bytes bad = m;
  // Byte 320 is the value's tag. A fault inside the value is reported in the value codec's words,
  // without an artifact offset.
  bad[320] = 0x1D;
  EXPECT_EQ(decode_text(bad),
            "cannot decode pending result value: value failed its own decoding step: unknown tag, member out of "
            "range, invalid sign, or nesting deeper than 1024 levels");
  // A zero length is a legal field but holds no value: even None needs its tag byte, so the value
  // decoder runs out of input.
  Bytes empty = cat({slice(m, 0, 312), le64(0), slice(m, 321, m.size())});
  EXPECT_EQ(decode_text(empty), "cannot decode pending result value: Hit the end of buffer, expected more data");
}

// Effects are not part of the binding, so the artifact decodes without a new bind. Each effect
// takes 51 bytes: sequence 8, origin 1, operation 1, path length 8, path 1 and digest 32.
PendingArtifact with_content_reads(std::vector<uint64_t> sequences) {
  PendingArtifact a = minimal_artifact();
  for (uint64_t s : sequences)
    a.review_effects.push_back({s, vfs::EffectOrigin::VirtualFs, vfs::effect::ContentRead{P("a"), D(5)}});
  return a;
}

// The order is judged once the whole section is read: 308 + 3 * 51 = 461 for both bad lists,
// although {3, 2, 9} already breaks the order at its second effect. Gaps, as in {1, 5, 9}, are
// allowed.
TEST(ArtifactDecode, EffectSequencesMustIncrease) {
  // Three 51-byte effects after the count at 300: the section ends at 461.
  EXPECT_EQ(decode_text(with_content_reads({1, 2, 2}).encode({}).value()),
            corrupt(461, "effect sequences are not strictly increasing"));
  EXPECT_EQ(decode_text(with_content_reads({3, 2, 9}).encode({}).value()),
            corrupt(461, "effect sequences are not strictly increasing"));
  auto ok =
      PendingArtifact::decode(with_content_reads({1, 5, 9}).encode({}).value(), {}, TransactionState::PendingApproval);
  ASSERT_TRUE(ok.ok()) << error_text(ok);
  EXPECT_EQ(ok->review_effects.size(), 3u);

  Bytes b = with_content_reads({1}).encode({}).value();
  b[316] = 4;  // origin
  EXPECT_EQ(decode_text(b), corrupt(317, "unknown effect-origin tag"));
  // Restores the valid origin; it is read before the operation, so its error would otherwise hide
  // the one expected next.
  b[316] = 1;
  b[317] = 8;  // operation
  EXPECT_EQ(decode_text(b), corrupt(318, "unknown effect tag"));
}

// The cast lets a test store codes that name no flag, such as 7, and the vector keeps the order
// and repeats it is given.
PendingArtifact reviewed(std::vector<uint8_t> codes) {
  PendingArtifact a = minimal_artifact();
  policy::Review review;
  for (uint8_t c : codes) review.flags.push_back(static_cast<policy::RiskFlag>(c));
  a.receipt.decision.outcome = review;
  return a;
}

// The flag count is checked before the flags, so 33 equal flags report the limit and not their
// order. Order is checked as each flag is read: the second one, at 387, fails with offset 388.
TEST(ArtifactDecode, RiskFlags) {
  // Decision at 311, metrics to 378, count to 386, flags from 386.
  EXPECT_EQ(decode_text(reviewed(std::vector<uint8_t>(33, 0)).encode({}).value()),
            "pending artifact risk flags is 33; maximum is 32");
  EXPECT_EQ(decode_text(reviewed({2, 0}).encode({}).value()), corrupt(388, "risk flags are not strictly ordered"));
  EXPECT_EQ(decode_text(reviewed({1, 1}).encode({}).value()), corrupt(388, "risk flags are not strictly ordered"));
  EXPECT_EQ(decode_text(reviewed({7}).encode({}).value()), corrupt(387, "unknown risk-flag tag"));
  // Flag code 0 encodes and decodes, yet a stored byte of 0 is refused, so the stored tag is not
  // the code itself.
  Bytes zero = reviewed({0}).encode({}).value();
  zero[386] = 0;
  EXPECT_EQ(decode_text(zero), corrupt(387, "unknown risk-flag tag"));
  auto ok = PendingArtifact::decode(reviewed({0, 3, 6}).encode({}).value(), {}, TransactionState::PendingApproval);
  ASSERT_TRUE(ok.ok()) << error_text(ok);
  EXPECT_EQ(ok->receipt.decision, reviewed({0, 3, 6}).receipt.decision);
}

PendingArtifact with_diff(std::vector<vfs::DiffEntry> entries) {
  PendingArtifact a = minimal_artifact();
  a.diff.entries = std::move(entries);
  return a;  // binding left stale: canonical checks come first
}

// In turn the lists are out of order, repeat a path, name the root, give a creation a former
// state, record no change, and call a change of mode alone a modification. The encoder writes them
// all, so the decoder has to refuse them.
TEST(ArtifactDecode, DiffMustBeCanonical) {
  auto create = [](const char* p) {
    return vfs::DiffEntry{P(p), vfs::DiffKind::Create, std::nullopt, file_obs(1, 0644, 1)};
  };
  vfs::DiffEntry create_with_before = create("a");
  create_with_before.before = file_obs(2, 0644, 2);
  vfs::DiffEntry unchanged{P("a"), vfs::DiffKind::Modify, file_obs(1, 0644, 1), file_obs(1, 0644, 1)};
  vfs::DiffEntry wrong_kind{P("a"), vfs::DiffKind::Modify, file_obs(1, 0644, 1), file_obs(1, 0600, 1)};
  std::vector<std::vector<vfs::DiffEntry>> bad = {
      {create("b"), create("a")},
      {create("a"), create("a")},
      {create(".")},
      {create_with_before},
      {unchanged},
      {wrong_kind},
  };
  for (auto& entries : bad) {
    Bytes b = with_diff(entries).encode({}).value();
    // Two empty dependency counts of eight bytes each follow the diff, so the diff ends 16 bytes
    // before the end, whatever the number of entries.
    EXPECT_EQ(decode_text(b), corrupt(b.size() - 16, "decoded diff is not canonical"));
  }
  // This one has to decode, so unlike the lists above it needs a fresh binding after its entries
  // are set.
  PendingArtifact ordered = with_diff({create("a"), create("a/b")});
  bind(ordered);
  auto ok = PendingArtifact::decode(ordered.encode({}).value(), {}, TransactionState::PendingApproval);
  ASSERT_TRUE(ok.ok()) << error_text(ok);
  EXPECT_EQ(ok->diff.entries.size(), 2u);

  Bytes kind = with_diff({create("a")}).encode({}).value();
  // The kind is the last byte of an entry, directly before the two counts.
  kind[kind.size() - 17] = 5;
  EXPECT_EQ(decode_text(kind), corrupt(kind.size() - 16, "unknown diff-kind tag"));
}

// The order of stored entries carries no meaning: they are gathered into a map, and the read-set
// digest comes out the same. A repeated path is refused, since one entry would have to hide the
// other.
TEST(ArtifactDecode, DependenciesMayArriveInAnyOrderButOnce) {
  PendingArtifact a = minimal_artifact();
  a.read_dependencies[P("a")] = {};
  a.read_dependencies[P("b")] = {};
  bind(a);
  Bytes m = a.encode({}).value();
  // Entries of 12 bytes at 457 (a) and 469 (b).
  Bytes swapped = cat({slice(m, 0, 457), slice(m, 469, 481), slice(m, 457, 469), slice(m, 481, m.size())});
  auto ok = PendingArtifact::decode(swapped, {}, TransactionState::PendingApproval);
  ASSERT_TRUE(ok.ok()) << error_text(ok);
  EXPECT_EQ(ok->read_dependencies, a.read_dependencies);
  Bytes twice = m;
  // Renames b to a: the second entry starts at 469 and its text follows the eight-byte length, at
  // 477. The repeat is noticed after the whole entry, at 481.
  twice[477] = 'a';
  EXPECT_EQ(decode_text(twice), corrupt(481, "duplicate read dependency"));
  Bytes tag = m;
  tag[466] = 5;
  EXPECT_EQ(decode_text(tag), corrupt(467, "unknown metadata-observation tag"));
  Bytes digest_tag = m;
  digest_tag[467] = 2;
  EXPECT_EQ(decode_text(digest_tag), corrupt(468, "unknown optional-digest tag"));

  PendingArtifact w = minimal_artifact();
  w.write_dependencies[P("a")] = {};
  w.write_dependencies[P("b")] = {};
  bind(w);
  Bytes wm = w.encode({}).value();
  // Entries of 10 bytes at 465 (a) and 475 (b).
  Bytes wtwice = wm;
  // The same renaming for writes: length at 475, text at 483, state tag at 484, so the entry ends
  // at 485.
  wtwice[483] = 'a';
  EXPECT_EQ(decode_text(wtwice), corrupt(485, "duplicate write dependency"));
  Bytes state = wm;
  state[474] = 2;
  EXPECT_EQ(decode_text(state), corrupt(475, "unknown optional-state tag"));
}

TEST(ArtifactDecode, PathsInOtherSpellingsBindByTheirNormalForm) {
  PendingArtifact a = minimal_artifact();
  a.write_dependencies[P("a")] = {};
  bind(a);
  Bytes m = a.encode({}).value();
  // The write dependency "a" at 465 stored as "./a".
  Bytes respelled = cat({slice(m, 0, 465), le64(3), {'.', '/', 'a'}, slice(m, 474, m.size())});
  // The binding is recomputed from the parsed paths, not from the stored text, so the longer
  // spelling yields the same write-set digest.
  auto r = PendingArtifact::decode(respelled, {}, TransactionState::PendingApproval);
  ASSERT_TRUE(r.ok()) << error_text(r);
  EXPECT_EQ(r->write_dependencies, a.write_dependencies);
  // Bound to a different set, the stored bytes do not pass for it.
  Bytes other = cat({slice(m, 0, 465), le64(1), {'b'}, slice(m, 474, m.size())});
  EXPECT_EQ(decode_text(other), "pending artifact diff or dependencies do not match its transaction binding");
}

TEST(ArtifactDecode, NodeStatesAreChecked) {
  PendingArtifact a = minimal_artifact();
  a.write_dependencies[P("d")] = vfs::WriteDependency{dir_obs()};
  bind(a);
  Bytes m = a.encode({}).value();
  // Path 465..474, presence 474, kind 475, size 476, mode 484, content 488.
  ASSERT_EQ(m.size(), 489u);
  struct Case {
    size_t at;
    uint8_t value;
    std::string message;
  };
  // An unknown kind is refused at its own byte. Whether size, kind and content fit together can
  // only be judged after the last field, so those cases all report 489, the end of the
  // observation.
  const Case cases[] = {
      {488, 1, corrupt(489, "invalid node content encoding")},
      {476, 5, corrupt(489, "invalid node content encoding")},
      {488, 3, corrupt(489, "invalid node content encoding")},
      {475, 4, corrupt(476, "unknown node-kind tag")},
      {475, 0, corrupt(476, "unknown node-kind tag")},
      {475, 1, corrupt(489, "invalid node content encoding")},  // a file without content evidence
  };
  for (const Case& c : cases) {
    Bytes b = m;
    b[c.at] = c.value;
    EXPECT_EQ(decode_text(b), c.message);
  }

  PendingArtifact s = minimal_artifact();
  s.write_dependencies[P("f")] = vfs::WriteDependency{stamped(vfs::NodeKind::File, 5, 0644, false)};
  bind(s);
  Bytes sm = s.encode({}).value();
  // Observation at 475: stamp from 489 (kind), size 490, mode 498, mtime 502, ctime tag 518.
  ASSERT_EQ(sm.size(), 535u);
  // The stamp repeats the kind, size and mode of the state before it, and the two copies must
  // agree. Changing one copy, such as the size from 5 to 6, is noticed only when the stamp has
  // been read to its end at 535.
  const Case stamp_cases[] = {
      {489, 4, corrupt(490, "unknown stamp node-kind tag")},
      {518, 2, corrupt(519, "unknown optional ctime tag")},
      {490, 6, corrupt(535, "node state and metadata stamp disagree")},
      {498, 0, corrupt(535, "node state and metadata stamp disagree")},
      {489, 2, corrupt(535, "node state and metadata stamp disagree")},
  };
  for (const Case& c : stamp_cases) {
    Bytes b = sm;
    b[c.at] = c.value;
    EXPECT_EQ(decode_text(b), c.message);
  }
}

// A complete, valid artifact comes first, so the offset names the first byte that does not belong
// to it.
TEST(ArtifactDecode, TrailingBytes) {
  Bytes m = rich_artifact().encode({}).value();
  size_t length = m.size();
  m.push_back(0);
  EXPECT_EQ(decode_text(m), corrupt(length, "trailing pending-artifact bytes"));
}

// Each edit keeps the artifact well formed and leaves out bind, so the stored digests still
// describe the old sets. Only the comparison with the binding can notice, and it must cover the
// diff, the reads and the writes.
TEST(ArtifactDecode, DecodedSetsMustReproduceTheBinding) {
  const std::string mismatch = "pending artifact diff or dependencies do not match its transaction binding";
  PendingArtifact mode = rich_artifact();
  mode.diff.entries.back().after->mode = 0700;  // still a metadata change
  EXPECT_EQ(decode_text(mode.encode({}).value()), mismatch);

  PendingArtifact removed = rich_artifact();
  removed.read_dependencies.erase(P("unseen"));
  EXPECT_EQ(decode_text(removed.encode({}).value()), mismatch);

  PendingArtifact digest = rich_artifact();
  digest.read_dependencies[P("logs/a.log")].content = D(99);
  EXPECT_EQ(decode_text(digest.encode({}).value()), mismatch);

  PendingArtifact writes = rich_artifact();
  writes.write_dependencies[P("bin/run.sh")].state = dir_obs();
  EXPECT_EQ(decode_text(writes.encode({}).value()), mismatch);
}

// Writes the older layout by hand, since encode produces version 2. It has no intent, separate
// metrics, effects or evidence flags; for a review the metrics stand inside the decision. Field
// order and widths here must stay as they are, or the test no longer covers stored version 1
// artifacts.
Bytes version1_review() {
  PendingArtifact a = minimal_artifact();
  Bytes b(kArtifactMagicV1.begin(), kArtifactMagicV1.end());
  for (const vfs::Digest* d : {&a.binding.base_snapshot, &a.binding.diff, &a.binding.read_set, &a.binding.write_set,
                               &a.binding.program, &a.binding.policy, &a.binding.runtime_config})
    b.insert(b.end(), d->begin(), d->end());
  b.push_back(0);  // no intent digest
  b.push_back(0);  // detail
  b.push_back(2);  // review
  const uint64_t metrics[] = {3, 1, 1, 1, 0, 42};
  for (uint64_t v : metrics) put_u64(b, v);
  put_u16(b, 3333);
  put_u64(b, 0);
  put_u64(b, 1);
  put_u64(b, 2);  // two flags: mutation, deletion
  b.push_back(1);
  b.push_back(2);
  vfs::Digest policy = D(3);
  b.insert(b.end(), policy.begin(), policy.end());
  put_u64(b, 1);
  b.push_back(0x02);  // None
  put_u64(b, 2);
  b.push_back('o');
  b.push_back('k');
  // Fourteen times with the values 0 to 13; the last is the total, which the test expects to read
  // back as 13.
  for (int i = 0; i < 14; ++i) put_u64(b, i);
  // Empty diff, read and write sets.
  for (int i = 0; i < 3; ++i) put_u64(b, 0);
  return b;
}

TEST(ArtifactDecode, VersionOneReadsWithDefaultsAndWritesVersionTwo) {
  auto r = PendingArtifact::decode(version1_review(), {}, TransactionState::PendingApproval);
  ASSERT_TRUE(r.ok()) << error_text(r);
  const policy::DecisionMetrics expected{3, 1, 1, 1, 0, 42, 3333, 0, 1};
  // The metrics of the review decision also fill the artifact's own, which version 1 does not
  // store separately.
  EXPECT_EQ(r->metrics, expected);
  EXPECT_EQ(r->receipt.decision.metrics, expected);
  EXPECT_EQ(r->receipt.decision.risk_flags().size(), 2u);
  EXPECT_TRUE(r->review_effects.empty());
  EXPECT_FALSE(r->intent.has_value());
  EXPECT_FALSE(r->evidence_complete);
  EXPECT_FALSE(r->evidence_truncated);
  EXPECT_EQ(r->receipt.stdout_text, "ok");
  EXPECT_EQ(r->receipt.times.total_ns, 13u);

  // Writing the artifact again upgrades it, and the metrics and the decision must survive the
  // change of layout.
  auto v2 = r->encode({});
  ASSERT_TRUE(v2.ok());
  EXPECT_EQ(std::string(v2->begin(), v2->begin() + 8), "JEQPND02");
  auto again = PendingArtifact::decode(*v2, {}, TransactionState::PendingApproval);
  ASSERT_TRUE(again.ok()) << error_text(again);
  EXPECT_EQ(again->metrics, expected);
  EXPECT_EQ(again->receipt.decision, r->receipt.decision);

  // An automatic approval in version 1 has all-zero metrics.
  PendingArtifact a = minimal_artifact();
  Bytes m = a.encode({}).value();
  // Makes version 1 out of version 2 by changing the magic and dropping bytes 233 to 310: intent
  // tag 1, metrics 66, effect count 8 and evidence flags 2, which is 77 bytes. The binding digests
  // are untouched and still match.
  Bytes v1 = cat({Bytes(kArtifactMagicV1.begin(), kArtifactMagicV1.end()), slice(m, 8, 233), slice(m, 310, m.size())});
  auto auto_v1 = PendingArtifact::decode(v1, {}, TransactionState::AutoApproved);
  ASSERT_TRUE(auto_v1.ok()) << error_text(auto_v1);
  EXPECT_EQ(auto_v1->metrics, policy::DecisionMetrics{});
  EXPECT_EQ(auto_v1->receipt.decision.code(), policy::kAutoApprovedCode);
}

// Where the dependency of `path` begins in `bytes`: its metadata tag, right
// after the path's text.
size_t metadata_tag_of(const Bytes& bytes, std::string_view path) {
  // Takes the first match, so the path's text must not occur earlier in the bytes, for instance in
  // the diff or an effect. The path must be present: if it is not, the result lies past the end.
  auto at = std::search(bytes.begin(), bytes.end(), path.begin(), path.end(),
                        [](uint8_t b, char c) { return b == static_cast<uint8_t>(c); });
  return static_cast<size_t>(at - bytes.begin()) + path.size();
}

// The kind forms travel with the artifact and bind its read set; a kind or
// a tag no writer makes is refused where it stands.
TEST(ArtifactDecode, KindFormsRoundTripAndBindTheReadSet) {
  PendingArtifact a = rich_artifact();
  const vfs::Digest without = a.binding.read_set;
  a.read_dependencies[P("kind-dir")] =
      vfs::ReadDependency{vfs::PresentAs{vfs::NodeKind::Directory}, std::nullopt, std::nullopt};
  a.read_dependencies[P("kind-link")] =
      vfs::ReadDependency{vfs::PresentAs{vfs::NodeKind::Symlink}, std::nullopt, std::nullopt};
  a.read_dependencies[P("not-empty")] = vfs::ReadDependency{vfs::NonEmptyDirectory{}, std::nullopt, D(7)};
  bind(a);
  // The new entries must change the read-set digest; otherwise the forms could be altered in
  // storage without a mismatch.
  EXPECT_NE(a.binding.read_set, without);
  const auto encoded = a.encode({}).value();
  const Bytes bytes(encoded.begin(), encoded.end());
  auto back = PendingArtifact::decode(bytes, {}, TransactionState::PendingApproval);
  ASSERT_TRUE(back.ok()) << error_text(back);
  EXPECT_EQ(back->read_dependencies, a.read_dependencies);
  EXPECT_EQ(back->binding, a.binding);
  // Encoding the decoded artifact gives the same bytes, so neither direction loses or reorders
  // anything.
  const auto again = back->encode({}).value();
  EXPECT_EQ(Bytes(again.begin(), again.end()), bytes);

  const size_t kind_tag = metadata_tag_of(bytes, "kind-link");
  // Confirms that the search landed on the dependency before bytes are patched around it: tag 3 is
  // the form with a kind, and the byte after it is the kind.
  ASSERT_EQ(bytes[kind_tag], 3);
  ASSERT_EQ(bytes[kind_tag + 1], 3);
  const size_t empty_tag = metadata_tag_of(bytes, "not-empty");
  ASSERT_EQ(bytes[empty_tag], 4);
  struct Case {
    size_t at;
    uint8_t value;
    std::string message;
  };
  const Case cases[] = {
      {kind_tag + 1, 0, corrupt(kind_tag + 2, "unknown node-kind tag")},
      {kind_tag + 1, 4, corrupt(kind_tag + 2, "unknown node-kind tag")},
      {empty_tag, 5, corrupt(empty_tag + 1, "unknown metadata-observation tag")},
      // Another kind than recorded decodes, but no longer binds the read set.
      {kind_tag + 1, 1, "pending artifact diff or dependencies do not match its transaction binding"},
  };
  for (const Case& c : cases) {
    Bytes b = bytes;
    b[c.at] = c.value;
    EXPECT_EQ(decode_text(b), c.message);
  }
}

// An artifact of the forms that were all there were before the kind forms
// keeps its read-set digest and so its transaction id, and decodes to the
// same dependencies: the figures were taken from the encoder before the
// kind forms existed.
TEST(ArtifactDecode, AnArtifactStoredBeforeTheKindFormsKeepsItsId) {
  PendingArtifact a = rich_artifact();
  const auto encoded = a.encode({}).value();
  const Bytes bytes(encoded.begin(), encoded.end());
  // Pinned figures: a failure here means that the digest rules or the fixture changed. With
  // changed rules, artifacts already stored would no longer match their binding or their id, so
  // the figures must not simply be updated to pass.
  EXPECT_EQ(vfs::digest_hex(a.binding.read_set), "4326225141cfb2fce9f37e936f6f47f758dadfc3a0e16dc02287428e9aada4a4");
  EXPECT_EQ(vfs::digest_hex(vfs::transaction_digest(a.binding)),
            "139836cd6e5b462ab4040deeefcfb0d1a5472274c8023bef2fbb1937e9c97c89");
  auto back = PendingArtifact::decode(bytes, {}, TransactionState::PendingApproval);
  ASSERT_TRUE(back.ok()) << error_text(back);
  EXPECT_EQ(back->read_dependencies, a.read_dependencies);
  EXPECT_EQ(vfs::transaction_digest(back->binding), vfs::transaction_digest(a.binding));
}

TEST(ArtifactDecode, RebuiltReceipt) {
  PendingArtifact a = rich_artifact();
  a.receipt.decision.outcome = policy::AutoApproved{};
  // An automatic approval stores no metrics of its own; the decoder fills them from the
  // artifact's. Setting them equal here is what lets the decisions compare equal below.
  a.receipt.decision.metrics = a.metrics;
  auto compact = PendingArtifact::decode(a.encode({}).value(), {}, TransactionState::Approved);
  ASSERT_TRUE(compact.ok()) << error_text(compact);
  const TransactionReceipt& r = compact->receipt;
  EXPECT_EQ(r.transaction, vfs::transaction_digest(a.binding));
  EXPECT_EQ(r.base_snapshot, a.binding.base_snapshot);
  EXPECT_EQ(r.diff, a.binding.diff);
  // The count of changed paths is available even when the receipt was stored without its list of
  // changes.
  EXPECT_EQ(r.changed_paths, 6u);
  EXPECT_TRUE(r.changes.empty());
  EXPECT_EQ(r.state, TransactionState::Approved);  // the caller's, not the decision's
  EXPECT_FALSE(r.commit.has_value());
  EXPECT_EQ(r.decision, a.receipt.decision);

  // With the changes listed in the receipt, decoding gives them back. They do not enter the
  // binding, so no new bind is needed.
  a.receipt.changes = a.diff.entries;
  auto full = PendingArtifact::decode(a.encode({}).value(), {}, TransactionState::Committed);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->receipt.changes, a.diff.entries);
  EXPECT_EQ(full->receipt.state, TransactionState::Committed);
}

}  // namespace
}  // namespace jeq::store
