/*
 * Exercises the rules that decide whether touching a path counts as a protected access. An access
 * kind is one bit of a mask, a pattern joins a text with such a mask, and a set keeps its patterns
 * merged and sorted. A lookup answers with a pattern that fits both the path and the kind of
 * access. The built-in set is tried against a table of paths, and small hand-made sets show the
 * merging and the order.
 */
#include "policy/protected_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jeq::policy {
namespace {

constexpr AccessKind kAllKinds[] = {AccessKind::Metadata,   AccessKind::Read,    AccessKind::List,
                                    AccessKind::Create,     AccessKind::Write,   AccessKind::Delete,
                                    AccessKind::RenameFrom, AccessKind::RenameTo};

TEST(AccessKind, CodesAndBits) {
  for (uint8_t code = 0; code < 8; ++code) {
    auto k = access_kind_from_code(code);
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(static_cast<uint8_t>(*k), code);
    // The bit is one shifted left by the code: Create has code 3 and gets 0x08, Write has code 4
    // and gets 0x10. Eight kinds thus fill one byte of the mask.
    EXPECT_EQ(access_bit(*k), 1u << code);
  }
  EXPECT_FALSE(access_kind_from_code(8).has_value());
  EXPECT_FALSE(access_kind_from_code(255).has_value());
  EXPECT_EQ(access_bit(AccessKind::Create), 0x08);
  EXPECT_EQ(access_bit(AccessKind::Write), 0x10);
}

TEST(BuiltinSet, SortedMergedAndMasked) {
  auto set = ProtectedPathSet::builtin();
  const auto& ps = set.patterns();
  ASSERT_EQ(ps.size(), 24u);
  EXPECT_EQ(ps.front().text(), "**/*.key");
  EXPECT_EQ(ps.back().text(), ".jeq-runtime/**");
  // Strictly less, so the loop proves two things at once: the texts are in order and none occurs
  // twice.
  for (size_t i = 1; i < ps.size(); ++i) EXPECT_LT(ps[i - 1].text(), ps[i].text());
  for (const auto& p : ps) {
    // The .git patterns cover changes but not reads, so a program can still look into the
    // repository; the other patterns cover every kind of access.
    EXPECT_EQ(p.access(), p.text().starts_with(".git") ? kMutatingAccess : kAllAccess) << p.text();
  }
  EXPECT_EQ(ProtectedPathSet::builtin(), set);
}

TEST(BuiltinSet, MatchTable) {
  struct Case {
    std::string path;
    AccessKind access;
    std::string expected;  // reported pattern, "" for none
  };
  const std::vector<Case> cases = {
      {"keys/server.pem", AccessKind::Read, "**/*.pem"},
      {"server.key", AccessKind::Metadata, "**/*.key"},
      {"config/.env.local", AccessKind::Read, "**/.env.*"},
      {".env", AccessKind::List, "**/.env"},
      {"app/.env/x", AccessKind::Read, "**/.env/**"},
      {"a/.jeq-runtime-owner", AccessKind::Write, "**/.jeq-runtime-owner"},
      {".jeq-runtime", AccessKind::Read, ".jeq-runtime"},
      {".jeq-runtime/commit.lock", AccessKind::Read, ".jeq-runtime/**"},
      {"sub/.jeq-runtime/x", AccessKind::Read, ""},
      {".git/HEAD", AccessKind::Read, ""},
      {".git/HEAD", AccessKind::List, ""},
      {".git/HEAD", AccessKind::Metadata, ""},
      {".git/HEAD", AccessKind::Write, ".git/**"},
      {".git/HEAD", AccessKind::RenameTo, ".git/**"},
      {".git/config", AccessKind::Create, ".git/**"},
      {"vendor/.git/config", AccessKind::Create, ""},
      {"vendor/.git", AccessKind::Create, ".git"},
      {".git", AccessKind::Delete, ".git"},
      {"x/y/secrets/z", AccessKind::Read, "**/secrets/**"},
      {"home/.ssh/id_ed25519", AccessKind::Read, "**/.ssh/**"},
      {"home/id_rsa", AccessKind::Read, "**/id_rsa"},
      {"home/id_rsa.pub", AccessKind::Read, "**/id_rsa.pub"},
      {"cfg/aws_credentials.json", AccessKind::Read, "**/*_credentials.json"},
      {"credentials.json", AccessKind::Read, "**/credentials.json"},
      {"src/main.py", AccessKind::Write, ""},
      {"environment", AccessKind::Read, ""},
      {"keys/server.pem.txt", AccessKind::Read, ""},
  };
  auto set = ProtectedPathSet::builtin();
  for (const auto& c : cases) {
    auto m = set.find_match(c.path, c.access);
    if (c.expected.empty()) {
      // The message is built only when the check fails, so m-> is reached only with a match in
      // hand.
      EXPECT_FALSE(m.has_value()) << c.path << " " << c.access << " matched " << m->pattern;
    } else {
      ASSERT_TRUE(m.has_value()) << c.path << " " << c.access;
      EXPECT_EQ(*m, (ProtectedMatch{c.path, c.expected, c.access}));
    }
  }
}

TEST(BuiltinSet, RootMatchesNothing) {
  auto set = ProtectedPathSet::builtin();
  for (AccessKind k : kAllKinds) EXPECT_FALSE(set.find_match(vfs::VPath::root(), k).has_value()) << k;
}

TEST(PathSet, EqualTextsMergeAndFirstInSortedOrderWins) {
  std::vector<ProtectedPattern> ps = {
      ProtectedPattern::compile("b/*", access_bit(AccessKind::Read)).value(),
      ProtectedPattern::compile("*", access_bit(AccessKind::Delete)).value(),
      ProtectedPattern::compile("b/*", access_bit(AccessKind::Write)).value(),
      ProtectedPattern::compile("b", access_bit(AccessKind::Write)).value(),
  };
  auto set = ProtectedPathSet::from_patterns(ps);
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(set.patterns()[0].text(), "*");
  EXPECT_EQ(set.patterns()[1].text(), "b");
  EXPECT_EQ(set.patterns()[2].text(), "b/*");
  EXPECT_EQ(set.patterns()[2].access(), access_bit(AccessKind::Read) | access_bit(AccessKind::Write));

  EXPECT_EQ(set.find_match("b/c", AccessKind::Write)->pattern, "b/*");
  EXPECT_EQ(set.find_match("b/c", AccessKind::Read)->pattern, "b/*");
  EXPECT_EQ(set.find_match("b/c", AccessKind::Delete)->pattern, "*");
  EXPECT_EQ(set.find_match("b", AccessKind::Write)->pattern, "b");
  EXPECT_FALSE(set.find_match("b/c", AccessKind::Create).has_value());
}

// Bytes above 0x7f sort after ASCII, as unsigned bytes do.
TEST(PathSet, SortsAsUnsignedBytes) {
  // 0xc3 is 195 and 'z' is 122; taken as a signed char, 0xc3 would be -61 and come first. The
  // order matters beyond lookups, since the policy encoding writes the patterns in set order.
  std::vector<ProtectedPattern> ps = {
      ProtectedPattern::compile("\xc3\xa9", kAllAccess).value(),
      ProtectedPattern::compile("z", kAllAccess).value(),
  };
  auto set = ProtectedPathSet::from_patterns(ps);
  EXPECT_EQ(set.patterns()[0].text(), "z");
}

}  // namespace
}  // namespace jeq::policy
