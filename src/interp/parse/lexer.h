// The tokenizer's state machine, shared by its two source files.
#pragma once

#include <string>
#include <vector>

#include "interp/parse/ast.h"
#include "interp/parse/token.h"

namespace jeq::parse::detail {

struct Bracket {
  char ch;
  uint32_t pos;
  uint32_t line;
};

enum class Mode : uint8_t { FStr, Field, Spec };

struct Frame {
  Mode mode;
  uint8_t flags;  // FStrTokFlag of the enclosing string
  char quote;
  uint32_t start;       // of the string (FStr) or the field's `{`
  size_t bracket_base;  // Field: bracket count with its own `{` open
};

inline bool is_ascii_id_start(unsigned c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool is_ascii_id_continue(unsigned c) { return is_ascii_id_start(c) || (c >= '0' && c <= '9'); }

std::string hex_cp(uint32_t cp);

class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()) {}

  Tokens run() {
    if (!check_encoding()) return std::move(out_);
    if (n_ >= 3 && s_[0] == 0xEF && s_[1] == 0xBB && s_[2] == 0xBF) pos_ = 3;
    out_.list.reserve(n_ / 4 + 16);
    while (!failed_ && !done_) step();
    return std::move(out_);
  }

 private:
  const unsigned char* s_;
  size_t n_;
  size_t pos_ = 0;
  uint32_t line_ = 1;
  bool at_line_start_ = true;
  bool failed_ = false;
  bool done_ = false;
  Tokens out_;
  std::vector<Bracket> brackets_;
  std::vector<Frame> frames_;
  std::vector<uint32_t> indents_{0};
  std::vector<uint32_t> altindents_{0};

  unsigned at(size_t i) const { return i < n_ ? s_[i] : 0; }
  bool eof() const { return pos_ >= n_; }

  // Length of the line end at i: 2 for "\r\n", 1 for "\n" or "\r", else 0.
  size_t newline_len(size_t i) const {
    if (i >= n_) return 0;
    if (s_[i] == '\n') return 1;
    if (s_[i] == '\r') return (i + 1 < n_ && s_[i + 1] == '\n') ? 2 : 1;
    return 0;
  }

  void fail(size_t start, size_t end, std::string message) {
    if (failed_) return;
    failed_ = true;
    out_.has_error = true;
    out_.error.start = static_cast<uint32_t>(start);
    out_.error.end = static_cast<uint32_t>(end < start ? start : end);
    out_.error.message = std::move(message);
    out_.list.push_back(Token{Tok::Error, 0, static_cast<uint32_t>(start), static_cast<uint32_t>(start), 0});
  }

  void emit(Tok kind, uint8_t op, size_t start, size_t end) {
    out_.list.push_back(Token{kind, op, static_cast<uint32_t>(start), static_cast<uint32_t>(end), 0});
  }

  bool check_encoding();
  void step();
  void line_start();
  void finish();
  void lex_name();
  void lex_number();
  void lex_string(size_t start, uint8_t flags);
  void lex_fstring_text();
  void lex_op();
  bool at_escape_prefix() const;
  void lex_escape();
  bool open_bracket(char ch, size_t at);
  bool close_bracket(char ch, size_t at);
  bool in_field_top() const {
    return !frames_.empty() && frames_.back().mode == Mode::Field && brackets_.size() == frames_.back().bracket_base;
  }
  // The error of a replacement field left open, named by the outermost string.
  const char* expecting_brace() const {
    return (frames_[0].flags & kFsTemplate) ? "t-string: expecting '}'" : "f-string: expecting '}'";
  }
};

}  // namespace jeq::parse::detail
