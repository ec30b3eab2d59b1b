// The str method table: the methods str shares with bytes (text/methods.h)
// and its own.
#include "interp/types/str/str_methods.h"

#include <string>

#include "interp/heap/names.h"
#include "interp/types/str/str_parts.h"
#include "interp/types/text/methods.h"

namespace jeq::interp {
namespace str_impl {

using S = StaticString;

Result<Value, RunError> StrText::own_method(Vm& vm, S m, std::string_view text, ArgValues args) {
  switch (m) {
    case S::Casefold: return text::case_method<StrText>(vm, m, text, std::move(args));
    case S::Isnumeric:
    case S::Isdecimal:
    case S::Isidentifier: return text::predicate_method<StrText>(vm, m, text, std::move(args));
    case S::Expandtabs: return expandtabs(vm, text, std::move(args));
    case S::Encode: return encode(vm, text, std::move(args));
    default: return err(no_method(vm, vm.interns().get_str(id_of(m)), args));
  }
}

std::optional<std::string_view> StrText::receiver_text(Vm& vm, const Value& v) {
  return str_text(v, vm.heap(), vm.interns());
}

RunError StrText::no_method(Vm& vm, std::string_view name, ArgValues& args) {
  release_args(vm.heap(), args);
  return no_attribute_error_for_type_name("str", name);
}

}  // namespace str_impl

Result<Value, RunError> Str::call_method(std::string_view text, StringId method, ArgValues args, Vm& vm) {
  return text::call_text_method<str_impl::StrText>(vm, static_cast<StaticString>(method), text, std::move(args));
}

Result<CallResult, RunError> Str::call_attr(const Value& receiver, const AttrName& name, ArgValues args, Vm& vm) {
  return text::call_text_attr<str_impl::StrText>(receiver, name, std::move(args), vm);
}

}  // namespace jeq::interp
