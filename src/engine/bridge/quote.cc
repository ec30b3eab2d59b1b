#include "engine/bridge/quote.h"

#include "interp/value/text_forms.h"
#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace jeq::engine {

void write_quoted(std::string_view text, std::string& out) {
  out += '"';
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    const size_t start = pos;
    if (!unicode::utf8_decode(text, pos, cp)) {
      // Texts reach the tools as str values, which are valid UTF-8; a stray
      // byte is still shown rather than copied raw.
      interp::write_braced_escape(static_cast<unsigned char>(text[start]), out);
      pos = start + 1;
      continue;
    }
    if (interp::write_short_escape(cp, '"', out)) continue;
    if (unicode::is_printable(cp)) {
      out.append(text.substr(start, pos - start));
    } else {
      interp::write_braced_escape(cp, out);
    }
  }
  out += '"';
}

std::string quoted(std::string_view text) {
  std::string out;
  write_quoted(text, out);
  return out;
}

}  // namespace jeq::engine
