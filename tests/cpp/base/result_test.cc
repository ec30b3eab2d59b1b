#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/fatal.h"
#include "support/expect_fatal.h"

namespace jeq {
namespace {

enum class Oops { Bad };

Result<int, Oops> half(int n) {
  if (n % 2) return err(Oops::Bad);
  return n / 2;
}

TEST(ResultTest, HoldsEitherSide) {
  auto ok = half(4);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 2);
  auto bad = half(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), Oops::Bad);
}

TEST(ResultTest, MoveOnlyErrorsAreHandedOn) {
  Result<int, std::unique_ptr<std::string>> r = err(std::make_unique<std::string>("why"));
  std::unique_ptr<std::string> e = r.take_error();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(*e, "why");
  Result<void, std::unique_ptr<std::string>> v = err(std::make_unique<std::string>("void"));
  EXPECT_EQ(*v.take_error(), "void");
}

// Reading the wrong side is a broken invariant of the caller: it ends the
// run with a fixed text, contained as an exception.
TEST(ResultTest, WrongSideIsAFatalInternalError) {
  EXPECT_FATAL((void)half(3).value(), "result holds an error, not a value");
  EXPECT_FATAL((void)half(2).error(), "result holds a value, not an error");
  Result<void, Oops> fine;
  EXPECT_FATAL((void)fine.take_error(), "result holds a value, not an error");
}

TEST(FatalTest, ThrowsTheTextAndAPrefixedMessage) {
  try {
    fatal("stack underflow");
    FAIL() << "fatal returned";
  } catch (const InternalFault& f) {
    EXPECT_EQ(f.text(), "stack underflow");
    EXPECT_STREQ(f.what(), "fatal internal error: stack underflow");
  }
}

}  // namespace
}  // namespace jeq
