/*
 * Turns an encoding name into a codec with its byte order, and an errors text into an
 * ErrorHandler. An encoding name that misses the exact spellings is reduced by normalized to a
 * key, which is then searched for in kAliases. Handler names get no such reduction:
 * LazyErrorHandler compares them as they stand and keeps the match for later calls.
 */
#include "interp/types/text/codecs.h"

#include <array>

#include "interp/heap/names.h"

#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace jeq::interp {
namespace {

// `name` must be spelled as normalized writes it, in lower case with single underscores. An entry
// such as "utf-8" could never match.
struct Alias {
  std::string_view name;
  CodecChoice choice;
};

// The order means nothing for UTF-8 and ASCII, but one fixed value keeps choices of the same codec
// equal under operator==.
constexpr CodecChoice kUtf8{Codec::Utf8, ByteOrder::Unspecified};
constexpr CodecChoice kAscii{Codec::Ascii, ByteOrder::Unspecified};

constexpr Alias kAliases[] = {
    {"u8", kUtf8},
    {"utf", kUtf8},
    {"utf8", kUtf8},
    {"utf_8", kUtf8},
    {"cp65001", kUtf8},
    {"utf8_ucs2", kUtf8},
    {"utf8_ucs4", kUtf8},
    {"us", kAscii},
    {"646", kAscii},
    {"ascii", kAscii},
    {"cp367", kAscii},
    {"ibm367", kAscii},
    {"csascii", kAscii},
    {"us_ascii", kAscii},
    {"iso_ir_6", kAscii},
    {"iso646_us", kAscii},
    {"ansi_x3.4_1968", kAscii},
    {"ansi_x3_4_1968", kAscii},
    {"ansi_x3.4_1986", kAscii},
    {"iso_646.irv_1991", kAscii},
    {"u16", {Codec::Utf16, ByteOrder::Unspecified}},
    {"utf16", {Codec::Utf16, ByteOrder::Unspecified}},
    {"utf_16", {Codec::Utf16, ByteOrder::Unspecified}},
    {"utf_16le", {Codec::Utf16, ByteOrder::Little}},
    {"utf_16_le", {Codec::Utf16, ByteOrder::Little}},
    {"unicodelittleunmarked", {Codec::Utf16, ByteOrder::Little}},
    {"utf_16be", {Codec::Utf16, ByteOrder::Big}},
    {"utf_16_be", {Codec::Utf16, ByteOrder::Big}},
    {"unicodebigunmarked", {Codec::Utf16, ByteOrder::Big}},
    {"u32", {Codec::Utf32, ByteOrder::Unspecified}},
    {"utf32", {Codec::Utf32, ByteOrder::Unspecified}},
    {"utf_32", {Codec::Utf32, ByteOrder::Unspecified}},
    {"utf_32le", {Codec::Utf32, ByteOrder::Little}},
    {"utf_32_le", {Codec::Utf32, ByteOrder::Little}},
    {"utf_32be", {Codec::Utf32, ByteOrder::Big}},
    {"utf_32_be", {Codec::Utf32, ByteOrder::Big}},
};

// In the order of the ErrorHandler enumerators: resolve casts the index found here to the enum, so
// the two must change together.
constexpr std::array<std::string_view, 8> kHandlerNames = {
    "strict",      "ignore",          "replace",      "backslashreplace", "xmlcharrefreplace",
    "namereplace", "surrogateescape", "surrogatepass"};

// Letters and digits of any script end a run of separators; only ASCII
// ones are kept, lower-cased.
std::string normalized(std::string_view name) {
  std::string out;
  bool separator = false;
  for (size_t pos = 0; pos < name.size();) {
    const size_t start = pos;
    char32_t cp = 0;
    if (!unicode::utf8_decode(name, pos, cp)) {
      // A byte that does not decode counts as a separator, and the scan resumes at the very next
      // byte wherever the decoder left pos.
      pos = start + 1;
      separator = true;
      continue;
    }
    const bool ascii_kept =
        cp < 0x80 && ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '.');
    const bool kept = ascii_kept || (cp >= 0x80 && (unicode::is_alphabetic(cp) || unicode::is_number(cp)));
    if (!kept) {
      separator = true;
      continue;
    }
    // The underscore waits for the next kept character, so leading and trailing separators vanish
    // and a run becomes one: " UTF--8 " gives utf_8. A non-ASCII letter also releases it but
    // writes nothing itself.
    if (separator && !out.empty()) out += '_';
    separator = false;
    if (cp < 0x80) out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp);
  }
  return out;
}

}  // namespace

std::optional<CodecChoice> normalize_codec_name(std::string_view name) {
  if (name == "utf-8" || name == "utf8") return kUtf8;
  if (name == "ascii") return kAscii;
  if (name == "utf-16") return CodecChoice{Codec::Utf16, ByteOrder::Unspecified};
  if (name == "utf-32") return CodecChoice{Codec::Utf32, ByteOrder::Unspecified};
  // "UTF-16-LE" becomes utf_16_le and finds the little-endian entry. A name of separators alone
  // gives an empty key, which no alias has.
  const std::string key = normalized(name);
  for (const Alias& a : kAliases) {
    if (a.name == key) return a.choice;
  }
  return std::nullopt;
}

RunError unknown_encoding_error(std::string_view name) {
  return exc_error(ExcType::LookupError, "unknown encoding: " + std::string(name));
}

Result<ErrorHandler, RunError> LazyErrorHandler::resolve() {
  // Only a success is kept; after an unknown name, another call searches again and builds the
  // error again.
  if (resolved_) return *resolved_;
  for (size_t i = 0; i < kHandlerNames.size(); ++i) {
    if (kHandlerNames[i] == text_) {
      resolved_ = static_cast<ErrorHandler>(i);
      return *resolved_;
    }
  }
  return err(exc_error(ExcType::LookupError, "unknown error handler name '" + std::string(text_) + "'"));
}

}  // namespace jeq::interp
