#include <gtest/gtest.h>

#include <memory>

#include "interp/value/run_error.h"

namespace jeq::interp {
namespace {

StackFrame frame(std::string excerpt, uint32_t line, uint32_t start_col, uint32_t end_col) {
  StackFrame f;
  f.filename = "main.py";
  f.start = {line, start_col};
  f.end = {line, end_col};
  f.frame_name = "f";
  f.preview_line = std::make_shared<const std::string>(std::move(excerpt));
  return f;
}

std::string text(const StackFrame& f) {
  std::string out;
  write_traceback_frame(f, out);
  return out;
}

TEST(Traceback, OneLineFrame) {
  EXPECT_EQ(text(frame("    y = 1 / 0", 2, 9, 14)), "  File \"main.py\", line 2, in f\n    y = 1 / 0\n        ~~~~~\n");
}

TEST(Traceback, CaretEdgeCases) {
  // Equal columns still give one tilde; so does an end before the start.
  EXPECT_EQ(text(frame("x", 1, 1, 1)), "  File \"main.py\", line 1, in f\n    x\n    ~\n");
  EXPECT_EQ(text(frame("x", 1, 5, 2)), "  File \"main.py\", line 1, in f\n    x\n        ~\n");
  // Indented by four, range from column 12: carets after 11 spaces.
  EXPECT_EQ(text(frame("    return g(x)", 3, 12, 16)),
            "  File \"main.py\", line 3, in f\n    return g(x)\n           ~~~~\n");
  // A start column inside the stripped indentation gives four spaces.
  EXPECT_EQ(text(frame("    pass", 1, 2, 9)), "  File \"main.py\", line 1, in f\n    pass\n    ~~~~~~~\n");
  // Tabs and other Unicode white space are stripped too.
  EXPECT_EQ(text(frame("\t\xe3\x80\x80x", 1, 3, 4)), "  File \"main.py\", line 1, in f\n    x\n    ~\n");
}

TEST(Traceback, HeadVariants) {
  StackFrame f = frame("x = 1", 1, 1, 2);
  f.frame_name.reset();
  EXPECT_EQ(text(f), "  File \"main.py\", line 1, in <module>\n    x = 1\n    ~\n");
  f.hide_frame_name = true;
  EXPECT_EQ(text(f), "  File \"main.py\", line 1\n    x = 1\n    ~\n");
  f.hide_caret = true;
  EXPECT_EQ(text(f), "  File \"main.py\", line 1\n    x = 1\n");
  f.preview_line.reset();
  EXPECT_EQ(text(f), "  File \"main.py\", line 1\n");
}

TEST(Traceback, MultiLineExcerpt) {
  StackFrame f = frame("foo(\r\n  1)\n", 4, 1, 3);
  f.end.line = 5;
  EXPECT_EQ(text(f), "  File \"main.py\", line 4, in f\n    foo(\n      1)\n");
  f.preview_line = std::make_shared<const std::string>("a\nb");
  EXPECT_EQ(text(f), "  File \"main.py\", line 4, in f\n    a\n    b\n");
}

}  // namespace
}  // namespace jeq::interp
