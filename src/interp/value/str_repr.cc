/*
 * Renders text with its special characters escaped. write_str_literal is the core: it picks the
 * quote, decodes one character at a time and sends each to a sink, stopping at the first refused
 * write. write_str_repr runs it over a growing string. ascii_escape adds no quotes and escapes
 * just what lies outside ASCII, while the short and braced escapes each append the form of a
 * single code point.
 */
#include "interp/value/bounded_writer.h"
#include "interp/value/text_forms.h"
#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace jeq::interp {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// An escape is written as its prefix and its digits, two writes.
bool write_hex_escape(TextSink& sink, std::string_view prefix, uint32_t value, int digits) {
  char buf[8];
  // The highest digit comes first: value 0xe9 with 2 digits shifts by 4, then by 0, giving e9.
  // digits may not exceed the 8 chars of buf.
  for (int i = 0; i < digits; ++i) buf[i] = kHexDigits[(value >> ((digits - 1 - i) * 4)) & 15];
  return sink.write_str(prefix) && sink.write_str(std::string_view(buf, static_cast<size_t>(digits)));
}

}  // namespace

bool write_short_escape(char32_t cp, char quote, std::string& out) {
  const char* escape = nullptr;
  switch (cp) {
    case '\\': escape = "\\\\"; break;
    case '\t': escape = "\\t"; break;
    case '\r': escape = "\\r"; break;
    case '\n': escape = "\\n"; break;
    case 0: escape = "\\0"; break;
    default:
      // The cast keeps a char above 127 from sign-extending. A code point with no short form
      // returns false and leaves out unchanged.
      if (cp != static_cast<unsigned char>(quote)) return false;
      out += '\\';
      out += quote;
      return true;
  }
  out += escape;
  return true;
}

void write_braced_escape(char32_t cp, std::string& out) {
  out += "\\u{";
  bool started = false;
  for (int shift = 20; shift >= 0; shift -= 4) {
    const unsigned d = (cp >> shift) & 15;
    if (d != 0 || started || shift == 0) {
      out += kHexDigits[d];
      started = true;
    }
  }
  out += '}';
}

bool write_str_literal(std::string_view text, TextSink& sink) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // Double quotes are used just when the text has a single quote and no double one; with both,
  // single quotes win and inner ones get a backslash.
  const char quote = has_single && !has_double ? '"' : '\'';
  const char escaped_quote[2] = {'\\', quote};
  if (!sink.write_byte(quote)) return false;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    char32_t cp = 0;
    bool ok = true;
    if (!unicode::utf8_decode(text, pos, cp)) {
      // Not UTF-8: show the stray byte rather than guess a character.
      ok = write_hex_escape(sink, "\\x", static_cast<uint8_t>(text[pos]), 2);
      ++pos;
    } else if (cp == '\\') {
      ok = sink.write_str("\\\\");
    } else if (cp == '\t') {
      ok = sink.write_str("\\t");
    } else if (cp == '\n') {
      ok = sink.write_str("\\n");
    } else if (cp == '\r') {
      ok = sink.write_str("\\r");
    } else if (cp == static_cast<char32_t>(quote)) {
      ok = sink.write_str(std::string_view(escaped_quote, 2));
    } else if (cp == ' ' || unicode::is_printable(cp)) {
      ok = sink.write_str(text.substr(start, pos - start));
    } else if (cp <= 0xFF) {
      ok = write_hex_escape(sink, "\\x", cp, 2);
    } else if (cp <= 0xFFFF) {
      ok = write_hex_escape(sink, "\\u", cp, 4);
    } else {
      ok = write_hex_escape(sink, "\\U", cp, 8);
    }
    if (!ok) return false;
  }
  return sink.write_byte(quote);
}

void write_str_repr(std::string_view text, std::string& out) {
  GrowableText sink(out);
  (void)write_str_literal(text, sink);
}

std::string ascii_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    char32_t cp = 0;
    if (!unicode::utf8_decode(text, pos, cp)) {
      // A stray byte stands for the code point of the same number, so 0xFF gives \xff. This relies
      // on a failed decode leaving pos in place.
      cp = static_cast<uint8_t>(text[pos]);
      ++pos;
    }
    if (cp < 0x80) {
      out.append(text.substr(start, pos - start));
      continue;
    }
    const int digits = cp <= 0xFF ? 2 : cp <= 0xFFFF ? 4 : 8;
    out += digits == 2 ? "\\x" : digits == 4 ? "\\u" : "\\U";
    for (int i = digits - 1; i >= 0; --i) out += kHexDigits[(cp >> (i * 4)) & 15];
  }
  return out;
}

}  // namespace jeq::interp
