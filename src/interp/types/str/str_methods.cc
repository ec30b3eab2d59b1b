#include "interp/types/str/str_methods.h"

#include <string>

#include "interp/heap/names.h"
#include "interp/types/str/str_parts.h"

namespace jeq::interp {
namespace str_impl {

std::string_view qualified_name(StaticString method) {
  // join .. istitle.
  static const text::MethodNames names("str", 1028, 1075);
  return names.of(method);
}

}  // namespace str_impl

namespace {

using S = StaticString;

Result<Value, RunError> no_method(std::string_view name, ArgValues& args, Vm& vm) {
  release_args(vm.heap(), args);
  return err(no_attribute_error_for_type_name("str", name));
}

}  // namespace

Result<Value, RunError> Str::call_method(std::string_view text, StringId method, ArgValues args, Vm& vm) {
  using namespace str_impl;
  const S m = static_cast<S>(method);
  switch (m) {
    case S::Join: return join(vm, text, std::move(args));
    case S::Lower: case S::Upper: case S::Capitalize: case S::Title: case S::Swapcase: case S::Casefold:
      return case_map(vm, m, text, std::move(args));
    case S::Isalpha: case S::Isdigit: case S::Isalnum: case S::Isnumeric: case S::Isspace: case S::Islower:
    case S::Isupper: case S::Isascii: case S::Isdecimal: case S::Isidentifier: case S::Istitle:
      return predicate(vm, m, text, std::move(args));
    case S::Find: case S::Rfind: case S::Index: case S::Rindex: case S::Count:
      return search(vm, m, text, std::move(args));
    case S::Startswith: case S::Endswith: return affix_test(vm, m, text, std::move(args));
    case S::Strip: case S::Lstrip: case S::Rstrip: return strip(vm, m, text, std::move(args));
    case S::Removeprefix: case S::Removesuffix: return remove_affix(vm, m, text, std::move(args));
    case S::Split: case S::Rsplit: return split(vm, m, text, std::move(args));
    case S::Splitlines: return splitlines(vm, text, std::move(args));
    case S::Partition: case S::Rpartition: return partition(vm, m, text, std::move(args));
    case S::Replace: return replace(vm, text, std::move(args));
    case S::Center: case S::Ljust: case S::Rjust: return justify(vm, m, text, std::move(args));
    case S::Zfill: return zfill(vm, text, std::move(args));
    case S::Expandtabs: return expandtabs(vm, text, std::move(args));
    case S::Encode: return encode(vm, text, std::move(args));
    default: return no_method(vm.interns().get_str(method), args, vm);
  }
}

Result<CallResult, RunError> Str::call_attr(const Value& receiver, const AttrName& name, ArgValues args, Vm& vm) {
  const StringId* id = std::get_if<StringId>(&name);
  if (id == nullptr || !is_static_string_id(*id)) {
    auto refused = no_method(attr_text(name, vm.interns()), args, vm);
    return err(refused.take_error());
  }
  const auto text = str_text(receiver, vm.heap(), vm.interns());
  if (!text) return err(RunError::internal("Str::call_attr: the receiver is no str"));
  auto r = call_method(*text, *id, std::move(args), vm);
  if (!r.ok()) return err(r.take_error());
  return CallResult(call::Value{*r});
}

}  // namespace jeq::interp
