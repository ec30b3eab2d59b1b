/*
 * Turns byte offsets in a source text into line and column positions and cuts out the lines a
 * range covers. The constructor scans once for newlines and records where each line starts; locate
 * searches that table and counts characters from the line start. excerpt calls locate for both
 * ends, then line_text, and either reuses a cached single line or builds a dedented block.
 */
#include "interp/value/source_map.h"

#include "base/fatal.h"
#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace jeq::interp {

namespace {

constexpr uint32_t kMaxU32 = 4294967295u;

// Characters (not bytes) in `text`; an invalid byte counts as one.
uint32_t char_count(std::string_view text) {
  const uint64_t n = unicode::utf8_length(text);
  return n > kMaxU32 ? kMaxU32 : static_cast<uint32_t>(n);
}

// Bytes of leading white space.
size_t leading_space(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    // Decoding moves a scratch position, so pos stays on the last character boundary when the next
    // character is not white space or not valid UTF-8.
    size_t next = pos;
    char32_t cp;
    if (!unicode::utf8_decode(text, next, cp) || !unicode::is_white_space(cp)) break;
    pos = next;
  }
  return pos;
}

bool is_blank(std::string_view text) { return leading_space(text) == text.size(); }

}  // namespace

SourceMap::SourceMap(std::string_view source) : source_(source) {
  line_starts_.reserve(source.size() / 40 + 1);
  line_starts_.push_back(0);
  for (size_t j = 0; j < source.size(); ++j) {
    if (source[j] == '\n') {
      line_starts_.push_back(j + 1 >= kMaxU32 ? kMaxU32 : static_cast<uint32_t>(j + 1));
    }
  }
}

std::pair<uint32_t, CodeLoc> SourceMap::locate(uint32_t offset) const {
  // Number of line starts at or before the offset.
  size_t lo = 0, hi = line_starts_.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (line_starts_[mid] <= offset) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  size_t index = lo == 0 ? 0 : lo - 1;
  if (index > kMaxU32) fatal("line number exceeds u32");
  size_t line_start = line_starts_[index];
  size_t stop = offset < source_.size() ? offset : source_.size();
  uint32_t chars = stop > line_start ? char_count(source_.substr(line_start, stop - line_start)) : 0;
  CodeLoc loc;
  loc.line = static_cast<uint32_t>(index < kMaxU32 - 1 ? index : kMaxU32 - 1) + 1;
  loc.column = (chars < kMaxU32 - 1 ? chars : kMaxU32 - 1) + 1;
  return {static_cast<uint32_t>(index), loc};
}

std::string_view SourceMap::line_text(uint32_t index) const {
  if (index >= line_starts_.size()) return {};
  size_t start = line_starts_[index];
  // The next line's start minus one leaves out the newline; the last line runs to the end of the
  // source.
  size_t end = index + 1 < line_starts_.size() ? line_starts_[index + 1] - 1 : source_.size();
  if (start > source_.size()) start = source_.size();
  if (end > source_.size()) end = source_.size();
  if (end <= start) return {};
  std::string_view line = source_.substr(start, end - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

Excerpt SourceMap::excerpt(uint32_t start, uint32_t end) {
  auto [first, start_loc] = locate(start);
  auto [last, end_loc] = locate(end);
  Excerpt out{start_loc, end_loc, nullptr};
  if (first == last) {
    auto it = cache_.find(first);
    if (it == cache_.end()) {
      it = cache_.emplace(first, std::make_shared<const std::string>(line_text(first))).first;
    }
    out.text = it->second;
    return out;
  }
  std::vector<std::string_view> lines;
  // An end line before the start line gives 0 and leaves the text empty.
  uint64_t k = last >= first ? uint64_t{last} - first + 1 : 0;
  if (last > first) {
    if (k > 3) {
      lines = {line_text(first), line_text(last)};
    } else {
      for (uint32_t i = first; i <= last; ++i) lines.push_back(line_text(i));
    }
  }
  // The longest leading white space shared by the non-blank lines.
  std::string_view prefix;
  bool have = false;
  for (std::string_view line : lines) {
    // Blank lines would otherwise shorten the shared prefix to their own length.
    if (is_blank(line)) continue;
    std::string_view lead = line.substr(0, leading_space(line));
    if (!have) {
      prefix = lead;
      have = true;
      continue;
    }
    size_t a = 0, b = 0, common = 0;
    // Compares whole characters, so the prefix ends on a character boundary and a tab does not
    // match a space.
    while (a < prefix.size() && b < lead.size()) {
      char32_t x, y;
      size_t na = a, nb = b;
      if (!unicode::utf8_decode(prefix, na, x) || !unicode::utf8_decode(lead, nb, y) || x != y) break;
      a = na;
      b = nb;
      common = a;
    }
    prefix = prefix.substr(0, common);
  }
  auto cut = [&](std::string_view line) {
    return line.size() <= prefix.size() ? std::string_view() : line.substr(prefix.size());
  };
  std::string text;
  if (k > 3) {
    text = std::string(cut(lines[0])) + "\n...<" + std::to_string(k - 2) + " lines>...\n" + std::string(cut(lines[1]));
  } else {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) text += '\n';
      text += cut(lines[i]);
    }
  }
  out.text = std::make_shared<const std::string>(std::move(text));
  return out;
}

}  // namespace jeq::interp
