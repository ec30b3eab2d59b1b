// Encoding text into bytes under one of the four codecs. Interpreter text is
// valid UTF-8 without lone surrogates, so only ASCII meets characters it
// cannot encode, and only then is the errors text parsed and the output
// charged through a LimitedStringBuilder.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/heap/heap.h"
#include "interp/types/text/codecs.h"

namespace jeq::interp {

// The bytes of `text` under the codec; `errors` is the handler name as the
// caller passed it. Fails with UnicodeEncodeError, the LookupError of an
// unknown handler, or the uncatchable MemoryError.
Result<std::string, RunError> encode_str(Heap& heap, CodecChoice codec, std::string_view text, std::string_view errors);

}  // namespace jeq::interp
