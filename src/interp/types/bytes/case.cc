// ASCII case mapping and the character predicates of bytes: bytes from
// 0x80 up are never letters, digits or space and never change. The walks
// are the shared text/case.h, a unit being one byte.
#include <string>

#include "interp/types/bytes/bytes_parts.h"
#include "interp/types/text/case.h"

namespace jeq::interp::bytes_impl {
namespace {

using S = StaticString;

struct BytesCase {
  static constexpr bool kBeyondAscii = false;
  static char32_t next(std::string_view data, size_t& pos) { return static_cast<unsigned char>(data[pos++]); }
  static bool is_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
  static bool is_lower(char32_t c) { return c >= 'a' && c <= 'z'; }
  static bool is_letter(char32_t c) { return is_upper(c) || is_lower(c); }
  static bool is_alpha(char32_t c) { return is_letter(c); }
  static bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
  static bool is_alnum(char32_t c) { return is_letter(c) || is_digit(c); }
  static bool is_space(char32_t c) { return c < 0x80 && is_bytes_white_space(static_cast<unsigned char>(c)); }
  static void push_upper(std::string& out, char32_t c) { out += static_cast<char>(is_lower(c) ? c ^ 0x20 : c); }
  static void push_lower(std::string& out, char32_t c) { out += static_cast<char>(is_upper(c) ? c ^ 0x20 : c); }
};

}  // namespace

Result<Value, RunError> case_map(Vm& vm, S m, std::string_view data, ArgValues args) {
  if (auto ok = check_no_args(std::move(args), qualified_name(m), vm.heap()); !ok.ok()) return err(ok.take_error());
  return new_bytes(vm.heap(), text::case_mapped<BytesCase>(m, data));
}

Result<Value, RunError> predicate(Vm& vm, S m, std::string_view data, ArgValues args) {
  if (auto ok = check_no_args(std::move(args), qualified_name(m), vm.heap()); !ok.ok()) return err(ok.take_error());
  return Value::boolean(text::predicate_holds<BytesCase>(m, data));
}

}  // namespace jeq::interp::bytes_impl
