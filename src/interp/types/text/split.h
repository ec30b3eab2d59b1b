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

// The first byte `c` at or after `pos`, or npos. The first two words after
// `pos` are read in place, the bytes equal to `c` flagged in each (the
// lowest flag is exact); most pieces a split cuts end there, and the call
// to memchr that takes over past them costs more than a short piece's
// reading.
inline size_t next_byte_of(std::string_view text, size_t pos, char c) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t pattern = kOnes * static_cast<uint8_t>(c);
  for (int word = 0; word < 2 && pos + 8 <= text.size(); ++word, pos += 8) {
    uint64_t w = 0;
    std::memcpy(&w, text.data() + pos, sizeof w);
    const uint64_t x = w ^ pattern;
    if (const uint64_t equal = (x - kOnes) & ~x & 0x8080808080808080ull; equal != 0) {
      return pos + static_cast<size_t>(__builtin_ctzll(equal)) / 8;
    }
  }
  if (pos >= text.size()) return std::string_view::npos;
  const void* hit = std::memchr(text.data() + pos, c, text.size() - pos);
  return hit == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
}
// The number of pieces split_on cuts by the one-byte separator `c`.
uint64_t byte_piece_count(std::string_view text, char c, int64_t maxsplit);

// split by a one-byte separator with no deadline to meet, each piece's
// value made straight from the text: the pieces are counted first, charged
// as the Pieces vector that would have held them (PiecesCharge), and cut
// again as their values are made, so no vector of pieces is written and
// read back. The values, the checks and the charges are split_on's and
// pieces_to_list's, in their order. None, with nothing done, where the
// pieces' charge does not fit at once: the caller keeps its pieces then.
template <class Make>
std::optional<Result<Value, RunError>> split_byte_to_list(Heap& heap, std::string_view text, char c, int64_t maxsplit,
                                                          Make make) {
  const uint64_t n = byte_piece_count(text, c, maxsplit);
  const std::optional<PiecesCharge> charge = PiecesCharge::take(heap.account(), n);
  if (!charge) return std::nullopt;
  ValueVec values;
  if (auto r = values.reserve(heap.account(), n); !r.ok()) return err(r.error().into_run_error());
  size_t pos = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (auto t = heap.tracker().check_time_every_64(i); !t.ok()) {
      release_all(heap, values);
      return err(t.error().into_run_error());
    }
    // Every piece but the last ends at a separator the count found.
    const size_t end = i + 1 < n ? next_byte_of(text, pos, c) : text.size();
    auto v = make(heap, text.substr(pos, end - pos));
    if (!v.ok()) {
      release_all(heap, values);
      return err(v.take_error());
    }
    push_reserved(values, *v);
    pos = end + 1;
  }
  return new_list_value(heap, std::move(values));
}

// split and rsplit once their arguments are read: by `sep` (ValueError
// "empty separator" when it is empty) or, without one, by white space.
template <class Kind>
Result<Value, RunError> split_to_list(Heap& heap, std::string_view text, const std::optional<std::string>& sep,
                                      int64_t maxsplit, bool right) {
  if (sep && sep->empty()) return err(empty_separator_error());
  if (sep && sep->size() == 1 && !right && !Kind::deadline(heap).checked()) {
    if (auto direct = split_byte_to_list(heap, text, (*sep)[0], maxsplit, Kind::make_piece)) return std::move(*direct);
  }
  Pieces pieces;
  Result<void, RunError> r = !sep ? (right ? rsplit_white_space<Kind>(heap, text, maxsplit, pieces)
                                           : split_white_space<Kind>(heap, text, maxsplit, pieces))
                                  : (right ? rsplit_on(heap, text, *sep, maxsplit, Kind::deadline(heap), pieces)
                                           : split_on(heap, text, *sep, maxsplit, Kind::deadline(heap), pieces));
  JEQ_TRY(r);
  return pieces_to_list(heap, pieces, Kind::make_piece);
}

// splitlines once keepends is read.
template <class Kind>
Result<Value, RunError> lines_to_list(Heap& heap, std::string_view text, bool keepends) {
  Pieces lines;
  JEQ_TRY(split_lines(heap, text, keepends, lines));
  return pieces_to_list(heap, lines, Kind::make_piece);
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
  return parts_to_tuple(heap, parts, Kind::make_piece);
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
