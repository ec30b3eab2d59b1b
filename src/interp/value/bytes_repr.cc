#include "interp/value/text_forms.h"

namespace jeq::interp {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_hex_byte(std::string& out, uint8_t b) {
  out += "\\x";
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 15];
}

}  // namespace

std::string bytes_repr_string(std::span<const uint8_t> bytes) {
  bool has_single = false;
  bool has_double = false;
  for (uint8_t b : bytes) {
    has_single |= b == '\'';
    has_double |= b == '"';
  }
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out;
  out.reserve(bytes.size() + 3);
  out += 'b';
  out += quote;
  for (uint8_t b : bytes) {
    switch (b) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (b == static_cast<uint8_t>(quote)) {
          out += '\\';
          out += quote;
        } else if (b >= 0x20 && b <= 0x7e) {
          out += static_cast<char>(b);
        } else {
          append_hex_byte(out, b);
        }
    }
  }
  out += quote;
  return out;
}

std::string bytes_repr_string(std::string_view bytes) {
  return bytes_repr_string(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string boundary_id_text(const BoundaryId& id) {
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHexDigits[id[i] >> 4];
    out += kHexDigits[id[i] & 15];
  }
  return out;
}

}  // namespace jeq::interp
