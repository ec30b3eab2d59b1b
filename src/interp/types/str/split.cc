// split, rsplit, splitlines, partition and rpartition. Pieces stay byte
// ranges of the receiver until the list is made, and making it checks the
// run's deadline before every 64th piece.
#include <algorithm>
#include <optional>
#include <string>

#include "base/search.h"
#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/heap/names.h"
#include "interp/ops/seq.h"
#include "interp/types/str/str_parts.h"
#include "interp/types/str/white_space.h"
#include "interp/types/text/pieces.h"
#include "interp/types/text/text_args.h"
#include "interp/vm/open_file.h"

namespace jeq::interp::str_impl {
namespace {

using S = StaticString;
// The byte length of the white-space run (or non-white-space run, `space`
// false) that starts at `pos`.
size_t run_forward(std::string_view text, size_t pos, bool space) {
  size_t at = pos;
  while (at < text.size()) {
    const size_t len = white_space_len(text, at);
    if ((len != 0) != space) break;
    at += len != 0 ? len : utf8_char_len(static_cast<uint8_t>(text[at]));
  }
  return at - pos;
}

// The same backward from `end` (exclusive).
size_t run_backward(std::string_view text, size_t end, bool space) {
  size_t at = end;
  while (at > 0) {
    size_t start = at - 1;
    while (start > 0 && is_utf8_continuation(static_cast<uint8_t>(text[start]))) --start;
    if ((white_space_len(text, start) != 0) != space) break;
    at = start;
  }
  return end - at;
}

Result<void, RunError> split_white_space(Heap& heap, std::string_view text, int64_t maxsplit, Pieces& out) {
  size_t pos = run_forward(text, 0, true);
  int64_t cuts = 0;
  while (pos < text.size()) {
    if (maxsplit >= 0 && cuts == maxsplit) return add_piece(heap, out, text.substr(pos));
    const size_t word = run_forward(text, pos, false);
    if (auto r = add_piece(heap, out, text.substr(pos, word)); !r.ok()) return r;
    ++cuts;
    pos += word;
    pos += run_forward(text, pos, true);
  }
  return {};
}

Result<void, RunError> rsplit_white_space(Heap& heap, std::string_view text, int64_t maxsplit, Pieces& out) {
  size_t end = text.size() - run_backward(text, text.size(), true);
  int64_t cuts = 0;
  while (end > 0) {
    if (maxsplit >= 0 && cuts == maxsplit) {
      if (auto r = add_piece(heap, out, text.substr(0, end)); !r.ok()) return r;
      break;
    }
    const size_t word = run_backward(text, end, false);
    if (auto r = add_piece(heap, out, text.substr(end - word, word)); !r.ok()) return r;
    ++cuts;
    end -= word;
    end -= run_backward(text, end, true);
  }
  std::reverse(out.begin(), out.end());
  return {};
}

Result<void, RunError> split_sep(Heap& heap, std::string_view text, std::string_view sep, int64_t maxsplit,
                                 Pieces& out) {
  size_t pos = 0;
  for (int64_t cuts = 0; maxsplit < 0 || cuts < maxsplit; ++cuts) {
    const auto at = find_first(text.substr(pos), sep);
    if (!at) break;
    if (auto r = add_piece(heap, out, text.substr(pos, *at)); !r.ok()) return r;
    pos += *at + sep.size();
  }
  return add_piece(heap, out, text.substr(pos));
}

Result<void, RunError> rsplit_sep(Heap& heap, std::string_view text, std::string_view sep, int64_t maxsplit,
                                  Pieces& out) {
  size_t end = text.size();
  for (int64_t cuts = 0; maxsplit < 0 || cuts < maxsplit; ++cuts) {
    const auto at = find_last(text.substr(0, end), sep);
    if (!at) break;
    if (auto r = add_piece(heap, out, text.substr(*at + sep.size(), end - *at - sep.size())); !r.ok()) return r;
    end = *at;
  }
  if (auto r = add_piece(heap, out, text.substr(0, end)); !r.ok()) return r;
  std::reverse(out.begin(), out.end());
  return {};
}

struct SplitArgs {
  std::optional<std::string> sep;
  int64_t maxsplit = -1;
};

Result<SplitArgs, RunError> split_args_from_bound(Vm& vm, std::optional<Value> sep, std::optional<Value> maxsplit) {
  OwnedValue max_owned(vm.heap(), maxsplit.value_or(Value::none()));
  SplitArgs out;
  if (sep && !sep->is(ValueKind::None)) {
    auto text = str_arg_to_string(*sep, vm.heap(), vm.interns());
    if (!text.ok()) return err(text.take_error());
    out.sep = std::move(*text);
  }
  if (maxsplit) {
    auto n = value_to_index(vm, max_owned.get());
    if (!n.ok()) return err(n.take_error());
    out.maxsplit = *n;
  }
  return out;
}

}  // namespace

Result<Value, RunError> split(Vm& vm, S m, std::string_view text, ArgValues args) {
  Heap& heap = vm.heap();
  const bool right = m == S::Rsplit;
  BoundArgs<2> bound(right ? kStrRsplitSignature : kStrSplitSignature, heap);
  if (auto b = bind_native_args(bound, std::move(args), vm.interns()); !b.ok()) return err(b.take_error());
  auto sep = bound.take(0);
  auto parsed = split_args_from_bound(vm, sep, bound.take(1));
  if (!parsed.ok()) return err(parsed.take_error());
  if (parsed->sep && parsed->sep->empty()) return err(empty_separator_error());
  Pieces pieces;
  const int64_t k = parsed->maxsplit;
  Result<void, RunError> r = !parsed->sep ? (right ? rsplit_white_space(heap, text, k, pieces)
                                                   : split_white_space(heap, text, k, pieces))
                                          : (right ? rsplit_sep(heap, text, *parsed->sep, k, pieces)
                                                   : split_sep(heap, text, *parsed->sep, k, pieces));
  if (!r.ok()) return err(r.take_error());
  return pieces_to_list(heap, pieces, str_value_from_text);
}

Result<Value, RunError> splitlines(Vm& vm, std::string_view text, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<1> bound(kStrSplitlinesSignature, heap);
  if (auto b = bind_native_args(bound, std::move(args), vm.interns()); !b.ok()) return err(b.take_error());
  bool keepends = false;
  if (auto given = bound.take(0)) {
    OwnedValue owned(heap, *given);
    if (given->is(ValueKind::Bool)) {
      keepends = given->as_bool();
    } else if (given->is(ValueKind::Int)) {
      keepends = given->as_int() != 0;
    } else {
      // Big integers are never zero; anything else counts as true too.
      keepends = !given->is(ValueKind::None);
    }
  }
  Pieces lines;
  if (auto r = split_lines(heap, text, keepends, lines); !r.ok()) return err(r.take_error());
  return pieces_to_list(heap, lines, str_value_from_text);
}

Result<Value, RunError> partition(Vm& vm, S m, std::string_view text, ArgValues args) {
  Heap& heap = vm.heap();
  auto arg = take_exactly_one(std::move(args), qualified_name(m), heap);
  if (!arg.ok()) return err(arg.take_error());
  auto sep = str_arg_to_string(*arg, heap, vm.interns());
  if (!sep.ok()) return err(sep.take_error());
  if (sep->empty()) return err(empty_separator_error());
  const bool right = m == S::Rpartition;
  const auto at = right ? find_last(text, *sep) : find_first(text, *sep);
  std::string_view parts[3];
  if (at) {
    parts[0] = text.substr(0, *at);
    parts[1] = *sep;
    parts[2] = text.substr(*at + sep->size());
  } else {
    parts[right ? 2 : 0] = text;
  }
  return parts_to_tuple(heap, parts, str_value_from_text);
}

}  // namespace jeq::interp::str_impl
