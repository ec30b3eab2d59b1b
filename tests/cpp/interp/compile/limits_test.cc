// Each limit at its boundary: the limit compiles, one more is refused with
// its exact message. Sources are generated here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace jeq::interp {
namespace {

using testing::error_of;

// The separator goes between parts and not after the last: repeat("0", 3) gives "0, 0, 0", and n =
// 0 gives an empty string. The reservation counts one separator too many, which is enough to avoid
// regrowth for the 65536-part sources.
std::string repeat(const std::string& part, int n, const std::string& sep = ", ") {
  std::string s;
  s.reserve(n * (part.size() + sep.size()));
  for (int i = 0; i < n; ++i) {
    if (i) s += sep;
    s += part;
  }
  return s;
}

// names("a", 3) gives "a0, a1, a2", so the names are all different and each needs its own target.
std::string names(const std::string& prefix, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? ", " : "") + prefix + std::to_string(i);
  return s;
}

const char* kStack = "SyntaxError: function too large: required stack exceeds u16::MAX";

TEST(Limits, DisplaysAndStackDepth) {
  // All the items are on the stack before BuildList runs, so 65535 of them reach exactly the u16
  // maximum and one more exceeds it.
  EXPECT_EQ(error_of("x = [" + repeat("0", 65535) + "]\n"), "ok");
  EXPECT_EQ(error_of("x = [" + repeat("0", 65536) + "]\n"), kStack);
  // The star switches the list to item-by-item appending, so the stack stays shallow however many
  // items follow.
  EXPECT_EQ(error_of("x = [*y, " + repeat("0", 65535) + "]\n"), "ok");
  // The outer tuple's 0 is already on the stack, which leaves room for 65534 inner items: 1 +
  // 65534 = 65535.
  EXPECT_EQ(error_of("x = (0, [" + repeat("0", 65534) + "])\n"), "ok");
  EXPECT_EQ(error_of("x = (0, [" + repeat("0", 65535) + "])\n"), kStack);
  // Each formatted part waits on the stack until BuildFString joins them, so f-strings run into
  // the same limit.
  EXPECT_EQ(error_of("x = f'" + repeat("{a}", 65536, "") + "'\n"), kStack);
}

// A constant index is a u16, which allows 0 to 65535 and thus 65536 entries. Every 's' takes an
// entry of its own, and as separate statements they never pile up on the stack.
TEST(Limits, Constants) {
  EXPECT_EQ(error_of(repeat("'s'", 65536, "\n") + "\n"), "ok");
  EXPECT_EQ(error_of(repeat("'s'", 65537, "\n") + "\n"),
            "SyntaxError: function has too many constants; maximum is 65536 per function");
}

TEST(Limits, UnpackingTargets) {
  EXPECT_EQ(error_of(names("a", 255) + " = t\n"), "ok");
  EXPECT_EQ(error_of(names("a", 256) + " = t\n"),
            "SyntaxError: too many targets in tuple unpacking (256); maximum is 255");
  // The starred name is not part of the count: 255 names and *r compile, while 256 plain names
  // before or after the star are refused.
  EXPECT_EQ(error_of(names("a", 255) + ", *r = t\n"), "ok");
  EXPECT_EQ(error_of(names("a", 256) + ", *r = t\n"),
            "SyntaxError: too many targets in tuple unpacking (256); maximum is 255");
  EXPECT_EQ(error_of("*r, " + names("a", 256) + " = t\n"),
            "SyntaxError: too many targets in tuple unpacking (256); maximum is 255");
  EXPECT_EQ(error_of("for " + names("a", 256) + " in t:\n    pass\n"),
            "SyntaxError: too many targets in tuple unpacking (256); maximum is 255");
}

// A second star that reaches the compiler (the conversion refuses it first).
TEST(Limits, SecondStarIsRefused) {
  EXPECT_EQ(error_of("a, *b, *c = t\n"), "SyntaxError: multiple starred expressions in assignment");
  // The tree is built by hand to get past the conversion. Each target has its own global slot from
  // 0 to 2, and t takes slot 3.
  Interns interns;
  FunctionTable functions;
  auto name = [&](const char* text, NamespaceId slot, UnpackTarget::Kind kind) {
    UnpackTarget t;
    t.kind = kind;
    t.id.name = interns.intern_str(text);
    t.id.namespace_id = slot;
    t.id.scope = NameScope::Global;
    return t;
  };
  std::vector<UnpackTarget> targets;
  targets.push_back(name("a", 0, UnpackTarget::Name));
  targets.push_back(name("b", 1, UnpackTarget::Starred));
  targets.push_back(name("c", 2, UnpackTarget::Starred));
  Identifier t;
  t.name = interns.intern_str("t");
  t.namespace_id = 3;
  t.scope = NameScope::Global;
  Body body;
  const CodeRange at{0, 0, 9};
  body.push_back(Node{stmt::UnpackAssign{std::move(targets), at, ExprLoc{expr::Name{t}, CodeRange{0, 12, 13}}}, at});
  // The list supplies one name id for each global slot. All four repeat t, as the expected error
  // does not depend on them.
  auto code = compile_module(body, interns, {t.name, t.name, t.name, t.name}, functions);
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.error().message, "multiple starred expressions in assignment");
  // The error must point at the targets, columns 0 to 9, and not at the value in columns 12 to 13.
  EXPECT_EQ(code.error().position, at);
}

}  // namespace
}  // namespace jeq::interp
