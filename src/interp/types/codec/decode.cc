/*
 * Decodes ASCII and UTF-8 here, and settles the byte order of UTF-16 and UTF-32 before handing
 * them to their fixed-order decoders. Both loops follow one path: start a DecodeOutput, append
 * good bytes unchanged, pass each bad range to error_site, and go on behind that range if the
 * handler did not fail. The text leaves through take_text once the input is used up.
 */
#include "interp/types/codec/decode.h"

#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/ops/char_index.h"
#include "interp/types/codec/decode_output.h"
#include "unicode/utf8.h"

namespace jeq::interp {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

RunError not_for_decoding_error(std::string_view handler) {
  return exc_error(ExcType::NotImplementedError,
                   "the '" + std::string(handler) +
                       "' error handler is not supported by Tesk for decoding: Tesk strings cannot contain the lone "
                       "surrogate characters it produces");
}

// An encoded surrogate (U+D800 to U+DFFF) begins at `at`: ED, A0..BF, 80..BF.
bool encoded_surrogate_at(std::string_view input, size_t at) {
  // `at` must not pass the input's size, or this subtraction would wrap.
  if (input.size() - at < 3) return false;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(input[at + i]); };
  return byte(0) == 0xED && byte(1) >= 0xA0 && byte(1) <= 0xBF && byte(2) >= 0x80 && byte(2) <= 0xBF;
}

// Input is validated and appended a slice at a time, so that each slice is
// still in the cache when it is copied.
constexpr size_t kSlice = 16384;

// Valid runs are appended whole; each bad sequence is its maximal subpart,
// as the validator reports it.
Result<std::string, RunError> decode_utf8(Heap& heap, std::string_view input, std::string_view errors) {
  auto started = DecodeOutput::start(heap, "utf-8", input, errors);
  JEQ_TRY(started);
  DecodeOutput out = std::move(*started);
  for (size_t pos = 0; pos < input.size();) {
    const std::string_view slice = input.substr(pos, kSlice);
    const unicode::Utf8Check check = unicode::check_utf8(slice);
    JEQ_TRY(out.append(slice.substr(0, check.valid_length)));
    // Only a sequence cut inside the input can be completed by later bytes. On the last slice it
    // is an error: for 61 E2 82 the valid length is 1 and the site is [1, 3).
    const bool last = pos + slice.size() == input.size();
    if (check.ok() || (check.status == unicode::Utf8Check::Status::Truncated && !last)) {
      // A sequence cut by the slice's end is read again with the next slice.
      pos += check.valid_length;
      continue;
    }
    const size_t start = pos + check.valid_length;
    const size_t end = start + check.error_length;
    // The surrogate test reads the whole input, not the slice, because the three bytes may
    // straddle the slice's end.
    JEQ_TRY(out.error_site(start, end, check.reason(slice), encoded_surrogate_at(input, start)));
    pos = end;
  }
  return out.take_text();
}

Result<std::string, RunError> decode_ascii(Heap& heap, std::string_view input, std::string_view errors) {
  auto started = DecodeOutput::start(heap, "ascii", input, errors);
  JEQ_TRY(started);
  DecodeOutput out = std::move(*started);
  size_t pos = 0;
  // Whole slices are copied until one holds a byte of 0x80 or above; the scan below then takes
  // over from that slice's start. If none does, pos may end past the input (20000 ASCII bytes
  // leave it at 32768) and the scan is skipped.
  for (; pos < input.size(); pos += kSlice) {
    const std::string_view slice = input.substr(pos, kSlice);
    if (!text_is_ascii(slice)) break;
    JEQ_TRY(out.append(slice));
  }
  const auto* s = reinterpret_cast<const unsigned char*>(input.data());
  while (pos < input.size()) {
    size_t run = pos;
    while (run < input.size() && s[run] < 0x80) ++run;
    JEQ_TRY(out.append(input.substr(pos, run - pos)));
    if (run == input.size()) break;
    // Each byte outside ASCII is a site of its own. For 61 62 FF 63 the loop appends two bytes,
    // reports [2, 3), then appends the last byte and stops.
    JEQ_TRY(out.error_site(run, run + 1, "ordinal not in range(128)", false));
    pos = run + 1;
  }
  return out.take_text();
}

// The byte-order marks that an unspecified order looks for.
constexpr std::string_view kUtf16BigMark("\xFE\xFF", 2);
constexpr std::string_view kUtf16LittleMark("\xFF\xFE", 2);
// The explicit length matters: read as a C string this mark would be empty, and starts_with would
// accept every input.
constexpr std::string_view kUtf32BigMark("\x00\x00\xFE\xFF", 4);
constexpr std::string_view kUtf32LittleMark("\xFF\xFE\x00\x00", 4);

// An input shorter than the mark does not match, since substr stops at the input's end.
bool starts_with(std::string_view input, std::string_view mark) { return input.substr(0, mark.size()) == mark; }

}  // namespace

Result<DecodeOutput, RunError> DecodeOutput::start(Heap& heap, std::string_view codec_name, std::string_view input,
                                                   std::string_view errors) {
  // This is the exact size for well-formed ASCII and UTF-8. Handlers can outgrow it, as one bad
  // byte becomes three bytes under replace and four under backslashreplace.
  auto built = LimitedStringBuilder::with_capacity(heap, input.size());
  if (!built.ok()) return err(built.error().into_run_error());
  return DecodeOutput(std::move(*built), codec_name, input, errors);
}

Result<void, RunError> DecodeOutput::append(std::string_view text) {
  if (auto r = out_.push_str(text); !r.ok()) return err(r.error().into_run_error());
  return {};
}

Result<void, RunError> DecodeOutput::error_site(size_t start, size_t end, std::string_view reason, bool surrogate) {
  auto handler = handler_.resolve();
  JEQ_TRY(handler);
  // Handlers that accept the site return from inside the switch. The cases that break, strict and
  // a surrogatepass site that is no surrogate, reach the UnicodeDecodeError below.
  switch (*handler) {
    case ErrorHandler::Strict: break;
    case ErrorHandler::Ignore: return {};
    case ErrorHandler::Replace: return append(kReplacementCharacter);
    case ErrorHandler::BackslashReplace:
      for (size_t i = start; i < end; ++i) {
        (void)(out_.write("\\x") && out_.write_hex(static_cast<unsigned char>(input_[i]), 2));
      }
      // The loop drops the results of its writes, so a failed one is noticed here.
      if (out_.error()) return err(out_.error()->into_run_error());
      return {};
    case ErrorHandler::XmlCharRefReplace:
    case ErrorHandler::NameReplace:
      return err(exc_error(ExcType::TypeError, "don't know how to handle UnicodeDecodeError in error callback"));
    case ErrorHandler::SurrogateEscape: return err(not_for_decoding_error("surrogateescape"));
    case ErrorHandler::SurrogatePass:
      // ED A0 80 would pass as U+D800, which the text cannot hold, so it is refused; a stray FF is
      // reported as under strict.
      if (surrogate) return err(not_for_decoding_error("surrogatepass"));
      break;
  }
  return err(unicode_decode_error(codec_name_, input_, start, end, reason));
}

// `start` must lie inside the input, because the byte there goes into the message.
RunError unicode_decode_error(std::string_view codec_name, std::string_view input, size_t start, size_t end,
                              std::string_view reason) {
  ExceptionRaise r;
  r.exc.exc_type = ExcType::UnicodeDecodeError;
  r.exc.arg = unicode_decode_error_message(codec_name, static_cast<uint8_t>(input[start]), start, end, reason);
  r.exc.data = ExceptionData::decode_error(codec_name, input, start, end, reason);
  return RunError::exc(std::move(r));
}

Result<std::string, RunError> decode_bytes(Heap& heap, CodecChoice codec, std::string_view input,
                                           std::string_view errors) {
  switch (codec.codec) {
    case Codec::Utf8: return decode_utf8(heap, input, errors);
    case Codec::Ascii: return decode_ascii(heap, input, errors);
    case Codec::Utf16:
      // With a fixed order a mark is not skipped: FE FF under big-endian decodes to U+FEFF and
      // stays in the text.
      if (codec.order != ByteOrder::Unspecified) return decode_utf16(heap, input, 0, codec.order, errors);
      if (starts_with(input, kUtf16BigMark)) return decode_utf16(heap, input, 2, ByteOrder::Big, errors);
      if (starts_with(input, kUtf16LittleMark)) return decode_utf16(heap, input, 2, ByteOrder::Little, errors);
      // Without a mark the input is read as little-endian from its first byte.
      return decode_utf16(heap, input, 0, ByteOrder::Little, errors);
    case Codec::Utf32:
      if (codec.order != ByteOrder::Unspecified) return decode_utf32(heap, input, 0, codec.order, errors);
      if (starts_with(input, kUtf32BigMark)) return decode_utf32(heap, input, 4, ByteOrder::Big, errors);
      if (starts_with(input, kUtf32LittleMark)) return decode_utf32(heap, input, 4, ByteOrder::Little, errors);
      return decode_utf32(heap, input, 0, ByteOrder::Little, errors);
  }
  return err(RunError::internal("decode_bytes: unknown codec"));
}

}  // namespace jeq::interp
