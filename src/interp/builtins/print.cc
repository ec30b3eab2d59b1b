// print(*values, sep=None, end=None, file=None, flush=None): the values'
// str texts through the run's print writer. print keeps no buffer of its
// own, so text written before a failure stays written, the separator before
// a value whose conversion fails included.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/builtins/builtins.h"
#include "interp/heap/names.h"
#include "interp/vm/text.h"

namespace jeq::interp {
namespace {

enum Param : size_t { kSep, kEnd, kFile, kFlush };

RunError writer_failure(SimpleException e) { return RunError::exc(ExceptionRaise{std::move(e), nullptr, false}); }

// Everything after binding: the values are print's extra positional ones.
Result<void, RunError> print_bound(Vm& vm, BoundArgs<4>& bound) {
  if (const auto& file = bound.peek(kFile); file && !file->is(ValueKind::None)) {
    return err(exc_error(ExcType::TypeError, "print() 'file' argument is not supported"));
  }
  auto sep = print_sep_end_arg(vm, bound.peek(kSep), "sep");
  JEQ_TRY(sep);
  auto end = print_sep_end_arg(vm, bound.peek(kEnd), "end");
  JEQ_TRY(end);
  PrintWriter& out = vm.print_writer();
  const TextEnv env = text_env(vm);
  for (size_t i = 0; i < bound.var_positional.size(); ++i) {
    if (i > 0) {
      auto wrote = *sep ? out.write_str(**sep) : out.write_char(U' ');
      if (!wrote.ok()) return err(writer_failure(wrote.take_error()));
    }
    auto s = value_to_str(env, bound.var_positional[i]);
    JEQ_TRY(s);
    OwnedValue text_value(vm.heap(), *s);
    auto text = value_expect_str(*s, vm.heap(), vm.interns());
    JEQ_TRY(text);
    auto wrote = out.write_str(std::string(*text));
    if (!wrote.ok()) return err(writer_failure(wrote.take_error()));
  }
  auto wrote = *end ? out.write_str(std::move(**end)) : out.write_char(U'\n');
  if (!wrote.ok()) return err(writer_failure(wrote.take_error()));
  return {};
}

}  // namespace

Result<std::optional<std::string>, RunError> print_sep_end_arg(Vm& vm, const std::optional<Value>& v,
                                                               std::string_view name) {
  if (!v || v->is(ValueKind::None)) return std::optional<std::string>();
  if (auto text = str_text(*v, vm.heap(), vm.interns())) return std::optional<std::string>(std::string(*text));
  return err(
      exc_error(ExcType::TypeError, std::string(name) + " must be None or a string, not " + vm.type_name_of(*v)));
}

Result<Value, RunError> builtin_print(Vm& vm, ArgValues args) {
  BoundArgs<4> bound(kPrintSignature, vm.heap());
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  JEQ_TRY(print_bound(vm, bound));
  return Value::none();
}

}  // namespace jeq::interp
