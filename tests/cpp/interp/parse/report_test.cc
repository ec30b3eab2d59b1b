// Source positions of tracebacks and the front end's exception reports.
#include <gtest/gtest.h>

#include <string>

#include "interp/parse/front_error.h"
#include "interp/parse/parser.h"
#include "interp/value/source_map.h"

namespace jeq::interp {
namespace {

// The bytes are a, b, a line feed, two for the accented letter, x, a line feed and y. locate
// returns a line index that counts from 0 together with a position whose line and column count
// from 1. Columns count characters, so byte 5, the x, is column 2 although it is the third byte of
// its line.
TEST(SourceMap, LinesAndCharacterColumns) {
  std::string src = "ab\n\xc3\xa9x\ny";
  SourceMap map(src);
  auto [i0, l0] = map.locate(0);
  EXPECT_EQ(i0, 0u);
  EXPECT_EQ(l0.line, 1u);
  EXPECT_EQ(l0.column, 1u);
  auto [i1, l1] = map.locate(3);  // just after the first "\n"
  EXPECT_EQ(i1, 1u);
  EXPECT_EQ(l1.line, 2u);
  EXPECT_EQ(l1.column, 1u);
  auto [i2, l2] = map.locate(5);  // after the two-byte character
  EXPECT_EQ(l2.column, 2u);
  auto [i3, l3] = map.locate(100);  // past the end: the last line, clamped column
  EXPECT_EQ(l3.line, 3u);
  EXPECT_EQ(l3.column, 2u);
  // line_text takes the index that counts from 0, so 2 is the third line. An index past the last
  // line gives an empty text.
  EXPECT_EQ(map.line_text(2), "y");  // no final newline
  EXPECT_EQ(map.line_text(7), "");
}

TEST(SourceMap, Excerpts) {
  std::string crlf = "a = 1\r\nb = 2\r\n";
  SourceMap m1(crlf);
  // The "\r" belongs to the line end and never reaches the excerpt; lines are joined with a plain
  // "\n".
  EXPECT_EQ(*m1.excerpt(7, 12).text, "b = 2");
  EXPECT_EQ(*m1.excerpt(0, 12).text, "a = 1\nb = 2");

  std::string three = "        x\n    y\n        z\n";
  SourceMap m2(three);
  // The indentation common to the lines is removed, here the 4 blanks of the middle line, so the
  // outer two keep 4 of their 8.
  EXPECT_EQ(*m2.excerpt(8, 25).text, "    x\ny\n    z");

  std::string five = "first\nb\nc\nd\nlast\n";
  SourceMap m3(five);
  // Of five lines only the first and last are shown, with a count of those between. The positions
  // still hold the real line numbers, 1 and 5.
  Excerpt e = m3.excerpt(0, 16);
  EXPECT_EQ(*e.text, "first\n...<3 lines>...\nlast");
  EXPECT_EQ(e.start.line, 1u);
  EXPECT_EQ(e.end.line, 5u);

  std::string blank = "    a\n\n    b\n";
  SourceMap m4(blank);
  // The empty line does not count towards the common indentation; if it did, the minimum would be
  // 0 and nothing would be removed.
  EXPECT_EQ(*m4.excerpt(4, 12).text, "a\n\nb");

  // Single lines are shared through the cache.
  std::string one = "x = 1\n";
  SourceMap m5(one);
  // Comparing the pointers, not the texts, proves that two ranges on the same line share one
  // string.
  EXPECT_EQ(m5.excerpt(0, 1).text.get(), m5.excerpt(2, 3).text.get());
}

// Joins the frames in the order they are stored, without the exception's type or message.
std::string rendered(const TeskException& e) {
  std::string out;
  for (const StackFrame& f : e.traceback) write_traceback_frame(f, out);
  return out;
}

TEST(Reports, ParserErrorBecomesSyntaxError) {
  std::string src = "x = (";
  auto r = parse::parse_module(src);
  ASSERT_FALSE(r.ok());
  TeskException e = ParseError::from_syntax(r.error(), 10000).into_exception("<jeq>", src);
  EXPECT_EQ(e.exc_type, ExcType::SyntaxError);
  EXPECT_EQ(e.message, "'(' was never closed");
  ASSERT_EQ(e.traceback.size(), 1u);
  EXPECT_TRUE(e.traceback[0].hide_frame_name);
  // The mark lies under the unclosed bracket, not at the end of the text: 4 blanks of margin plus
  // 4 for its offset. The hidden frame name also drops the ", in <module>" seen in the next test.
  EXPECT_EQ(rendered(e), "  File \"<jeq>\", line 1\n    x = (\n        ~\n");
}

// The kind chooses the exception type and how the message is built: kParseNotSupported puts its
// text behind a fixed opening, while kParseNotImplemented and kParseImport pass theirs through
// unchanged.
TEST(Reports, KindsMapToExceptionTypes) {
  std::string src = "from . import x";
  TeskException imp =
      ParseError{kParseImport, CodeRange{0, 0, 15}, "attempted relative import with no known parent package"}
          .into_exception("<jeq>", src);
  EXPECT_EQ(imp.exc_type, ExcType::ImportError);
  EXPECT_EQ(imp.message, "attempted relative import with no known parent package");
  EXPECT_EQ(rendered(imp), "  File \"<jeq>\", line 1, in <module>\n    from . import x\n");

  std::string del = "del x";
  TeskException ns =
      ParseError{kParseNotSupported, CodeRange{0, 0, 5}, "the 'del' statement"}.into_exception("<jeq>", del);
  EXPECT_EQ(ns.exc_type, ExcType::NotImplementedError);
  EXPECT_EQ(ns.message, "The tesk syntax parser does not yet support the 'del' statement");
  EXPECT_FALSE(ns.traceback[0].hide_frame_name);
  EXPECT_FALSE(ns.traceback[0].hide_caret);

  TeskException ni =
      ParseError{kParseNotImplemented, CodeRange{0, 0, 5}, "Wildcard imports (`from ... import *`) are not supported"}
          .into_exception("<jeq>", del);
  EXPECT_EQ(ni.exc_type, ExcType::NotImplementedError);
  EXPECT_EQ(ni.message, "Wildcard imports (`from ... import *`) are not supported");
}

TEST(Reports, CompileErrors) {
  std::string src = "import nothere";
  TeskException m = CompileError{ExcType::ModuleNotFoundError, "No module named 'nothere'", CodeRange{0, 0, 14}}
                        .into_exception("<jeq>", src);
  EXPECT_TRUE(m.traceback[0].hide_caret);
  EXPECT_FALSE(m.traceback[0].hide_frame_name);
  TeskException s = CompileError{ExcType::SyntaxError, "too many", CodeRange{0, 0, 0}}.into_exception("<jeq>", src);
  EXPECT_TRUE(s.traceback[0].hide_frame_name);
  EXPECT_FALSE(s.traceback[0].hide_caret);
  EXPECT_EQ(s.traceback[0].start.line, 1u);
}

TEST(Reports, FormatErrors) {
  RunError o = format_error_to_exception(FormatError{FormatError::Overflow, "too big"});
  // raise() is read only once the error is known to be catchable. Its frame is null, since the
  // conversion is given no source position.
  ASSERT_TRUE(o.is_catchable());
  EXPECT_EQ(o.raise().exc.exc_type, ExcType::OverflowError);
  EXPECT_EQ(o.raise().exc.arg, "too big");
  EXPECT_EQ(o.raise().frame, nullptr);
  RunError v = format_error_to_exception(FormatError{FormatError::Value, "Invalid format specifier"});
  EXPECT_EQ(v.raise().exc.exc_type, ExcType::ValueError);
  EXPECT_FALSE(v.raise().hide_caret);
}

}  // namespace
}  // namespace jeq::interp
