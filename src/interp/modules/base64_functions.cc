// base64: the RFC 4648 families, encodebytes/decodebytes, Base85 and Z85
// (Ascii85 lives in base64_a85.cc). Each function converts its arguments in
// CPython's order, so the first failing step decides the error.
#include <string>

#include "base/result.h"
#include "interp/args/records.h"
#include "interp/builtins/builtins.h"
#include "interp/heap/names.h"
#include "interp/modules/bytes_args.h"
#include "interp/modules/codec_frame.h"
#include "interp/modules/codecs.h"
#include "interp/modules/modules.h"
#include "interp/value/text_forms.h"
#include "interp/vm/text.h"
#include "unicode/utf8.h"

namespace jeq::interp::modules {
namespace {

constexpr std::string_view kDecoderArgs = "a bytes-like object or ASCII string";
// Prefix of the TypeError in the Base32, Base85 and Z85 encoders; the Base64 and Base16 ones pass
// an empty prefix.
constexpr std::string_view kMemoryview = "memoryview: ";

// The AssertionError of altchars or map01 of the wrong length: the str repr
// of the bytes read as UTF-8, each maximal invalid sequence shown as U+FFFD.
RunError wrong_length_error(std::string_view bytes) {
  std::string text;
  while (!bytes.empty()) {
    // Each round copies the valid stretch and replaces one invalid sequence: the bytes 'A', 0xFF,
    // 'B' become "A", U+FFFD, "B".
    const unicode::Utf8Check check = unicode::check_utf8(bytes);
    text.append(bytes.substr(0, check.valid_length));
    if (check.ok()) break;
    text.append("\xEF\xBF\xBD");
    bytes.remove_prefix(check.valid_length + check.error_length);
  }
  std::string repr;
  write_str_repr(text, repr);
  return exc_error(ExcType::AssertionError, std::move(repr));
}

// encodebytes and decodebytes take bytes only.
Result<std::string_view, RunError> expect_bytes_object(Vm& vm, const Value& v) {
  if (auto bytes = value_as_bytes(vm, v)) return *bytes;
  return err(exc_error(ExcType::TypeError, "expected bytes-like object, not " + vm.type_name_of(v)));
}

void replace_bytes(std::string& text, char from, char into) {
  for (char& c : text) {
    if (c == from) c = into;
  }
}

Result<CallResult, RunError> b64encode(Vm& vm, ArgValues args) {
  auto a = CodecArgs<2>::bind(vm, kB64encodeSignature, std::move(args));
  JEQ_TRY(a);
  auto s = expect_bytes_like(vm, (*a)[0], "");
  JEQ_TRY(s);
  auto encoded = base64_encode(vm.heap(), *s);
  JEQ_TRY(encoded);
  // The data is already encoded here, so an error in the data is raised before one in altchars.
  if (const auto alt = a->given(1)) {
    // Length is tested before type. An altchars without a length gets the len() TypeError, one of
    // the wrong length gets an AssertionError showing its repr, and a two-character str passes the
    // length test only to fail as not bytes-like below.
    const auto length = value_len(*alt, vm.heap(), vm.interns());
    if (!length) {
      return err(exc_error(ExcType::TypeError, "object of type '" + vm.type_name_of(*alt) + "' has no len()"));
    }
    if (*length != 2) {
      auto repr = value_repr(vm, *alt);
      JEQ_TRY(repr);
      return err(exc_error(ExcType::AssertionError, std::move(*repr)));
    }
    auto chars = expect_bytes_like(vm, *alt, "");
    JEQ_TRY(chars);
    // One pass decides each character once, so a replacement is not replaced again. With altchars
    // b"/+" the two characters swap; two successive replacements would turn both into the same
    // one.
    for (char& c : *encoded) {
      if (c == '+') {
        c = (*chars)[0];
      } else if (c == '/') {
        c = (*chars)[1];
      }
    }
  }
  return bytes_result(vm, std::move(encoded));
}

Result<CallResult, RunError> b64decode(Vm& vm, ArgValues args) {
  auto a = CodecArgs<3>::bind(vm, kB64decodeSignature, std::move(args));
  JEQ_TRY(a);
  auto s = expect_ascii_or_bytes(vm, (*a)[0], kDecoderArgs);
  JEQ_TRY(s);
  // Translation applied by base64_decode while it reads, so the input view is neither copied nor
  // changed.
  ByteMap map;
  if (const auto alt = a->given(1)) {
    auto chars = expect_ascii_or_bytes(vm, *alt, kDecoderArgs);
    JEQ_TRY(chars);
    if (chars->size() != 2) return err(wrong_length_error(*chars));
    // Maps the alternative characters back to the standard ones: with altchars b"-_", '-' is read
    // as '+' and '_' as '/'. The length check above guarantees that both indexes exist.
    map.set(static_cast<uint8_t>((*chars)[0]), '+').set(static_cast<uint8_t>((*chars)[1]), '/');
  }
  // The truth of the strict flag is tested after altchars, so a bad altchars is the error reported
  // when both fail.
  auto strict = a->flag(vm, 2);
  JEQ_TRY(strict);
  return bytes_result(vm, base64_decode(vm.heap(), *s, *strict, map));
}

// standard_b64encode and urlsafe_b64encode.
Result<CallResult, RunError> plain_b64encode(Vm& vm, ArgValues args, bool urlsafe) {
  auto a = CodecArgs<1>::bind(vm, urlsafe ? kUrlsafeB64encodeSignature : kStandardB64encodeSignature, std::move(args));
  JEQ_TRY(a);
  auto s = expect_bytes_like(vm, (*a)[0], "");
  JEQ_TRY(s);
  auto encoded = base64_encode(vm.heap(), *s);
  // A failed encoding skips the replacement and goes on to bytes_result, which returns its error.
  // Two passes are enough here because '-' produced by the first is not what the second looks for.
  if (encoded.ok() && urlsafe) {
    replace_bytes(*encoded, '+', '-');
    replace_bytes(*encoded, '/', '_');
  }
  return bytes_result(vm, std::move(encoded));
}

// standard_b64decode, urlsafe_b64decode and decodebytes.
Result<CallResult, RunError> plain_b64decode(Vm& vm, ArgValues args, Base64Fn function) {
  // The last branch stands for StandardB64Decode, so a further function routed here needs its own
  // branch or it is bound with the wrong signature.
  const NativeSignature& signature = function == Base64Fn::UrlsafeB64Decode ? kUrlsafeB64decodeSignature
                                     : function == Base64Fn::Decodebytes    ? kDecodebytesSignature
                                                                            : kStandardB64decodeSignature;
  auto a = CodecArgs<1>::bind(vm, signature, std::move(args));
  JEQ_TRY(a);
  // decodebytes refuses a str, while the other two accept one that is pure ASCII.
  auto s = function == Base64Fn::Decodebytes ? expect_bytes_object(vm, (*a)[0])
                                             : expect_ascii_or_bytes(vm, (*a)[0], kDecoderArgs);
  JEQ_TRY(s);
  ByteMap map;
  if (function == Base64Fn::UrlsafeB64Decode) map.set('-', '+').set('_', '/');
  // None of these three functions has a strict parameter, so the decoder always runs in its
  // non-strict mode.
  return bytes_result(vm, base64_decode(vm.heap(), *s, false, map));
}

Result<CallResult, RunError> encodebytes(Vm& vm, ArgValues args) {
  auto a = CodecArgs<1>::bind(vm, kEncodebytesSignature, std::move(args));
  JEQ_TRY(a);
  auto s = expect_bytes_object(vm, (*a)[0]);
  JEQ_TRY(s);
  // Unlike the other encoders, this one uses the line-breaking variant of the Base64 codec.
  return bytes_result(vm, base64_encode_lines(vm.heap(), *s));
}

// b32encode, b32hexencode, b16encode and z85encode: one bytes argument.
Result<CallResult, RunError> simple_encode(Vm& vm, ArgValues args, Base64Fn function) {
  // B16Encode is the fallback both here and in the switch below. A new function sent here needs a
  // case in both places, or it would be encoded as hexadecimal.
  const NativeSignature& signature = function == Base64Fn::B32Encode      ? kB32encodeSignature
                                     : function == Base64Fn::B32HexEncode ? kB32hexencodeSignature
                                     : function == Base64Fn::Z85Encode    ? kZ85encodeSignature
                                                                          : kB16encodeSignature;
  auto a = CodecArgs<1>::bind(vm, signature, std::move(args));
  JEQ_TRY(a);
  auto s = expect_bytes_like(vm, (*a)[0], function == Base64Fn::B16Encode ? "" : kMemoryview);
  JEQ_TRY(s);
  switch (function) {
    case Base64Fn::B32Encode: return bytes_result(vm, base32_encode(vm.heap(), *s, kBase32Alphabet));
    case Base64Fn::B32HexEncode: return bytes_result(vm, base32_encode(vm.heap(), *s, kBase32HexAlphabet));
    // Z85 offers no pad argument, so padding is fixed to false, where b85encode passes the
    // caller's flag.
    case Base64Fn::Z85Encode: return bytes_result(vm, encode85(vm.heap(), *s, kZ85Alphabet, false));
    default: return bytes_result(vm, hex_encode(vm.heap(), *s, true));
  }
}

// b32decode (with map01 at slot 2) and b32hexdecode.
template <size_t N>
Result<CallResult, RunError> b32decode(Vm& vm, ArgValues args) {
  // N is the number of parameters and also selects the variant: 2 is b32hexdecode with data and
  // casefold, 3 is b32decode with map01 added.
  constexpr bool hex = N == 2;
  auto a = CodecArgs<N>::bind(vm, hex ? kB32hexdecodeSignature : kB32decodeSignature, std::move(args));
  JEQ_TRY(a);
  auto s = expect_ascii_or_bytes(vm, (*a)[0], kDecoderArgs);
  JEQ_TRY(s);
  // Base32 text comes in groups of eight characters. This check precedes map01 and casefold, so a
  // 7-character input reports its padding even when map01 is wrong too.
  if (s->size() % 8 != 0) return err(exc_error(ExcType::BinasciiError, "Incorrect padding"));
  ByteMap map;
  // Must be decided at compile time: with N = 2 there is no slot 2 to read.
  if constexpr (!hex) {
    if (const auto map01 = a->given(2)) {
      auto chars = expect_ascii_or_bytes(vm, *map01, kDecoderArgs);
      JEQ_TRY(chars);
      if (chars->size() != 1) return err(wrong_length_error(*chars));
      // '0' is read as the letter 'O', and '1' as the one byte the caller chose, such as 'I' or
      // 'L'.
      map.set('0', 'O').set('1', static_cast<uint8_t>((*chars)[0]));
    }
  }
  auto casefold = a->flag(vm, 1);
  JEQ_TRY(casefold);
  if (*casefold) map.upper_case();
  // Both variants share the decoder and differ only in the alphabet; the hex variant arrives with
  // no map01 entries.
  return bytes_result(vm, base32_decode(vm.heap(), *s, hex ? kBase32HexAlphabet : kBase32Alphabet, map));
}

Result<CallResult, RunError> b16decode(Vm& vm, ArgValues args) {
  auto a = CodecArgs<2>::bind(vm, kB16decodeSignature, std::move(args));
  JEQ_TRY(a);
  auto s = expect_ascii_or_bytes(vm, (*a)[0], kDecoderArgs);
  JEQ_TRY(s);
  // Tested after the data's type, so unsuitable data is reported before a casefold whose truth
  // test fails.
  auto casefold = a->flag(vm, 1);
  JEQ_TRY(casefold);
  return bytes_result(vm, b16_decode(vm.heap(), *s, *casefold));
}

Result<CallResult, RunError> b85encode(Vm& vm, ArgValues args) {
  auto a = CodecArgs<2>::bind(vm, kB85encodeSignature, std::move(args));
  JEQ_TRY(a);
  // Here the flag comes before the data, the reverse of b16decode: if both are bad, the error from
  // pad is raised.
  auto pad = a->flag(vm, 1);
  JEQ_TRY(pad);
  auto b = expect_bytes_like(vm, (*a)[0], kMemoryview);
  JEQ_TRY(b);
  return bytes_result(vm, encode85(vm.heap(), *b, kBase85Alphabet, *pad));
}

Result<CallResult, RunError> decode85_function(Vm& vm, ArgValues args, bool z85) {
  auto a = CodecArgs<1>::bind(vm, z85 ? kZ85decodeSignature : kB85decodeSignature, std::move(args));
  JEQ_TRY(a);
  auto b = expect_ascii_or_bytes(vm, (*a)[0], kDecoderArgs);
  JEQ_TRY(b);
  // The flag selects the signature, the alphabet and the name given to the decoder together, so
  // the three always match.
  return bytes_result(vm, decode85(vm.heap(), *b, z85 ? kZ85Alphabet : kBase85Alphabet, z85 ? "z85" : "base85"));
}

}  // namespace

// Last step of the codec functions, also used by the Ascii85 and binascii ones. It takes a Result
// so that a codec's return value can be passed in directly: a failure is returned unchanged, and
// success becomes a new heap bytes object.
Result<CallResult, RunError> bytes_result(Vm& vm, Result<std::string, RunError> bytes) {
  JEQ_TRY(bytes);
  auto v = new_bytes_value(vm.heap(), std::move(*bytes));
  JEQ_TRY(v);
  return CallResult(call::Value{*v});
}

// Entry point that hands the arguments to one handler per function. Some handlers serve several
// functions and get the function, or a bool, to tell them apart.
Result<CallResult, RunError> call_base64(Vm& vm, Base64Fn function, ArgValues args) {
  switch (function) {
    case Base64Fn::B64Encode: return b64encode(vm, std::move(args));
    case Base64Fn::B64Decode: return b64decode(vm, std::move(args));
    case Base64Fn::StandardB64Encode: return plain_b64encode(vm, std::move(args), false);
    case Base64Fn::UrlsafeB64Encode: return plain_b64encode(vm, std::move(args), true);
    case Base64Fn::StandardB64Decode:
    case Base64Fn::UrlsafeB64Decode:
    case Base64Fn::Decodebytes: return plain_b64decode(vm, std::move(args), function);
    case Base64Fn::B32Encode:
    case Base64Fn::B32HexEncode:
    case Base64Fn::B16Encode:
    case Base64Fn::Z85Encode: return simple_encode(vm, std::move(args), function);
    // The template argument is the parameter count: 3 with map01, 2 for the hex variant without
    // it.
    case Base64Fn::B32Decode: return b32decode<3>(vm, std::move(args));
    case Base64Fn::B32HexDecode: return b32decode<2>(vm, std::move(args));
    case Base64Fn::B16Decode: return b16decode(vm, std::move(args));
    case Base64Fn::Encodebytes: return encodebytes(vm, std::move(args));
    case Base64Fn::B85Encode: return b85encode(vm, std::move(args));
    case Base64Fn::B85Decode: return decode85_function(vm, std::move(args), false);
    case Base64Fn::Z85Decode: return decode85_function(vm, std::move(args), true);
    case Base64Fn::A85Encode: return a85encode(vm, std::move(args));
    case Base64Fn::A85Decode: return a85decode(vm, std::move(args));
  }
  // Reached only when the value matches no enumerator. Every case returns, so args has not been
  // moved from and is still to be released here.
  release_args(vm.heap(), args);
  fatal("invalid base64 function byte");
}

}  // namespace jeq::interp::modules
