// find, rfind, index, rindex, count, startswith and endswith. Positions are
// characters: the receiver's character count bounds start and end, and a
// match's byte offset is turned back into characters by counting only the
// bytes before it.
#include <optional>
#include <string>

#include "base/search.h"
#include "interp/heap/names.h"
#include "interp/ops/char_index.h"
#include "interp/types/str/str_parts.h"
#include "interp/types/text/text_args.h"

namespace jeq::interp::str_impl {
namespace {

using S = StaticString;

int64_t as_int(uint64_t n) { return static_cast<int64_t>(n); }

uint64_t count_matches(std::string_view range, std::string_view needle) {
  uint64_t count = 0;
  size_t from = 0;
  while (auto at = find_first(range.substr(from), needle)) {
    ++count;
    from += *at + needle.size();
  }
  return count;
}

// Whether the range starts (or ends) with the text of a str value; none
// when the value is no str.
std::optional<bool> affix_matches(Vm& vm, const Value& v, std::string_view range, bool at_end) {
  const auto affix = str_text(v, vm.heap(), vm.interns());
  if (!affix) return std::nullopt;
  if (affix->size() > range.size()) return false;
  return at_end ? range.substr(range.size() - affix->size()) == *affix : range.substr(0, affix->size()) == *affix;
}

}  // namespace

Result<Value, RunError> search(Vm& vm, S m, std::string_view text, ArgValues args) {
  const uint64_t n = text_char_count(text);
  const std::string_view name = qualified_name(m);
  TakenArgs<3> taken(vm.heap());
  if (auto ok = take_positional(std::move(args), name, vm, taken); !ok.ok()) return err(ok.take_error());
  auto needle = str_arg_to_string(taken.take(0), vm.heap(), vm.interns());
  if (!needle.ok()) return err(needle.take_error());
  auto range = read_range(vm, taken, n);
  if (!range.ok()) return err(range.take_error());
  const uint64_t start = range->start;
  const std::string_view slice = char_slice(text, start, range->end);
  if (m == S::Count) {
    if (needle->empty()) return Value::integer(as_int(text_char_count(slice) + 1));
    return Value::integer(as_int(count_matches(slice, *needle)));
  }
  const bool last = m == S::Rfind || m == S::Rindex;
  // An empty needle still matches an empty range: find('', 2, 1) is 2.
  const auto at = last ? find_last(slice, *needle) : find_first(slice, *needle);
  if (!at) {
    if (m == S::Index || m == S::Rindex) return err(exc_error(ExcType::ValueError, "substring not found"));
    return Value::integer(-1);
  }
  return Value::integer(as_int(start + text_char_count(slice.substr(0, *at))));
}

Result<Value, RunError> affix_test(Vm& vm, S m, std::string_view text, ArgValues args) {
  const uint64_t n = text_char_count(text);
  const std::string_view name = qualified_name(m);
  const bool at_end = m == S::Endswith;
  const std::string_view method = static_string_text(m);
  TakenArgs<3> taken(vm.heap());
  if (auto ok = take_positional(std::move(args), name, vm, taken); !ok.ok()) return err(ok.take_error());
  auto range = read_range(vm, taken, n);
  if (!range.ok()) return err(range.take_error());
  const std::string_view slice = char_slice(text, range->start, range->end);
  OwnedValue first(vm.heap(), taken.take(0));
  if (auto direct = affix_matches(vm, first.get(), slice, at_end)) return Value::boolean(*direct);
  const Value& x = first.get();
  const Tuple* tuple = x.is(ValueKind::Ref) ? vm.heap().get(x.as_ref()).get<Tuple>() : nullptr;
  if (tuple == nullptr) {
    return err(exc_error(ExcType::TypeError, std::string(method) + " first arg must be str or a tuple of str, not " +
                                                 vm.type_name_of(x)));
  }
  for (const Value& item : tuple->items) {
    const auto matched = affix_matches(vm, item, slice, at_end);
    if (!matched) {
      return err(exc_error(ExcType::TypeError, "tuple for " + std::string(method) + " must only contain str, not " +
                                                   vm.type_name_of(item)));
    }
    if (*matched) return Value::boolean(true);
  }
  return Value::boolean(false);
}

}  // namespace jeq::interp::str_impl
