// EXPECT_FATAL(statement, text): the statement ends with the fatal internal
// error `text` (a broken invariant, never bad input). Tests of fatal texts use
// this macro and never a bare death test, so they keep working whichever way
// jeq::fatal ends the run.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace jeq::testing {

// A death-test pattern matching `text` literally.
inline std::string literal_pattern(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

}  // namespace jeq::testing

#define EXPECT_FATAL(statement, text) \
  EXPECT_DEATH(statement, ::jeq::testing::literal_pattern(std::string("fatal internal error: ") + (text)))
