/*
 * Pins the table of tool functions, the name test that goes with it and the quoting used in tool
 * messages. One test takes a single table and holds its name list, its function values and
 * is_tool_name against the same ten names, so the three cannot drift apart. The others try
 * near-miss names and the escapes that quoted() writes.
 */
#include "engine/bridge/tool_table.h"

#include "engine/bridge/quote.h"

#include <gtest/gtest.h>

namespace jeq::engine {
namespace {

TEST(ToolTable, NamesAndDocstringsInOrder) {
  const ToolTable t = tool_table();
  const std::vector<std::string> names = {"jeq_read", "jeq_write", "jeq_list", "jeq_mkdir",  "jeq_remove",
                                          "jeq_move", "jeq_copy",  "jeq_glob", "jeq_search", "jeq_patch"};
  EXPECT_EQ(t.names, names);
  // Fatal on purpose: the loop below indexes functions[i] up to 9.
  ASSERT_EQ(t.functions.size(), 10u);
  const char* docs[] = {
      "jeq_read(path, binary=False) -> str | bytes\nRead from the active JEQ virtual snapshot.",
      "jeq_write(path, data, append=False) -> int\nWrite str or bytes into the active JEQ overlay.",
      "jeq_list(path='/workspace') -> list[Path]\nList one directory in the active JEQ snapshot.",
      "jeq_mkdir(path, parents=True, exist_ok=True) -> None\nCreate a directory in the active JEQ overlay.",
      "jeq_remove(path, recursive=False, missing_ok=False) -> None\n"
      "Remove a file or directory from the active JEQ overlay.",
      "jeq_move(source, destination) -> Path\nMove a virtual path without touching the host directly.",
      "jeq_copy(source, destination, recursive=False, overwrite=False) -> Path\n"
      "Copy files or directory trees inside the active JEQ overlay.",
      "jeq_glob(pattern, path='/workspace', max_results=1000) -> list[Path]\n"
      "Match *, ?, and ** against the active JEQ snapshot.",
      "jeq_search(query, path='/workspace', case_sensitive=True, max_results=100) -> list[dict]\n"
      "Search UTF-8 files in the active JEQ snapshot.",
      "jeq_patch(path, old, new, count=1) -> int\nReplace exact UTF-8 text in one active virtual file.",
  };
  for (size_t i = 0; i < 10; ++i) {
    // The kind is asserted first because as_function() on the next lines relies on it.
    ASSERT_EQ(t.functions[i].kind(), interp::TeskKind::Function);
    EXPECT_EQ(t.functions[i].as_function().name, names[i]);
    EXPECT_EQ(t.functions[i].as_function().docstring, docs[i]);
    EXPECT_TRUE(is_tool_name(names[i]));
  }
}

TEST(ToolTable, NamesMatchExactly) {
  // A prefix, a longer name and changes of case are refused, so the match is neither by prefix nor
  // case-insensitive.
  for (const char* name : {"jeq_rea", "jeq_reads", "JEQ_READ", "jeq_Read", "", "jeq_", "print"})
    EXPECT_FALSE(is_tool_name(name)) << name;
}

TEST(Quote, EscapesLikeTheToolMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {"rel/p.txt", "\"rel/p.txt\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("t\tr\rn\nz\0", 8), "\"t\\tr\\rn\\nz\\0\""},
      {"\x1b\x7f \xc3\xa9", "\"\\u{1b}\\u{7f} \xc3\xa9\""},
      {"\xe2\x80\x8b\xc2\xa0'", "\"\\u{200b}\\u{a0}'\""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(engine::quoted(text), want);
}

}  // namespace
}  // namespace jeq::engine
