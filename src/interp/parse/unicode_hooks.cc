/*
 * Thin adapters that pass the tokenizer's Unicode questions to the unicode library: character
 * classes, NFKC normalization and lookup of characters by name.
 */
#include "interp/parse/unicode_hooks.h"

#include "unicode/normalize.h"
#include "unicode/unicode.h"
#include "unicode/unicode16.h"

namespace jeq::parse {

bool uni_is_id_start(uint32_t cp) { return unicode::is_xid_start(cp); }
bool uni_is_id_continue(uint32_t cp) { return unicode::is_xid_continue(cp); }
bool uni_is_printable(uint32_t cp) { return unicode::is_printable(cp); }

std::string uni_nfkc(std::string_view text) {
  std::string out;
  unicode::Utf8Sink sink(out);
  // The tokenizer has validated the text, and the sink never refuses.
  if (!unicode::normalize(unicode::Form::NFKC, text, sink).ok()) return std::string(text);
  return out;
}

bool uni_lookup_name(std::string_view name, uint32_t* cp) {
  std::optional<char32_t> found = unicode::v16::lookup_name(name, true);
  // An unknown name leaves *cp as it was, so callers must test the result first.
  if (!found) return false;
  *cp = *found;
  return true;
}

}  // namespace jeq::parse
