/*
 * Checks that FileMode::parse turns a mode text into an access and a binary flag, and that each
 * refused text gives one exact message. Rows with two faults also fix which check wins, so a
 * change in the order of the parser's checks fails here.
 */
#include "interp/value/file_mode.h"

#include <gtest/gtest.h>

namespace jeq::interp {
namespace {

TEST(FileMode, AcceptedModes) {
  // The letters may come in either order, so br equals rb, and a text without b or t is a text
  // mode.
  const std::pair<std::string_view, FileMode> ok[] = {
      {"r", {FileAccess::Read, false}},   {"rb", {FileAccess::Read, true}}, {"wt", {FileAccess::Write, false}},
      {"ab", {FileAccess::Append, true}}, {"br", {FileAccess::Read, true}}, {"tw", {FileAccess::Write, false}},
  };
  for (auto [text, mode] : ok) {
    auto r = FileMode::parse(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(*r, mode) << text;
  }
}

TEST(FileMode, RefusedModes) {
  const std::pair<std::string_view, const char*> bad[] = {
      {"r+", "update modes ('+') are not yet supported"},
      {"rw", "must have exactly one of create/read/write/append mode"},
      {"rbt", "can't have text and binary mode at once"},
      {"bt", "can't have text and binary mode at once"},
      {"t", "Must have exactly one of create/read/write/append mode and at most one plus"},
      {"", "Must have exactly one of create/read/write/append mode and at most one plus"},
      {"ru", "invalid mode: 'u'"},
      {"rx", "exclusive creation mode is not supported"},
      {"rbb", "invalid mode: binary mode specified twice"},
      {"rtt", "invalid mode: text mode specified twice"},
      // The first violation decides.
      {"ur", "invalid mode: 'u'"},
      {"r+x", "update modes ('+') are not yet supported"},
      {"rwb", "must have exactly one of create/read/write/append mode"},
      {"r'", "invalid mode: '\\''"},
      {"r\\", "invalid mode: '\\\\'"},
      {"r\t", "invalid mode: '\\t'"},
      {"r\r", "invalid mode: '\\r'"},
      {"r\n", "invalid mode: '\\n'"},
      {std::string_view("r\0", 2), "invalid mode: '\\0'"},
      {"r\x1b", "invalid mode: '\\u{1b}'"},
      {"r\x7f", "invalid mode: '\\u{7f}'"},
      {"r\xc2\x85", "invalid mode: '\\u{85}'"},
      {"r\"", "invalid mode: '\"'"},
      {"r\xc3\xa9", "invalid mode: '\xc3\xa9'"},
      {"r\xff", "invalid mode: '\xef\xbf\xbd'"},
  };
  for (auto [text, message] : bad) {
    auto r = FileMode::parse(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
}

}  // namespace
}  // namespace jeq::interp
