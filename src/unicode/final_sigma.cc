// The Final_Sigma condition for lower-casing capital sigma.
#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace jeq::unicode {

bool is_final_sigma(std::string_view text, size_t position) {
  size_t after = position;
  char32_t cp = 0;
  if (!utf8_decode(text, after, cp) || cp != 0x03A3) return false;

  // Backwards: the nearest character that is not Case_Ignorable must exist
  // and be Cased.
  size_t pos = position;
  bool cased_before = false;
  while (utf8_decode_before(text, pos, cp)) {
    if (is_case_ignorable(cp)) continue;
    cased_before = is_cased(cp);
    break;
  }
  if (!cased_before) return false;

  // Forwards: the nearest such character must be missing or not Cased.
  pos = after;
  while (utf8_decode(text, pos, cp)) {
    if (is_case_ignorable(cp)) continue;
    return !is_cased(cp);
  }
  return true;
}

}  // namespace jeq::unicode
