// find, rfind, index, rindex, count, startswith and endswith. Offsets are
// bytes; the slice searched is receiver[start:end] with both clamped to
// the receiver and end raised to start. Searches run in windows that check
// the run's deadline (text/search.h).
#include <optional>
#include <string>

#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/heap/run_vec.h"
#include "interp/ops/seq.h"
#include "interp/types/bytes/bytes_parts.h"
#include "interp/types/text/search.h"
#include "interp/types/text/text_args.h"

namespace jeq::interp::bytes_impl {
namespace {

using S = StaticString;

// start and end as the str methods read them, with an end below the start
// raised to the start.
Result<Range, RunError> read_byte_range(Vm& vm, TakenArgs<3>& args, uint64_t len) {
  auto r = read_range(vm, args, len);
  if (r.ok() && r->end < r->start) r->end = r->start;
  return r;
}

// The byte strings of a startswith/endswith argument, borrowed from the
// value (which the caller keeps): one for bytes, one per item for a tuple.
// Every item is checked before any comparison is made.
using BytesAffix = RunVec<std::string_view>;

Result<BytesAffix, RunError> bytes_affix_arg(const Value& v, std::string_view name, Heap& heap,
                                             const Interns& interns) {
  const std::string_view method = name.substr(name.find('.') + 1);
  const std::string prefix = std::string(method) + " first arg must be bytes or a tuple of bytes, not ";
  BytesAffix out;
  auto add = [&](std::string_view piece) -> Result<void, RunError> {
    if (auto r = out.push_back(heap.account(), piece); !r.ok()) return err(r.error().into_run_error());
    return {};
  };
  if (auto data = bytes_data(heap, interns, v)) {
    JEQ_TRY(add(*data));
    return out;
  }
  const Tuple* tuple = v.is(ValueKind::Ref) ? heap.get(v.as_ref()).get<Tuple>() : nullptr;
  if (tuple == nullptr) {
    const std::string type = str_text(v, heap, interns) ? "str" : value_type_name(v, heap, interns);
    return err(exc_error(ExcType::TypeError, prefix + type));
  }
  for (size_t i = 0; i < tuple->items.size(); ++i) {
    const Value& item = tuple->items[i];
    const auto data = bytes_data(heap, interns, item);
    if (!data) {
      return err(exc_error(ExcType::TypeError, prefix + "tuple containing " + value_type_name(item, heap, interns) +
                                                   " at index " + std::to_string(i)));
    }
    JEQ_TRY(add(*data));
  }
  return out;
}

}  // namespace

Result<Value, RunError> BytesText::search(Vm& vm, S m, std::string_view data, ArgValues args) {
  TakenArgs<3> taken(vm.heap());
  JEQ_TRY(take_positional(std::move(args), name(m), vm, taken));
  // start and end are read before the needle, so a bad start is reported
  // first.
  auto range = read_byte_range(vm, taken, data.size());
  JEQ_TRY(range);
  auto needle = bytes_arg_to_string(taken.take(0), vm.heap(), vm.interns());
  JEQ_TRY(needle);
  const auto [start, end] = *range;
  return text::search_answer<BytesText>(m, start, data.substr(start, end - start), *needle, "subsection not found",
                                        deadline(vm.heap()), true);
}

Result<Value, RunError> BytesText::affix_test(Vm& vm, S m, std::string_view data, ArgValues args) {
  Heap& heap = vm.heap();
  TakenArgs<3> taken(heap);
  const std::string_view method_name = name(m);
  JEQ_TRY(take_positional(std::move(args), method_name, vm, taken));
  OwnedValue first(heap, taken.take(0));
  auto affixes = bytes_affix_arg(first.get(), method_name, heap, vm.interns());
  JEQ_TRY(affixes);
  auto range = read_byte_range(vm, taken, data.size());
  JEQ_TRY(range);
  const std::string_view window = data.substr(range->start, range->end - range->start);
  for (std::string_view affix : *affixes) {
    if (text::has_affix(window, affix, m == S::Endswith)) return Value::boolean(true);
  }
  return Value::boolean(false);
}

}  // namespace jeq::interp::bytes_impl
