// Lower-casing whole texts.
#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace jeq::unicode {

// Adds to what out already holds; text must not view out's own buffer, which reserve may move.
void append_lower_text(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  for (size_t pos = 0; pos < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
      ++pos;
      continue;
    }
    const size_t start = pos;
    char32_t cp = 0;
    // A byte that does not decode is copied as it stands, and decoding resumes at the byte after
    // it.
    if (!utf8_decode(text, pos, cp)) {
      out += text[start];
      pos = start + 1;
      continue;
    }
    // Sigma's lower case depends on its neighbours, so the check gets the whole text and start, as
    // pos has moved on.
    if (cp == 0x03A3) {
      utf8_append(out, is_final_sigma(text, start) ? 0x03C2 : 0x03C3);
      continue;
    }
    const CaseMapping m = to_lower_full(cp);
    for (uint8_t i = 0; i < m.size; ++i) utf8_append(out, m.cp[i]);
  }
}

std::string lower_text(std::string_view text) {
  std::string out;
  append_lower_text(text, out);
  return out;
}

}  // namespace jeq::unicode
