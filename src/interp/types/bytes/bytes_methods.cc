// The bytes method table: the methods bytes share with str
// (text/methods.h) and their own.
#include "interp/types/bytes/bytes_methods.h"

#include <string>

#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/ops/seq.h"
#include "interp/types/bytes/bytes_parts.h"
#include "interp/types/text/methods.h"

namespace jeq::interp {
namespace bytes_impl {

using S = StaticString;

// Takes over `data` and turns a failed allocation into a run error the program's caller can
// receive.
Result<Value, RunError> new_bytes(Heap& heap, std::string data) {
  auto id = heap.allocate_bytes(std::move(data));
  if (!id.ok()) [[unlikely]] {
    return err(id.error().into_run_error());
  }
  return Value::ref(*id);
}

// Takes ownership of `v` and releases it on each return path. The bytes are copied into a string
// because the view must not be used once `v` has been released.
Result<std::string, RunError> bytes_arg_to_string(Value v, Heap& heap, const Interns& interns) {
  OwnedValue owned(heap, v);
  auto data = bytes_like_arg(v, heap, interns);
  JEQ_TRY(data);
  return std::string(*data);
}

// Each handler takes over the arguments by move. The default case lends them to no_method instead,
// which releases them.
Result<Value, RunError> BytesText::own_method(Vm& vm, S m, std::string_view data, ArgValues args) {
  switch (m) {
    case S::Decode: return decode(vm, data, std::move(args));
    case S::Hex: return hex(vm, data, std::move(args));
    // The receiver plays no part: b'xyz'.fromhex('41') is b'A'.
    case S::Fromhex: return fromhex(vm, std::move(args));
    default: return err(no_method(vm, vm.interns().get_str(id_of(m)), args));
  }
}

std::optional<std::string_view> BytesText::receiver_text(Vm& vm, const Value& v) {
  return bytes_data(vm.heap(), vm.interns(), v);
}

// Releases the arguments before building the error, so a caller has nothing left to clean up.
RunError BytesText::no_method(Vm& vm, std::string_view name, ArgValues& args) {
  release_args(vm.heap(), args);
  return no_attribute_error_for_type_name("bytes", name);
}

}  // namespace bytes_impl

Result<std::string_view, RunError> bytes_like_arg(const Value& v, Heap& heap, const Interns& interns) {
  if (auto data = bytes_data(heap, interns, v)) return *data;
  // A str is tested separately because its error names the type, while other values get the
  // general message.
  if (str_text(v, heap, interns)) {
    return err(exc_error(ExcType::TypeError, "a bytes-like object is required, not 'str'"));
  }
  return err(exc_error(ExcType::TypeError, "a bytes-like object is required"));
}

// The method id is cast straight to a StaticString, so it is expected to be the id of a static
// name.
Result<Value, RunError> Bytes::call_method(std::string_view data, StringId method, ArgValues args, Vm& vm) {
  return text::call_text_method<bytes_impl::BytesText>(vm, static_cast<StaticString>(method), data, std::move(args));
}

Result<CallResult, RunError> Bytes::call_attr(const Value& receiver, const AttrName& name, ArgValues args, Vm& vm) {
  return text::call_text_attr<bytes_impl::BytesText>(receiver, name, std::move(args), vm);
}

// Handles calls on the type itself, where `fromhex` is the one name accepted; other names release
// the arguments and fail.
Result<CallResult, RunError> Bytes::call_type_attr(const AttrName& name, ArgValues args, Vm& vm) {
  if (!attr_is(name, StaticString::Fromhex)) {
    release_args(vm.heap(), args);
    return err(type_attribute_error("bytes", attr_text(name, vm.interns())));
  }
  auto r = bytes_impl::fromhex(vm, std::move(args));
  JEQ_TRY(r);
  return CallResult(call::Value{*r});
}

}  // namespace jeq::interp
