// The programs the fuzzer starts from: Python files of the repository's
// fixtures, examples and tests, the rows of the differential tables, and the
// program texts written as string literals in the C++ tests and benches.
// Only texts that compile are kept, each once.
#pragma once

#include <string>
#include <vector>

namespace jeq::fuzz {

struct Seed {
  std::string origin;  // the file it came from
  std::string text;
};

// Every seed below `source_dir` (the repository root), in a fixed order.
std::vector<Seed> repository_seeds(const std::string& source_dir);

// The programs of a differential table: each row's lines after its title
// and directives.
std::vector<std::string> table_rows(const std::string& table);

// The string literals of a C++ source, adjacent ones joined and escapes
// resolved; raw strings taken as written.
std::vector<std::string> cpp_string_literals(const std::string& source);

// Whether `text` compiles as a program (with the tools as its inputs).
bool compiles(const std::string& text);

}  // namespace jeq::fuzz
