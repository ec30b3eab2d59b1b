// What the str and bytes splitters share: pieces kept as borrowed ranges of
// the receiver until the result is made, the line splitting of splitlines,
// and the making of one new value per piece, with the run's deadline
// checked before every 64th piece.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/heap/run_vec.h"
#include "interp/ops/seq.h"

namespace jeq::interp {

using Pieces = RunVec<std::string_view>;

Result<void, RunError> add_piece(Heap& heap, Pieces& pieces, std::string_view piece);

// The charge of a Pieces vector that `n` pieces grew one push at a time,
// for a splitter that makes its values straight from the text without
// storing the pieces: it charges the account what the vector would have
// held, at once, and credits it when it goes, as the vector would. Taken
// only where the whole charge fits under the bound at once (then the
// pushes' charges in turn would have had the same effect); elsewhere the
// splitter keeps its pieces, whose charges collect or refuse in turn.
class PiecesCharge {
 public:
  // The charge, or none (nothing charged) where it does not fit at once.
  static std::optional<PiecesCharge> take(MemoryAccount& account, uint64_t n);
  // The bytes a Pieces vector of `n` pieces pushed one by one is charged.
  static uint64_t bytes_for(uint64_t n);
  PiecesCharge(PiecesCharge&& o) noexcept : account_(o.account_), bytes_(o.bytes_) { o.bytes_ = 0; }
  PiecesCharge(const PiecesCharge&) = delete;
  PiecesCharge& operator=(const PiecesCharge&) = delete;
  PiecesCharge& operator=(PiecesCharge&&) = delete;
  ~PiecesCharge() {
    if (bytes_ != 0) account_->credit(bytes_);
  }

 private:
  PiecesCharge(MemoryAccount& account, uint64_t bytes) : account_(&account), bytes_(bytes) {}
  MemoryAccount* account_;
  uint64_t bytes_;
};

// The lines of `text`: "\n", "\r" and "\r\n" end a line (kept with
// `keepends`); a boundary at the very end makes no empty last line.
Result<void, RunError> split_lines(Heap& heap, std::string_view text, bool keepends, Pieces& out);

// One value per piece, made by `make(heap, piece)`; a passed
// deadline or a refused value releases what was made.
template <class Make>
Result<ValueVec, RunError> piece_values(Heap& heap, std::span<const std::string_view> pieces, Make make) {
  ValueVec values;
  if (auto r = values.reserve(heap.account(), pieces.size()); !r.ok()) return err(r.error().into_run_error());
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (auto t = heap.tracker().check_time_every_64(i); !t.ok()) {
      release_all(heap, values);
      return err(t.error().into_run_error());
    }
    auto v = make(heap, pieces[i]);
    if (!v.ok()) {
      release_all(heap, values);
      return err(v.take_error());
    }
    push_reserved(values, *v);
  }
  return values;
}

// The pieces as a new list, or (three of them) a new tuple.
template <class Make>
Result<Value, RunError> pieces_to_list(Heap& heap, const Pieces& pieces, Make make) {
  auto values = piece_values(heap, std::span<const std::string_view>(pieces.begin(), pieces.size()), make);
  JEQ_TRY(values);
  return new_list_value(heap, std::move(*values));
}
template <class Make>
Result<Value, RunError> parts_to_tuple(Heap& heap, const std::string_view (&parts)[3], Make make) {
  auto values = piece_values(heap, std::span<const std::string_view>(parts), make);
  JEQ_TRY(values);
  return new_tuple_value(heap, std::move(*values));
}

}  // namespace jeq::interp
