// The arguments of the shared methods as a str reads them: text arguments
// are str, split reads its separator before maxsplit, keepends is read by
// kind rather than by truth, a fill is one character.
#include <string>

#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/ops/index.h"
#include "interp/types/str/str_parts.h"
#include "interp/types/text/text_args.h"

namespace jeq::interp::str_impl {

Result<std::string_view, RunError> StrText::arg(Vm& vm, const Value& v) {
  if (const auto text = str_text(v, vm.heap(), vm.interns())) return *text;
  return err(expected_str_error());
}

Result<text::SplitArgs, RunError> StrText::split_args(Vm& vm, std::optional<Value> sep, std::optional<Value> maxsplit) {
  OwnedValue max_owned(vm.heap(), maxsplit.value_or(Value::none()));
  text::SplitArgs out;
  if (sep && !sep->is(ValueKind::None)) {
    auto text = str_arg_to_string(*sep, vm.heap(), vm.interns());
    JEQ_TRY(text);
    out.sep = std::move(*text);
  }
  if (maxsplit) {
    auto n = value_to_index(vm, max_owned.get());
    JEQ_TRY(n);
    out.maxsplit = *n;
  }
  return out;
}

Result<bool, RunError> StrText::keepends(Vm&, const Value& v) {
  if (v.is(ValueKind::Bool)) return v.as_bool();
  if (v.is(ValueKind::Int)) return v.as_int() != 0;
  // Big integers are never zero; anything else counts as true too.
  return !v.is(ValueKind::None);
}

Result<std::string, RunError> StrText::fill(Vm& vm, StaticString, const Value& v) {
  auto given = arg(vm, v);
  JEQ_TRY(given);
  if (text_char_count(*given) != 1) {
    return err(exc_error(ExcType::TypeError, "The fill character must be exactly one character long"));
  }
  return std::string(*given);
}

RunError StrText::join_item_error(Vm& vm, uint64_t index, const Value& item) {
  return exc_error(ExcType::TypeError, "sequence item " + std::to_string(index) + ": expected str instance, " +
                                           vm.type_name_of(item) + " found");
}

}  // namespace jeq::interp::str_impl
