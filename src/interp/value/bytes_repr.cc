/*
 * Writes byte strings as Python bytes literals and boundary ids as hyphenated hex. The literal
 * goes into the sink piece by piece and stops with false at the first refusal. The functions that
 * return a string run the same writer over a sink without a limit.
 */
#include "interp/value/bounded_writer.h"
#include "interp/value/text_forms.h"

namespace jeq::interp {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

bool write_bytes_literal(std::span<const uint8_t> bytes, TextSink& sink) {
  bool has_single = false;
  bool has_double = false;
  for (uint8_t b : bytes) {
    has_single |= b == '\'';
    has_double |= b == '"';
  }
  // Double quotes are used only when they save escaping: it's becomes b"it's", while bytes holding
  // both kinds keep single quotes and escape those inside.
  const char quote = has_single && !has_double ? '"' : '\'';
  const char escaped_quote[2] = {'\\', quote};
  const char open[2] = {'b', quote};
  if (!sink.write_str(std::string_view(open, 2))) return false;
  for (uint8_t b : bytes) {
    bool ok = true;
    switch (b) {
      case '\t': ok = sink.write_str("\\t"); break;
      case '\n': ok = sink.write_str("\\n"); break;
      case '\r': ok = sink.write_str("\\r"); break;
      case '\\': ok = sink.write_str("\\\\"); break;
      default:
        if (b == static_cast<uint8_t>(quote)) {
          ok = sink.write_str(std::string_view(escaped_quote, 2));
        } else if (b >= 0x20 && b <= 0x7e) {
          ok = sink.write_byte(static_cast<char>(b));
        } else {
          // The high half comes first, so byte 0xE9 is written as \xe9.
          const char digits[2] = {kHexDigits[b >> 4], kHexDigits[b & 15]};
          ok = sink.write_str("\\x") && sink.write_str(std::string_view(digits, 2));
        }
    }
    if (!ok) return false;
  }
  return sink.write_byte(quote);
}

bool write_bytes_literal(std::string_view bytes, TextSink& sink) {
  return write_bytes_literal(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                             sink);
}

std::string bytes_repr_string(std::span<const uint8_t> bytes) {
  std::string out;
  // Three bytes cover the b and the two quotes; escapes make the text grow beyond this.
  out.reserve(bytes.size() + 3);
  GrowableText sink(out);
  (void)write_bytes_literal(bytes, sink);
  return out;
}

std::string bytes_repr_string(std::string_view bytes) {
  return bytes_repr_string(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string boundary_id_text(const BoundaryId& id) {
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < id.size(); ++i) {
    // The hyphens fall before these bytes, which gives groups of 8, 4, 4, 4 and 12 hex digits for
    // 16 bytes.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHexDigits[id[i] >> 4];
    out += kHexDigits[id[i] & 15];
  }
  return out;
}

}  // namespace jeq::interp
