/*
 * Collects seed programs from a source tree: whole Python files, the rows of test tables, and the
 * string literals found in C++ sources. Each candidate goes through one filter that drops very
 * short texts, repeats and texts that do not compile, so the extractors may return rough pieces
 * that are no programs at all. The C++ scan is a small hand-written one that decodes escapes and
 * joins adjacent literals. Files are visited in sorted order, which keeps the seed list the same
 * for the same tree.
 */
#include "seeds.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/fatal.h"
#include "engine/bridge/tool_table.h"
#include "interp/compile/program.h"
#include "unicode/utf8.h"

namespace jeq::fuzz {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps carriage returns and other bytes as they are. A file that cannot be opened
// reads as empty text.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files below `dir` whose names end in `suffix`, sorted.
std::vector<fs::path> files_below(const fs::path& dir, const std::string& suffix) {
  // A missing directory gives an empty list, and an error while walking ends the walk with what
  // was found so far. A name must be longer than the suffix, so a file called just ".py" is passed
  // over.
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(ec) && name.size() > suffix.size() && name.ends_with(suffix)) out.push_back(it->path());
  }
  // Directory iteration has no fixed order; without the sort the seed order could differ between
  // machines.
  std::sort(out.begin(), out.end());
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The digit's value, or -1 for any other character, which callers use as the end of the digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the body of an ordinary literal that starts after its opening quote
// at `i`; leaves `i` after the closing quote.
std::string literal_body(const std::string& s, size_t& i) {
  // Stops at a bare newline too, so an unclosed quote costs at most its line.
  std::string out;
  while (i < s.size() && s[i] != '"' && s[i] != '\n') {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i++];
      continue;
    }
    const char e = s[i + 1];
    // Steps over the backslash and the character after it together, so an escaped quote never
    // reaches the loop's end test.
    i += 2;
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        // Takes at most two more octal digits: for \101 v goes 1, 8, 65, which is 'A'.
        int v = e - '0';
        for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k) v = v * 8 + (s[i++] - '0');
        out += static_cast<char>(v);
        break;
      }
      case 'x': {
        // Hex escapes have no length limit, so digits are read while they last and the mask keeps
        // the low byte.
        int v = 0;
        while (i < s.size() && hex_digit(s[i]) >= 0) v = (v * 16 + hex_digit(s[i++])) & 0xFF;
        out += static_cast<char>(v);
        break;
      }
      case 'u':
      case 'U': {
        // Up to four digits after u and eight after U; the code point is appended as UTF-8.
        uint32_t cp = 0;
        for (int k = 0; k < (e == 'u' ? 4 : 8) && i < s.size() && hex_digit(s[i]) >= 0; ++k)
          cp = cp * 16 + static_cast<uint32_t>(hex_digit(s[i++]));
        unicode::utf8_append(out, cp);
        break;
      }
      // An escaped quote, backslash or apostrophe stands for itself.
      default: out += e; break;
    }
  }
  if (i < s.size() && s[i] == '"') ++i;
  return out;
}

}  // namespace

// Whitespace and comments leave a pending literal open, so "a" and "b" on two lines come out as
// one "ab", as the C++ compiler joins them. Other code characters close it through flush.
std::vector<std::string> cpp_string_literals(const std::string& s) {
  std::vector<std::string> out;
  std::string current;
  bool open = false;  // a literal that a following one may continue
  auto flush = [&] {
    // Tests `open` rather than the text, so an empty literal still yields an entry.
    if (open) out.push_back(std::move(current));
    current.clear();
    open = false;
  };
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (is_space(c)) {
      ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const size_t end = s.find("*/", i + 2);
      i = end == std::string::npos ? s.size() : end + 2;
    } else if (c == '\'') {
      // A character literal, or a digit separator inside a number.
      ++i;
      while (i < s.size() && s[i] != '\'' && s[i] != '\n') i += s[i] == '\\' ? 2 : 1;
      ++i;
    } else if (c == 'R' && i + 1 < s.size() && s[i + 1] == '"' &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_'))) {
      const size_t paren = s.find('(', i + 2);
      if (paren == std::string::npos) break;
      // The closing mark repeats the delimiter: for R"x(abc)x" it is )x" and the body is abc,
      // copied without decoding escapes.
      const std::string close = ")" + s.substr(i + 2, paren - i - 2) + "\"";
      const size_t end = s.find(close, paren + 1);
      if (end == std::string::npos) break;
      current += s.substr(paren + 1, end - paren - 1);
      open = true;
      i = end + close.size();
    } else if (c == '"') {
      ++i;
      current += literal_body(s, i);
      open = true;
    } else {
      flush();
      ++i;
    }
  }
  flush();
  return out;
}

// Splits a table at its "### " lines. Text before the first of them is ignored, and a row left
// empty is dropped: "### a", "expect: 1", "x = 1" gives the single row "x = 1" with a newline.
std::vector<std::string> table_rows(const std::string& table) {
  std::vector<std::string> rows;
  std::istringstream in(table);
  std::string line, row;
  bool in_row = false, directives = false;
  auto finish = [&] {
    if (in_row && !row.empty()) rows.push_back(row);
    row.clear();
  };
  while (std::getline(in, line)) {
    if (line.rfind("### ", 0) == 0) {
      finish();
      in_row = true;
      directives = true;
      continue;
    }
    if (!in_row) continue;
    if (directives && (line.rfind("needs: ", 0) == 0 || line.rfind("expect: ", 0) == 0 || line.rfind("args: ", 0) == 0))
      continue;
    // The first other line ends the directives, so a later line starting with "expect: " belongs
    // to the program.
    directives = false;
    row += line + "\n";
  }
  // The last row has no header after it to close it.
  finish();
  return rows;
}

bool compiles(const std::string& text) {
  static const std::vector<std::string> tools = engine::tool_table().names;
  try {
    return interp::CompiledProgram::compile(text, "<seed>", tools).ok();
  } catch (const InternalFault&) {
    return true;  // kept: its run reports the fault
  }
}

std::vector<Seed> repository_seeds(const std::string& source_dir) {
  const fs::path root(source_dir);
  std::vector<Seed> seeds;
  std::set<std::string> seen;
  auto add = [&](const fs::path& origin, std::string text) {
    // The order matters: the text is recorded as seen before it is compiled, so a repeat is
    // neither compiled again nor added, and the first origin keeps the credit.
    if (text.size() < 4 || !seen.insert(text).second || !compiles(text)) return;
    seeds.push_back({fs::relative(origin, root).string(), std::move(text)});
  };
  for (const char* dir : {"tests/fuzz/findings", "tests/cpp/tools/fixtures", "examples", "tests/python"}) {
    for (const fs::path& p : files_below(root / dir, ".py")) add(p, read_file(p));
  }
  for (const fs::path& p : files_below(root / "tests/cpp/interp/vm/differential", "_rows.txt")) {
    for (std::string& row : table_rows(read_file(p))) add(p, std::move(row));
  }
  for (const char* dir : {"tests/cpp", "bench"}) {
    for (const char* suffix : {".cc", ".h"}) {
      for (const fs::path& p : files_below(root / dir, suffix)) {
        for (std::string& literal : cpp_string_literals(read_file(p))) add(p, std::move(literal));
      }
    }
  }
  return seeds;
}

}  // namespace jeq::fuzz
