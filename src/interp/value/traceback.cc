/*
 * Appends one stack frame to `out` in the layout of a Python traceback: a header with file, line
 * and optional name, then the source excerpt if there is one. A range within one line is stripped
 * of its indentation and underlined with tildes; a longer range is printed line by line without
 * marks.
 */
#include <cstdint>

#include "interp/value/run_error.h"
#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace jeq::interp {
namespace {

// Bytes of leading Unicode white space.
size_t leading_white_space(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    char32_t cp = 0;
    // `pos` moves only past a decoded white space character, so invalid UTF-8 ends the run.
    if (!unicode::utf8_decode(text, next, cp) || !unicode::is_white_space(cp)) break;
    pos = next;
  }
  return pos;
}

}  // namespace

void write_traceback_frame(const StackFrame& frame, std::string& out) {
  out += "  File \"";
  out += frame.filename;
  out += "\", line ";
  out += std::to_string(frame.start.line);
  if (!frame.hide_frame_name) {
    out += ", in ";
    out += frame.frame_name ? std::string_view(*frame.frame_name) : std::string_view("<module>");
  }
  if (!frame.preview_line) {
    out += '\n';
    return;
  }
  const std::string_view excerpt = *frame.preview_line;
  if (frame.start.line == frame.end.line) {
    const size_t removed = leading_white_space(excerpt);
    out += "\n    ";
    out += excerpt.substr(removed);
    out += '\n';
    if (frame.hide_caret) return;
    // Columns count characters and `removed` counts bytes; the stripped
    // indentation is ASCII in practice, so the difference is the offset.
    const int64_t start = frame.start.column;
    const int64_t stripped = static_cast<int64_t>(removed);
    // With 4 bytes stripped and a start column of 9, the indent is 9 - 4 + 3 = 8: four for the
    // margin and four for the characters before the range.
    const int64_t indent = start > stripped ? start - stripped + 3 : 4;
    out.append(static_cast<size_t>(indent), ' ');
    const int64_t width = static_cast<int64_t>(frame.end.column) - start;
    // An empty or reversed range still gets one tilde, and a negative width never reaches the cast
    // to size_t.
    out.append(static_cast<size_t>(width > 1 ? width : 1), '~');
    out += '\n';
    return;
  }
  out += '\n';
  size_t pos = 0;
  // A final newline ends the loop without printing an extra blank line.
  while (pos < excerpt.size()) {
    size_t nl = excerpt.find('\n', pos);
    const bool last = nl == std::string_view::npos;
    std::string_view line = excerpt.substr(pos, last ? std::string_view::npos : nl - pos);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += "    ";
    out += line;
    out += '\n';
    if (last) break;
    pos = nl + 1;
  }
}

}  // namespace jeq::interp
