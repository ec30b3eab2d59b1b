// Python literal text of exchange trees, for test expectations and the
// outcome lines of tesk-dev: "[1, 'a', (2,)]", "{1: 'b'}", "-0.0",
// "ValueError('x')", "P(x=1, y=2)", "datetime.date(2024, 2, 29)",
// "PosixPath('/workspace/b')", "<C object>".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "interp/value/bigint.h"
#include "interp/value/tesk_object.h"
#include "interp/value/text_forms.h"

namespace jeq::interp::testing {

// Builds the text by appending to one string that the caller owns: the switch on the kind writes
// scalars directly and sends containers through helpers that call back into render_tesk for each
// element, which is why it is declared ahead of them. The date and time kinds share the duration,
// zone and clock helpers. Nothing here clears `out`, so text already in it stays in front. Each
// level of nesting uses more native stack.
inline void render_tesk(const TeskObject& t, std::string& out);

inline void render_seq(const std::vector<TeskObject>& items, std::string& out) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    render_tesk(items[i], out);
  }
}

// The constructor arguments of a duration, as datetime.timedelta shows them.
inline void render_duration(int64_t days, int64_t seconds, int64_t micros, std::string& out) {
  // Zero parts are left out, so (-1, 68400, 0) gives "datetime.timedelta(days=-1, seconds=68400)";
  // when all three are zero a bare "0" stands in for them.
  out += "datetime.timedelta(";
  std::string parts;
  auto part = [&](const char* name, int64_t v) {
    if (v == 0) return;
    if (!parts.empty()) parts += ", ";
    parts += std::string(name) + "=" + std::to_string(v);
  };
  part("days", days);
  part("seconds", seconds);
  part("microseconds", micros);
  out += parts.empty() ? "0" : parts;
  out += ')';
}

inline void render_zone(int32_t offset, const std::optional<std::string>& name, std::string& out) {
  // Only an unnamed zero offset takes the short form. With a name it is written in full, so that
  // the name is not lost.
  if (offset == 0 && !name) {
    out += "datetime.timezone.utc";
    return;
  }
  out += "datetime.timezone(";
  // Borrows a day for a negative offset so that the seconds come out non-negative, as a normalised
  // timedelta has them: -18000 becomes days=-1 and -18000 + 86400 = 68400 seconds. This holds for
  // offsets down to -86400.
  const int64_t days = offset < 0 ? -1 : 0;
  render_duration(days, offset - days * 86400, 0, out);
  if (name) {
    out += ", ";
    write_str_repr(*name, out);
  }
  out += ')';
}

// The clock fields of a datetime or time: hour and minute always, then the
// second and microsecond when set, the zone and the fold.
inline void render_clock(uint8_t h, uint8_t m, uint8_t s, uint32_t us, const std::optional<int32_t>& offset,
                         const std::optional<std::string>& name, uint8_t fold, std::string& out) {
  // The caller has already written the opening parenthesis and any date fields; this function
  // writes the closing one. std::to_string promotes the uint8_t values to int, so they print as
  // numbers and not as characters.
  out += std::to_string(h) + ", " + std::to_string(m);
  // The arguments are positional, so a zero second is still written when microseconds follow: 1,
  // 2, 0, 5 must not shrink to 1, 2, 5.
  if (s != 0 || us != 0) out += ", " + std::to_string(s);
  if (us != 0) out += ", " + std::to_string(us);
  if (fold != 0) out += ", fold=" + std::to_string(fold);
  // Without an offset the value is naive, and a zone name is ignored.
  if (offset) {
    out += ", tzinfo=";
    render_zone(*offset, name, out);
  }
  out += ')';
}

// Writes the pairs in their stored order, so expected texts depend on that order. The braces
// belong to the caller, and an empty vector adds nothing.
inline void render_pairs(const std::vector<TeskPair>& pairs, std::string& out) {
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += ", ";
    render_tesk(pairs[i].key, out);
    out += ": ";
    render_tesk(pairs[i].value, out);
  }
}

inline void render_tesk(const TeskObject& t, std::string& out) {
  switch (t.kind()) {
    case TeskKind::Ellipsis: out += "Ellipsis"; return;
    case TeskKind::NotImplemented: out += "NotImplemented"; return;
    case TeskKind::None: out += "None"; return;
    case TeskKind::Bool: out += t.as_bool() ? "True" : "False"; return;
    case TeskKind::Int: out += std::to_string(t.as_int()); return;
    case TeskKind::BigInt: {
      auto b = BigInt::from_magnitude(t.as_big_int().sign, t.as_big_int().magnitude);
      // A magnitude that from_magnitude rejects yields a marker text, since `b` holds no value to
      // print then.
      out += b.ok() ? b->to_decimal() : "<bad big int>";
      return;
    }
    case TeskKind::Float: float_repr(t.as_float(), out); return;
    case TeskKind::String: write_str_repr(t.text(), out); return;
    case TeskKind::Bytes: out += bytes_repr_string(t.text()); return;
    case TeskKind::List:
      out += '[';
      render_seq(t.items(), out);
      out += ']';
      return;
    case TeskKind::Tuple:
      out += '(';
      render_seq(t.items(), out);
      // One element needs the trailing comma, "(2,)", or it would read as a parenthesised value.
      if (t.items().size() == 1) out += ',';
      out += ')';
      return;
    case TeskKind::NamedTuple: {
      const TeskNamedTuple& n = t.as_named_tuple();
      out += n.type_name + "(";
      for (size_t i = 0; i < n.values.size(); ++i) {
        if (i) out += ", ";
        // Values beyond the end of the field names are written without a name, which also keeps
        // the index in range.
        if (i < n.field_names.size()) out += n.field_names[i] + "=";
        render_tesk(n.values[i], out);
      }
      out += ')';
      return;
    }
    case TeskKind::Dict:
      out += '{';
      render_pairs(t.pairs(), out);
      out += '}';
      return;
    case TeskKind::Set:
      // An empty pair of braces would read as a dict.
      if (t.items().empty()) {
        out += "set()";
        return;
      }
      out += '{';
      render_seq(t.items(), out);
      out += '}';
      return;
    case TeskKind::FrozenSet:
      out += "frozenset({";
      render_seq(t.items(), out);
      out += "})";
      return;
    case TeskKind::Exception:
      out += exc_type_name(t.as_exception().exc_type);
      out += '(';
      // An absent message gives "ValueError()", while a present but empty one gives
      // "ValueError('')".
      if (t.as_exception().message) write_str_repr(*t.as_exception().message, out);
      out += ')';
      return;
    case TeskKind::Type: out += "<class '" + std::string(t.as_type().display()) + "'>"; return;
    case TeskKind::Function: out += "<function " + t.as_function().name + ">"; return;
    case TeskKind::BuiltinFunction:
      out += "<built-in function " + std::string(builtin_function_name(t.as_builtin_function())) + ">";
      return;
    // Paths as the tools write them: the text between quotes as it stands.
    case TeskKind::Path: out += "PosixPath('" + t.text() + "')"; return;
    case TeskKind::FileHandle: {
      static constexpr const char* kModes[6] = {"r", "r+", "w", "w+", "a", "a+"};
      const TeskFileHandle& f = t.as_file_handle();
      // The table is indexed by the numeric value of the access mode, so its order has to follow
      // that enum; the remainder keeps the index inside the six entries.
      std::string mode = kModes[static_cast<size_t>(f.mode.access) % 6];
      // The "b" goes right after the first letter, so "r+" becomes "rb+" and "w" becomes "wb".
      if (f.mode.binary) mode.insert(1, "b");
      out += "<" + std::string(t.type_name()) + " name='" + f.path + "' mode='" + mode +
             "' position=" + std::to_string(f.position) + ">";
      return;
    }
    case TeskKind::ClassInstance: out += "<" + std::string(t.type_name()) + " object>"; return;
    case TeskKind::Date: {
      const TeskDate& d = t.as_date();
      out += "datetime.date(" + std::to_string(d.year) + ", " + std::to_string(d.month) + ", " + std::to_string(d.day) +
             ")";
      return;
    }
    case TeskKind::DateTime: {
      const TeskDateTime& d = t.as_date_time();
      out += "datetime.datetime(" + std::to_string(d.year) + ", " + std::to_string(d.month) + ", " +
             std::to_string(d.day) + ", ";
      // Passes a fold of 0, so a datetime's text has no fold argument; a time passes its own.
      render_clock(d.hour, d.minute, d.second, d.microsecond, d.offset_seconds, d.timezone_name, 0, out);
      return;
    }
    case TeskKind::Time: {
      const TeskTime& d = t.as_time();
      out += "datetime.time(";
      render_clock(d.hour, d.minute, d.second, d.microsecond, d.offset_seconds, d.timezone_name, d.fold, out);
      return;
    }
    case TeskKind::TimeDelta: {
      const TeskTimeDelta& d = t.as_time_delta();
      render_duration(d.days, d.seconds, d.microseconds, out);
      return;
    }
    case TeskKind::TimeZone: render_zone(t.as_time_zone().offset_seconds, t.as_time_zone().name, out); return;
    // Already finished text, so it is added without quotes or escapes, unlike a String.
    case TeskKind::Repr: out += t.text(); return;
    case TeskKind::Cycle: out += t.as_cycle().placeholder; return;
    default: out += "<" + std::string(t.type_name()) + ">"; return;
  }
}

// Starts from an empty string, for callers that want the text of a single value.
inline std::string render_tesk(const TeskObject& t) {
  std::string out;
  render_tesk(t, out);
  return out;
}

}  // namespace jeq::interp::testing
