/*
 * Holds the fixed list of tools, each with its name and docstring, and derives from it both the
 * table of function values and the name test. A tool added to the list thus shows up in both,
 * though serving it takes code elsewhere.
 */
#include "engine/bridge/tool_table.h"

namespace jeq::engine {

// The signatures are plain text that nothing checks against the code. The defaults they quote,
// such as max_results=100 for jeq_search, are set where the tool reads its arguments, so both
// places must change together.
const std::array<ToolEntry, kToolCount> kTools = {{
    {"jeq_read", "jeq_read(path, binary=False) -> str | bytes\nRead from the active JEQ virtual snapshot."},
    {"jeq_write", "jeq_write(path, data, append=False) -> int\nWrite str or bytes into the active JEQ overlay."},
    {"jeq_list", "jeq_list(path='/workspace') -> list[Path]\nList one directory in the active JEQ snapshot."},
    {"jeq_mkdir",
     "jeq_mkdir(path, parents=True, exist_ok=True) -> None\nCreate a directory in the active JEQ overlay."},
    {"jeq_remove",
     "jeq_remove(path, recursive=False, missing_ok=False) -> None\n"
     "Remove a file or directory from the active JEQ overlay."},
    {"jeq_move", "jeq_move(source, destination) -> Path\nMove a virtual path without touching the host directly."},
    {"jeq_copy",
     "jeq_copy(source, destination, recursive=False, overwrite=False) -> Path\n"
     "Copy files or directory trees inside the active JEQ overlay."},
    {"jeq_glob",
     "jeq_glob(pattern, path='/workspace', max_results=1000) -> list[Path]\n"
     "Match *, ?, and ** against the active JEQ snapshot."},
    {"jeq_search",
     "jeq_search(query, path='/workspace', case_sensitive=True, max_results=100) -> list[dict]\n"
     "Search UTF-8 files in the active JEQ snapshot."},
    {"jeq_patch", "jeq_patch(path, old, new, count=1) -> int\nReplace exact UTF-8 text in one active virtual file."},
}};

// Both lists are filled in one pass, so names[i] belongs to functions[i].
ToolTable tool_table() {
  ToolTable t;
  t.names.reserve(kToolCount);
  t.functions.reserve(kToolCount);
  for (const ToolEntry& e : kTools) {
    t.names.emplace_back(e.name);
    t.functions.push_back(
        interp::TeskObject::function(interp::TeskFunction{std::string(e.name), std::string(e.docstring)}));
  }
  return t;
}

// Exact, case-sensitive match over the whole name.
bool is_tool_name(std::string_view name) {
  for (const ToolEntry& e : kTools)
    if (e.name == name) return true;
  return false;
}

}  // namespace jeq::engine
