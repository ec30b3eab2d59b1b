#include "interp/value/bounded_writer.h"

#include "base/fatal.h"
#include "unicode/utf8.h"

namespace jeq::interp {

bool TextSink::write_char(char32_t cp) {
  char buf[4];
  const size_t n = unicode::utf8_encode(cp, buf);
  if (n == 0) fatal("TextSink::write_char: not a Unicode scalar value");
  return write_str(std::string_view(buf, n));
}

bool TextSink::cut(std::string_view s) {
  if (room_ == 0) return false;
  wanted_ = text_->size() + s.size();
  // Back off to the first byte of the character that straddles the limit;
  // a UTF-8 sequence is at most four bytes, so this looks back at most three.
  size_t k = room_ - 1;
  while (k > 0 && (static_cast<uint8_t>(s[k]) & 0xC0) == 0x80) --k;
  try {
    text_->append(s.substr(0, k));
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
  }
  room_ = 0;
  return false;
}

bool TextSink::out_of_memory(size_t n) {
  wanted_ = text_->size() + n;
  out_of_memory_ = true;
  room_ = 0;
  return false;
}

}  // namespace jeq::interp
