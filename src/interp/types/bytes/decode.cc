// bytes.decode(encoding="utf-8", errors="strict"): both names are checked to
// be str before the codec is looked up; the handler name is read only at a
// bad byte sequence.
#include "interp/types/codec/decode.h"
#include "base/result.h"
#include "interp/args/records.h"
#include "interp/ops/seq.h"
#include "interp/types/bytes/bytes_parts.h"
#include "interp/types/codec/codec_args.h"

namespace jeq::interp::bytes_impl {

Result<Value, RunError> decode(Vm& vm, std::string_view data, ArgValues args) {
  auto bound = CodecArgs::bind(vm, kBytesDecodeSignature, "decode", std::move(args));
  JEQ_TRY(bound);
  auto codec = bound->codec(vm.interns());
  JEQ_TRY(codec);
  auto text = decode_bytes(vm.heap(), *codec, data, bound->errors(vm.interns()));
  JEQ_TRY(text);
  return str_value_from_text(vm.heap(), std::move(*text));
}

}  // namespace jeq::interp::bytes_impl
