// str.encode(encoding="utf-8", errors="strict"): both names are checked to
// be str before the codec is looked up; the handler name is read only if a
// character cannot be encoded.
#include "interp/types/text/encode.h"
#include "base/result.h"
#include "interp/args/records.h"
#include "interp/types/codec/codec_args.h"
#include "interp/types/str/str_parts.h"

namespace jeq::interp::str_impl {

Result<Value, RunError> encode(Vm& vm, std::string_view text, ArgValues args) {
  Heap& heap = vm.heap();
  auto bound = CodecArgs::bind(vm, kStrEncodeSignature, "encode", std::move(args));
  JEQ_TRY(bound);
  auto codec = bound->codec(vm.interns());
  JEQ_TRY(codec);
  auto bytes = encode_str(heap, *codec, text, bound->errors(vm.interns()));
  JEQ_TRY(bytes);
  return heap.new_object(HeapBytes{std::move(*bytes), 0});
}

}  // namespace jeq::interp::str_impl
