/*
 * Binds a tool call's arguments to its declared parameters and reads them back with type checks.
 * bind_tool_args runs first and settles the shape of the call: too many values, unknown keywords,
 * duplicates. It does not notice a parameter left out; that shows when an accessor asks for it and
 * either raises or uses its fallback. The accessors all look values up through BoundToolArgs::get,
 * and failures come back as outcomes that raise in the program.
 */
#include "engine/bridge/tool_args.h"

#include "engine/bridge/quote.h"

namespace jeq::engine {
namespace {

using interp::ExcType;
using interp::TeskKind;
using interp::TeskObject;

OsCallOutcome type_error(std::string text) { return OsCallOutcome::raise(ExcType::TypeError, std::move(text)); }

// "{tool}() argument "{param}" must be {expected}, not {type}".
OsCallOutcome wrong_type(const BoundToolArgs& args, std::string_view param, std::string_view expected,
                         const TeskObject& found) {
  std::string text(args.tool());
  text += "() argument ";
  write_quoted(param, text);
  text += " must be ";
  text += expected;
  text += ", not ";
  text += found.type_name();
  return type_error(std::move(text));
}

std::optional<size_t> position_of(std::span<const std::string_view> params, std::string_view name) {
  for (size_t i = 0; i < params.size(); ++i)
    if (params[i] == name) return i;
  return std::nullopt;
}

}  // namespace

const TeskObject* BoundToolArgs::get(std::string_view param) const {
  // An undeclared name is a mistake in the tool's own code, not in the program's call, so it is
  // fatal instead of a Python exception.
  const auto pos = position_of(params_, param);
  if (!pos) fatal("argument helper must request a declared parameter");
  // Positional values fill the parameters from the left, so a parameter's index is also its
  // value's index. With one positional value, parameter 0 is found here and parameter 1 is looked
  // for among the keywords.
  if (*pos < positional_.size()) return &positional_[*pos];
  for (const auto& [name, value] : keywords_)
    if (name == param) return value;
  return nullptr;
}

OsCallOutcome missing_tool_argument(std::string_view tool, std::string_view param) {
  std::string text(tool);
  text += "() missing required argument ";
  write_quoted(param, text);
  return type_error(std::move(text));
}

Result<BoundToolArgs, OsCallOutcome> bind_tool_args(std::string_view tool, std::span<const TeskObject> positional,
                                                    std::span<const interp::TeskPair> keywords,
                                                    std::span<const std::string_view> params) {
  // Checked before anything is indexed: the loop that marks positional values writes given[i] and
  // relies on i staying below params.size(). Three values for two parameters give "takes at most 2
  // arguments (3 given)".
  if (positional.size() > params.size()) {
    return err(type_error(std::string(tool) + "() takes at most " + std::to_string(params.size()) + " arguments (" +
                          std::to_string(positional.size()) + " given)"));
  }
  BoundToolArgs bound(tool, positional, params);
  // One flag per parameter, shared by positional and keyword values, so one check catches both a
  // keyword repeating a positional value and a keyword given twice. For parameters (path, binary),
  // one positional value plus the keyword path fails on path.
  std::vector<bool> given(params.size(), false);
  for (size_t i = 0; i < positional.size(); ++i) given[i] = true;
  for (const interp::TeskPair& kw : keywords) {
    if (kw.key.kind() != TeskKind::String) return err(type_error(std::string(tool) + "() keywords must be strings"));
    const std::string& key = kw.key.text();
    const auto pos = position_of(params, key);
    if (!pos) {
      return err(type_error(std::string(tool) + "() got an unexpected keyword argument " + quoted(key)));
    }
    if (given[*pos]) {
      return err(type_error(std::string(tool) + "() got multiple values for argument " + quoted(key)));
    }
    given[*pos] = true;
    // Stores the declared name, not the keyword's own text, and a pointer into the caller's pair,
    // which must therefore stay alive and in place.
    bound.set_keyword(params[*pos], &kw.value);
  }
  return bound;
}

Result<std::string_view, OsCallOutcome> tool_arg_path(const BoundToolArgs& args, std::string_view param) {
  const TeskObject* v = args.get(param);
  if (v == nullptr) return err(missing_tool_argument(args.tool(), param));
  // The value is known to be present here, so the empty fallback is never returned; the call only
  // adds the type check.
  return tool_arg_path_or(args, param, {});
}

Result<std::string_view, OsCallOutcome> tool_arg_path_or(const BoundToolArgs& args, std::string_view param,
                                                         std::string_view fallback) {
  const TeskObject* v = args.get(param);
  // The fallback stands in only for an argument that was not given. One of the wrong kind raises
  // TypeError instead.
  if (v == nullptr) return fallback;
  if (v->kind() == TeskKind::String || v->kind() == TeskKind::Path) return std::string_view(v->text());
  return err(wrong_type(args, param, "str or Path", *v));
}

Result<std::string_view, OsCallOutcome> tool_arg_str(const BoundToolArgs& args, std::string_view param) {
  const TeskObject* v = args.get(param);
  if (v == nullptr) return err(missing_tool_argument(args.tool(), param));
  if (v->kind() == TeskKind::String) return std::string_view(v->text());
  return err(wrong_type(args, param, "str", *v));
}

Result<int64_t, OsCallOutcome> tool_arg_int(const BoundToolArgs& args, std::string_view param, int64_t fallback) {
  const TeskObject* v = args.get(param);
  if (v == nullptr) return fallback;
  // A bool is refused, and so is an integer too large for 64 bits.
  if (v->kind() != TeskKind::Int) return err(wrong_type(args, param, "int", *v));
  // The right type with a bad value, hence ValueError and not TypeError. Zero passes, and callers
  // can cast the result to unsigned without a change of value.
  if (v->as_int() < 0) {
    std::string text(args.tool());
    text += "() argument ";
    write_quoted(param, text);
    text += " must be a non-negative integer";
    return err(OsCallOutcome::raise(ExcType::ValueError, std::move(text)));
  }
  return v->as_int();
}

Result<bool, OsCallOutcome> tool_arg_bool(const BoundToolArgs& args, std::string_view param, bool fallback) {
  const TeskObject* v = args.get(param);
  if (v == nullptr) return fallback;
  if (v->kind() == TeskKind::Bool) return v->as_bool();
  return err(wrong_type(args, param, "bool", *v));
}

}  // namespace jeq::engine
