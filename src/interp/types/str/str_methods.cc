// The str method table: the methods str shares with bytes (text/methods.h)
// and its own.
#include "interp/types/str/str_methods.h"

#include <array>
#include <string>
#include <utility>

#include "interp/heap/names.h"
#include "interp/types/kind_rows.h"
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

// The direct entries of the methods (see str_method_rows): a call site
// that names a str method with up to two positional values hands them
// over from the stack, and the method runs as the packed call runs it.
// The table holds one entry per id from join to istitle and arity; the ids
// in that range that name no method (tabsize .. base) get none.
constexpr StringId kFirstMethodId = id_of(S::Join);
constexpr StringId kLastMethodId = id_of(S::Istitle);

bool names_a_method(StringId id) {
  return id >= kFirstMethodId && id <= kLastMethodId && (id < id_of(S::Tabsize) || id > id_of(S::Base));
}

constexpr bool is_search_method(StringId id) {
  return id == id_of(S::Find) || id == id_of(S::Rfind) || id == id_of(S::Index) || id == id_of(S::Rindex) ||
         id == id_of(S::Count);
}

// The heap str a receiver names; null for an interned one.
HeapStr* receiver_heap_str(Heap& heap, const Value& receiver) {
  return receiver.is(ValueKind::Ref) ? heap.get(receiver.as_ref()).get<HeapStr>() : nullptr;
}

template <StringId Id, size_t Argc>
DirectAnswer method_direct(Vm& vm, const Value& receiver, Value a, Value b) {
  ArgValues args;
  if constexpr (Argc == 1) args = ArgValues::one(a);
  if constexpr (Argc == 2) args = ArgValues::two(a, b);
  const std::optional<std::string_view> text = str_text(receiver, vm.heap(), vm.interns());
  if (!text) {
    release_args(vm.heap(), args);
    return park_error(RunError::internal("str method entry: the receiver is of another type"));
  }
  if constexpr (is_search_method(Id)) {
    return direct_answer(
        StrText::search_in(vm, static_cast<S>(Id), *text, std::move(args), receiver_heap_str(vm.heap(), receiver)));
  }
  return direct_answer(text::call_text_method<StrText>(vm, static_cast<S>(Id), *text, std::move(args)));
}

using MethodEntries = std::array<DirectMethod, 3>;

template <size_t... I>
constexpr std::array<MethodEntries, sizeof...(I)> method_table(std::index_sequence<I...>) {
  return {MethodEntries{method_direct<kFirstMethodId + I, 0>, method_direct<kFirstMethodId + I, 1>,
                        method_direct<kFirstMethodId + I, 2>}...};
}

constexpr auto kMethodEntries = method_table(std::make_index_sequence<kLastMethodId - kFirstMethodId + 1>());

DirectMethod str_direct_method(StringId name, size_t argc) {
  if (!names_a_method(name) || argc > 2) return nullptr;
  return kMethodEntries[name - kFirstMethodId][argc];
}

}  // namespace str_impl

namespace types {

void str_method_rows(KindRows& rows) { rows.machine_of(HeapKind::Str).direct_method = str_impl::str_direct_method; }

}  // namespace types

Result<Value, RunError> Str::call_method(std::string_view text, StringId method, ArgValues args, Vm& vm) {
  return text::call_text_method<str_impl::StrText>(vm, static_cast<StaticString>(method), text, std::move(args));
}

Result<CallResult, RunError> Str::call_attr(const Value& receiver, const AttrName& name, ArgValues args, Vm& vm) {
  return text::call_text_attr<str_impl::StrText>(receiver, name, std::move(args), vm);
}

}  // namespace jeq::interp
