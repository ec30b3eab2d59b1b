// Decoding bytes into text under one of the four codecs, with the error
// handler named by the caller. The handler name is parsed only when the
// input holds a bad sequence. Interpreter text cannot hold lone surrogates,
// so the handlers that would produce one fail with NotImplementedError.
// The text is built under the run's memory maximum; the caller makes the
// str. One decoding runs on the run's thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/heap/heap.h"
#include "interp/types/text/codecs.h"

namespace jeq::interp {

// The text of `input` under the codec and byte order (Unspecified detects a
// byte-order mark for UTF-16 and UTF-32). `errors` is the handler name as
// the caller passed it. Fails with UnicodeDecodeError, the LookupError of
// an unknown handler, the TypeError or NotImplementedError of a handler
// that cannot decode, or the uncatchable MemoryError.
Result<std::string, RunError> decode_bytes(Heap& heap, CodecChoice codec, std::string_view input,
                                           std::string_view errors);

// UTF-16 and UTF-32 from `start` (just behind a detected mark, else 0) in a
// fixed byte order (Little or Big). Error positions count from the start
// of the whole input.
Result<std::string, RunError> decode_utf16(Heap& heap, std::string_view input, size_t start, ByteOrder order,
                                           std::string_view errors);
Result<std::string, RunError> decode_utf32(Heap& heap, std::string_view input, size_t start, ByteOrder order,
                                           std::string_view errors);

// The UnicodeDecodeError of bytes [start, end) of the whole input; its
// details are attached for inputs of up to 65536 bytes.
RunError unicode_decode_error(std::string_view codec_name, std::string_view input, size_t start, size_t end,
                              std::string_view reason);

}  // namespace jeq::interp
