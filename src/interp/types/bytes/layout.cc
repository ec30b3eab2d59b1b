// center, ljust, rjust, zfill and join: the arguments as bytes read them.
// A justified result's size is known before it is built and is checked
// first (text/layout.h); join grows its buffer through the memory
// maximum's growth check, as str.join does (text/join_items.h).
#include <string>

#include "interp/heap/names.h"
#include "interp/ops/seq.h"
#include "interp/ops/step.h"
#include "interp/types/bytes/bytes_parts.h"
#include "interp/types/text/builder.h"
#include "interp/types/text/join_items.h"
#include "interp/types/text/layout.h"
#include "interp/vm/open_file.h"

namespace jeq::interp::bytes_impl {
namespace {

using S = StaticString;

}  // namespace

// Width is converted before the fill is looked at, so when both arguments are bad the width's
// error is the one reported.
Result<Value, RunError> justify(Vm& vm, S m, std::string_view data, ArgValues args) {
  Heap& heap = vm.heap();
  const std::string_view name = qualified_name(m);
  TakenArgs<2> taken(heap);
  if (auto ok = take_positional(std::move(args), name, vm, taken); !ok.ok()) return err(ok.take_error());
  auto width = read_width(vm, taken.take(0));
  if (!width.ok()) return err(width.take_error());
  // Stays a space when no second argument is given.
  char fill = ' ';
  if (taken.has(1)) {
    // This owner lives only for the block, and fill_data points into its value, so the view must
    // not be used after the block.
    OwnedValue given(heap, taken.take(1));
    auto fill_data = bytes_like_arg(given.get(), heap, vm.interns());
    if (!fill_data.ok()) return err(fill_data.take_error());
    if (fill_data->size() != 1) {
      return err(exc_error(ExcType::TypeError, std::string(name) +
                                                   "() argument 2 must be a byte string of length 1, not bytes of length " +
                                                   std::to_string(fill_data->size())));
    }
    // Copying the byte out lets the fill outlive the released value.
    fill = (*fill_data)[0];
  }
  // The fill is passed as a one-byte view of the local variable, valid only until this function
  // returns.
  return text::justified<BytesText>(heap, m, data, *width, std::string_view(&fill, 1));
}

// The argument has no OwnedValue here because read_width takes the value over, as it does in
// justify; wrapping it as well would release it twice.
Result<Value, RunError> zfill(Vm& vm, std::string_view data, ArgValues args) {
  auto arg = take_exactly_one(std::move(args), "bytes.zfill", vm.heap());
  if (!arg.ok()) return err(arg.take_error());
  auto width = read_width(vm, *arg);
  if (!width.ok()) return err(width.take_error());
  return text::zero_filled<BytesText>(vm.heap(), data, *width);
}

// The receiver's data is the separator and the single argument supplies the items. The lambda
// turns each item into a view borrowed from that item, or into the TypeError that names its index
// and type.
Result<Value, RunError> join(Vm& vm, std::string_view data, ArgValues args) {
  auto arg = take_exactly_one(std::move(args), "bytes.join", vm.heap());
  if (!arg.ok()) return err(arg.take_error());
  auto bytes_of = [&vm](uint64_t index, const Value& item) -> Result<std::string_view, RunError> {
    if (const auto piece = bytes_data(vm.heap(), vm.interns(), item)) return *piece;
    return err(exc_error(ExcType::TypeError, "sequence item " + std::to_string(index) +
                                                 ": expected a bytes-like object, " + vm.type_name_of(item) + " found"));
  };
  auto joined = joined_text(vm, data, *arg, bytes_of);
  if (!joined.ok()) return err(joined.take_error());
  // The joined buffer is moved into a new heap object, so the result never shares storage with the
  // receiver or an item, even if there was just one item.
  return new_bytes(vm.heap(), std::move(*joined));
}

}  // namespace jeq::interp::bytes_impl
