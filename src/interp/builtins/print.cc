// print(*values, sep=None, end=None, file=None, flush=None): the values'
// str texts through the run's print writer. print keeps no buffer of its
// own, so text written before a failure stays written, the separator before
// a value whose conversion fails included.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "interp/builtins/arg_errors.h"
#include "interp/builtins/builtins.h"
#include "interp/heap/names.h"
#include "interp/vm/text.h"

namespace jeq::interp {
namespace {

// The keyword-only parameters, in their order.
constexpr std::array<std::string_view, 4> kParams = {"sep", "end", "file", "flush"};
enum Param : size_t { kSep, kEnd, kFile, kFlush };

// The text of `sep` or `end`; none for None or absent, which mean the default.
Result<std::optional<std::string>, RunError> sep_end_arg(Vm& vm, const std::optional<Value>& v,
                                                         std::string_view name) {
  if (!v || v->is(ValueKind::None)) return std::optional<std::string>();
  if (auto text = str_text(*v, vm.heap(), vm.interns())) return std::optional<std::string>(std::string(*text));
  return err(exc_error(ExcType::TypeError,
                       std::string(name) + " must be None or a string, not " + vm.type_name_of(*v)));
}

RunError writer_failure(SimpleException e) { return RunError::exc(ExceptionRaise{std::move(e), nullptr, false}); }

// Everything after binding; the pack's values are borrowed.
Result<void, RunError> print_bound(Vm& vm, const ArgValues& args, const std::array<std::optional<Value>, 4>& kw) {
  if (kw[kFile] && !kw[kFile]->is(ValueKind::None)) {
    return err(exc_error(ExcType::TypeError, "print() 'file' argument is not supported"));
  }
  auto sep = sep_end_arg(vm, kw[kSep], "sep");
  if (!sep.ok()) return err(sep.take_error());
  auto end = sep_end_arg(vm, kw[kEnd], "end");
  if (!end.ok()) return err(end.take_error());
  PrintWriter& out = vm.print_writer();
  const TextEnv env = text_env(vm);
  for (size_t i = 0; i < args.positional_count(); ++i) {
    if (i > 0) {
      auto wrote = *sep ? out.write_str(**sep) : out.write_char(U' ');
      if (!wrote.ok()) return err(writer_failure(wrote.take_error()));
    }
    auto s = value_to_str(env, args.positional_at(i));
    if (!s.ok()) return err(s.take_error());
    auto text = value_expect_str(*s, vm.heap(), vm.interns());
    if (!text.ok()) {
      vm.heap().release(*s);
      return err(text.take_error());
    }
    auto wrote = out.write_str(std::string(*text));
    vm.heap().release(*s);
    if (!wrote.ok()) return err(writer_failure(wrote.take_error()));
  }
  auto wrote = *end ? out.write_str(std::move(**end)) : out.write_char(U'\n');
  if (!wrote.ok()) return err(writer_failure(wrote.take_error()));
  return {};
}

// Files each keyword under its parameter; the values stay in the pack.
Result<std::array<std::optional<Value>, 4>, RunError> bind_keywords(Vm& vm, const ArgValues& args) {
  std::array<std::optional<Value>, 4> kw;
  if (!args.has_keywords()) return kw;
  for (size_t i = 0; i < args.keywords.size(); ++i) {
    const KwargName name = arg_name_string_id(args.keywords.name(i), vm.heap());
    if (name.kind == KwargName::Kind::NotStr) return err(exc_error(ExcType::TypeError, "keywords must be strings"));
    const std::string_view text = name.text(vm.interns());
    size_t p = 0;
    while (p < kParams.size() && kParams[p] != text) ++p;
    if (p == kParams.size()) return err(unexpected_keyword_error("print", text));
    if (kw[p]) return err(duplicate_argument_error("print", text));
    kw[p] = args.keywords.value(i);
  }
  return kw;
}

}  // namespace

Result<CallResult, RunError> builtin_print(Vm& vm, ArgValues args) {
  auto kw = bind_keywords(vm, args);
  if (!kw.ok()) {
    release_args(vm.heap(), args);
    return err(kw.take_error());
  }
  auto done = print_bound(vm, args, *kw);
  release_args(vm.heap(), args);
  if (!done.ok()) return err(done.take_error());
  return CallResult(call::Value{Value::none()});
}

}  // namespace jeq::interp
