#include "worker/print_buffer.h"

namespace jeq::worker {

void PrintBuffer::write(std::string_view text) {
  // The waiting text always stays below one chunk; a long text is sent
  // straight from its own bytes, never copied whole.
  while (pending_.size() + text.size() >= kPrintChunkBytes) {
    const size_t room = kPrintChunkBytes - pending_.size();
    size_t cut = room;
    // Back to the start of the character the cut would split.
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // With text waiting, the chunk may end where the waiting text ends; a
    // lone text without a boundary in reach is not UTF-8 and is cut anyway.
    if (cut == 0 && pending_.empty()) cut = room;
    if (pending_.empty()) {
      emit_(std::string(text.substr(0, cut)));
    } else {
      pending_.append(text.substr(0, cut));
      emit_(std::move(pending_));
      pending_.clear();
    }
    text.remove_prefix(cut);
  }
  pending_.append(text);
}

void PrintBuffer::flush() {
  if (pending_.empty()) return;
  emit_(std::move(pending_));
  pending_.clear();
}

interp::PrintWriter PrintBuffer::writer() {
  return interp::PrintWriter::callback([this](std::string_view text) -> Result<void, interp::SimpleException> {
    write(text);
    return {};
  });
}

}  // namespace jeq::worker
