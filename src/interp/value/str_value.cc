/*
 * Reads and makes str values that need no heap. immediate_expect_str resolves an interned id
 * through the Interns table and otherwise builds a TypeError or, for a Ref, stops fatally.
 */
#include "interp/value/str_value.h"

#include "base/fatal.h"

namespace jeq::interp {

RunError expected_string_error(std::string_view type_name) {
  ExceptionRaise raise;
  raise.exc.exc_type = ExcType::TypeError;
  raise.exc.arg = "expected string, not " + std::string(type_name);
  return RunError::exc(std::move(raise));
}

Result<std::string_view, RunError> immediate_expect_str(const Value& v, const Interns& interns) {
  if (v.is(ValueKind::InternString)) return interns.get_str(v.as_string_id());
  if (v.is(ValueKind::Ref)) fatal("value_expect_str: a heap value needs the heap");
  return err(expected_string_error(type_name_without_heap(immediate_py_type(v))));
}

std::optional<Value> str_value_from_ascii(char32_t cp) {
  if (cp >= 128) return std::nullopt;
  // The code point is itself the id: 65 gives the string "A".
  return Value::intern_string(static_cast<StringId>(cp));
}

}  // namespace jeq::interp
