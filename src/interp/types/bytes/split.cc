// split, rsplit, splitlines, partition and rpartition: the arguments as
// bytes read them; the splitting is the shared text/split.h, whose
// separator searches check the run's deadline before each window.
#include <optional>
#include <string>

#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/ops/seq.h"
#include "interp/types/bytes/bytes_parts.h"
#include "interp/types/text/split.h"
#include "interp/vm/open_file.h"

namespace jeq::interp::bytes_impl {
namespace {

using S = StaticString;

// An unset sep stands for an absent or None separator and differs from an empty byte string, which
// is stored as a set, zero-length sep. maxsplit keeps -1 when the argument is absent.
struct BytesSplitArgs {
  std::optional<std::string> sep;
  int64_t maxsplit = -1;
};

// maxsplit first, then sep; both values are released.
Result<BytesSplitArgs, RunError> bytes_split_args_from_bound(Vm& vm, std::optional<Value> sep,
                                                             std::optional<Value> maxsplit) {
  // Ownership is taken of both values first, so each early return below releases the two of them.
  OwnedValue sep_owned(vm.heap(), sep.value_or(Value::none()));
  OwnedValue max_owned(vm.heap(), maxsplit.value_or(Value::none()));
  BytesSplitArgs out;
  if (maxsplit) {
    // Converting maxsplit first fixes which error wins: with a bad maxsplit and a str separator,
    // the maxsplit error is returned and the separator is never examined.
    auto n = value_to_index(vm, max_owned.get());
    if (!n.ok()) return err(n.take_error());
    out.maxsplit = *n;
  }
  if (!sep_owned.get().is(ValueKind::None)) {
    auto data = bytes_like_arg(sep_owned.get(), vm.heap(), vm.interns());
    if (!data.ok()) return err(data.take_error());
    // The bytes are copied because sep_owned releases its value on return, while the caller still
    // needs the separator for the split.
    out.sep = std::string(*data);
  }
  return out;
}

}  // namespace

// One flag, set for rsplit, picks both the signature used for binding and the direction of the
// split, so the two can't disagree.
Result<Value, RunError> split(Vm& vm, S m, std::string_view data, ArgValues args) {
  const bool right = m == S::Rsplit;
  BoundArgs<2> bound(right ? kBytesRsplitSignature : kBytesSplitSignature, vm.heap());
  if (auto b = bind_native_args(bound, std::move(args), vm.interns()); !b.ok()) return err(b.take_error());
  auto sep = bound.take(0);
  // Values taken out of bound are no longer its to release; the callee becomes their owner, on
  // failure too.
  auto parsed = bytes_split_args_from_bound(vm, sep, bound.take(1));
  if (!parsed.ok()) return err(parsed.take_error());
  return text::split_to_list<BytesText>(vm.heap(), data, parsed->sep, parsed->maxsplit, right);
}

// keepends accepts a value of any type and uses its truth, so 0 gives false and 1 gives true; an
// error raised while finding the truth is returned before any line is split.
Result<Value, RunError> splitlines(Vm& vm, std::string_view data, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<1> bound(kBytesSplitlinesSignature, heap);
  if (auto b = bind_native_args(bound, std::move(args), vm.interns()); !b.ok()) return err(b.take_error());
  bool keepends = false;
  if (auto given = bound.take(0)) {
    // The value is needed only for its truth, so it is released at the end of this block, before
    // the splitting starts.
    OwnedValue owned(heap, *given);
    auto truth = vm.truth(owned.get());
    if (!truth.ok()) return err(truth.take_error());
    keepends = *truth;
  }
  return text::lines_to_list<BytesText>(heap, data, keepends);
}

Result<Value, RunError> partition(Vm& vm, S m, std::string_view data, ArgValues args) {
  auto arg = take_exactly_one(std::move(args), qualified_name(m), vm.heap());
  if (!arg.ok()) return err(arg.take_error());
  // bytes_arg_to_string releases the argument itself and returns a copy, so no OwnedValue is
  // needed and sep stays valid through the call below.
  auto sep = bytes_arg_to_string(*arg, vm.heap(), vm.interns());
  if (!sep.ok()) return err(sep.take_error());
  return text::partition_to_tuple<BytesText>(vm.heap(), data, *sep, m == S::Rpartition);
}

}  // namespace jeq::interp::bytes_impl
