#include "interp/types/bytes/bytes_methods.h"

#include <string>

#include "interp/heap/names.h"
#include "interp/ops/seq.h"
#include "interp/types/bytes/bytes_parts.h"

namespace jeq::interp {
namespace bytes_impl {

std::string_view qualified_name(StaticString method) {
  // join .. fromhex.
  static const text::MethodNames names("bytes", 1028, 1078);
  return names.of(method);
}

Result<Value, RunError> new_bytes(Heap& heap, std::string data) { return heap.new_object(HeapBytes{std::move(data), 0}); }

Result<std::string, RunError> bytes_arg_to_string(Value v, Heap& heap, const Interns& interns) {
  OwnedValue owned(heap, v);
  auto data = bytes_like_arg(v, heap, interns);
  if (!data.ok()) return err(data.take_error());
  return std::string(*data);
}

}  // namespace bytes_impl

namespace {

using S = StaticString;

Result<Value, RunError> no_method(std::string_view name, ArgValues& args, Vm& vm) {
  release_args(vm.heap(), args);
  return err(no_attribute_error_for_type_name("bytes", name));
}

}  // namespace

Result<std::string_view, RunError> bytes_like_arg(const Value& v, Heap& heap, const Interns& interns) {
  if (auto data = bytes_data(heap, interns, v)) return *data;
  if (str_text(v, heap, interns)) {
    return err(exc_error(ExcType::TypeError, "a bytes-like object is required, not 'str'"));
  }
  return err(exc_error(ExcType::TypeError, "a bytes-like object is required"));
}

Result<Value, RunError> Bytes::call_method(std::string_view data, StringId method, ArgValues args, Vm& vm) {
  using namespace bytes_impl;
  const S m = static_cast<S>(method);
  switch (m) {
    case S::Join: return join(vm, data, std::move(args));
    case S::Lower: case S::Upper: case S::Capitalize: case S::Title: case S::Swapcase:
      return case_map(vm, m, data, std::move(args));
    case S::Isalpha: case S::Isdigit: case S::Isalnum: case S::Isspace: case S::Islower: case S::Isupper:
    case S::Isascii: case S::Istitle:
      return predicate(vm, m, data, std::move(args));
    case S::Find: case S::Rfind: case S::Index: case S::Rindex: case S::Count:
      return search(vm, m, data, std::move(args));
    case S::Startswith: case S::Endswith: return affix_test(vm, m, data, std::move(args));
    case S::Strip: case S::Lstrip: case S::Rstrip: return strip(vm, m, data, std::move(args));
    case S::Removeprefix: case S::Removesuffix: return remove_affix(vm, m, data, std::move(args));
    case S::Split: case S::Rsplit: return split(vm, m, data, std::move(args));
    case S::Splitlines: return splitlines(vm, data, std::move(args));
    case S::Partition: case S::Rpartition: return partition(vm, m, data, std::move(args));
    case S::Replace: return replace(vm, data, std::move(args));
    case S::Center: case S::Ljust: case S::Rjust: return justify(vm, m, data, std::move(args));
    case S::Zfill: return zfill(vm, data, std::move(args));
    case S::Decode: return decode(vm, data, std::move(args));
    case S::Hex: return hex(vm, data, std::move(args));
    // The receiver plays no part: b'xyz'.fromhex('41') is b'A'.
    case S::Fromhex: return fromhex(vm, std::move(args));
    default: return no_method(vm.interns().get_str(method), args, vm);
  }
}

Result<CallResult, RunError> Bytes::call_attr(const Value& receiver, const AttrName& name, ArgValues args, Vm& vm) {
  const StringId* id = std::get_if<StringId>(&name);
  if (id == nullptr || !is_static_string_id(*id)) {
    auto refused = no_method(attr_text(name, vm.interns()), args, vm);
    return err(refused.take_error());
  }
  const auto data = bytes_data(vm.heap(), vm.interns(), receiver);
  if (!data) {
    release_args(vm.heap(), args);
    return err(RunError::internal("Bytes::call_attr: the receiver is no bytes"));
  }
  auto r = call_method(*data, *id, std::move(args), vm);
  if (!r.ok()) return err(r.take_error());
  return CallResult(call::Value{*r});
}

Result<CallResult, RunError> Bytes::call_type_attr(const AttrName& name, ArgValues args, Vm& vm) {
  if (!attr_is(name, S::Fromhex)) {
    release_args(vm.heap(), args);
    return err(type_attribute_error("bytes", attr_text(name, vm.interns())));
  }
  auto r = bytes_impl::fromhex(vm, std::move(args));
  if (!r.ok()) return err(r.take_error());
  return CallResult(call::Value{*r});
}

}  // namespace jeq::interp
