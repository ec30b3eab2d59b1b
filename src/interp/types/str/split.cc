// split, rsplit, splitlines, partition and rpartition: the arguments as a
// str reads them; the splitting is the shared text/split.h.
#include <optional>
#include <string>

#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/types/str/str_parts.h"
#include "interp/types/text/split.h"
#include "interp/types/text/text_args.h"
#include "interp/vm/open_file.h"

namespace jeq::interp::str_impl {
namespace {

using S = StaticString;

struct SplitArgs {
  // Empty for both a missing sep and None; an empty str is kept as a separator that was given.
  std::optional<std::string> sep;
  int64_t maxsplit = -1;
};

// sep first, then maxsplit; both values are released.
Result<SplitArgs, RunError> split_args_from_bound(Vm& vm, std::optional<Value> sep, std::optional<Value> maxsplit) {
  // Owned before sep is read, so a sep of the wrong type still releases maxsplit on the early
  // return.
  OwnedValue max_owned(vm.heap(), maxsplit.value_or(Value::none()));
  SplitArgs out;
  if (sep && !sep->is(ValueKind::None)) {
    auto text = str_arg_to_string(*sep, vm.heap(), vm.interns());
    if (!text.ok()) return err(text.take_error());
    out.sep = std::move(*text);
  }
  // The optional is tested, not the owned value: a missing maxsplit keeps -1, while an explicit
  // None goes to value_to_index like any other value.
  if (maxsplit) {
    auto n = value_to_index(vm, max_owned.get());
    if (!n.ok()) return err(n.take_error());
    out.maxsplit = *n;
  }
  return out;
}

}  // namespace

Result<Value, RunError> split(Vm& vm, S m, std::string_view text, ArgValues args) {
  const bool right = m == S::Rsplit;
  BoundArgs<2> bound(right ? kStrRsplitSignature : kStrSplitSignature, vm.heap());
  if (auto b = bind_native_args(bound, std::move(args), vm.interns()); !b.ok()) return err(b.take_error());
  auto sep = bound.take(0);
  auto parsed = split_args_from_bound(vm, sep, bound.take(1));
  if (!parsed.ok()) return err(parsed.take_error());
  // The last argument picks the end at which splitting starts: "a,b,c" with sep "," and maxsplit 1
  // gives "a" and "b,c" for split, "a,b" and "c" for rsplit.
  return text::split_to_list<StrText>(vm.heap(), text, parsed->sep, parsed->maxsplit, right);
}

Result<Value, RunError> splitlines(Vm& vm, std::string_view text, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<1> bound(kStrSplitlinesSignature, heap);
  if (auto b = bind_native_args(bound, std::move(args), vm.interns()); !b.ok()) return err(b.take_error());
  bool keepends = false;
  if (auto given = bound.take(0)) {
    // Keeps the value alive while its kind is read below and releases it at the end of the block.
    OwnedValue owned(heap, *given);
    // The kind alone decides, apart from bools and ints, and no truth test of the value is run: 0
    // is false, but 0.0 and an empty str are true.
    if (given->is(ValueKind::Bool)) {
      keepends = given->as_bool();
    } else if (given->is(ValueKind::Int)) {
      keepends = given->as_int() != 0;
    } else {
      // Big integers are never zero; anything else counts as true too.
      keepends = !given->is(ValueKind::None);
    }
  }
  return text::lines_to_list<StrText>(heap, text, keepends);
}

// Serves both directions: m supplies the name for argument errors, and the final flag is true for
// rpartition.
Result<Value, RunError> partition(Vm& vm, S m, std::string_view text, ArgValues args) {
  auto arg = take_exactly_one(std::move(args), qualified_name(m), vm.heap());
  if (!arg.ok()) return err(arg.take_error());
  auto sep = str_arg_to_string(*arg, vm.heap(), vm.interns());
  if (!sep.ok()) return err(sep.take_error());
  return text::partition_to_tuple<StrText>(vm.heap(), text, *sep, m == S::Rpartition);
}

}  // namespace jeq::interp::str_impl
