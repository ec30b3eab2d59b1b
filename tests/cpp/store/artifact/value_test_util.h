// Structural equality and a seeded generator of exchange values, shared by
// the codec's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "interp/value/tesk_object.h"

namespace jeq::store::testing {

using interp::TeskKind;
using interp::TeskObject;
using interp::TeskPair;

// Declared ahead because the helpers below call it while it calls them: containers are compared by
// mutual recursion.
bool same_value(const TeskObject& a, const TeskObject& b);

// Compares position by position, so two dicts with the same pairs in a different order count as
// different. That suits a codec test, where order must survive as well.
inline bool same_pairs(const std::vector<TeskPair>& a, const std::vector<TeskPair>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same_value(a[i].key, b[i].key) || !same_value(a[i].value, b[i].value)) return false;
  return true;
}
inline bool same_items(const std::vector<TeskObject>& a, const std::vector<TeskObject>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same_value(a[i], b[i])) return false;
  return true;
}
// Attribute values may themselves hold class types or instances, so this can re-enter same_value.
inline bool same_class(const interp::TeskClassType& a, const interp::TeskClassType& b) {
  return a.name == b.name && a.id == b.id && a.origin == b.origin && a.is_dataclass == b.is_dataclass &&
         same_pairs(a.attrs, b.attrs);
}

// Stricter than equality in the value's own language: kinds must match first, so the Int 1 differs
// from the Bool true and from a BigInt of magnitude 1.
inline bool same_value(const TeskObject& a, const TeskObject& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case TeskKind::Ellipsis:
    case TeskKind::NotImplemented:
    case TeskKind::None: return true;
    case TeskKind::Bool: return a.as_bool() == b.as_bool();
    case TeskKind::Int: return a.as_int() == b.as_int();
    case TeskKind::BigInt:
      // Compares the limbs as stored, so a magnitude with an extra high zero limb would differ
      // from the same number without it. Both sides have to be normalised.
      return a.as_big_int().sign == b.as_big_int().sign && a.as_big_int().magnitude == b.as_big_int().magnitude;
    case TeskKind::Float: {
      double x = a.as_float(), y = b.as_float();
      // Compares bits, not numbers: a NaN matches itself when its payload is the same, and 0.0
      // differs from -0.0.
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case TeskKind::String:
    case TeskKind::Bytes:
    case TeskKind::Path:
    case TeskKind::Repr: return a.text() == b.text();
    case TeskKind::List:
    case TeskKind::Tuple:
    case TeskKind::Set:
    // Sets are compared in stored order too, not by membership.
    case TeskKind::FrozenSet: return same_items(a.items(), b.items());
    case TeskKind::NamedTuple: {
      const auto &x = a.as_named_tuple(), &y = b.as_named_tuple();
      return x.type_name == y.type_name && x.field_names == y.field_names && same_items(x.values, y.values);
    }
    case TeskKind::Dict: return same_pairs(a.pairs(), b.pairs());
    case TeskKind::Date: {
      const auto &x = a.as_date(), &y = b.as_date();
      return x.year == y.year && x.month == y.month && x.day == y.day;
    }
    case TeskKind::DateTime: {
      const auto &x = a.as_date_time(), &y = b.as_date_time();
      return x.year == y.year && x.month == y.month && x.day == y.day && x.hour == y.hour && x.minute == y.minute &&
             x.second == y.second && x.microsecond == y.microsecond && x.offset_seconds == y.offset_seconds &&
             x.timezone_name == y.timezone_name;
    }
    case TeskKind::Time: {
      const auto &x = a.as_time(), &y = b.as_time();
      return x.hour == y.hour && x.minute == y.minute && x.second == y.second && x.microsecond == y.microsecond &&
             x.offset_seconds == y.offset_seconds && x.timezone_name == y.timezone_name && x.fold == y.fold;
    }
    case TeskKind::TimeDelta: {
      const auto &x = a.as_time_delta(), &y = b.as_time_delta();
      return x.days == y.days && x.seconds == y.seconds && x.microseconds == y.microseconds;
    }
    case TeskKind::TimeZone:
      return a.as_time_zone().offset_seconds == b.as_time_zone().offset_seconds &&
             a.as_time_zone().name == b.as_time_zone().name;
    case TeskKind::Exception:
      return a.as_exception().exc_type == b.as_exception().exc_type &&
             a.as_exception().message == b.as_exception().message;
    case TeskKind::Type: {
      const auto &x = a.as_type(), &y = b.as_type();
      // The code settles most types. Just two codes carry a payload, an exception type or a class
      // type, and the matching accessor is called only after the code is known.
      if (x.code() != y.code()) return false;
      if (x.code() == interp::kTeskTypeException) return x.exc() == y.exc();
      if (x.code() == interp::kTeskTypeClass) return same_class(x.class_type(), y.class_type());
      return true;
    }
    case TeskKind::BuiltinFunction: return a.as_builtin_function() == b.as_builtin_function();
    case TeskKind::FileHandle: {
      const auto &x = a.as_file_handle(), &y = b.as_file_handle();
      return x.path == y.path && x.mode == y.mode && x.position == y.position;
    }
    case TeskKind::ClassInstance: {
      const auto &x = a.as_class_instance(), &y = b.as_class_instance();
      return same_class(x.type, y.type) && x.instance_id == y.instance_id && same_pairs(x.attrs, y.attrs);
    }
    case TeskKind::Function:
      return a.as_function().name == b.as_function().name && a.as_function().docstring == b.as_function().docstring;
    case TeskKind::Cycle:
      return a.as_cycle().id == b.as_cycle().id && a.as_cycle().placeholder == b.as_cycle().placeholder;
  }
  // Reached only when the kind is a number outside the cases above; such values count as
  // different.
  return false;
}

// Random values of every kind, containers up to `depth` levels.
class ValueGen {
 public:
  // All helpers draw from the one engine, so a seed fixes the whole sequence. Adding, removing or
  // reordering a draw changes the values generated after it.
  explicit ValueGen(uint32_t seed) : rng_(seed) {}

  // Gives 0 to bound - 1. `bound` must be at least 1: with 0 the subtraction wraps round and the
  // range becomes all 64-bit numbers. The standard leaves the distribution's algorithm open, so a
  // seed may give other values under another standard library.
  uint64_t next(uint64_t bound) { return std::uniform_int_distribution<uint64_t>(0, bound - 1)(rng_); }
  uint64_t bits64() { return rng_(); }

  // Joins zero to five whole pieces, so the text is valid UTF-8 and may be empty.
  std::string text() {
    // The pieces are one to four bytes long in UTF-8, which makes byte length and character count
    // differ. The bound of 10 in the loop must stay equal to the number of entries.
    static const char* const kPieces[] = {"a", "Z", "0", " ", "é", "€", "𝄞", "\n", "/", "_"};
    std::string s;
    for (uint64_t n = next(6); n > 0; --n) s += kPieces[next(10)];
    return s;
  }
  // Absent half the time. A present text can still be empty, so "no text" and "empty text" both
  // occur and must stay distinct.
  std::optional<std::string> opt_text() {
    if (next(2) == 0) return std::nullopt;
    return text();
  }
  std::optional<int32_t> opt_i32() {
    if (next(2) == 0) return std::nullopt;
    // Keeps the low 32 bits, so negative numbers are as likely as others.
    return static_cast<int32_t>(bits64());
  }
  interp::BoundaryId id() {
    interp::BoundaryId b{};
    for (auto& x : b) x = static_cast<uint8_t>(next(256));
    return b;
  }
  interp::TeskClassType class_type(int depth) {
    interp::TeskClassType c;
    c.name = text();
    c.id = id();
    c.origin = next(2) ? interp::ClassOrigin::Host : interp::ClassOrigin::Sandbox;
    c.is_dataclass = next(2) == 1;
    // Passes `depth` on unchanged; pairs lowers it for the values inside.
    c.attrs = pairs(depth);
    return c;
  }
  // Depth is what ends the recursion: a list made at depth 3 holds up to three values made at
  // depth 2, and so on down to 0, where containers come out empty.
  std::vector<TeskObject> items(int depth) {
    std::vector<TeskObject> v;
    if (depth <= 0) return v;
    for (uint64_t n = next(4); n > 0; --n) v.push_back(value(depth - 1));
    return v;
  }
  std::vector<TeskPair> pairs(int depth) {
    std::vector<TeskPair> v;
    if (depth <= 0) return v;
    // The braces make the key's draws happen before the value's, which a plain function call would
    // not promise. Keys can be of any kind, lists included, and may repeat, since nothing here
    // looks for duplicates.
    for (uint64_t n = next(3); n > 0; --n) v.push_back(TeskPair{value(depth - 1), value(depth - 1)});
    return v;
  }

  // The kind is the caller's choice and just the contents are random, so a loop over the kinds
  // covers each one without relying on luck.
  TeskObject of_kind(TeskKind k, int depth) {
    switch (k) {
      case TeskKind::Ellipsis: return TeskObject::ellipsis();
      case TeskKind::NotImplemented: return TeskObject::not_implemented();
      case TeskKind::None: return TeskObject::none();
      case TeskKind::Bool: return TeskObject::boolean(next(2) == 1);
      // The random shift of 0 to 63 spreads the sizes, so short and long varints both turn up;
      // unshifted draws would nearly all be close to 64 bits. The shift is unsigned, so a negative
      // number needs a shift of 0 and a set top bit.
      case TeskKind::Int: return TeskObject::integer(static_cast<int64_t>(bits64() >> next(64)));
      case TeskKind::BigInt: {
        // Draws up to three limbs, lowest first. Shifting can leave a high limb at zero, and such
        // limbs are stripped because decoding drops them: the value would otherwise come back
        // different from the original.
        interp::TeskBigInt b;
        uint64_t limbs = next(4);
        for (uint64_t i = 0; i < limbs; ++i) b.magnitude.push_back(bits64() >> next(64));
        while (!b.magnitude.empty() && b.magnitude.back() == 0) b.magnitude.pop_back();
        // The sign is Zero exactly when no limb is left, the same form that decoding produces.
        b.sign = b.magnitude.empty() ? interp::BigIntSign::Zero
                 : next(2)           ? interp::BigIntSign::Negative
                                     : interp::BigIntSign::Positive;
        return TeskObject::big_int(std::move(b));
      }
      case TeskKind::Float: {
        // Any bit pattern will do, NaNs and infinities included, because same_value compares bits.
        uint64_t bits = bits64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return TeskObject::floating(d);
      }
      case TeskKind::String: return TeskObject::string(text());
      case TeskKind::Bytes: {
        std::string s;
        // Draws from all 256 byte values, so the result is often not valid UTF-8, unlike the
        // String case.
        for (uint64_t n = next(8); n > 0; --n) s.push_back(static_cast<char>(next(256)));
        return TeskObject::bytes(std::move(s));
      }
      case TeskKind::List: return TeskObject::list(items(depth));
      case TeskKind::Tuple: return TeskObject::tuple(items(depth));
      case TeskKind::NamedTuple: {
        interp::TeskNamedTuple t;
        t.type_name = text();
        // Names and values are drawn separately, so their counts can differ, for example two names
        // with three values. The codec must therefore keep a count for each list.
        for (uint64_t n = next(3); n > 0; --n) t.field_names.push_back(text());
        t.values = items(depth);
        return TeskObject::named_tuple(std::move(t));
      }
      case TeskKind::Dict: return TeskObject::dict(pairs(depth));
      case TeskKind::Set: return TeskObject::set(items(depth));
      case TeskKind::FrozenSet: return TeskObject::frozen_set(items(depth));
      case TeskKind::Date:
        // Month and day may be any byte and the year any 32-bit number, since decoding does not
        // range-check them.
        return TeskObject::date(
            {static_cast<int32_t>(bits64()), static_cast<uint8_t>(next(256)), static_cast<uint8_t>(next(256))});
      case TeskKind::DateTime: {
        interp::TeskDateTime d;
        d.year = static_cast<int32_t>(bits64());
        d.month = static_cast<uint8_t>(next(256));
        d.day = static_cast<uint8_t>(next(32));
        d.hour = static_cast<uint8_t>(next(24));
        d.minute = static_cast<uint8_t>(next(60));
        d.second = static_cast<uint8_t>(next(60));
        // Mostly far above 999999, which exercises the full 32-bit width of the field.
        d.microsecond = static_cast<uint32_t>(bits64());
        d.offset_seconds = opt_i32();
        d.timezone_name = opt_text();
        return TeskObject::date_time(std::move(d));
      }
      case TeskKind::Time: {
        interp::TeskTime t;
        t.hour = static_cast<uint8_t>(next(256));
        t.minute = static_cast<uint8_t>(next(60));
        t.second = static_cast<uint8_t>(next(60));
        t.microsecond = static_cast<uint32_t>(bits64());
        t.offset_seconds = opt_i32();
        t.timezone_name = opt_text();
        // Goes beyond the usual 0 and 1, so a codec that stored fold as a flag would fail.
        t.fold = static_cast<uint8_t>(next(8));
        return TeskObject::time(std::move(t));
      }
      case TeskKind::TimeDelta:
        return TeskObject::time_delta(
            {static_cast<int32_t>(bits64()), static_cast<uint32_t>(bits64()), static_cast<uint32_t>(bits64())});
      case TeskKind::TimeZone: return TeskObject::time_zone({static_cast<int32_t>(bits64()), opt_text()});
      case TeskKind::Exception:
        return TeskObject::exception({static_cast<interp::ExcType>(next(interp::kExcTypeCount)), opt_text()});
      case TeskKind::Type: {
        // Two of the codes need a payload and are built by their own factories; the rest carry
        // nothing but the code.
        uint64_t code = next(interp::kTeskTypeCount);
        if (code == interp::kTeskTypeClass) return TeskObject::type(interp::TeskType::class_type(class_type(depth)));
        if (code == interp::kTeskTypeException)
          return TeskObject::type(interp::TeskType::exception(static_cast<interp::ExcType>(next(38))));
        return TeskObject::type(interp::TeskType::bare(static_cast<uint8_t>(code)));
      }
      case TeskKind::BuiltinFunction:
        // The numbers 0 to 32 are the ones decoding accepts; the codec test expects 33 to be
        // refused. The bound has to follow if builtins are added.
        return TeskObject::builtin_function(static_cast<interp::BuiltinFunctionKind>(next(33)));
      case TeskKind::Path: return TeskObject::path(text());
      case TeskKind::FileHandle: {
        interp::TeskFileHandle h;
        h.path = text();
        // Draws 0 to 5, as the codec test expects 6 to be refused.
        h.mode.access = static_cast<interp::FileAccess>(next(6));
        h.mode.binary = next(2) == 1;
        h.position = bits64();
        return TeskObject::file_handle(std::move(h));
      }
      case TeskKind::ClassInstance: {
        interp::TeskClassInstance c;
        // The class type and the instance each get attributes of their own at the same depth, so
        // one instance can branch twice as widely as a dict.
        c.type = class_type(depth);
        c.instance_id = id();
        c.attrs = pairs(depth);
        return TeskObject::class_instance(std::move(c));
      }
      case TeskKind::Function: return TeskObject::function({text(), opt_text()});
      case TeskKind::Repr: return TeskObject::repr(text());
      case TeskKind::Cycle: return TeskObject::cycle({bits64(), text()});
    }
    // Reached only for a kind outside the cases above.
    return TeskObject::none();
  }

  // Picks containers and plain values alike, so a branch often ends before depth reaches 0.
  TeskObject value(int depth) { return of_kind(static_cast<TeskKind>(next(interp::kTeskKindCount)), depth); }

 private:
  // The 64-bit engine lets bits64 fill a whole word with one call; the 32-bit variant would leave
  // the upper half zero.
  std::mt19937_64 rng_;
};

}  // namespace jeq::store::testing
