// bin, oct, hex, chr, ord and repr: one positional value each, turned into
// text or taken apart as a character.
#include <string>

#include "base/result.h"
#include "interp/builtins/builtins.h"
#include "interp/heap/names.h"
#include "interp/ops/seq.h"
#include "interp/types/format/number.h"
#include "interp/vm/text.h"

namespace jeq::interp {
namespace {

// The digits of an int in a base under its prefix, as "{:#b}" and its
// relatives lay them out: the sign goes before the prefix.
Result<Value, RunError> radix_text(Vm& vm, const Value& v, PresentationType presentation, unsigned radix) {
  FormatSpec spec;
  spec.alternate = true;
  spec.presentation = presentation;
  std::string out;
  if (v.is(ValueKind::Bool) || v.is(ValueKind::Int)) {
    format_i64_radix(out, v.is(ValueKind::Bool) ? int64_t{v.as_bool()} : v.as_int(), radix, false, spec);
  } else if (const LongInt* big = v.is(ValueKind::Ref) ? vm.heap().get(v.as_ref()).get<LongInt>() : nullptr) {
    JEQ_TRY(format_int_default(out, big->value, "int", spec, vm.heap()));
  } else {
    return err(
        exc_error(ExcType::TypeError, "'" + vm.type_name_of(v) + "' object cannot be interpreted as an integer"));
  }
  return str_value_from_text(vm.heap(), std::move(out));
}

Result<Value, RunError> chr_of(Vm& vm, const Value& v) {
  if (v.is(ValueKind::Bool)) return str_value_from_char(v.as_bool() ? 1 : 0, vm.heap());
  if (!v.is(ValueKind::Int)) {
    return err(exc_error(ExcType::TypeError, "an integer is required (got type " + vm.type_name_of(v) + ")"));
  }
  // Unsigned, so that every negative value is out of range too.
  const uint64_t c = static_cast<uint64_t>(v.as_int());
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return err(exc_error(ExcType::ValueError, "chr() arg not in range(0x110000)"));
  }
  return str_value_from_char(static_cast<char32_t>(c), vm.heap());
}

Result<Value, RunError> ord_of(Vm& vm, const Value& v) {
  const std::optional<std::string_view> text = str_text(v, vm.heap(), vm.interns());
  if (!text) {
    return err(
        exc_error(ExcType::TypeError, "ord() expected string of length 1, but " + vm.type_name_of(v) + " found"));
  }
  size_t chars = 0;
  for (const char b : *text) chars += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
  if (chars != 1) {
    return err(exc_error(ExcType::TypeError,
                         "ord() expected a character, but string of length " + std::to_string(chars) + " found"));
  }
  // One character of valid UTF-8: its lead byte tells how many follow.
  const auto* p = reinterpret_cast<const unsigned char*>(text->data());
  const size_t n = text->size();
  uint32_t cp = n == 1 ? p[0] : n == 2 ? (p[0] & 0x1F) : n == 3 ? (p[0] & 0x0F) : (p[0] & 0x07);
  for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (p[i] & 0x3F);
  return Value::integer(cp);
}

}  // namespace

Result<Value, RunError> text_function_of(Vm& vm, BuiltinFunctionKind kind, const Value& v) {
  switch (kind) {
    case BuiltinFunctionKind::Bin: return radix_text(vm, v, PresentationType::Binary, 2);
    case BuiltinFunctionKind::Oct: return radix_text(vm, v, PresentationType::Octal, 8);
    case BuiltinFunctionKind::Hex: return radix_text(vm, v, PresentationType::Hex, 16);
    case BuiltinFunctionKind::Chr: return chr_of(vm, v);
    case BuiltinFunctionKind::Ord: return ord_of(vm, v);
    case BuiltinFunctionKind::Repr: return repr_value(text_env(vm), v);
    default: fatal("text_function_of: " + std::string(builtin_function_name(kind)));
  }
}

}  // namespace jeq::interp
