/*
 * Classifies text as a reserved word, an identifier or a usable name, decoding UTF-8 one character
 * at a time.
 */
#include "interp/parse/ident.h"

#include "interp/parse/token.h"
#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace jeq::parse {

const char* const kReservedWords[35] = {
    "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
    "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
    "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
    "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield",
};

// Asks keyword_of, not kReservedWords, so a change to the word list must be made in both places.
bool is_keyword(std::string_view text) { return keyword_of(text) != kNoKw; }

bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    char32_t cp = 0;
    // The decoder must move pos past the character, as nothing else in the loop does; malformed
    // UTF-8 means no identifier.
    if (!unicode::utf8_decode(text, pos, cp)) return false;
    bool ok = cp == '_' || (first ? unicode::is_xid_start(cp) : unicode::is_xid_continue(cp));
    if (!ok) return false;
    first = false;
  }
  return true;
}

bool is_valid_name(std::string_view text) { return is_identifier(text) && !is_keyword(text); }

}  // namespace jeq::parse
