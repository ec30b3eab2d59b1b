#include "engine/bridge/quote.h"

#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace jeq::engine {
namespace {

void write_hex_escape(char32_t cp, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  bool started = false;
  for (int shift = 20; shift >= 0; shift -= 4) {
    const unsigned d = (cp >> shift) & 15;
    if (d != 0 || started || shift == 0) {
      out += kHex[d];
      started = true;
    }
  }
  out += '}';
}

}  // namespace

void write_quoted(std::string_view text, std::string& out) {
  out += '"';
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    const size_t start = pos;
    if (!unicode::utf8_decode(text, pos, cp)) {
      // Texts reach the tools as str values, which are valid UTF-8; a stray
      // byte is still shown rather than copied raw.
      write_hex_escape(static_cast<unsigned char>(text[start]), out);
      pos = start + 1;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (unicode::is_printable(cp)) {
          out.append(text.substr(start, pos - start));
        } else {
          write_hex_escape(cp, out);
        }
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
