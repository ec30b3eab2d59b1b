// open(): every argument is checked, in a fixed order, before the request
// that asks the host to open the file is made. The path is sent as given;
// what it may name is for the host to decide.
#include <string>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/heap/names.h"
#include "interp/ops/path_ops.h"
#include "interp/ops/seq.h"
#include "interp/types/files/files.h"
#include "unicode/utf8.h"

namespace jeq::interp::types {
namespace {

// These index the bound arguments, so their order must be the parameter order of kOpenSignature
// and their number the size given to BoundArgs.
enum Slot : size_t { kFile, kMode, kBuffering, kEncoding, kErrors, kNewline, kClosefd, kOpener };

RunError type_error(std::string text) { return exc_error(ExcType::TypeError, std::move(text)); }

// The type a refusal names, None as "None".
std::string named_type(Vm& vm, const Value& v) { return v.is(ValueKind::None) ? "None" : vm.type_name_of(v); }

RunError not_supported(std::string_view argument) {
  return type_error("'" + std::string(argument) + "' argument is not yet supported");
}

// Only A to Z are folded, whatever the locale; other bytes must be equal.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// errors and newline: None passes; any str is refused as not supported.
Result<void, RunError> check_unsupported_text(Vm& vm, const std::optional<Value>& v, std::string_view argument) {
  if (!v || v->is(ValueKind::None)) return {};
  if (str_text(*v, vm.heap(), vm.interns())) return err(not_supported(argument));
  return err(
      type_error("open() argument '" + std::string(argument) + "' must be str or None, not " + vm.type_name_of(*v)));
}

// The options are checked in parameter order and the first refusal is returned, so this order
// decides which error a call with several bad options gets. The file argument is left to
// builtin_open, which looks at it afterwards.
Result<void, RunError> check_options(Vm& vm, const BoundCore& bound) {
  // An absent mode passes, but None is refused. builtin_open relies on this when it reads the
  // mode's text without a check.
  if (const auto& mode = bound.peek(kMode); mode && !str_text(*mode, vm.heap(), vm.interns())) {
    return err(type_error("open() argument 'mode' must be str, not " + named_type(vm, *mode)));
  }
  if (const auto& b = bound.peek(kBuffering); b && !(b->is(ValueKind::Int) && b->as_int() == -1)) {
    return err(not_supported("buffering"));
  }
  if (const auto& e = bound.peek(kEncoding); e && !e->is(ValueKind::None)) {
    auto text = str_text(*e, vm.heap(), vm.interns());
    if (!text) {
      return err(type_error("open() argument 'encoding' must be str or None, not " + vm.type_name_of(*e)));
    }
    // Two spellings pass in either case: "UTF8" is accepted, while "utf_8" is refused as not
    // supported.
    if (!equals_ignoring_ascii_case(*text, "utf8") && !equals_ignoring_ascii_case(*text, "utf-8")) {
      return err(not_supported("encoding"));
    }
  }
  JEQ_TRY(check_unsupported_text(vm, bound.peek(kErrors), "errors"));
  JEQ_TRY(check_unsupported_text(vm, bound.peek(kNewline), "newline"));
  // The kind is tested as well as the value: True passes, the int 1 is refused.
  if (const auto& c = bound.peek(kClosefd); c && !(c->is(ValueKind::Bool) && c->as_bool())) {
    return err(not_supported("closefd"));
  }
  if (const auto& o = bound.peek(kOpener); o && !o->is(ValueKind::None)) return err(not_supported("opener"));
  return {};
}

// The path text of a str, UTF-8 bytes or a path.
Result<std::string, RunError> file_text(Vm& vm, const Value& file) {
  if (auto text = path_or_str_text(file, vm.heap(), vm.interns())) return std::string(*text);
  if (auto bytes = bytes_data(vm.heap(), vm.interns(), file)) {
    if (!unicode::check_utf8(*bytes).ok()) {
      return err(exc_error(ExcType::UnicodeDecodeError, "can't decode bytes path as UTF-8"));
    }
    return std::string(*bytes);
  }
  return err(type_error("expected str, bytes or os.PathLike object, not " + vm.type_name_of(file)));
}

}  // namespace

// Binding takes the pack. Errors then surface in the order binding, options, missing file, path
// type, mode text, so open(1.5, "q") complains about the path and not about the mode.
Result<CallResult, RunError> builtin_open(Vm& vm, ArgValues args) {
  BoundArgs<8> bound(kOpenSignature, vm.heap());
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  if (auto deferred = bound.take_deferred()) return err(std::move(*deferred));
  JEQ_TRY(check_options(vm, bound));
  auto file = bound.take_required(kFile);
  JEQ_TRY(file);
  // take_required hands over the reference, and this drops it on each return below; the path text
  // is a copy and does not depend on it.
  OwnedValue owned(vm.heap(), *file);
  auto path = file_text(vm, *file);
  JEQ_TRY(path);
  // The text is a view into the bound mode value, which stays valid because bound lives to the end
  // of the function.
  const std::string_view mode_text =
      bound.peek(kMode) ? *str_text(*bound.peek(kMode), vm.heap(), vm.interns()) : std::string_view("r");
  auto mode = FileMode::parse(mode_text);
  if (!mode.ok()) return err(exc_error(ExcType::ValueError, mode.take_error()));
  return CallResult(call::OsCall{OsFunctionCall::make(OsFunction::Open, OsOpenArgs{std::move(*path), *mode})});
}

}  // namespace jeq::interp::types
