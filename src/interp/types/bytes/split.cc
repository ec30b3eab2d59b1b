// split, rsplit, splitlines, partition and rpartition. Pieces stay byte
// ranges of the receiver until the result is made; separators are found
// with the windowed searches, and making a list (bytes_pieces_to_list:
// pieces_to_list with new bytes) checks the run's deadline before every
// 64th piece.
#include <algorithm>
#include <optional>
#include <string>

#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/heap/names.h"
#include "interp/ops/bytes_search.h"
#include "interp/ops/seq.h"
#include "interp/types/bytes/bytes_parts.h"
#include "interp/types/text/pieces.h"
#include "interp/types/text/text_args.h"
#include "interp/vm/open_file.h"

namespace jeq::interp::bytes_impl {
namespace {

using S = StaticString;
using Dir = TwoWaySearcher::Direction;

// The field that starts at `pos` (a non-white-space byte) ends here.
size_t field_end(std::string_view data, size_t pos) {
  while (pos < data.size() && !is_bytes_white_space(static_cast<unsigned char>(data[pos]))) ++pos;
  return pos;
}
size_t skip_space(std::string_view data, size_t pos) {
  while (pos < data.size() && is_bytes_white_space(static_cast<unsigned char>(data[pos]))) ++pos;
  return pos;
}

// White-space fields left to right; once `max` fields are closed (negative:
// never), the rest of the data from the next field on is the last piece.
Result<void, RunError> bytes_split_whitespace_n(Heap& heap, std::string_view data, int64_t max, Pieces& out) {
  int64_t closed = 0;
  for (size_t pos = skip_space(data, 0); pos < data.size(); pos = skip_space(data, pos)) {
    if (max >= 0 && closed == max) return add_piece(heap, out, data.substr(pos));
    const size_t end = field_end(data, pos);
    if (auto r = add_piece(heap, out, data.substr(pos, end - pos)); !r.ok()) return r;
    ++closed;
    pos = end;
  }
  return {};
}

// The mirror image: fields right to left, then put back in text order.
Result<void, RunError> bytes_rsplit_whitespace_n(Heap& heap, std::string_view data, int64_t max, Pieces& out) {
  auto space_at = [&](size_t i) { return is_bytes_white_space(static_cast<unsigned char>(data[i])); };
  int64_t closed = 0;
  size_t end = data.size();
  while (end > 0 && space_at(end - 1)) --end;
  while (end > 0) {
    if (closed == max) {
      if (auto r = add_piece(heap, out, data.substr(0, end)); !r.ok()) return r;
      break;
    }
    size_t start = end;
    while (start > 0 && !space_at(start - 1)) --start;
    if (auto r = add_piece(heap, out, data.substr(start, end - start)); !r.ok()) return r;
    ++closed;
    end = start;
    while (end > 0 && space_at(end - 1)) --end;
  }
  std::reverse(out.begin(), out.end());
  return {};
}

// Pieces between separators, left to right; after n - 1 matches (n < 0:
// no bound) the remainder is the last piece.
Result<void, RunError> bytes_split_sep_n(Heap& heap, std::string_view data, std::string_view sep, int64_t n,
                                         Pieces& out) {
  if (n >= 0 && n < 2) return add_piece(heap, out, data);
  if (sep.size() > data.size()) return add_piece(heap, out, data);
  const TwoWaySearcher forward(sep, Dir::Forward);
  size_t pos = 0;
  for (int64_t matches = 0; n < 0 || matches < n - 1; ++matches) {
    auto at = bytes_find_first_prepared(forward, data.substr(pos), heap.tracker());
    if (!at.ok()) return err(at.error().into_run_error());
    if (!*at) break;
    if (auto r = add_piece(heap, out, data.substr(pos, **at)); !r.ok()) return r;
    pos += **at + sep.size();
  }
  return add_piece(heap, out, data.substr(pos));
}

// The same from the right, then put back in text order.
Result<void, RunError> bytes_rsplit_sep_n(Heap& heap, std::string_view data, std::string_view sep, int64_t n,
                                          Pieces& out) {
  if (n >= 0 && n < 2) return add_piece(heap, out, data);
  if (sep.size() > data.size()) return add_piece(heap, out, data);
  const TwoWaySearcher reverse(sep, Dir::Reverse);
  size_t end = data.size();
  for (int64_t matches = 0; n < 0 || matches < n - 1; ++matches) {
    auto at = bytes_find_last_prepared(reverse, data.substr(0, end), heap.tracker());
    if (!at.ok()) return err(at.error().into_run_error());
    if (!*at) break;
    const size_t after = **at + sep.size();
    if (auto r = add_piece(heap, out, data.substr(after, end - after)); !r.ok()) return r;
    end = **at;
  }
  if (auto r = add_piece(heap, out, data.substr(0, end)); !r.ok()) return r;
  std::reverse(out.begin(), out.end());
  return {};
}

struct BytesSplitArgs {
  std::optional<std::string> sep;
  int64_t maxsplit = -1;
};

// maxsplit first, then sep; both values are released.
Result<BytesSplitArgs, RunError> bytes_split_args_from_bound(Vm& vm, std::optional<Value> sep,
                                                             std::optional<Value> maxsplit) {
  OwnedValue sep_owned(vm.heap(), sep.value_or(Value::none()));
  OwnedValue max_owned(vm.heap(), maxsplit.value_or(Value::none()));
  BytesSplitArgs out;
  if (maxsplit) {
    auto n = value_to_index(vm, max_owned.get());
    if (!n.ok()) return err(n.take_error());
    out.maxsplit = *n;
  }
  if (!sep_owned.get().is(ValueKind::None)) {
    auto data = bytes_like_arg(sep_owned.get(), vm.heap(), vm.interns());
    if (!data.ok()) return err(data.take_error());
    out.sep = std::string(*data);
  }
  return out;
}

// maxsplit + 1 pieces at most; negative for no bound.
int64_t piece_bound(int64_t maxsplit) { return maxsplit < 0 || maxsplit == INT64_MAX ? -1 : maxsplit + 1; }

}  // namespace

Result<Value, RunError> split(Vm& vm, S m, std::string_view data, ArgValues args) {
  Heap& heap = vm.heap();
  const bool right = m == S::Rsplit;
  BoundArgs<2> bound(right ? kBytesRsplitSignature : kBytesSplitSignature, heap);
  if (auto b = bind_native_args(bound, std::move(args), vm.interns()); !b.ok()) return err(b.take_error());
  auto sep = bound.take(0);
  auto parsed = bytes_split_args_from_bound(vm, sep, bound.take(1));
  if (!parsed.ok()) return err(parsed.take_error());
  if (parsed->sep && parsed->sep->empty()) return err(empty_separator_error());
  Pieces pieces;
  const int64_t k = parsed->maxsplit;
  Result<void, RunError> r = !parsed->sep ? (right && k >= 0 ? bytes_rsplit_whitespace_n(heap, data, k, pieces)
                                                             : bytes_split_whitespace_n(heap, data, k, pieces))
                                          : (right ? bytes_rsplit_sep_n(heap, data, *parsed->sep, piece_bound(k), pieces)
                                                   : bytes_split_sep_n(heap, data, *parsed->sep, piece_bound(k), pieces));
  if (!r.ok()) return err(r.take_error());
  return pieces_to_list(heap, pieces, new_bytes);
}

Result<Value, RunError> splitlines(Vm& vm, std::string_view data, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<1> bound(kBytesSplitlinesSignature, heap);
  if (auto b = bind_native_args(bound, std::move(args), vm.interns()); !b.ok()) return err(b.take_error());
  bool keepends = false;
  if (auto given = bound.take(0)) {
    OwnedValue owned(heap, *given);
    auto truth = vm.truth(owned.get());
    if (!truth.ok()) return err(truth.take_error());
    keepends = *truth;
  }
  Pieces lines;
  if (auto r = split_lines(heap, data, keepends, lines); !r.ok()) return err(r.take_error());
  return pieces_to_list(heap, lines, new_bytes);
}

Result<Value, RunError> partition(Vm& vm, S m, std::string_view data, ArgValues args) {
  Heap& heap = vm.heap();
  auto arg = take_exactly_one(std::move(args), qualified_name(m), heap);
  if (!arg.ok()) return err(arg.take_error());
  auto sep = bytes_arg_to_string(*arg, heap, vm.interns());
  if (!sep.ok()) return err(sep.take_error());
  if (sep->empty()) return err(empty_separator_error());
  const bool right = m == S::Rpartition;
  auto at = right ? bytes_find_last(data, *sep, heap.tracker()) : bytes_find_all(data, *sep, heap.tracker());
  if (!at.ok()) return err(at.error().into_run_error());
  std::string_view parts[3];
  if (*at) {
    parts[0] = data.substr(0, **at);
    parts[1] = *sep;
    parts[2] = data.substr(**at + sep->size());
  } else {
    parts[right ? 2 : 0] = data;
  }
  return parts_to_tuple(heap, parts, new_bytes);
}

}  // namespace jeq::interp::bytes_impl
