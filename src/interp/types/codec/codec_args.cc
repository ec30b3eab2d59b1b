/*
 * Turns the call arguments of a codec method into two optional strings. bind fills them or fails
 * with both types checked in order, encoding first; the accessors supply the default for an empty
 * one, and codec maps the resulting name to a codec, so a bad name surfaces only there.
 */
#include "interp/types/codec/codec_args.h"

#include "base/result.h"
#include "interp/args/bind.h"

namespace jeq::interp {

Result<CodecArgs, RunError> CodecArgs::bind(Vm& vm, const NativeSignature& signature, std::string_view function,
                                            ArgValues args) {
  BoundArgs<2> bound(signature, vm.heap());
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  CodecArgs out;
  std::optional<StrArg>* slots[2] = {&out.encoding_, &out.errors_};
  const std::string_view params[2] = {"encoding", "errors"};
  for (size_t i = 0; i < 2; ++i) {
    auto v = bound.take(i);
    // An omitted argument leaves its slot empty, which is what the accessors test for.
    if (!v) continue;
    auto s = opt_str_or_default_arg(vm, *v, ArgOrigin{ArgLocation::Keyword{function, params[i]}});
    JEQ_TRY(s);
    slots[i]->emplace(std::move(*s));
  }
  return out;
}

std::string_view CodecArgs::encoding(const Interns& interns) const {
  return encoding_ ? encoding_->text(interns) : "utf-8";
}

std::string_view CodecArgs::errors(const Interns& interns) const { return errors_ ? errors_->text(interns) : "strict"; }

Result<CodecChoice, RunError> CodecArgs::codec(const Interns& interns) const {
  const std::string_view name = encoding(interns);
  const auto found = normalize_codec_name(name);
  if (!found) return err(unknown_encoding_error(name));
  return *found;
}

}  // namespace jeq::interp
