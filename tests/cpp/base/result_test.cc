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

// An error type of an outer layer, built from the inner one as err() converts.
struct Outer {
  Oops inner;
  Outer(Oops o) : inner(o) {}  // NOLINT(google-explicit-constructor)
};

Result<int, Outer> quarter(int n, int& calls) {
  ++calls;
  JEQ_TRY_ASSIGN(int h, half(n));
  JEQ_TRY(half(h));
  return h / 2;
}

TEST(ResultTest, TryReturnsTheErrorConvertedAndEvaluatesOnce) {
  int calls = 0;
  auto q = quarter(8, calls);
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(*q, 2);
  auto odd = quarter(3, calls);
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().inner, Oops::Bad);
  auto odd_half = quarter(6, calls);  // 6 halves to 3, which does not
  ASSERT_FALSE(odd_half.ok());
  EXPECT_EQ(calls, 3);
}

using Why = std::unique_ptr<std::string>;

Result<void, Why> fail_with(const char* text) { return err(std::make_unique<std::string>(text)); }

// A move-only error is handed on from a temporary and from a local result.
Result<int, Why> hand_on(bool named) {
  if (named) {
    auto r = fail_with("named");
    JEQ_TRY(r);
    return 1;
  }
  JEQ_TRY(fail_with("temporary"));
  return 2;
}

// A result reached through a reference is read, not emptied: its owner may
// look at it again.
Result<int, std::string> through(Result<int, std::string>& held) {
  JEQ_TRY(held);
  return *held;
}

TEST(ResultTest, TryMovesOutOfItsOwnResultsAndCopiesOutOfOthers) {
  EXPECT_EQ(*hand_on(true).take_error(), "named");
  EXPECT_EQ(*hand_on(false).take_error(), "temporary");
  Result<int, std::string> held = err(std::string("still held by its owner"));
  auto r = through(held);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "still held by its owner");
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error(), "still held by its owner");
  Result<int, std::string> fine = 7;
  EXPECT_EQ(*through(fine), 7);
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
