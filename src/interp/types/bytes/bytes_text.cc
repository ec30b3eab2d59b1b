// The arguments of the shared methods as bytes read them: bytes arguments
// through bytes_like_arg, split reads maxsplit before its separator, a
// fill is one byte.
#include <string>

#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/ops/index.h"
#include "interp/ops/seq.h"
#include "interp/types/bytes/bytes_parts.h"

namespace jeq::interp::bytes_impl {

// Resolves the two optional arguments into plain data, so the caller gets a count and its own copy
// of the separator and holds no heap value afterwards.
Result<text::SplitArgs, RunError> BytesText::split_args(Vm& vm, std::optional<Value> sep,
                                                        std::optional<Value> maxsplit) {
  // Both values get an owner before anything can fail, so an error from maxsplit still releases
  // sep.
  OwnedValue sep_owned(vm.heap(), sep.value_or(Value::none()));
  OwnedValue max_owned(vm.heap(), maxsplit.value_or(Value::none()));
  text::SplitArgs out;
  // Presence is tested here, not None: a maxsplit given as None goes through value_to_index like
  // any other value, while a None sep counts as absent.
  if (maxsplit) {
    auto n = value_to_index(vm, max_owned.get());
    JEQ_TRY(n);
    out.maxsplit = *n;
  }
  if (!sep_owned.get().is(ValueKind::None)) {
    auto data = arg(vm, sep_owned.get());
    JEQ_TRY(data);
    // The view borrows from the value sep_owned releases on return, hence the copy.
    out.sep = std::string(*data);
  }
  return out;
}

Result<std::string, RunError> BytesText::fill(Vm& vm, StaticString m, const Value& v) {
  auto data = arg(vm, v);
  JEQ_TRY(data);
  // Empty and longer fills both fail: for center, two bytes end the message with "not bytes of
  // length 2".
  if (data->size() != 1) {
    return err(
        exc_error(ExcType::TypeError, std::string(name(m)) +
                                          "() argument 2 must be a byte string of length 1, not bytes of length " +
                                          std::to_string(data->size())));
  }
  return std::string(*data);
}

RunError BytesText::join_item_error(Vm& vm, uint64_t index, const Value& item) {
  return exc_error(ExcType::TypeError, "sequence item " + std::to_string(index) + ": expected a bytes-like object, " +
                                           vm.type_name_of(item) + " found");
}

}  // namespace jeq::interp::bytes_impl
