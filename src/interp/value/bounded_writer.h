// The text sinks that reprs are written into: a caller's growable text, and
// the byte-budgeted BoundedWriter that assertion messages use to show huge
// operands without building their whole text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

namespace jeq::interp {

// Appends to a text and may refuse a write. A refusal is final: every later
// write is refused too, and the text never holds a partial UTF-8 sequence.
// Every write reports whether it was accepted; writers stop at the first
// refusal. The check is inline and needs no virtual call, so a sink without
// a budget costs one comparison per write.
class TextSink {
 public:
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  [[nodiscard]] bool write_str(std::string_view s) {
    if (s.size() < room_) [[likely]] {
      // A text the allocator cannot grow is a refusal like any other: the
      // failure must not travel through the writers as an exception.
      try {
        text_->append(s);
      } catch (const std::bad_alloc&) {
        return out_of_memory(s.size());
      }
      room_ -= s.size();
      return true;
    }
    return cut(s);
  }
  // One ASCII character.
  [[nodiscard]] bool write_byte(char c) {
    if (room_ > 1) [[likely]] {
      try {
        text_->push_back(c);
      } catch (const std::bad_alloc&) {
        return out_of_memory(1);
      }
      --room_;
      return true;
    }
    return cut(std::string_view(&c, 1));
  }
  // A code point as one UTF-8 piece, so it is written whole or not at all.
  // Callers pass Unicode scalar values only; anything else is a fault.
  [[nodiscard]] bool write_char(char32_t cp);

  const std::string& text() const { return *text_; }
  // Bytes that may still be accepted.
  size_t remaining() const { return room_ == 0 ? 0 : room_ - 1; }
  // Set once a write did not fit; never cleared.
  bool truncated() const { return room_ == 0; }
  // The length the text would have reached with the first refused write.
  size_t wanted() const { return wanted_; }
  // Whether that write was refused because the allocator failed.
  bool out_of_memory() const { return out_of_memory_; }

 protected:
  // `remaining` is below SIZE_MAX.
  TextSink(std::string* text, size_t remaining) : text_(text), room_(remaining + 1) {}
  ~TextSink() = default;

 private:
  // The slow path of a write longer than what remains: keep the longest
  // prefix that fits and ends between two characters, then refuse.
  bool cut(std::string_view s);
  bool out_of_memory(size_t n);

  std::string* text_;
  // The bytes that may still be accepted plus one while writes are
  // accepted, zero once one was refused: a single comparison then tells a
  // write that fits from one that must be cut or refused, an empty write
  // after a refusal included.
  size_t room_;
  size_t wanted_ = 0;
  bool out_of_memory_ = false;
};

// Appends to a caller's text without limit; never refuses a write.
class GrowableText final : public TextSink {
 public:
  explicit GrowableText(std::string& out) : TextSink(&out, SIZE_MAX - 1) {}
};

// Accepts text up to a byte budget. The write that does not fit is cut at
// the last character boundary within the budget and refused, and so is
// every write after it. A text that exactly fills the budget is accepted.
class BoundedWriter final : public TextSink {
 public:
  explicit BoundedWriter(uint32_t budget) : TextSink(&text_, budget) {}

  std::string take_text() { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace jeq::interp
