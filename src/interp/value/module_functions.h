// The built-in modules and each module's own enumeration of functions, in
// declaration order (the order is observable through hashes and identity keys).
#pragma once

#include <cstdint>

namespace jeq::interp {

// Gives numeric identities to the built-in modules and, in a separate enumeration per module, to
// the functions each one offers. Function values start again at 0 in every enumeration, so a value
// identifies a function only together with its ModuleKind: 0 is Gather under Asyncio and Floor
// under Math.
enum class ModuleKind : uint8_t {
  Asyncio,
  Collections,
  Json,
  Math,
  Os,
  Re,
  Unicodedata,
  Itertools,
  Dataclasses,
  Functools,
  Base64,
  Binascii
};
// Kept by hand, so it has to change together with ModuleKind: the last enumerator, Binascii, has
// value 11, and 11 + 1 gives 12.
inline constexpr uint32_t kModuleCount = 12;

enum class AsyncioFn : uint8_t { Gather, Run };
enum class CollectionsFn : uint8_t { Namedtuple };
enum class JsonFn : uint8_t { Loads, Dumps };
enum class MathFn : uint8_t {
  Floor,
  Ceil,
  Trunc,
  Sqrt,
  Isqrt,
  Cbrt,
  Pow,
  Exp,
  Exp2,
  Expm1,
  Log,
  Log1p,
  Log2,
  Log10,
  Fabs,
  Isnan,
  Isinf,
  Isfinite,
  Copysign,
  Isclose,
  Nextafter,
  Ulp,
  Sin,
  Cos,
  Tan,
  Asin,
  Acos,
  Atan,
  Atan2,
  Sinh,
  Cosh,
  Tanh,
  Asinh,
  Acosh,
  Atanh,
  Degrees,
  Radians,
  Factorial,
  Gcd,
  Lcm,
  Comb,
  Perm,
  Fmod,
  Remainder,
  Modf,
  Frexp,
  Ldexp,
  Gamma,
  Lgamma,
  Erf,
  Erfc
};
// Remove and Unlink are separate values (5 and 6), as are Rename and Replace (8 and 9), so code
// that switches on this type has to handle each spelling.
enum class OsFn : uint8_t { Getenv, Listdir, Stat, Mkdir, Makedirs, Remove, Unlink, Rmdir, Rename, Replace, Fspath };
enum class ReFn : uint8_t { Compile, Search, Match, Fullmatch, Findall, Sub, Split, Finditer, Escape };
enum class UnicodedataFn : uint8_t { Category, Name, Lookup, Combining, Normalize, IsNormalized };
enum class ItertoolsFn : uint8_t {
  Count,
  Repeat,
  Pairwise,
  Compress,
  Islice,
  Chain,
  Cycle,
  Takewhile,
  Dropwhile,
  Filterfalse,
  Starmap
};
enum class DataclassesFn : uint8_t { Dataclass, IsDataclass, Configured };
enum class FunctoolsFn : uint8_t { Reduce };
enum class Base64Fn : uint8_t {
  B64Encode,
  B64Decode,
  StandardB64Encode,
  StandardB64Decode,
  UrlsafeB64Encode,
  UrlsafeB64Decode,
  B32Encode,
  B32Decode,
  B32HexEncode,
  B32HexDecode,
  B16Encode,
  B16Decode,
  Encodebytes,
  Decodebytes,
  B85Encode,
  B85Decode,
  Z85Encode,
  Z85Decode,
  A85Encode,
  A85Decode
};
enum class BinasciiFn : uint8_t { Hexlify, Unhexlify, B2aHex, A2bHex, B2aBase64, A2bBase64, Crc32 };
// DataclassesFn::Configured is the dataclass decorator already called with options.

}  // namespace jeq::interp
