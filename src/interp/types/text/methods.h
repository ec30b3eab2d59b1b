// The method table str and bytes share: the methods both types have,
// selected by the static-string id of their name. Most run the shared
// templates of this folder (the case mappings and predicates with the
// Kind's Case); the find family and the affix tests are the Kind's own
// groups (positions and affix arguments differ), and every other name goes
// to Kind::own_method, which holds the type's own methods and refuses the
// names that are none. The receiver's text is borrowed for the call; the
// pack is consumed. Kind::receiver_text gives the text of a value of the
// type, Kind::no_method the AttributeError of a name that is no method.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "interp/types/text/case.h"
#include "interp/types/text/join_items.h"
#include "interp/types/text/layout.h"
#include "interp/types/text/replace.h"
#include "interp/types/text/split.h"
#include "interp/types/text/strip.h"

namespace jeq::interp::text {

template <class Kind>
Result<Value, RunError> call_text_method(Vm& vm, StaticString m, std::string_view text, ArgValues args) {
  using S = StaticString;
  switch (m) {
    case S::Join: return join_method<Kind>(vm, text, std::move(args));
    case S::Lower:
    case S::Upper:
    case S::Capitalize:
    case S::Title:
    case S::Swapcase: return case_method<Kind>(vm, m, text, std::move(args));
    case S::Isalpha:
    case S::Isdigit:
    case S::Isalnum:
    case S::Isspace:
    case S::Islower:
    case S::Isupper:
    case S::Isascii:
    case S::Istitle: return predicate_method<Kind>(vm, m, text, std::move(args));
    case S::Find:
    case S::Rfind:
    case S::Index:
    case S::Rindex:
    case S::Count: return Kind::search(vm, m, text, std::move(args));
    case S::Startswith:
    case S::Endswith: return Kind::affix_test(vm, m, text, std::move(args));
    case S::Strip:
    case S::Lstrip:
    case S::Rstrip: return strip_method<Kind>(vm, m, text, std::move(args));
    case S::Removeprefix:
    case S::Removesuffix: return remove_affix_method<Kind>(vm, m, text, std::move(args));
    case S::Split:
    case S::Rsplit: return split_method<Kind>(vm, m, text, std::move(args));
    case S::Splitlines: return splitlines_method<Kind>(vm, text, std::move(args));
    case S::Partition:
    case S::Rpartition: return partition_method<Kind>(vm, m, text, std::move(args));
    case S::Replace: return replace_method<Kind>(vm, text, std::move(args));
    case S::Center:
    case S::Ljust:
    case S::Rjust: return justify_method<Kind>(vm, m, text, std::move(args));
    case S::Zfill: return zfill_method<Kind>(vm, text, std::move(args));
    default: return Kind::own_method(vm, m, text, std::move(args));
  }
}

// The method-call entry of a value of the type (interned or heap;
// borrowed): a name that is no static string is no method.
template <class Kind>
Result<CallResult, RunError> call_text_attr(const Value& receiver, const AttrName& name, ArgValues args, Vm& vm) {
  const StringId* id = std::get_if<StringId>(&name);
  if (id == nullptr || !is_static_string_id(*id)) return err(Kind::no_method(vm, attr_text(name, vm.interns()), args));
  const std::optional<std::string_view> text = Kind::receiver_text(vm, receiver);
  if (!text) {
    release_args(vm.heap(), args);
    return err(RunError::internal("call_text_attr: the receiver is of another type"));
  }
  auto r = call_text_method<Kind>(vm, static_cast<StaticString>(*id), *text, std::move(args));
  JEQ_TRY(r);
  return CallResult(call::Value{*r});
}

}  // namespace jeq::interp::text
