// Python literal text of exchange trees, for test expectations:
// "[1, 'a', (2,)]", "{1: 'b'}", "-0.0", "ValueError('x')".
#pragma once

#include <string>

#include "interp/value/bigint.h"
#include "interp/value/tesk_object.h"
#include "interp/value/text_forms.h"

namespace jeq::interp::testing {

inline void render_tesk(const TeskObject& t, std::string& out);

inline void render_seq(const std::vector<TeskObject>& items, std::string& out) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    render_tesk(items[i], out);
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
      out += b.ok() ? b->to_decimal() : "<bad big int>";
      return;
    }
    case TeskKind::Float: float_repr(t.as_float(), out); return;
    case TeskKind::String: write_str_repr(t.text(), out); return;
    case TeskKind::Bytes: out += bytes_repr_string(t.text()); return;
    case TeskKind::List: out += '['; render_seq(t.items(), out); out += ']'; return;
    case TeskKind::Tuple:
      out += '(';
      render_seq(t.items(), out);
      if (t.items().size() == 1) out += ',';
      out += ')';
      return;
    case TeskKind::Dict: {
      out += '{';
      const auto& pairs = t.pairs();
      for (size_t i = 0; i < pairs.size(); ++i) {
        if (i) out += ", ";
        render_tesk(pairs[i].key, out);
        out += ": ";
        render_tesk(pairs[i].value, out);
      }
      out += '}';
      return;
    }
    case TeskKind::Set:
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
      if (t.as_exception().message) write_str_repr(*t.as_exception().message, out);
      out += ')';
      return;
    case TeskKind::Type: out += "<class '" + std::string(t.as_type().display()) + "'>"; return;
    case TeskKind::Function: out += "<function " + t.as_function().name + ">"; return;
    case TeskKind::Path:
      out += "PosixPath(";
      write_str_repr(t.text(), out);
      out += ')';
      return;
    case TeskKind::Repr: out += t.text(); return;
    case TeskKind::Cycle: out += t.as_cycle().placeholder; return;
    default: out += "<" + std::string(t.type_name()) + ">"; return;
  }
}

inline std::string render_tesk(const TeskObject& t) {
  std::string out;
  render_tesk(t, out);
  return out;
}

}  // namespace jeq::interp::testing
