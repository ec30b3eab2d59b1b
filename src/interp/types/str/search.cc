// find, rfind, index, rindex, count, startswith and endswith. Positions are
// characters: the receiver's character count bounds start and end, and a
// match's byte offset is turned back into characters by counting only the
// bytes before it.
#include <optional>
#include <string>

#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/types/str/str_parts.h"
#include "interp/types/text/search.h"
#include "interp/types/text/text_args.h"

namespace jeq::interp::str_impl {
namespace {

using S = StaticString;

// Whether the range starts (or ends) with the text of a str value; none
// when the value is no str.
std::optional<bool> affix_matches(Vm& vm, const Value& v, std::string_view range, bool at_end) {
  const auto affix = str_text(v, vm.heap(), vm.interns());
  if (!affix) return std::nullopt;
  return text::has_affix(range, *affix, at_end);
}

}  // namespace

Result<Value, RunError> StrText::search_in(Vm& vm, S m, std::string_view text, ArgValues args, HeapStr* receiver) {
  TakenArgs<3> taken(vm.heap());
  JEQ_TRY(take_positional(std::move(args), name(m), vm, taken));
  auto needle = str_arg_to_string(taken.take(0), vm.heap(), vm.interns());
  JEQ_TRY(needle);
  if (!taken.has(1) && !taken.has(2)) {
    // The whole text: only a match's position is counted, up to the match.
    const bool ascii = receiver != nullptr && receiver->ascii_state == 1;
    return text::search_answer<StrText>(m, 0, text, *needle, "substring not found", deadline(vm.heap()), ascii);
  }
  // A heap str's ASCII test is kept in it: searching the same text again
  // counts nothing.
  const bool ascii = receiver != nullptr && heap_str_is_ascii(*receiver);
  const uint64_t n = ascii ? text.size() : text_char_count(text);
  auto range = read_range(vm, taken, n);
  JEQ_TRY(range);
  // An empty needle still matches an empty range: find('', 2, 1) is 2.
  // An ASCII text (as many characters as bytes) answers in bytes.
  return text::search_answer<StrText>(m, range->start, char_slice(text, range->start, range->end, n), *needle,
                                      "substring not found", deadline(vm.heap()), n == text.size());
}

Result<Value, RunError> StrText::affix_test(Vm& vm, S m, std::string_view text, ArgValues args) {
  const bool at_end = m == S::Endswith;
  const std::string_view method = static_string_text(m);
  TakenArgs<3> taken(vm.heap());
  JEQ_TRY(take_positional(std::move(args), name(m), vm, taken));
  std::string_view slice = text;
  // Without start or end the whole text is tested, and nothing is counted.
  if (taken.has(1) || taken.has(2)) {
    const uint64_t n = text_char_count(text);
    auto range = read_range(vm, taken, n);
    JEQ_TRY(range);
    slice = char_slice(text, range->start, range->end, n);
  }
  OwnedValue first(vm.heap(), taken.take(0));
  if (auto direct = affix_matches(vm, first.get(), slice, at_end)) return Value::boolean(*direct);
  const Value& x = first.get();
  const Tuple* tuple = x.is(ValueKind::Ref) ? vm.heap().get(x.as_ref()).get<Tuple>() : nullptr;
  if (tuple == nullptr) {
    return err(exc_error(ExcType::TypeError,
                         std::string(method) + " first arg must be str or a tuple of str, not " + vm.type_name_of(x)));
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
