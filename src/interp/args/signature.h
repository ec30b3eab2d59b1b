// Native signatures: the static record of a native callable's parameters,
// which the binder (args/bind.h) distributes an argument pack over. Records
// are built at compile time from a compact parameter list, so a record that
// breaks the binder's invariants (kinds out of order, a required positional
// parameter after an optional one, a required keyword-only parameter, a
// parameter name with no static id) does not compile.
//
// Parameter list notation, entries separated by ", ":
//   name      a positional-or-keyword parameter (keyword-only after "*")
//   name?     optional
//   name°     without a string id: no keyword ever reaches it
//   /         ends the positional-only parameters
//   *         starts the keyword-only parameters
//   *args     collects extra positional values; what follows is keyword-only
//   **kwargs  collects unmatched keywords
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "interp/value/ids.h"

namespace jeq::interp {

enum class ParamKind : uint8_t { PositionalOnly = 0, PositionalOrKeyword = 1, KeywordOnly = 2 };

// The message family of a record's binding errors.
enum class ArgErrorStyle : uint8_t { Python = 0, Native = 1, Anonymous = 2, Named = 3, Positional = 4 };

struct NativeParam {
  std::optional<StringId> string_id;
  std::string_view name;
  bool required = false;
  ParamKind kind = ParamKind::PositionalOrKeyword;
};

inline constexpr size_t kMaxNativeParams = 11;

// Flags of a record, combined with |.
enum SignatureFlag : unsigned {
  kNoFlags = 0,
  kHasKeywordOnly = 1,
  kCheckTotalCount = 2,
  kPositionalFastCheck = 4,
  kKeywordsUnsupported = 8,
};

struct NativeSignature {
  std::optional<std::string_view> qualified_name;
  std::string_view name;
  std::array<NativeParam, kMaxNativeParams> param_storage{};
  size_t param_count = 0;
  uint64_t max_positional = 0;
  uint64_t required_positional = 0;
  uint64_t required_positional_only = 0;
  ArgErrorStyle error_style = ArgErrorStyle::Native;
  bool has_keyword_only = false;
  bool var_positional = false;
  bool var_keyword = false;
  bool check_total_count = false;
  bool positional_fast_check = false;
  bool keywords_unsupported = false;

  constexpr std::span<const NativeParam> params() const { return {param_storage.data(), param_count}; }
  // The name of the "takes no keyword arguments" and immediate
  // unexpected-keyword messages.
  constexpr std::string_view display_name() const { return qualified_name ? *qualified_name : name; }
};

namespace signature_detail {

struct StaticName {
  StringId id;
  std::string_view text;
};
inline constexpr StaticName kStaticNames[] = {
#define X(id, name, text) {id, text},
#include "interp/value/static_names.inc"
#undef X
};

// The interned id of a parameter name: its character below 128 for a
// one-character name, else its static name.
consteval StringId param_string_id(std::string_view name) {
  if (name.size() == 1 && static_cast<unsigned char>(name[0]) < 128) return static_cast<unsigned char>(name[0]);
  for (const StaticName& s : kStaticNames) {
    if (s.text == name) return s.id;
  }
  throw "a parameter name without a static string id";
}

consteval bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace signature_detail

// Builds a record; `qualified` is empty for the records without one.
consteval NativeSignature native_signature(std::string_view qualified, std::string_view name, std::string_view params,
                                           ArgErrorStyle style, unsigned flags = kNoFlags) {
  using namespace signature_detail;
  NativeSignature s;
  if (!qualified.empty()) s.qualified_name = qualified;
  s.name = name;
  s.error_style = style;
  s.has_keyword_only = (flags & kHasKeywordOnly) != 0;
  s.check_total_count = (flags & kCheckTotalCount) != 0;
  s.positional_fast_check = (flags & kPositionalFastCheck) != 0;
  s.keywords_unsupported = (flags & kKeywordsUnsupported) != 0;

  const bool has_slash = params.find('/') != std::string_view::npos;
  ParamKind kind = has_slash ? ParamKind::PositionalOnly : ParamKind::PositionalOrKeyword;
  bool optional_seen = false;
  while (!params.empty()) {
    const size_t comma = params.find(", ");
    std::string_view entry = params.substr(0, comma);
    params = comma == std::string_view::npos ? std::string_view() : params.substr(comma + 2);
    if (entry == "/") {
      kind = ParamKind::PositionalOrKeyword;
      continue;
    }
    if (entry == "*" || entry == "*args") {
      s.var_positional = entry == "*args";
      kind = ParamKind::KeywordOnly;
      continue;
    }
    if (entry == "**kwargs") {
      s.var_keyword = true;
      continue;
    }
    NativeParam p;
    p.kind = kind;
    bool interned = true;
    if (ends_with(entry, "°")) {
      interned = false;
      entry.remove_suffix(std::string_view("°").size());
    }
    p.required = true;
    if (ends_with(entry, "?")) {
      p.required = false;
      entry.remove_suffix(1);
    }
    p.name = entry;
    if (interned) p.string_id = param_string_id(entry);
    if (s.param_count == kMaxNativeParams) throw "more parameters than a record holds";
    if (kind == ParamKind::KeywordOnly) {
      if (p.required) throw "a required keyword-only parameter";
    } else {
      if (p.required && optional_seen) throw "a required positional parameter after an optional one";
      optional_seen = optional_seen || !p.required;
      ++s.max_positional;
      if (p.required) ++s.required_positional;
      if (p.required && kind == ParamKind::PositionalOnly) ++s.required_positional_only;
    }
    s.param_storage[s.param_count++] = p;
  }
  return s;
}

}  // namespace jeq::interp
