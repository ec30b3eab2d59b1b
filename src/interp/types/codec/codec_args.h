// The encoding and errors arguments that str.encode and bytes.decode share:
// bound by the method's signature and checked to be str before any codec
// is looked up, each defaulting when omitted.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "interp/args/conversions.h"
#include "interp/args/signature.h"
#include "interp/types/text/codecs.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

class CodecArgs {
 public:
  // Binds (encoding, errors) under the signature; a value that is not a
  // str, None included, is "{function}() argument '{}' must be str, not {}".
  static Result<CodecArgs, RunError> bind(Vm& vm, const NativeSignature& signature, std::string_view function,
                                          ArgValues args);

  // The encoding name as passed, "utf-8" when omitted.
  std::string_view encoding(const Interns& interns) const;
  // The handler name as passed, "strict" when omitted.
  std::string_view errors(const Interns& interns) const;
  // The codec of the encoding name, or LookupError "unknown encoding: {}".
  Result<CodecChoice, RunError> codec(const Interns& interns) const;

 private:
  std::optional<StrArg> encoding_;
  std::optional<StrArg> errors_;
};

}  // namespace jeq::interp
