// str.encode(encoding="utf-8", errors="strict"): both names are checked to
// be str before the codec is looked up; the handler name is read only if a
// character cannot be encoded.
#include <optional>
#include <string>

#include "interp/args/bind.h"
#include "interp/args/conversions.h"
#include "interp/args/records.h"
#include "interp/types/str/str_parts.h"
#include "interp/types/text/encode.h"

namespace jeq::interp::str_impl {

Result<Value, RunError> encode(Vm& vm, std::string_view text, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<2> bound(kStrEncodeSignature, heap);
  if (auto b = bind_native_args(bound, std::move(args), vm.interns()); !b.ok()) return err(b.take_error());
  std::optional<StrArg> given[2];
  const std::string_view params[2] = {"encoding", "errors"};
  for (size_t i = 0; i < 2; ++i) {
    auto v = bound.take(i);
    if (!v) continue;
    auto s = opt_str_or_default_arg(vm, *v, ArgOrigin{ArgLocation::Keyword{"encode", params[i]}});
    if (!s.ok()) return err(s.take_error());
    given[i].emplace(std::move(*s));
  }
  const std::string_view encoding = given[0] ? given[0]->text(vm.interns()) : "utf-8";
  const std::string_view errors = given[1] ? given[1]->text(vm.interns()) : "strict";
  const auto codec = normalize_codec_name(encoding);
  if (!codec) return err(unknown_encoding_error(encoding));
  auto bytes = encode_str(heap, *codec, text, errors);
  if (!bytes.ok()) return err(bytes.take_error());
  return heap.new_object(HeapBytes{std::move(*bytes), 0});
}

}  // namespace jeq::interp::str_impl
