// str() and bytes(). The codec steps (decoding bytes for str, encoding a
// str for bytes) are the codecs' own; every check before them is here.
#include <optional>
#include <string>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/conversions.h"
#include "interp/args/records.h"
#include "interp/builtins/construct.h"
#include "interp/heap/names.h"
#include "interp/ops/seq.h"
#include "interp/ops/step.h"
#include "interp/types/codec/decode.h"
#include "interp/types/text/encode.h"
#include "interp/vm/text.h"

namespace jeq::interp {
namespace {

// bytes(n) from this count on is compared with the memory bound first.
constexpr int64_t kZeroedBytesCheckFrom = 100001;

// An optional value owned for the length of a constructor.
class OwnedSlot {
 public:
  // Takes over the value's reference and releases it in the destructor; the heap is kept by
  // reference and must outlive the slot.
  OwnedSlot(Heap& heap, std::optional<Value> v) : heap_(heap), v_(v) {}
  ~OwnedSlot() {
    if (v_) heap_.release(*v_);
  }
  // A copied slot would release the same value twice.
  OwnedSlot(const OwnedSlot&) = delete;
  OwnedSlot& operator=(const OwnedSlot&) = delete;

  // Tells whether an argument was given, not whether it is true: a slot holding 0 converts to
  // true. The operators below may be used only when this holds.
  explicit operator bool() const { return v_.has_value(); }
  const Value& operator*() const { return *v_; }
  const Value* operator->() const { return &*v_; }

 private:
  Heap& heap_;
  std::optional<Value> v_;
};

// An encoding or errors argument of str() or bytes(): absent or a str.
Result<void, RunError> str_codec_arg_check(Vm& vm, const OwnedSlot& arg, std::string_view function,
                                           std::string_view param) {
  // An absent argument passes, and the test order keeps the slot from being read when empty.
  if (!arg || str_text(*arg, vm.heap(), vm.interns())) return {};
  return err(arg_type_error_kw(function, param, "str", vm.type_name_of(*arg)));
}

RunError type_error(std::string message) { return exc_error(ExcType::TypeError, std::move(message)); }

// The payload of bytes(n): n zero bytes, a large count checked against the
// memory bound before the buffer exists.
Result<Value, RunError> zeroed_bytes(Heap& heap, int64_t n) {
  if (n >= kZeroedBytesCheckFrom) {
    JEQ_TRY(check_allocation_estimate(heap, static_cast<uint64_t>(n)));
  }
  // The cast relies on the caller having refused negative counts; -1 would turn into an enormous
  // size.
  return heap.new_object(HeapBytes{std::string(static_cast<size_t>(n), '\0'), 0});
}

}  // namespace

Result<Value, RunError> construct_str(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<3> bound(kStrSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  // All three arguments get an owner directly after binding, so the many returns below need no
  // release of their own.
  OwnedSlot object(heap, bound.take(0));
  OwnedSlot encoding(heap, bound.take(1));
  OwnedSlot errors(heap, bound.take(2));
  // Without a codec argument the object is converted to its text form; even a bytes object is not
  // decoded on this path.
  if (!encoding && !errors) {
    if (!object) return Value::intern_string(StaticString::EmptyString);
    return value_to_str(text_env(vm), *object);
  }
  // Both codec arguments are checked before the object is looked at, encoding first, so str(5,
  // encoding=3) complains about the encoding.
  JEQ_TRY(str_codec_arg_check(vm, encoding, "str", "encoding"));
  JEQ_TRY(str_codec_arg_check(vm, errors, "str", "errors"));
  if (!object) return Value::intern_string(StaticString::EmptyString);
  if (str_text(*object, heap, vm.interns())) return err(type_error("decoding str is not supported"));
  const std::optional<std::string_view> data = bytes_data(heap, vm.interns(), *object);
  if (!data) {
    return err(type_error("decoding to str: need a bytes-like object, " + vm.type_name_of(*object) + " found"));
  }
  // The str_text result can be read without a test because str_codec_arg_check has passed. The
  // view borrows from the slot, which lives until the function returns.
  const std::string_view name = encoding ? *str_text(*encoding, heap, vm.interns()) : "utf-8";
  const auto codec = normalize_codec_name(name);
  // The error quotes the name as the caller gave it, since the lookup left it unchanged.
  if (!codec) return err(unknown_encoding_error(name));
  const std::string_view handler = errors ? *str_text(*errors, heap, vm.interns()) : "strict";
  auto text = decode_bytes(heap, *codec, *data, handler);
  JEQ_TRY(text);
  return str_value_from_text(heap, std::move(*text));
}

Result<Value, RunError> construct_bytes(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<3> bound(kBytesSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  OwnedSlot source(heap, bound.take(0));
  OwnedSlot encoding(heap, bound.take(1));
  OwnedSlot errors(heap, bound.take(2));
  JEQ_TRY(str_codec_arg_check(vm, encoding, "bytes", "encoding"));
  JEQ_TRY(str_codec_arg_check(vm, errors, "bytes", "errors"));
  // Text needs an encoding even when errors is given: bytes("a", errors="strict") is refused, with
  // no default codec as in str().
  if (source && str_text(*source, heap, vm.interns())) {
    if (!encoding) return err(type_error("string argument without an encoding"));
    const std::string_view name = *str_text(*encoding, heap, vm.interns());
    const auto codec = normalize_codec_name(name);
    if (!codec) return err(unknown_encoding_error(name));
    const std::string_view handler = errors ? *str_text(*errors, heap, vm.interns()) : "strict";
    auto encoded = encode_str(heap, *codec, *str_text(*source, heap, vm.interns()), handler);
    JEQ_TRY(encoded);
    return heap.new_object(HeapBytes{std::move(*encoded), 0});
  }
  // Reached with a source that is not a str or with none at all, so bytes(encoding="utf-8") is
  // refused here too, before the empty result below.
  if (encoding) return err(type_error("encoding without a string argument"));
  if (errors) return err(type_error("errors without a string argument"));
  if (!source) return heap.new_object(HeapBytes{});
  if (source->is(ValueKind::Int)) {
    // The sign is settled here because zeroed_bytes does not test it.
    if (source->as_int() < 0) return err(exc_error(ExcType::ValueError, "negative count"));
    return zeroed_bytes(heap, source->as_int());
  }
  // The bytes are copied into the new object, as the source slot gives up its reference on return.
  if (auto data = bytes_data(heap, vm.interns(), *source)) return heap.new_object(HeapBytes{std::string(*data), 0});
  return err(type_error("cannot convert '" + vm.type_name_of(*source) + "' object to bytes"));
}

}  // namespace jeq::interp
