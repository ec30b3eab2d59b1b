// center, ljust, rjust, zfill and join. A justified result's size is known
// before it is built and is checked first; join grows its buffer through
// the memory maximum's growth check, as str.join does.
#include <string>

#include "interp/heap/names.h"
#include "interp/ops/seq.h"
#include "interp/ops/step.h"
#include "interp/types/bytes/bytes_parts.h"
#include "interp/types/text/builder.h"
#include "interp/types/text/join_items.h"
#include "interp/vm/open_file.h"

namespace jeq::interp::bytes_impl {
namespace {

using S = StaticString;

// `left` fill bytes, the data, then fill bytes up to `width` (> data size),
// after the size check.
Result<Value, RunError> padded(Heap& heap, std::string_view data, uint64_t width, uint64_t left, char fill) {
  if (auto r = check_allocation_estimate(heap, width); !r.ok()) return err(r.take_error());
  std::string out;
  out.reserve(static_cast<size_t>(width));
  out.append(static_cast<size_t>(left), fill);
  out.append(data);
  out.append(static_cast<size_t>(width - left - data.size()), fill);
  return new_bytes(heap, std::move(out));
}

}  // namespace

Result<Value, RunError> justify(Vm& vm, S m, std::string_view data, ArgValues args) {
  Heap& heap = vm.heap();
  const std::string_view name = qualified_name(m);
  TakenArgs<2> taken(heap);
  if (auto ok = take_positional(std::move(args), name, vm, taken); !ok.ok()) return err(ok.take_error());
  auto width = read_width(vm, taken.take(0));
  if (!width.ok()) return err(width.take_error());
  char fill = ' ';
  if (taken.has(1)) {
    OwnedValue given(heap, taken.take(1));
    auto fill_data = bytes_like_arg(given.get(), heap, vm.interns());
    if (!fill_data.ok()) return err(fill_data.take_error());
    if (fill_data->size() != 1) {
      return err(exc_error(ExcType::TypeError, std::string(name) +
                                                   "() argument 2 must be a byte string of length 1, not bytes of length " +
                                                   std::to_string(fill_data->size())));
    }
    fill = (*fill_data)[0];
  }
  if (*width <= data.size()) return new_bytes(heap, std::string(data));
  const uint64_t margin = *width - data.size();
  // An odd margin leaves its extra byte on the right.
  const uint64_t left = m == S::Ljust ? 0 : m == S::Rjust ? margin : margin / 2;
  return padded(heap, data, *width, left, fill);
}

Result<Value, RunError> zfill(Vm& vm, std::string_view data, ArgValues args) {
  Heap& heap = vm.heap();
  auto arg = take_exactly_one(std::move(args), "bytes.zfill", heap);
  if (!arg.ok()) return err(arg.take_error());
  auto width = read_width(vm, *arg);
  if (!width.ok()) return err(width.take_error());
  if (*width <= data.size()) return new_bytes(heap, std::string(data));
  if (auto r = check_allocation_estimate(heap, *width); !r.ok()) return err(r.take_error());
  // A sign stays in front of the zeros.
  const size_t sign = !data.empty() && (data[0] == '+' || data[0] == '-') ? 1 : 0;
  std::string out;
  out.reserve(static_cast<size_t>(*width));
  out.append(data.substr(0, sign));
  out.append(static_cast<size_t>(*width - data.size()), '0');
  out.append(data.substr(sign));
  return new_bytes(heap, std::move(out));
}

Result<Value, RunError> join(Vm& vm, std::string_view data, ArgValues args) {
  Heap& heap = vm.heap();
  auto arg = take_exactly_one(std::move(args), "bytes.join", heap);
  if (!arg.ok()) return err(arg.take_error());
  // A byte buffer that starts empty; every growth is checked first.
  LimitedStringBuilder out(heap);
  auto append = [&](uint64_t index, const Value& item) -> Result<void, RunError> {
    if (index > 0) {
      if (auto r = out.push_str(data); !r.ok()) return err(r.error().into_run_error());
    }
    const auto piece = bytes_data(heap, vm.interns(), item);
    if (!piece) {
      return err(exc_error(ExcType::TypeError, "sequence item " + std::to_string(index) +
                                                   ": expected a bytes-like object, " + vm.type_name_of(item) +
                                                   " found"));
    }
    if (auto r = out.push_str(*piece); !r.ok()) return err(r.error().into_run_error());
    return {};
  };
  if (auto r = for_each_join_item(vm, *arg, append); !r.ok()) return err(r.take_error());
  return new_bytes(heap, out.take_text());
}

}  // namespace jeq::interp::bytes_impl
