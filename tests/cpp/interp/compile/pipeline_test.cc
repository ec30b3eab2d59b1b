/*
 * Compiles short program texts with compile_text and checks what comes out as a whole: the
 * program, or the error that took its place. The tests first require that the error is absent or
 * present, because the program or the report can be read only after that. Listings then pin the
 * instructions, with operands shown as raw slots or as names depending on the helper. The size
 * limit and the disassembly are checked by calling their functions directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace jeq::interp {
namespace {

using testing::compile_text;
using Lines = std::vector<std::string>;

TEST(Pipeline, InputNamesMustBeIdentifiers) {
  // The name is quoted as Python's repr would do it: in single quotes, but in double quotes when
  // it holds a single quote, as it's does. A keyword such as class is refused although its
  // characters are legal.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1x", "Input name '1x' not a valid identifier"},       {"a b", "Input name 'a b' not a valid identifier"},
      {"", "Input name '' not a valid identifier"},           {"class", "Input name 'class' not a valid identifier"},
      {"it's", "Input name \"it's\" not a valid identifier"},
  };
  for (const auto& [name, message] : cases) {
    // Both texts must give the same report, so the names are checked ahead of any syntax error.
    // "ok" stands first to show that a valid name does not end the check early.
    for (const char* text : {"x = 1\n", "x = = 1\n"}) {  // also when the text has a syntax error
      auto c = compile_text(text, {"ok", name});
      ASSERT_TRUE(c.error.has_value()) << name;
      EXPECT_EQ(c.error->exc_type, ExcType::SyntaxError);
      EXPECT_EQ(c.error->message, message);
      EXPECT_TRUE(c.error->traceback.empty());
    }
  }
}

TEST(Pipeline, InputSlots) {
  // Slots follow the first appearance in the input list, not the use in the text: a takes 0, b
  // takes 1, and the repeated a adds nothing. The text reads b first, hence LoadGlobal 1 before
  // LoadGlobal 0.
  auto c = compile_text("b + a", {"a", "b", "a"});
  ASSERT_FALSE(c.error);
  const auto& names = c.program->module_namespace.names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(c.program->interns.get_str(names[0]), "a");
  EXPECT_EQ(c.program->interns.get_str(names[1]), "b");
  EXPECT_EQ(c.program->global_count, 2u);
  EXPECT_EQ(c.program->assert_repr_limit, 120u);
  EXPECT_EQ(testing::listing(c.module(), c.program->interns),
            (Lines{"LoadGlobal 1", "LoadGlobal 0", "BinaryAdd", "ReturnValue"}));
  EXPECT_EQ(c.program->source, "b + a");
}

TEST(Pipeline, ModuleValue) {
  struct Case {
    const char* text;
    Lines expected;
  };
  // A final expression statement leaves its value as the module's result. A literal None is popped
  // and the implicit None returned instead, and print(x) loses its value once pass follows, even
  // though pass emits nothing.
  const std::vector<Case> cases = {
      {"", {"LoadNone", "ReturnValue"}},
      {"x = 1\nx + 1\n",
       {"LoadSmallInt 1", "StoreGlobal x", "LoadGlobal x", "LoadSmallInt 1", "BinaryAdd", "ReturnValue"}},
      {"None\n", {"LoadNone", "Pop", "LoadNone", "ReturnValue"}},
      {"x = 1\n", {"LoadSmallInt 1", "StoreGlobal x", "LoadNone", "ReturnValue"}},
      {"print(x)\npass\n", {"LoadGlobal x", "CallBuiltinFunction 23 1", "Pop", "LoadNone", "ReturnValue"}},
      {"print(x)\n", {"LoadGlobal x", "CallBuiltinFunction 23 1", "ReturnValue"}},
  };
  for (const Case& c : cases) {
    auto compiled = compile_text(c.text);
    ASSERT_FALSE(compiled.error) << c.text;
    EXPECT_EQ(compiled.module_listing(), c.expected) << c.text;
  }
}

TEST(Pipeline, ErrorsBecomeReports) {
  auto syntax = compile_text("x = 1\nbreak\n");
  ASSERT_TRUE(syntax.error);
  EXPECT_EQ(syntax.error->exc_type, ExcType::SyntaxError);
  EXPECT_EQ(syntax.error->message, "'break' outside loop");
  ASSERT_EQ(syntax.error->traceback.size(), 1u);
  EXPECT_TRUE(syntax.error->traceback[0].hide_frame_name);
  EXPECT_EQ(syntax.error->traceback[0].start.line, 2u);

  auto read_only = compile_text("__doc__ = 1\n");
  ASSERT_TRUE(read_only.error);
  EXPECT_EQ(read_only.error->exc_type, ExcType::NotImplementedError);
  ASSERT_EQ(read_only.error->traceback.size(), 1u);
  EXPECT_FALSE(read_only.error->traceback[0].hide_frame_name);

  auto parse = compile_text("x = = 1\n");
  ASSERT_TRUE(parse.error);
  EXPECT_EQ(parse.error->exc_type, ExcType::SyntaxError);
  EXPECT_EQ(parse.error->traceback.size(), 1u);
}

TEST(Pipeline, ProgramSizeLimit) {
  // The limit is 2^32 - 1 bytes. Passing the length as a number tests both sides of the boundary
  // without building a text of 4 GiB.
  EXPECT_FALSE(check_program_size(4294967295u).has_value());
  auto refused = check_program_size(4294967296u);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->exc_type, ExcType::SyntaxError);
  EXPECT_EQ(refused->message, "program text is too large; maximum is 4294967295 bytes");
  EXPECT_TRUE(refused->traceback.empty());
}

TEST(Pipeline, DisassemblyShowsEveryCodeObject) {
  auto c = compile_text("def f(a):\n    return a + 1\nf(2)\n");
  ASSERT_FALSE(c.error);
  const std::string text = disassemble_program(*c.program);
  EXPECT_NE(text.find("module\n"), std::string::npos) << text;
  EXPECT_NE(text.find("function 0 f: 1 slots, 0 defaults\n"), std::string::npos) << text;
  EXPECT_NE(text.find("BinaryAdd"), std::string::npos) << text;
  EXPECT_NE(text.find("slots:\n     0  f\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace jeq::interp
