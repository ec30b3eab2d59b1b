// EXPECT_FATAL(statement, text): the statement ends with the fatal internal
// error `text` exactly (a broken invariant, never bad input).
// EXPECT_FATAL_MATCHES(statement, pattern): its text contains a match of the
// regular expression `pattern`.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/fatal.h"

namespace jeq::testing {

// Whether `text` contains a match of the regular expression `pattern`. Out of
// line: <regex> costs every test file that would instantiate it seconds of
// compile time.
bool contains_match(const std::string& text, const std::string& pattern);

}  // namespace jeq::testing

#define JEQ_EXPECT_FATAL_IMPL_(statement, check)                                   \
  do {                                                                             \
    bool jeq_fault_thrown_ = false;                                                \
    try {                                                                          \
      statement;                                                                   \
    } catch (const ::jeq::InternalFault& jeq_fault_) {                             \
      jeq_fault_thrown_ = true;                                                    \
      check;                                                                       \
    }                                                                              \
    EXPECT_TRUE(jeq_fault_thrown_) << "no fatal internal error from: " #statement; \
  } while (0)

#define EXPECT_FATAL(statement, expected_text) \
  JEQ_EXPECT_FATAL_IMPL_(statement, EXPECT_EQ(jeq_fault_.text(), std::string(expected_text)))

#define EXPECT_FATAL_MATCHES(statement, expected_pattern)                                                            \
  JEQ_EXPECT_FATAL_IMPL_(statement, EXPECT_TRUE(::jeq::testing::contains_match(jeq_fault_.text(), expected_pattern)) \
                                        << "fatal text: " << jeq_fault_.text())
