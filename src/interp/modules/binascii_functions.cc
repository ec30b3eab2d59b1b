// binascii: hexadecimal with separators, base64 lines and CRC-32, over the
// codecs base64 uses too.
#include <gmp.h>

#include <string>

#include "base/result.h"
#include "interp/args/conversions.h"
#include "interp/args/native_packs.h"
#include "interp/args/records.h"
#include "interp/builtins/builtins.h"
#include "interp/heap/names.h"
#include "interp/modules/bytes_args.h"
#include "interp/modules/codec_frame.h"
#include "interp/modules/codecs.h"
#include "interp/modules/modules.h"
#include "interp/ops/index.h"
#include "interp/value/bigint.h"
#include "unicode/utf8.h"

namespace jeq::interp::modules {
namespace {

// Completes the "argument should be ..." TypeError of the binascii decoders.
constexpr std::string_view kBinasciiArgs = "bytes, buffer or ASCII string";

// The separator byte of hexlify; checked before the data.
Result<char, RunError> hexlify_separator(Vm& vm, const Value& sep) {
  // Length comes before type: an int fails for having no len(), a two-character str for its
  // length, and a one-element list passes this test but fails at the end as neither str nor bytes.
  const auto length = value_len(sep, vm.heap(), vm.interns());
  if (!length) return err(exc_error(ExcType::TypeError, "object of type '" + vm.type_name_of(sep) + "' has no len()"));
  if (*length != 1) return err(exc_error(ExcType::ValueError, "sep must be length 1."));
  if (const auto text = str_text(sep, vm.heap(), vm.interns())) {
    // The text is one character in UTF-8, so its first byte settles the matter: 'é' takes two
    // bytes and starts with 0xC3.
    if (static_cast<unsigned char>((*text)[0]) >= 0x80)
      return err(exc_error(ExcType::ValueError, "sep must be ASCII."));
    return (*text)[0];
  }
  if (const auto bytes = value_as_bytes(vm, sep)) return (*bytes)[0];
  return err(exc_error(ExcType::TypeError, "sep must be str or bytes."));
}

Result<CallResult, RunError> hexlify(Vm& vm, ArgValues args, bool b2a_hex) {
  auto a = CodecArgs<3>::bind(vm, b2a_hex ? kB2aHexSignature : kHexlifySignature, std::move(args));
  JEQ_TRY(a);
  // The arguments are converted in reverse order: bytes_per_sep, then sep, then the data. With
  // several bad arguments, the last parameter's error is the one raised.
  std::optional<int32_t> bytes_per_sep;
  if (const auto& given = a->raw(2)) {
    // The conversion is given a reference of its own, and the bound arguments keep theirs.
    JEQ_TRY(opt_int_arg(vm, clone_ref(*given, vm.heap()), bytes_per_sep, ArgLocation{}));
  }
  std::optional<char> sep;
  if (const auto& given = a->raw(1)) {
    auto s = hexlify_separator(vm, *given);
    JEQ_TRY(s);
    sep = *s;
  }
  auto data = expect_bytes_like(vm, (*a)[0], "");
  JEQ_TRY(data);
  // Without a sep the optional stays empty and the digits run together. A missing bytes_per_sep
  // counts as 1, a separator between every two bytes.
  return bytes_result(vm, hex_encode(vm.heap(), *data, false, sep, bytes_per_sep.value_or(1)));
}

Result<CallResult, RunError> unhexlify(Vm& vm, ArgValues args, std::string_view name) {
  // This function does not use CodecArgs, so it checks keywords and count itself and must release
  // args on each early return.
  if (args.has_keywords()) {
    release_args(vm.heap(), args);
    return err(no_keywords_error(name));
  }
  if (args.form != ArgValues::Form::One) {
    // Read before the release, since the error message needs the count afterwards.
    const size_t given = args.positional_count();
    release_args(vm.heap(), args);
    return err(exact_arg_count_error(name, 1, given));
  }
  // From here the holder owns the single argument and releases it on every return. It must outlive
  // data, which borrows the argument's bytes.
  OwnedValue held(vm.heap(), args.first);
  auto data = expect_ascii_or_bytes(vm, held.get(), kBinasciiArgs);
  JEQ_TRY(data);
  return bytes_result(vm, hex_decode(vm.heap(), *data));
}

Result<CallResult, RunError> b2a_base64(Vm& vm, ArgValues args) {
  auto a = CodecArgs<2>::bind(vm, kB2aBase64Signature, std::move(args));
  JEQ_TRY(a);
  auto data = expect_bytes_like(vm, (*a)[0], "");
  JEQ_TRY(data);
  // The last argument asks for a trailing line feed, which is the default result.
  auto encoded = base64_encode(vm.heap(), *data, true);
  JEQ_TRY(encoded);
  // The flag is looked at only when the caller passed it, so leaving it out keeps the line feed.
  if (a->raw(1)) {
    auto newline = a->flag(vm, 1);
    JEQ_TRY(newline);
    // Removes the line feed requested above. This relies on the encoder having appended it, even
    // for empty data.
    if (!*newline) encoded->pop_back();
  }
  return bytes_result(vm, std::move(encoded));
}

Result<CallResult, RunError> a2b_base64(Vm& vm, ArgValues args) {
  auto a = CodecArgs<2>::bind(vm, kA2bBase64Signature, std::move(args));
  JEQ_TRY(a);
  // Tested before the data is examined, the opposite of b64decode, so a failing strict flag wins
  // over unsuitable data.
  auto strict = a->flag(vm, 1);
  JEQ_TRY(strict);
  auto data = expect_ascii_or_bytes(vm, (*a)[0], kBinasciiArgs);
  JEQ_TRY(data);
  return bytes_result(vm, base64_decode(vm.heap(), *data, *strict));
}

// The starting value of crc32: an integer's low 32 bits in two's
// complement; __index__ is not consulted.
Result<uint32_t, RunError> crc_start(Vm& vm, const Value& v) {
  if (v.is(ValueKind::Bool)) return v.as_bool() ? 1u : 0u;
  if (v.is(ValueKind::Int)) return static_cast<uint32_t>(static_cast<uint64_t>(v.as_int()));
  if (const BigInt* big = big_int_of(vm, v)) {
    // GMP stores the magnitude apart from the sign, so a negative value has its low bits negated:
    // for -(2^64 + 1) the low limb is 1, and 0 - 1 gives 0xFFFFFFFF.
    const auto low = static_cast<uint32_t>(mpz_getlimbn(big->raw(), 0));
    return mpz_sgn(big->raw()) < 0 ? 0u - low : low;
  }
  return err(exc_error(ExcType::TypeError, "'" + vm.type_name_of(v) + "' object cannot be interpreted as an integer"));
}

Result<CallResult, RunError> crc32(Vm& vm, ArgValues args) {
  auto a = CodecArgs<2>::bind(vm, kCrc32Signature, std::move(args));
  JEQ_TRY(a);
  uint32_t crc = 0;
  // An omitted start means 0. Passing an earlier result continues that checksum over further data,
  // so long input can be fed in pieces.
  if (const auto& given = a->raw(1)) {
    auto start = crc_start(vm, *given);
    JEQ_TRY(start);
    crc = *start;
  }
  auto data = expect_bytes_like(vm, (*a)[0], "");
  JEQ_TRY(data);
  // The checksum is unsigned, so the resulting integer lies between 0 and 2^32 - 1.
  return CallResult(call::Value{Value::integer(crc32_update(crc, *data))});
}

}  // namespace

// Entry point for the binascii functions. Aliases share a handler and differ only in the signature
// or the name used in error messages.
Result<CallResult, RunError> call_binascii(Vm& vm, BinasciiFn function, ArgValues args) {
  switch (function) {
    case BinasciiFn::Hexlify: return hexlify(vm, std::move(args), false);
    case BinasciiFn::B2aHex: return hexlify(vm, std::move(args), true);
    case BinasciiFn::Unhexlify: return unhexlify(vm, std::move(args), "binascii.unhexlify");
    case BinasciiFn::A2bHex: return unhexlify(vm, std::move(args), "binascii.a2b_hex");
    case BinasciiFn::B2aBase64: return b2a_base64(vm, std::move(args));
    case BinasciiFn::A2bBase64: return a2b_base64(vm, std::move(args));
    case BinasciiFn::Crc32: return crc32(vm, std::move(args));
  }
  // No case matched, so args was not moved and still has to be released.
  release_args(vm.heap(), args);
  fatal("invalid binascii function byte");
}

}  // namespace jeq::interp::modules
