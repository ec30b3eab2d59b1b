// center, ljust, rjust, zfill, expandtabs and join: the arguments as a str
// reads them. Every result's growth is checked against the memory maximum
// before it happens (text/layout.h, text/join_items.h, and expandtabs'
// LimitedStringBuilder); widths count characters.
#include <string>

#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/heap/names.h"
#include "interp/ops/char_index.h"
#include "interp/ops/seq.h"
#include "interp/types/str/str_parts.h"
#include "interp/types/text/builder.h"
#include "interp/types/text/join_items.h"
#include "interp/types/text/layout.h"
#include "interp/types/text/text_args.h"
#include "interp/vm/iter.h"
#include "interp/vm/open_file.h"

namespace jeq::interp::str_impl {
namespace {

using S = StaticString;

Result<Value, RunError> memory_error(const ResourceError& e) { return err(e.into_run_error()); }

}  // namespace

// Serves center, ljust and rjust alike: m names the method for argument errors and is handed on to
// the shared layout, which does the padding. The width is read before the fill, so a call with
// both wrong reports the width.
Result<Value, RunError> justify(Vm& vm, S m, std::string_view text, ArgValues args) {
  Heap& heap = vm.heap();
  TakenArgs<2> taken(heap);
  if (auto ok = take_positional(std::move(args), qualified_name(m), vm, taken); !ok.ok()) return err(ok.take_error());
  auto width = read_width(vm, taken.take(0));
  if (!width.ok()) return err(width.take_error());
  std::string fill = " ";
  if (taken.has(1)) {
    auto given = str_arg_to_string(taken.take(1), heap, vm.interns());
    if (!given.ok()) return err(given.take_error());
    // Characters are counted, not bytes: a two-byte "é" is accepted, while an empty str and "ab"
    // are both refused.
    if (text_char_count(*given) != 1) {
      return err(exc_error(ExcType::TypeError, "The fill character must be exactly one character long"));
    }
    fill = std::move(*given);
  }
  return text::justified<StrText>(heap, m, text, *width, fill);
}

Result<Value, RunError> zfill(Vm& vm, std::string_view text, ArgValues args) {
  auto arg = take_exactly_one(std::move(args), "str.zfill", vm.heap());
  if (!arg.ok()) return err(arg.take_error());
  auto width = read_width(vm, *arg);
  if (!width.ok()) return err(width.take_error());
  return text::zero_filled<StrText>(vm.heap(), text, *width);
}

Result<Value, RunError> expandtabs(Vm& vm, std::string_view text, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<1> bound(kStrExpandtabsSignature, heap);
  if (auto b = bind_native_args(bound, std::move(args), vm.interns()); !b.ok()) return err(b.take_error());
  int64_t tabsize = 8;
  if (auto given = bound.take(0)) {
    // The value is owned from here on, so the error returns below release it as well.
    OwnedValue owned(heap, *given);
    auto n = value_to_index(vm, owned.get(), int_too_large_c_int_error);
    if (!n.ok()) return err(n.take_error());
    // The index may be any 64-bit value, but a tab size has to fit in 32 signed bits. The range is
    // tested before negatives become 0, so -1 acts as 0 while a value below INT32_MIN is still an
    // error.
    if (*n > INT32_MAX || *n < INT32_MIN) return err(int_too_large_c_int_error());
    tabsize = *n < 0 ? 0 : *n;
  }
  LimitedStringBuilder out(heap);
  uint64_t column = 0;
  for (size_t pos = 0; pos < text.size();) {
    // The length comes from the lead byte alone, so pos must stand at the start of a character;
    // each branch moves it on by a whole one.
    const size_t len = utf8_char_len(static_cast<uint8_t>(text[pos]));
    const char c = text[pos];
    if (c == '\t') {
      ++pos;
      // At size 0 a tab is dropped and the column stays as it was. Leaving here also keeps the
      // remainder below from dividing by zero.
      if (tabsize == 0) continue;
      // A tab's spaces are one append with one growth check.
      const uint64_t spaces = static_cast<uint64_t>(tabsize) - column % static_cast<uint64_t>(tabsize);
      // With size 8, a tab at column 3 adds 8 - 3 = 5 spaces and one at column 8 adds a full 8, so
      // a tab always adds at least one.
      if (auto r = out.push_repeated(" ", spaces); !r.ok()) return memory_error(r.error());
      column += spaces;
      continue;
    }
    // Line ends are copied like other characters but put the column back to 0, so tab stops are
    // measured from the start of each line.
    column = c == '\n' || c == '\r' ? 0 : column + 1;
    if (auto r = out.push_str(text.substr(pos, len)); !r.ok()) return memory_error(r.error());
    pos += len;
  }
  return str_value_from_builder(heap, std::move(out));
}

// The receiver's text is the separator and the one argument supplies the items; the lambda gives
// each item's text as a view, or the TypeError that names its index and type.
Result<Value, RunError> join(Vm& vm, std::string_view text, ArgValues args) {
  auto arg = take_exactly_one(std::move(args), "str.join", vm.heap());
  if (!arg.ok()) return err(arg.take_error());
  // Borrowed items stay valid: the joining runs no program code.
  auto text_of = [&vm](uint64_t index, const Value& item) -> Result<std::string_view, RunError> {
    if (const auto piece = str_text(item, vm.heap(), vm.interns())) return *piece;
    return err(exc_error(ExcType::TypeError, "sequence item " + std::to_string(index) + ": expected str instance, " +
                                                 vm.type_name_of(item) + " found"));
  };
  auto joined = joined_text(vm, text, *arg, text_of);
  if (!joined.ok()) return err(joined.take_error());
  return str_value_from_text(vm.heap(), std::move(*joined));
}

}  // namespace jeq::interp::str_impl
