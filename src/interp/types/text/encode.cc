/*
 * Encodes a str's UTF-8 text as UTF-8, ASCII, UTF-16 or UTF-32 bytes, with encode_str choosing the
 * path. UTF-8, and ASCII for text that is all ASCII, are plain copies. The wide codecs count their
 * units first, check and reserve that size, then write slice by slice through a stack buffer.
 * Other text for ASCII goes character by character through a LimitedStringBuilder, and only this
 * path reads the errors text.
 */
#include "interp/types/text/encode.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/ops/char_index.h"
#include "interp/ops/step.h"
#include "interp/types/text/builder.h"
#include "interp/types/text/text_args.h"
#include "interp/value/text_forms.h"
#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace jeq::interp {
namespace {

constexpr std::string_view kAsciiReason = "ordinal not in range(128)";

// Writes one code unit of `Bytes` bytes at `out` and moves past it.
template <int Bytes, bool Big>
inline void put_unit(char*& out, uint32_t unit) {
  for (int i = 0; i < Bytes; ++i) {
    // For 0xFEFF in two bytes, Big shifts by 8 then 0 and writes FE FF; little-endian shifts by 0
    // then 8 and writes FF FE.
    const int shift = Big ? 8 * (Bytes - 1 - i) : 8 * i;
    *out++ = static_cast<char>((unit >> shift) & 0xFF);
  }
}

// Length of the run of ASCII bytes at the start of `text`, eight at a time.
size_t ascii_prefix(const unsigned char* text, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, text + i, 8);
    // The mask tests the top bit of all eight bytes at once, whatever the machine's byte order. On
    // a hit the byte loop below finds where in the word the run ends.
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < n && text[i] < 0x80) ++i;
  return i;
}

// Most text is ASCII: widening a run is a loop the compiler vectorizes.
template <int Unit, bool Big>
void widen_ascii(const unsigned char* __restrict in, size_t n, char* __restrict out) {
  for (size_t i = 0; i < n; ++i) {
    // The ASCII byte goes last in a big-endian unit and first in a little-endian one, with zeros
    // elsewhere: 'A' in two bytes is 00 41 or 41 00.
    for (int b = 0; b < Unit; ++b) out[i * Unit + b] = (Big ? b == Unit - 1 : b == 0) ? static_cast<char>(in[i]) : 0;
  }
}

// Writes the units of `text` from `at`; the end of what it wrote.
template <int Unit, bool Big>
char* write_wide(std::string_view text, char* at) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t pos = 0; pos < text.size();) {
    const size_t run = ascii_prefix(in + pos, text.size() - pos);
    widen_ascii<Unit, Big>(in + pos, run, at);
    at += run * Unit;
    pos += run;
    // The run may have reached the end, where next_char would have no character to read.
    if (pos == text.size()) break;
    const char32_t cp = next_char(text, pos);
    if (Unit == 4 || cp < 0x10000) {
      put_unit<Unit, Big>(at, cp);
    } else {
      // A character from U+10000 on becomes a surrogate pair. U+1F600 less 0x10000 is 0xF600: its
      // upper bits 0x3D give D83D and its low ten bits 0x200 give DE00.
      put_unit<2, Big>(at, 0xD800 + ((cp - 0x10000) >> 10));
      put_unit<2, Big>(at, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return at;
}

// The units of `text` appended to `out`, a slice at a time through a
// buffer the cache holds: sizing the result first would write every one of
// its bytes twice, the first time as zero. Each slice ends on a character.
template <int Unit, bool Big>
void append_wide(std::string_view text, std::string& out) {
  constexpr size_t kSlice = 4096;
  char buffer[kSlice * Unit];  // an ASCII byte is a whole unit; no character is more per byte
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t pos = 0; pos < text.size();) {
    // A cut inside a character moves back to its first byte: with a three-byte character starting
    // at 4095, the slice ends at 4095 and the next one starts there.
    size_t end = std::min(text.size(), pos + kSlice);
    while (end < text.size() && is_utf8_continuation(in[end])) --end;
    const char* written = write_wide<Unit, Big>(text.substr(pos, end - pos), buffer);
    out.append(buffer, static_cast<size_t>(written - buffer));
    pos = end;
  }
}

// UTF-16 or UTF-32 (`unit_bytes` 2 or 4), sized exactly before writing.
Result<std::string, RunError> encode_wide(Heap& heap, std::string_view text, ByteOrder order, int unit_bytes) {
  // The byte-order mark counts as one unit.
  uint64_t units = order == ByteOrder::Unspecified ? 1 : 0;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t pos = 0; pos < text.size();) {
    const size_t run = ascii_prefix(in + pos, text.size() - pos);
    units += run;
    pos += run;
    for (; pos < text.size() && in[pos] >= 0x80; ++pos) {
      // Only lead bytes count, and one from 0xF0 on starts a character that needs two UTF-16
      // units. One character each of two, three and four bytes makes 4 units in UTF-16 but 3 in
      // UTF-32.
      units += is_utf8_continuation(in[pos]) ? 0 : unit_bytes == 2 && in[pos] >= 0xF0 ? 2 : 1;
    }
  }
  const uint64_t size = units * static_cast<uint64_t>(unit_bytes);
  JEQ_TRY(check_allocation_estimate(heap, size));
  // Unspecified leaves this false, so the text is written little-endian, matching the mark written
  // below.
  const bool big = order == ByteOrder::Big;
  std::string out;
  try {
    out.reserve(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return err(
        ResourceError::memory(heap.tracker().memory_limit.value_or(kBuiltinMemoryCeiling), size).into_run_error());
  }
  if (order == ByteOrder::Unspecified) {
    char bom[4];
    char* at = bom;
    if (unit_bytes == 2) put_unit<2, false>(at, 0xFEFF);
    else put_unit<4, false>(at, 0xFEFF);
    out.append(bom, static_cast<size_t>(at - bom));
  }
  if (unit_bytes == 2) {
    big ? append_wide<2, true>(text, out) : append_wide<2, false>(text, out);
  } else {
    big ? append_wide<4, true>(text, out) : append_wide<4, false>(text, out);
  }
  // The checked and reserved size rests on the count above, so a change to what write_wide emits
  // needs the same change in the counting loop.
  if (out.size() != size) fatal("encode: the units written differ from the units counted");
  return out;
}

RunError ascii_encode_error(std::string_view text, std::string_view bad, uint64_t start, uint64_t end) {
  // Positions count characters and `end` is exclusive, so start 2 and end 5 read "2-4". `bad` is
  // shown only when the range is one character.
  std::string message = end - start == 1
                            ? "'ascii' codec can't encode character '" + ascii_escape(bad) + "' in position " +
                                  std::to_string(start) + ": " + std::string(kAsciiReason)
                            : "'ascii' codec can't encode characters in position " + std::to_string(start) + "-" +
                                  std::to_string(end - 1) + ": " + std::string(kAsciiReason);
  ExceptionRaise r;
  r.exc.exc_type = ExcType::UnicodeEncodeError;
  r.exc.arg = std::move(message);
  r.exc.data = ExceptionData::encode_error("ascii", text, start, end, kAsciiReason);
  return RunError::exc(std::move(r));
}

void write_backslash_escape(LimitedStringBuilder& out, char32_t cp) {
  if (cp < 0x100) {
    (void)(out.write("\\x") && out.write_hex(cp, 2));
  } else if (cp < 0x10000) {
    (void)(out.write("\\u") && out.write_hex(cp, 4));
  } else {
    (void)(out.write("\\U") && out.write_hex(cp, 8));
  }
}

// ASCII with at least one character from U+0080 on.
Result<std::string, RunError> encode_ascii_slow(Heap& heap, std::string_view text, std::string_view errors) {
  // Enough for ignore and replace, which never lengthen the text; the escaping handlers may make
  // the builder grow.
  auto built = LimitedStringBuilder::with_capacity(heap, text.size());
  if (!built.ok()) return err(built.error().into_run_error());
  LimitedStringBuilder out = std::move(*built);
  LazyErrorHandler handler(errors);
  uint64_t position = 0;
  // `pos` counts bytes and `position` characters. The latter advances in the loop header so that
  // `continue` counts a character too.
  for (size_t pos = 0; pos < text.size(); ++position) {
    const size_t start = pos;
    const char32_t cp = next_char(text, pos);
    if (cp < 0x80) {
      // push_char returns its failure without recording it, so the check after the loop would not
      // see it.
      if (auto r = out.push_char(cp); !r.ok()) return err(r.error().into_run_error());
      continue;
    }
    auto h = handler.resolve();
    JEQ_TRY(h);
    switch (*h) {
      // The two surrogate handlers have no special effect here and fail as strict does.
      case ErrorHandler::Strict:
      case ErrorHandler::SurrogateEscape:
      case ErrorHandler::SurrogatePass: {
        // The run of unencodable characters that starts here.
        uint64_t end = position + 1;
        // `pos` is already past the first bad character, so the count goes on from the second. Two
        // bad characters after one ASCII letter give position 1 and end 3, reported as "1-2".
        for (size_t run = pos; run < text.size() && static_cast<unsigned char>(text[run]) >= 0x80; ++end) {
          next_char(text, run);
        }
        return err(ascii_encode_error(text, text.substr(start, pos - start), position, end));
      }
      case ErrorHandler::Ignore: break;
      case ErrorHandler::Replace:
        if (auto r = out.push_char('?'); !r.ok()) return err(r.error().into_run_error());
        break;
      case ErrorHandler::BackslashReplace: write_backslash_escape(out, cp); break;
      // The number is the code point in decimal: U+20AC gives &#8364;.
      case ErrorHandler::XmlCharRefReplace: (void)(out.write("&#") && out.write_u64(cp) && out.write(";")); break;
      case ErrorHandler::NameReplace:
        if (auto name = unicode::char_name(cp)) {
          (void)(out.write("\\N{") && out.write(name->view()) && out.write("}"));
        } else {
          write_backslash_escape(out, cp);
        }
        break;
    }
  }
  // Failures of the escape writes surface only here; without this test a truncated text would be
  // returned as complete.
  if (out.error()) return err(out.error()->into_run_error());
  return out.take_text();
}

}  // namespace

Result<std::string, RunError> encode_str(Heap& heap, CodecChoice codec, std::string_view text,
                                         std::string_view errors) {
  switch (codec.codec) {
    case Codec::Utf8: return std::string(text);
    case Codec::Ascii:
      // Text that is all ASCII returns before `errors` is looked at, so an unknown handler name
      // goes unreported for it.
      if (text_is_ascii(text)) return std::string(text);
      return encode_ascii_slow(heap, text, errors);
    case Codec::Utf16: return encode_wide(heap, text, codec.order, 2);
    case Codec::Utf32: return encode_wide(heap, text, codec.order, 4);
  }
  // Reached only with a value outside the four enumerators, each of which returns above.
  return err(RunError::internal("encode_str: unknown codec"));
}

}  // namespace jeq::interp
