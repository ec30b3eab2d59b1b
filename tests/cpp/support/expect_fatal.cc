/*
 * Searches a text for a regular expression, which may match any part.
 */
#include "support/expect_fatal.h"

#include <regex>

namespace jeq::testing {

bool contains_match(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

}  // namespace jeq::testing
