// What the protocol tests share: hexadecimal byte literals, value equality
// by canonical encoding, and a seeded generator of valid exchange values of
// every kind.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "engine/proto/value_codec.h"
#include "support/wire_bytes.h"

namespace jeq::engine::testing {

using interp::TeskKind;
using interp::TeskObject;
using interp::TeskPair;

// "0A 00" or "0a00" to bytes; white space is ignored.
inline Bytes hex(std::string_view text) {
  // Only blanks and newlines are dropped; any other character, a tab included, goes on to
  // from_hex.
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != '\n') digits += c;
  }
  auto b = from_hex(digits);
  // ADD_FAILURE marks the test failed but does not stop it, so the caller goes on with empty bytes
  // and may report a second mismatch.
  if (!b) ADD_FAILURE() << "bad hex literal " << text;
  return b ? *b : Bytes{};
}

// Upper-case pairs separated by blanks, as the literals are written.
inline std::string spaced_hex(ByteView b) {
  // The high half of each byte is written first: 0x4A gives index 4 and then index 10, so "4A".
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i != 0) out += ' ';
    out += kDigits[b[i] >> 4];
    out += kDigits[b[i] & 15];
  }
  return out;
}

// Gives the bare message body, with no length prefix, so the result can go straight into
// decode_value or protoc.
inline Bytes encoded(const TeskObject& v) {
  Bytes out;
  encode(v, out);
  return out;
}

// Two values are the same when their canonical encodings are.
inline ::testing::AssertionResult same_value(const TeskObject& a, const TeskObject& b) {
  // Comparing bytes makes two NaNs with the same bits equal, which comparing doubles would not. It
  // also means that a difference the encoding does not carry goes unnoticed.
  Bytes ea = encoded(a), eb = encoded(b);
  if (ea == eb) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << spaced_hex(ea) << "\n  differs from\n" << spaced_hex(eb);
}

// The one id byte is repeated through the whole id, so two classes made with the same byte share
// an id whatever their names. is_dataclass and attrs keep their defaults until the caller sets
// them.
inline interp::TeskClassType sample_class(std::string name, uint8_t id_byte, bool host) {
  interp::TeskClassType c;
  c.name = std::move(name);
  c.id.fill(id_byte);
  c.origin = host ? interp::ClassOrigin::Host : interp::ClassOrigin::Sandbox;
  return c;
}

// Valid values of every kind (update modes of file handles left out: they
// are refused when they come back), nested up to `depth` levels.
class ValueGenerator {
 public:
  // Within one build, the same seed and the same sequence of calls give the same values, so a
  // failing seed can be run again. An added or removed draw shifts every value drawn after it.
  explicit ValueGenerator(uint64_t seed) : rng_(seed) {}

  // Floats with a text form that gives their bits back (no NaN payloads).
  bool finite_floats = false;

  // At depth 0 container kinds are still drawn, but they come out empty.
  TeskObject any(int depth = 3) { return of_kind(static_cast<TeskKind>(below(interp::kTeskKindCount)), depth); }

  // Containers hand `depth` to items() or pairs(), which draw their children with one level less,
  // and this is what ends the recursion. For a list at depth 2, items(2) calls any(1), a list
  // there calls items(1) and any(0), and a list at that level stays empty.
  TeskObject of_kind(TeskKind k, int depth) {
    using interp::TeskObject;
    switch (k) {
      case TeskKind::Ellipsis: return TeskObject::ellipsis();
      case TeskKind::NotImplemented: return TeskObject::not_implemented();
      case TeskKind::None: return TeskObject::none();
      case TeskKind::Bool: return TeskObject::boolean(below(2) == 1);
      case TeskKind::Int: return TeskObject::integer(integer());
      case TeskKind::BigInt: {
        interp::TeskBigInt b;
        const size_t n = below(4);
        // Up to three 64-bit limbs, the least significant first.
        for (size_t i = 0; i < n; ++i) b.magnitude.push_back(rng_());
        // The top limb must not be zero, because the decoder drops leading zeros and the value
        // would come back with fewer limbs.
        if (!b.magnitude.empty() && b.magnitude.back() == 0) b.magnitude.back() = 1;
        // The sign is Zero exactly when there are no limbs, which is also the form the decoder
        // gives to a zero of either sign.
        b.sign = b.magnitude.empty() ? interp::BigIntSign::Zero
                                     : (below(2) ? interp::BigIntSign::Negative : interp::BigIntSign::Positive);
        return TeskObject::big_int(std::move(b));
      }
      case TeskKind::Float: {
        // Any bit pattern can come up, so infinities, subnormal numbers and NaNs are drawn as
        // well.
        const double d = std::bit_cast<double>(rng_());
        // d != d holds for NaN alone. With finite_floats set, a NaN becomes 0.25, which has an
        // exact text form; infinities stay.
        return TeskObject::floating(finite_floats && d != d ? 0.25 : d);
      }
      case TeskKind::String: return TeskObject::string(text());
      case TeskKind::Bytes: return TeskObject::bytes(raw());
      case TeskKind::List: return TeskObject::list(items(depth));
      case TeskKind::Tuple: return TeskObject::tuple(items(depth));
      case TeskKind::NamedTuple: {
        interp::TeskNamedTuple t;
        t.type_name = below(4) ? text() : "";
        t.values = items(depth);
        // There is one field name for each value, so the two vectors have the same length; some
        // names are empty.
        for (size_t i = 0; i < t.values.size(); ++i) t.field_names.push_back(below(5) ? text() : "");
        return TeskObject::named_tuple(std::move(t));
      }
      case TeskKind::Dict: return TeskObject::dict(pairs(depth));
      case TeskKind::Set: return TeskObject::set(items(depth));
      case TeskKind::FrozenSet: return TeskObject::frozen_set(items(depth));
      case TeskKind::Date: return TeskObject::date(date());
      case TeskKind::DateTime: {
        const auto d = date();
        interp::TeskDateTime t;
        t.year = d.year;
        t.month = d.month;
        t.day = d.day;
        t.hour = static_cast<uint8_t>(below(24));
        t.minute = static_cast<uint8_t>(below(60));
        t.second = static_cast<uint8_t>(below(60));
        t.microsecond = static_cast<uint32_t>(below(1000000));
        if (below(2)) {
          // below(172799) gives 0 to 172798, so the offset runs from -86399 to 86399, the range
          // the decoder accepts. The cast comes before the subtraction, since an unsigned
          // difference would wrap.
          t.offset_seconds = static_cast<int32_t>(below(172799)) - 86399;
          // A name is drawn only inside the branch that sets an offset, because the decoder
          // refuses a zone name without one.
          if (below(2)) t.timezone_name = text();
        }
        return TeskObject::date_time(std::move(t));
      }
      case TeskKind::Time: {
        interp::TeskTime t;
        t.hour = static_cast<uint8_t>(below(24));
        t.minute = static_cast<uint8_t>(below(60));
        t.second = static_cast<uint8_t>(below(60));
        t.microsecond = static_cast<uint32_t>(below(1000000));
        t.fold = static_cast<uint8_t>(below(2));
        if (below(2)) {
          // One offset in three is exactly 0, so that a present zero, which is not the same as no
          // offset, comes up often.
          t.offset_seconds = below(3) ? static_cast<int32_t>(below(172799)) - 86399 : 0;
          if (below(2)) t.timezone_name = text();
        }
        return TeskObject::time(std::move(t));
      }
      case TeskKind::TimeDelta:
        // Only the days may be negative. Seconds stay below 86400 and microseconds below 1000000,
        // the normalized form the decoder insists on.
        return TeskObject::time_delta(
            {static_cast<int32_t>(rng_()), static_cast<uint32_t>(below(86400)), static_cast<uint32_t>(below(1000000))});
      case TeskKind::TimeZone: {
        interp::TeskTimeZone z;
        z.offset_seconds = below(4) ? static_cast<int32_t>(below(172799)) - 86399 : 0;
        if (below(2)) z.name = text();
        return TeskObject::time_zone(std::move(z));
      }
      case TeskKind::Exception: {
        interp::TeskExceptionValue e;
        e.exc_type = static_cast<interp::ExcType>(below(interp::kExcTypeCount));
        // A message is absent one time in three, and text() may return an empty string, so both
        // the missing and the empty message occur.
        if (below(3)) e.message = text();
        return TeskObject::exception(std::move(e));
      }
      case TeskKind::Type: return TeskObject::type(type(depth));
      case TeskKind::BuiltinFunction:
        return TeskObject::builtin_function(
            static_cast<interp::BuiltinFunctionKind>(below(interp::kBuiltinFunctionCount)));
      case TeskKind::Path: return TeskObject::path(text());
      case TeskKind::FileHandle: {
        interp::TeskFileHandle h;
        h.path = text();
        static constexpr interp::FileAccess kPlain[] = {interp::FileAccess::Read, interp::FileAccess::Write,
                                                        interp::FileAccess::Append};
        // The second member of the mode is the binary flag, drawn independently of the access.
        h.mode = {kPlain[below(3)], below(2) == 1};
        // Shifting by 0 to 63 spreads the positions over all magnitudes, so their varints take
        // from one to ten bytes. A shift by 64 would be undefined, and below(64) cannot give it.
        h.position = below(3) ? rng_() >> below(64) : 0;
        return TeskObject::file_handle(std::move(h));
      }
      case TeskKind::ClassInstance: {
        interp::TeskClassInstance ci;
        ci.type = sample_class(text(), static_cast<uint8_t>(rng_()), below(2));
        ci.type.is_dataclass = below(2);
        // The class and the instance have separate attrs, and each is drawn with the full `depth`.
        if (below(2)) ci.type.attrs = pairs(depth);
        ci.attrs = pairs(depth);
        for (auto& b : ci.instance_id) b = static_cast<uint8_t>(rng_());
        return TeskObject::class_instance(std::move(ci));
      }
      case TeskKind::Function: {
        interp::TeskFunction f;
        f.name = text();
        if (below(2)) f.docstring = text();
        return TeskObject::function(std::move(f));
      }
      case TeskKind::Repr: return TeskObject::repr(text());
      case TeskKind::Cycle: return TeskObject::cycle({below(3) ? rng_() : 0, below(4) ? "[...]" : ""});
    }
    // Reached only when `k` was cast from a number that matches no case above.
    return TeskObject::none();
  }

  // Chooses evenly between a bare type code, an exception type and a class type. `depth` matters
  // only for the attrs of a class.
  interp::TeskType type(int depth) {
    switch (below(3)) {
      case 0: {
        uint8_t code;
        // Draws again until the code is neither the class nor the exception one: those two need a
        // class or an exception type beside the code, and the other branches supply it.
        do code = static_cast<uint8_t>(below(interp::kTeskTypeCount));
        while (code == interp::kTeskTypeClass || code == interp::kTeskTypeException);
        return interp::TeskType::bare(code);
      }
      case 1: return interp::TeskType::exception(static_cast<interp::ExcType>(below(interp::kExcTypeCount)));
      default: {
        auto c = sample_class(below(5) ? text() : "", static_cast<uint8_t>(rng_()), below(2));
        c.is_dataclass = below(2);
        if (below(2)) c.attrs = pairs(depth);
        return interp::TeskType::class_type(std::move(c));
      }
    }
  }

  // Gives 0 to n - 1; `n` must not be 0. The plain remainder keeps the results independent of the
  // library's distributions, which the standard does not pin down.
  uint64_t below(uint64_t n) { return rng_() % n; }
  // Hands out the generator's own state, so numbers a caller takes here change the values that
  // follow.
  std::mt19937_64& rng() { return rng_; }

 private:
  // Small numbers from -150 to 149, the two ends of the 64-bit range and arbitrary bits come up
  // equally often.
  int64_t integer() {
    switch (below(4)) {
      case 0: return static_cast<int64_t>(below(300)) - 150;
      case 1: return INT64_MIN;
      case 2: return INT64_MAX;
      default: return static_cast<int64_t>(rng_());
    }
  }
  // Joins up to five whole pieces of one to four bytes each. No UTF-8 sequence is ever cut, which
  // matters because the decoder refuses strings that are not UTF-8.
  std::string text() {
    static const char* kPieces[] = {"a", "k", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", " ", "x", "\n"};
    std::string s;
    const size_t n = below(6);
    // The bound 8 is the length of kPieces and must change with it.
    for (size_t i = 0; i < n; ++i) s += kPieces[below(8)];
    return s;
  }
  // Any byte may appear, zero and broken UTF-8 included, so this serves the Bytes kind only.
  std::string raw() {
    std::string s;
    const size_t n = below(6);
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(rng_());
    return s;
  }
  interp::TeskDate date() {
    const int32_t year = static_cast<int32_t>(1 + below(9999));
    const auto month = static_cast<uint8_t>(1 + below(12));
    // Days stop at 28, so the date exists in every month and needs no leap-year rule.
    return {year, month, static_cast<uint8_t>(1 + below(28))};
  }
  std::vector<TeskObject> items(int depth) {
    std::vector<TeskObject> out;
    // Returns before drawing anything, so the random sequence does not move on at the bottom
    // level.
    if (depth <= 0) return out;
    const size_t n = below(4);
    for (size_t i = 0; i < n; ++i) out.push_back(any(depth - 1));
    return out;
  }
  std::vector<TeskPair> pairs(int depth) {
    std::vector<TeskPair> out;
    if (depth <= 0) return out;
    const size_t n = below(3);
    // Keys may be of any kind and may repeat, since the codec keeps entries as a plain ordered
    // list. The braces fix the order of the two draws: key, then value.
    for (size_t i = 0; i < n; ++i) out.push_back({any(depth - 1), any(depth - 1)});
    return out;
  }

  std::mt19937_64 rng_;
};

}  // namespace jeq::engine::testing
