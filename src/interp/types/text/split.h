// split, rsplit, splitlines, partition and rpartition over a byte view:
// each method as a whole, and its work once the arguments are read (the
// Kind reads them as its type does). Pieces stay byte ranges of the receiver
// until the result is made (text/pieces.h), which checks the run's deadline
// before every 64th piece; separators are found by the searches of
// text/search.h under the Kind's deadline. White space is the Kind's; the
// white-space splitters make no deadline check.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/types/text/kind.h"
#include "interp/types/text/method_args.h"
#include "interp/types/text/pieces.h"
#include "interp/types/text/text_args.h"

namespace jeq::interp::text {

// The bytes of an 8-byte word that may end a run of non-white-space ASCII:
// each byte below 0x21 or above 0x7F is flagged in its top bit. A borrow
// can flag a byte above a flagged one, but the lowest flag is exact.
inline uint64_t maybe_run_breaks(uint64_t w) { return ((w - 0x2121212121212121ull) | w) & 0x8080808080808080ull; }

// The end of the run of white-space units (non-white-space ones, `space`
// false) that starts at `pos`. A run of non-white space skips printable
// ASCII a word at a time; every other unit is classed by the Kind.
template <class Kind>
size_t run_end(std::string_view text, size_t pos, bool space) {
  const size_t n = text.size();
  while (pos < n) {
    if (!space) {
      for (; pos + 8 <= n; pos += 8) {
        uint64_t w = 0;
        std::memcpy(&w, text.data() + pos, sizeof w);
        if (const uint64_t breaks = maybe_run_breaks(w); breaks != 0) {
          pos += static_cast<size_t>(__builtin_ctzll(breaks)) / 8;
          break;
        }
      }
      if (pos >= n) break;
    }
    const size_t len = Kind::space_len(text, pos);
    if ((len != 0) != space) break;
    pos += len != 0 ? len : Kind::unit_len(text, pos);
  }
  return pos;
}

// The start of the same run ending at `end`.
template <class Kind>
size_t run_start(std::string_view text, size_t end, bool space) {
  while (end > 0) {
    const size_t start = Kind::unit_before(text, end);
    if ((Kind::space_len(text, start) != 0) != space) break;
    end = start;
  }
  return end;
}

// The runs of non-white-space units; once `maxsplit` pieces are cut
// (negative: never), the rest from the next run on is the last piece, its
// trailing white space kept.
template <class Kind>
Result<void, RunError> split_white_space(Heap& heap, std::string_view text, int64_t maxsplit, Pieces& out) {
  int64_t cuts = 0;
  for (size_t pos = run_end<Kind>(text, 0, true); pos < text.size(); pos = run_end<Kind>(text, pos, true)) {
    if (maxsplit >= 0 && cuts == maxsplit) return add_piece(heap, out, text.substr(pos));
    const size_t end = run_end<Kind>(text, pos, false);
    JEQ_TRY(add_piece(heap, out, text.substr(pos, end - pos)));
    ++cuts;
    pos = end;
  }
  return {};
}

// The mirror image from the right, the pieces put back in text order; the
// first piece keeps its leading white space. Without a bound the pieces
// are those of split_white_space.
template <class Kind>
Result<void, RunError> rsplit_white_space(Heap& heap, std::string_view text, int64_t maxsplit, Pieces& out) {
  if (maxsplit < 0) return split_white_space<Kind>(heap, text, maxsplit, out);
  int64_t cuts = 0;
  for (size_t end = run_start<Kind>(text, text.size(), true); end > 0; end = run_start<Kind>(text, end, true)) {
    if (cuts == maxsplit) {
      JEQ_TRY(add_piece(heap, out, text.substr(0, end)));
      break;
    }
    const size_t start = run_start<Kind>(text, end, false);
    JEQ_TRY(add_piece(heap, out, text.substr(start, end - start)));
    ++cuts;
    end = start;
  }
  std::reverse(out.begin(), out.end());
  return {};
}

// The pieces between non-overlapping occurrences of a non-empty separator,
// found left to right (rsplit_on: right to left, the pieces then put back
// in text order); after `maxsplit` cuts (negative: no bound) the rest is
// the last piece.
Result<void, RunError> split_on(Heap& heap, std::string_view text, std::string_view sep, int64_t maxsplit,
                                TextDeadline deadline, Pieces& out);
Result<void, RunError> rsplit_on(Heap& heap, std::string_view text, std::string_view sep, int64_t maxsplit,
                                 TextDeadline deadline, Pieces& out);

// split and rsplit once their arguments are read: by `sep` (ValueError
// "empty separator" when it is empty) or, without one, by white space.
template <class Kind>
Result<Value, RunError> split_to_list(Heap& heap, std::string_view text, const std::optional<std::string>& sep,
                                      int64_t maxsplit, bool right) {
  if (sep && sep->empty()) return err(empty_separator_error());
  Pieces pieces;
  Result<void, RunError> r = !sep ? (right ? rsplit_white_space<Kind>(heap, text, maxsplit, pieces)
                                           : split_white_space<Kind>(heap, text, maxsplit, pieces))
                                  : (right ? rsplit_on(heap, text, *sep, maxsplit, Kind::deadline(heap), pieces)
                                           : split_on(heap, text, *sep, maxsplit, Kind::deadline(heap), pieces));
  JEQ_TRY(r);
  return pieces_to_list(heap, pieces, Kind::make);
}

// splitlines once keepends is read.
template <class Kind>
Result<Value, RunError> lines_to_list(Heap& heap, std::string_view text, bool keepends) {
  Pieces lines;
  JEQ_TRY(split_lines(heap, text, keepends, lines));
  return pieces_to_list(heap, lines, Kind::make);
}

// The three parts around the first (last, `right`) occurrence of a
// non-empty separator: none found leaves the whole text first (last).
Result<void, RunError> partition_parts(std::string_view text, std::string_view sep, bool right, TextDeadline deadline,
                                       std::string_view (&parts)[3]);

// partition and rpartition once the separator is read: ValueError "empty
// separator" for an empty one, else a new tuple of three new values.
template <class Kind>
Result<Value, RunError> partition_to_tuple(Heap& heap, std::string_view text, std::string_view sep, bool right) {
  if (sep.empty()) return err(empty_separator_error());
  std::string_view parts[3];
  JEQ_TRY(partition_parts(text, sep, right, Kind::deadline(heap), parts));
  return parts_to_tuple(heap, parts, Kind::make);
}

// The methods: split and rsplit bound against the Kind's signatures and
// read by Kind::split_args; splitlines with Kind::keepends; partition and
// rpartition with one argument read by Kind::arg.
template <class Kind>
Result<Value, RunError> split_method(Vm& vm, StaticString m, std::string_view text, ArgValues args) {
  const bool right = m == StaticString::Rsplit;
  BoundArgs<2> bound(right ? Kind::kRsplitSignature : Kind::kSplitSignature, vm.heap());
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  auto sep = bound.take(0);
  auto parsed = Kind::split_args(vm, sep, bound.take(1));
  JEQ_TRY(parsed);
  return split_to_list<Kind>(vm.heap(), text, parsed->sep, parsed->maxsplit, right);
}

template <class Kind>
Result<Value, RunError> splitlines_method(Vm& vm, std::string_view text, ArgValues args) {
  BoundArgs<1> bound(Kind::kSplitlinesSignature, vm.heap());
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  bool keepends = false;
  if (auto given = bound.take(0)) {
    OwnedValue owned(vm.heap(), *given);
    auto read = Kind::keepends(vm, owned.get());
    JEQ_TRY(read);
    keepends = *read;
  }
  return lines_to_list<Kind>(vm.heap(), text, keepends);
}

template <class Kind>
Result<Value, RunError> partition_method(Vm& vm, StaticString m, std::string_view text, ArgValues args) {
  return with_text_arg<Kind>(vm, m, std::move(args), [&](std::string_view sep) {
    return partition_to_tuple<Kind>(vm.heap(), text, sep, m == StaticString::Rpartition);
  });
}

}  // namespace jeq::interp::text
