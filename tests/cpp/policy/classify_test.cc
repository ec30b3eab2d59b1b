/*
 * Checks how a policy turns a diff, an effect log, a list of denials and a node count into one
 * outcome with metrics. Small builders make the diff entries, and judge passes them to
 * RuntimeDecision::classify under one of three shared profiles. The cases fix the precedence:
 * denied accesses first, then changes to protected paths, then the numeric limits, then review
 * flags, and approval when nothing is raised. Metrics come from the diff, except renames, which
 * are counted from the effects. Limits are probed on both sides of their boundary, and a
 * randomized test at the end checks the rules for flags.
 */
#include "policy/decision.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace jeq::policy {
namespace {

using vfs::DiffEntry;
using vfs::DiffKind;
using vfs::NodeKind;
using vfs::NodeObservation;
using vfs::OverlayEffect;

vfs::VPath P(std::string_view text) { return vfs::VPath::parse(text).value(); }

// The fill byte stands for the content: observations with different fills have different digests
// even at the same size.
NodeObservation file(uint64_t size, uint32_t mode = 0644, uint8_t fill = 1) {
  vfs::ContentDigest d{};
  d.fill(fill);
  return NodeObservation{d, size, mode, NodeKind::File};
}

// Mode 0777 carries the executable bits, so creating a link also counts as an executable change.
NodeObservation link(uint64_t size) {
  vfs::ContentDigest d{};
  return NodeObservation{d, size, 0777, NodeKind::Symlink};
}

DiffEntry create(std::string_view path, NodeObservation after = file(1)) {
  return DiffEntry{P(path), DiffKind::Create, std::nullopt, after};
}
DiffEntry remove(std::string_view path, NodeObservation before = file(1)) {
  return DiffEntry{P(path), DiffKind::Delete, before, std::nullopt};
}
DiffEntry modify(std::string_view path, NodeObservation before, NodeObservation after) {
  // The kind is worked out from the two observations, so a caller cannot label a pair wrongly: a
  // pair that compares equal is a MetadataChange, any other a Modify.
  DiffKind kind = vfs::node_observation_eq(before, after) ? DiffKind::MetadataChange : DiffKind::Modify;
  return DiffEntry{P(path), kind, before, after};
}

OverlayEffect rename_effect(uint64_t seq, std::string_view from, std::string_view to) {
  return OverlayEffect{seq, vfs::EffectOrigin::TeskOsCall, vfs::effect::Rename{P(from), P(to), file(1), file(1)}};
}

// n entries with distinct ascending paths, each made by `make`.
template <class Make>
std::vector<DiffEntry> many(size_t n, Make make) {
  std::vector<DiffEntry> out;
  out.reserve(n);
  char name[32];
  for (size_t i = 0; i < n; ++i) {
    // Zero padding makes text order equal to number order; without it f10 would sort before f2.
    // The buffer is reused on each round, so make must not keep the pointer.
    std::snprintf(name, sizeof name, "f%07zu", i);
    out.push_back(make(name));
  }
  return out;
}

const Policy& balanced() {
  static const Policy p = Policy::balanced();
  return p;
}
const Policy& strict() {
  static const Policy p = Policy::for_profile(PolicyProfile::Strict);
  return p;
}
const Policy& paranoid() {
  static const Policy p = Policy::for_profile(PolicyProfile::Paranoid);
  return p;
}

// The default of a million nodes keeps the delete ratio tiny, so tests aimed at other rules do not
// trip it: even 10001 deletions come to 100 basis points.
RuntimeDecision judge(const Policy& policy, const std::vector<DiffEntry>& diff,
                      const std::vector<OverlayEffect>& effects = {}, const std::vector<ProtectedMatch>& denials = {},
                      uint64_t base_nodes = 1000000) {
  return RuntimeDecision::classify(policy, diff, effects, denials, base_nodes);
}

Review review(std::vector<RiskFlag> flags) { return Review{std::move(flags)}; }

TEST(Classify, TouchedPathLimitActsOnlyAboveTheLimit) {
  auto at_limit = judge(balanced(), many(50000, [](const char* p) { return create(p); }));
  // Exactly 50000 paths are still allowed but go to review as a large set; one more is refused.
  // The limit outcome holds the limit first, then the measured value.
  EXPECT_EQ(at_limit.outcome, DecisionOutcome(review({RiskFlag::LargeTouchedSet})));
  EXPECT_EQ(at_limit.metrics.touched_paths, 50000u);

  auto above = judge(balanced(), many(50001, [](const char* p) { return create(p); }));
  EXPECT_EQ(above.outcome, DecisionOutcome(TouchedPathLimit{50000, 50001}));
  EXPECT_EQ(above.policy_digest, balanced().digest());
}

TEST(Classify, DeleteRatio) {
  auto deletions = many(100, [](const char* p) { return remove(p); });
  auto denied = judge(balanced(), deletions, {}, {}, 134);
  // The root is left out of the base: 100 * 10000 / 133 is 7518 rounded down, above 7500. With one
  // node more, 1000000 / 134 gives 7462 and the diff only needs review.
  EXPECT_EQ(denied.outcome, DecisionOutcome(DeleteRatioLimit{7500, 7518}));
  EXPECT_EQ(denied.metrics.delete_ratio_bps, 7518);

  auto reviewed = judge(balanced(), deletions, {}, {}, 135);
  EXPECT_EQ(reviewed.outcome, DecisionOutcome(review({RiskFlag::Deletion})));
  EXPECT_EQ(reviewed.metrics.delete_ratio_bps, 7462);

  // Below the minimum count the ratio never denies, even at 100%.
  auto few = judge(balanced(), many(99, [](const char* p) { return remove(p); }), {}, {}, 100);
  EXPECT_EQ(few.metrics.delete_ratio_bps, 10000);
  EXPECT_EQ(few.outcome, DecisionOutcome(review({RiskFlag::Deletion})));

  // The ratio rule acts at equality: 25 of 50 besides the root is exactly
  // the strict profile's 5000.
  auto half = judge(strict(), many(25, [](const char* p) { return remove(p); }), {}, {}, 51);
  // The refusal also shows that the strict profile's minimum count is at most 25, where the
  // balanced one starts at 100.
  EXPECT_EQ(half.outcome, DecisionOutcome(DeleteRatioLimit{5000, 5000}));
}

TEST(Classify, RatioArithmetic) {
  auto one = many(1, [](const char* p) { return remove(p); });
  // With 0 or 1 nodes nothing is left besides the root. The ratio is then 0, with no division by
  // zero and no wrap below zero.
  EXPECT_EQ(compute_metrics(one, {}, 0).delete_ratio_bps, 0);
  EXPECT_EQ(compute_metrics(one, {}, 1).delete_ratio_bps, 0);
  EXPECT_EQ(compute_metrics(one, {}, 2).delete_ratio_bps, 10000);
  EXPECT_EQ(compute_metrics(one, {}, 3).delete_ratio_bps, 5000);
  EXPECT_EQ(compute_metrics(one, {}, 4).delete_ratio_bps, 3333);
  // Capped at 10000 whatever the counts.
  auto three = many(3, [](const char* p) { return remove(p); });
  // Three deletions over one node would be 30000.
  EXPECT_EQ(compute_metrics(three, {}, 2).delete_ratio_bps, 10000);
  // 10000 / 10001 rounds down to 0, so a deletion in a large tree can leave the ratio at 0.
  EXPECT_EQ(compute_metrics(one, {}, 10002).delete_ratio_bps, 0);
  EXPECT_EQ(compute_metrics(one, {}, std::numeric_limits<uint64_t>::max()).delete_ratio_bps, 0);
}

TEST(Classify, ProfilesAndEmptyDiff) {
  std::vector<DiffEntry> one_file = {create("notes.txt")};
  EXPECT_EQ(judge(balanced(), one_file).outcome, DecisionOutcome(AutoApproved{}));
  EXPECT_EQ(judge(strict(), one_file).outcome, DecisionOutcome(review({RiskFlag::Mutation})));
  EXPECT_EQ(judge(paranoid(), one_file).outcome, DecisionOutcome(review({RiskFlag::Mutation})));
  for (const Policy* p : {&balanced(), &strict(), &paranoid()}) {
    auto d = judge(*p, {});
    EXPECT_EQ(d.outcome, DecisionOutcome(AutoApproved{})) << p->profile();
    // An empty diff leaves the metrics at their defaults, yet the decision still records which
    // policy made it.
    EXPECT_EQ(d.metrics, DecisionMetrics{});
    EXPECT_EQ(d.policy_digest, p->digest());
  }
}

TEST(Classify, DenialsComeFirst) {
  ProtectedMatch first{"keys/a.pem", "**/*.pem", AccessKind::Read};
  ProtectedMatch second{".env", "**/.env", AccessKind::Metadata};
  auto d = judge(balanced(), {}, {}, {first, second});
  // The diff is empty, so a denial alone is enough to refuse. Of several denials, the first in the
  // list is reported.
  EXPECT_EQ(d.outcome, DecisionOutcome(ProtectedAccessAttempt{first}));

  // Ahead of a protected mutation and of every limit.
  auto big = many(50001, [](const char* p) { return create(p); });
  big.push_back(create("zz/.env"));
  // Code 0 is that of the protected access attempt. The diff would also break the path limit and
  // touches a protected path, but neither is reported.
  EXPECT_EQ(judge(balanced(), big, {}, {second}).code(), 0);
}

TEST(Classify, ProtectedMutationUsesTheChangeKind) {
  EXPECT_EQ(judge(balanced(), {create(".git/config")}).outcome,
            DecisionOutcome(ProtectedMutation{{".git/config", ".git/**", AccessKind::Create}}));
  EXPECT_EQ(judge(balanced(), {remove("a/.env")}).outcome,
            DecisionOutcome(ProtectedMutation{{"a/.env", "**/.env", AccessKind::Delete}}));
  // A change of mode alone is reported as a Write, not as AccessKind::Metadata.
  EXPECT_EQ(judge(balanced(), {modify(".git/HEAD", file(4, 0644), file(4, 0600))}).outcome,
            DecisionOutcome(ProtectedMutation{{".git/HEAD", ".git/**", AccessKind::Write}}));
  EXPECT_EQ(judge(balanced(), {modify("k.pem", file(4), file(5, 0644, 2))}).outcome,
            DecisionOutcome(ProtectedMutation{{"k.pem", "**/*.pem", AccessKind::Write}}));

  // The first protected entry in diff order; and ahead of the size limits.
  auto big = many(50001, [](const char* p) { return create(p); });
  // Put at the front to keep the paths ascending, since the dot sorts before f. It is therefore
  // the first protected entry, and z.key is not the one reported.
  big.insert(big.begin(), create(".env"));
  big.push_back(create("z.key"));
  EXPECT_EQ(judge(balanced(), big).outcome,
            DecisionOutcome(ProtectedMutation{{".env", "**/.env", AccessKind::Create}}));
  // A nested .git is not the workspace's own.
  EXPECT_EQ(judge(balanced(), {create("vendor/.git/config")}).outcome, DecisionOutcome(AutoApproved{}));
}

TEST(Classify, ChangedBytesAndDeletionLimits) {
  std::vector<DiffEntry> resized = {modify("a.txt", file(10), file(12, 0644, 2))};
  auto d = judge(balanced(), resized);
  // A modification counts both sizes, 10 + 12 = 22, and not the difference of 2.
  EXPECT_EQ(d.metrics.changed_bytes, 22u);
  EXPECT_EQ(d.metrics.modified_paths, 1u);
  EXPECT_EQ(d.outcome, DecisionOutcome(AutoApproved{}));

  const uint64_t gib = 1073741824;
  // Exactly 1 GiB is still within the limit and gets a review; a single byte more is refused.
  EXPECT_EQ(judge(balanced(), {create("big", file(gib))}).outcome,
            DecisionOutcome(review({RiskFlag::LargeByteChange})));
  EXPECT_EQ(judge(balanced(), {create("big", file(gib + 1))}).outcome, DecisionOutcome(ChangedByteLimit{gib, gib + 1}));
  // This size is 2^26 - 1 bytes, which raises no flag.
  EXPECT_EQ(judge(balanced(), {create("big", file(67108863))}).outcome, DecisionOutcome(AutoApproved{}));

  const uint64_t max = std::numeric_limits<uint64_t>::max();
  auto huge = judge(balanced(), {create("a", file(max)), create("b", file(max))});
  // The sum stops at the maximum. Wrapping would give 2^64 - 2 here, and with other sizes could
  // land below the limit.
  EXPECT_EQ(huge.metrics.changed_bytes, max);
  EXPECT_EQ(huge.outcome, DecisionOutcome(ChangedByteLimit{gib, max}));

  auto deletions = many(10001, [](const char* p) { return remove(p); });
  EXPECT_EQ(judge(balanced(), deletions).outcome, DecisionOutcome(DeletePathLimit{10000, 10001}));
  // One entry fewer is exactly 10000 deletions: no longer refused, but enough touched paths for
  // the large set flag too.
  deletions.pop_back();
  EXPECT_EQ(judge(balanced(), deletions).outcome,
            DecisionOutcome(review({RiskFlag::Deletion, RiskFlag::LargeTouchedSet})));
}

TEST(Classify, RenameExecutableAndSymlinkFlags) {
  // In the diff a rename is just a deletion and a creation. The effect is what adds the Rename
  // flag, and the Deletion flag stays beside it.
  std::vector<DiffEntry> moved = {remove("a.txt"), create("b.txt")};
  auto r = judge(balanced(), moved, {rename_effect(3, "a.txt", "b.txt")});
  EXPECT_EQ(r.outcome, DecisionOutcome(review({RiskFlag::Deletion, RiskFlag::Rename})));
  EXPECT_EQ(r.metrics.renamed_paths, 1u);
  EXPECT_EQ(r.metrics.created_paths, 1u);
  EXPECT_EQ(r.metrics.deleted_paths, 1u);

  auto gained = judge(balanced(), {modify("run.sh", file(5, 0644), file(5, 0744))});
  EXPECT_EQ(gained.outcome, DecisionOutcome(review({RiskFlag::ExecutableChange})));
  // The content changes, but the file is executable both before and after, so there is no
  // executable change.
  auto kept = judge(balanced(), {modify("run.sh", file(5, 0755), file(9, 0755, 2))});
  EXPECT_EQ(kept.outcome, DecisionOutcome(AutoApproved{}));
  EXPECT_EQ(kept.metrics.executable_changes, 0u);
  // Mode 0701 to 0600 drops the last execute bit. The bit for others counts as well as the
  // owner's, as the new file with mode 0001 shows again.
  auto lost = judge(balanced(), {modify("run.sh", file(5, 0701), file(5, 0600))});
  EXPECT_EQ(lost.metrics.executable_changes, 1u);
  auto new_exec = judge(balanced(), {create("tool", file(5, 0001))});
  EXPECT_EQ(new_exec.metrics.executable_changes, 1u);

  auto linked = judge(strict(), {create("l", link(3))});
  EXPECT_EQ(linked.outcome,
            DecisionOutcome(review({RiskFlag::Mutation, RiskFlag::ExecutableChange, RiskFlag::SymlinkChange})));
  auto unlinked = judge(balanced(), {remove("l", link(3))});
  EXPECT_EQ(unlinked.metrics.symlink_changes, 1u);
}

TEST(Classify, MetricsCountEachKind) {
  std::vector<DiffEntry> diff = {
      create("a", file(3)),
      remove("b", file(4)),
      modify("c", file(5), file(6, 0644, 2)),
      modify("d", file(7, 0644), file(7, 0600)),
  };
  std::vector<OverlayEffect> effects = {
      OverlayEffect{1, vfs::EffectOrigin::VirtualFs, vfs::effect::Create{P("x"), file(1)}},
      rename_effect(2, "x", "y"),
      rename_effect(3, "y", "z"),
  };
  auto m = compute_metrics(diff, effects, 10);
  // The two modified paths are c and d. The mode-only change of d still adds its size twice, 7 +
  // 7. The ratio is 10000 / 9 = 1111, and only the two Rename effects count as renames, not the
  // Create.
  EXPECT_EQ(m, (DecisionMetrics{4, 1, 2, 1, 2, 3 + 4 + 5 + 6 + 7 + 7, 1111, 0, 0}));
}

// Over random diffs under every profile: flags strictly increase, a review
// always has a flag, and only a review has flags.
TEST(Classify, FlagInvariants) {
  // A fixed seed makes a failing round repeat on the next run.
  std::mt19937_64 rng(14);
  for (int round = 0; round < 300; ++round) {
    size_t n = rng() % 8;
    std::vector<DiffEntry> diff;
    for (size_t i = 0; i < n; ++i) {
      char path[16];
      std::snprintf(path, sizeof path, "p%zu", i);
      uint32_t mode = (rng() % 2) ? 0755 : 0644;
      // At most seven entries of under 100000100 bytes each stay below 1 GiB, so the balanced byte
      // limit is not what ends a round.
      NodeObservation obs = (rng() % 5 == 0) ? link(rng() % 100) : file(rng() % 100000000, mode);
      switch (rng() % 3) {
        case 0: diff.push_back(create(path, obs)); break;
        case 1: diff.push_back(remove(path, obs)); break;
        default: diff.push_back(modify(path, file(rng() % 100, 0644), obs)); break;
      }
    }
    std::vector<OverlayEffect> effects;
    if (rng() % 3 == 0) effects.push_back(rename_effect(1, "p0", "p9"));
    for (const Policy* p : {&balanced(), &strict(), &paranoid()}) {
      // Base counts from 1 to 20 reach both the case with nothing besides the root and the cap at
      // 10000.
      auto d = judge(*p, diff, effects, {}, 1 + rng() % 20);
      auto flags = d.risk_flags();
      // Strict increase rules out duplicates as well as disorder.
      for (size_t i = 1; i < flags.size(); ++i) EXPECT_LT(flags[i - 1], flags[i]);
      if (d.code() == kReviewCode) {
        ASSERT_FALSE(flags.empty());
        // The strict and paranoid profiles put Mutation at the front of every review; a balanced
        // review does not start with it.
        EXPECT_EQ(flags.front() == RiskFlag::Mutation, p->profile() != PolicyProfile::Balanced);
      } else {
        EXPECT_TRUE(flags.empty());
      }
    }
  }
}

}  // namespace
}  // namespace jeq::policy
