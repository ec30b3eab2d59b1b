/*
 * Collects borrowed ranges of a text as pieces, splits lines into them, and computes the charge
 * such a vector would have cost. The ranges point into the receiver's text, which must outlive
 * them.
 */
#include "interp/types/text/pieces.h"
#include "base/result.h"

namespace jeq::interp {

Result<void, RunError> add_piece(Heap& heap, Pieces& pieces, std::string_view piece) {
  if (auto r = pieces.push_back(heap.account(), piece); !r.ok()) return err(r.error().into_run_error());
  return {};
}

uint64_t PiecesCharge::bytes_for(uint64_t n) {
  // The capacities a push meets full, from none to room for n.
  size_t capacity = 0;
  while (capacity < n) capacity = Pieces::grown_capacity(capacity + 1);
  return block_charge(capacity, sizeof(std::string_view));
}

std::optional<PiecesCharge> PiecesCharge::take(MemoryAccount& account, uint64_t n) {
  const uint64_t bytes = bytes_for(n);
  // A refusal returns before an object exists, so no destructor credits bytes that were never
  // charged.
  if (!account.charge_if_room(bytes)) return std::nullopt;
  return PiecesCharge(account, bytes);
}

Result<void, RunError> split_lines(Heap& heap, std::string_view text, bool keepends, Pieces& out) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t eol = text.find_first_of("\r\n", pos);
    if (eol == std::string_view::npos) return add_piece(heap, out, text.substr(pos));
    // In "a\r\nb", eol is 1 and after is 3, so the pair ends one line.
    const size_t after = text[eol] == '\r' && eol + 1 < text.size() && text[eol + 1] == '\n' ? eol + 2 : eol + 1;
    JEQ_TRY(add_piece(heap, out, text.substr(pos, (keepends ? after : eol) - pos)));
    pos = after;
  }
  return {};
}

}  // namespace jeq::interp
