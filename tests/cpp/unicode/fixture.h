// Reads the committed fixtures of tests/data/unicode.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace jeq::unicode::testing_fixture {

// The lines of a fixture, comments and blank lines left out; empty when
// the file cannot be read (the caller asserts it is not).
inline std::vector<std::string> read_lines(const std::string& name) {
  const char* root = std::getenv("JEQ_SOURCE_DIR");
  const std::string path = std::string(root != nullptr ? root : ".") + "/tests/data/unicode/" + name;
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

inline std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  if (!s.empty() && s.back() == sep) out.push_back("");
  return out;
}

inline std::vector<char32_t> parse_hex_list(const std::string& s) {
  std::vector<char32_t> out;
  for (const auto& part : split(s, ' ')) {
    if (!part.empty()) out.push_back(static_cast<char32_t>(std::stoul(part, nullptr, 16)));
  }
  return out;
}

}  // namespace jeq::unicode::testing_fixture
