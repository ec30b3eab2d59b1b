#include "interp/types/text/pieces.h"
#include "base/result.h"

namespace jeq::interp {

Result<void, RunError> add_piece(Heap& heap, Pieces& pieces, std::string_view piece) {
  if (auto r = pieces.push_back(heap.account(), piece); !r.ok()) return err(r.error().into_run_error());
  return {};
}

Result<void, RunError> split_lines(Heap& heap, std::string_view text, bool keepends, Pieces& out) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t eol = text.find_first_of("\r\n", pos);
    if (eol == std::string_view::npos) return add_piece(heap, out, text.substr(pos));
    const size_t after = text[eol] == '\r' && eol + 1 < text.size() && text[eol + 1] == '\n' ? eol + 2 : eol + 1;
    JEQ_TRY(add_piece(heap, out, text.substr(pos, (keepends ? after : eol) - pos)));
    pos = after;
  }
  return {};
}

}  // namespace jeq::interp
