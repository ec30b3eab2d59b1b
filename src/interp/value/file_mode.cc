/*
 * Turns the mode string of an open call into an access kind and a binary flag, or into an error
 * text. The walk goes character by character and stops at the first one it refuses, quoting an
 * unknown one through `char_literal`. Rules about the mode as a whole wait until the walk ends.
 */
#include "interp/value/file_mode.h"

#include "interp/value/text_forms.h"
#include "unicode/utf8.h"

namespace jeq::interp {
namespace {

// Decodes one character of a mode text; a malformed byte decodes as U+FFFD
// and consumes one byte, so the walk always advances.
char32_t next_char(std::string_view s, size_t& pos) {
  char32_t cp = 0;
  if (unicode::utf8_decode(s, pos, cp)) return cp;
  ++pos;
  return 0xFFFD;
}

}  // namespace

std::string char_literal(char32_t c) {
  std::string out = "'";
  if (!write_short_escape(c, '\'', out)) {
    // C0 controls, DEL and the C1 range are written as a number, so an error text never holds a
    // raw control character; anything else is appended as UTF-8.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      write_braced_escape(c, out);
    } else {
      unicode::utf8_append(out, c);
    }
  }
  out += '\'';
  return out;
}

Result<FileMode, std::string> FileMode::parse(std::string_view mode) {
  bool has_access = false;
  bool binary = false;
  bool text = false;
  FileAccess access = FileAccess::Read;
  size_t pos = 0;
  while (pos < mode.size()) {
    const char32_t c = next_char(mode, pos);
    switch (c) {
      case 'r':
      case 'w':
      case 'a':
        if (has_access) return err(std::string("must have exactly one of create/read/write/append mode"));
        has_access = true;
        access = c == 'r' ? FileAccess::Read : c == 'w' ? FileAccess::Write : FileAccess::Append;
        break;
      case 'b':
        if (binary) return err(std::string("invalid mode: binary mode specified twice"));
        binary = true;
        break;
      case 't':
        if (text) return err(std::string("invalid mode: text mode specified twice"));
        text = true;
        break;
      case 'x': return err(std::string("exclusive creation mode is not supported"));
      case '+': return err(std::string("update modes ('+') are not yet supported"));
      default: return err("invalid mode: " + char_literal(c));
    }
  }
  // Checked after the loop, so a repeated or unknown character is reported first: "rbtb" fails as
  // binary given twice, not as mixed text and binary.
  if (binary && text) return err(std::string("can't have text and binary mode at once"));
  if (!has_access) {
    return err(std::string("Must have exactly one of create/read/write/append mode and at most one plus"));
  }
  return FileMode{access, binary};
}

}  // namespace jeq::interp
