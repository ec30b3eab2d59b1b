// The tokenizer runs over the whole text once and stops at its first error.
// F-strings and t-strings are split into start, literal, field and end
// tokens; a replacement field counts as an open bracket.
#include <cstdio>
#include <cstring>

#include "interp/parse/lexer.h"
#include "interp/parse/unicode_hooks.h"
#include "unicode/utf8.h"

namespace jeq::parse {

namespace detail {

// Splits Python source into a flat token list, a small unit per call of step. step looks at the
// shared state first: an f-string frame that is in literal text, then a pending line start, then
// the next character, which picks the lex_ method to run. brackets_ decides whether line ends and
// indentation matter, and indents_ with altindents_ drives the Indent and Dedent tokens. When the
// text runs out, finish closes the list or reports what is still open.
std::string hex_cp(uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

bool Lexer::check_encoding() {
  const std::string_view text(reinterpret_cast<const char*>(s_), n_);
  const unicode::Utf8Check check = unicode::check_utf8(text);
  const size_t i = check.valid_length;
  // Only the valid part is searched, so whichever comes first in the text, a null byte or a
  // malformed sequence, is the error reported.
  const void* nul = std::memchr(s_, 0, i);
  if (nul != nullptr) {
    const size_t at = static_cast<size_t>(static_cast<const unsigned char*>(nul) - s_);
    fail(at, at + 1, "source code string cannot contain null bytes");
    return false;
  }
  if (check.ok()) return true;
  // The message counts from the start of the line, while fail gets the offset in the text. For
  // "ab\n" followed by a bad byte, i is 3, nl is 2 and rel is 0. At i == 0 the subtraction would
  // wrap around.
  const size_t nl = i == 0 ? std::string_view::npos : text.rfind('\n', i - 1);
  const size_t rel = i - (nl == std::string_view::npos ? 0 : nl + 1);
  const std::string reason(check.reason(text));
  char buf[160];
  if (check.error_length == 1) {
    std::snprintf(buf, sizeof buf, "(unicode error) 'utf-8' codec can't decode byte 0x%02x in position %zu: %s",
                  static_cast<unsigned>(s_[i]), rel, reason.c_str());
  } else {
    std::snprintf(buf, sizeof buf, "(unicode error) 'utf-8' codec can't decode bytes in position %zu-%zu: %s", rel,
                  rel + check.error_length - 1, reason.c_str());
  }
  fail(i, i + 1, buf);
  return false;
}

void Lexer::step() {
  if (!frames_.empty() && frames_.back().mode != Mode::Field) {
    lex_fstring_text();
    return;
  }
  // Indentation has no meaning inside brackets, so a line start there goes straight on to the
  // ordinary token rules.
  if (at_line_start_ && brackets_.empty()) {
    line_start();
    return;
  }
  while (pos_ < n_ && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\f')) ++pos_;
  if (eof()) {
    finish();
    return;
  }
  unsigned c = s_[pos_];
  // The line end is left for the next step, which decides whether it yields a Newline token.
  if (c == '#') {
    while (pos_ < n_ && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
    return;
  }
  if (size_t nl = newline_len(pos_)) {
    if (brackets_.empty()) {
      emit(Tok::Newline, 0, pos_, pos_ + nl);
      at_line_start_ = true;
    }
    pos_ += nl;
    ++line_;
    return;
  }
  if (c == '\\') {
    size_t nl = newline_len(pos_ + 1);
    if (nl == 0) {
      if (pos_ + 1 >= n_) {
        fail(pos_, pos_ + 1, "unexpected EOF while parsing");
      } else {
        fail(pos_ + 1, pos_ + 2, "unexpected character after line continuation character");
      }
      return;
    }
    // at_line_start_ is not set here, so the continued line's leading blanks are skipped as plain
    // space and cannot change the indentation.
    pos_ += 1 + nl;
    ++line_;
    if (eof()) fail(pos_, pos_, "unexpected EOF while parsing");
    return;
  }
  if (is_ascii_id_start(c) || c >= 0x80) {
    lex_name();
    return;
  }
  if ((c >= '0' && c <= '9') || (c == '.' && at(pos_ + 1) >= '0' && at(pos_ + 1) <= '9')) {
    lex_number();
    return;
  }
  if (c == '\'' || c == '"') {
    lex_string(pos_, 0);
    return;
  }
  // An assignment's value may be a shell command or a magic (`x = !ls`):
  // after a top-level `=`, no expression starts with `!` or `%`.
  const bool after_assign = brackets_.empty() && frames_.empty() && !out_.list.empty() &&
                            out_.list.back().kind == Tok::Op && out_.list.back().op == kEqual;
  if (after_assign && (c == '!' || c == '%')) {
    lex_escape();
    return;
  }
  lex_op();
}

// No statement starts with `!`, `%` or `?`: at the start of a line they
// begin an IPython escape command.
bool Lexer::at_escape_prefix() const {
  const unsigned c = at(pos_);
  return c == '!' || c == '%' || c == '?';
}

// An IPython escape command: its prefix, then the rest of the line, which a
// backslash just before the line end continues onto the next.
void Lexer::lex_escape() {
  const size_t start = pos_;
  const unsigned c = s_[pos_];
  const bool doubled = at(pos_ + 1) == c;
  const uint8_t kind = c == '!'   ? (doubled ? kIpyShCap : kIpyShell)
                       : c == '?' ? (doubled ? kIpyHelp2 : kIpyHelp)
                                  : (doubled ? kIpyMagic2 : kIpyMagic);
  pos_ += doubled ? 2 : 1;
  while (pos_ < n_) {
    const size_t nl = newline_len(pos_);
    if (nl == 0) {
      ++pos_;
      continue;
    }
    // The prefix is already consumed, so pos_ - 1 never falls before the command. At a final line
    // end the loop stops without consuming it, which leaves the Newline token to step.
    if (s_[pos_ - 1] != '\\') break;
    pos_ += nl;
    ++line_;
  }
  emit(Tok::IpyEscape, kind, start, pos_);
}

void Lexer::line_start() {
  // Indentation is measured twice: col moves a tab to the next multiple of 8, altcol counts it as
  // 1. Both must compare alike with the enclosing level. After a line indented by eight spaces (8,
  // 8), one indented by a tab gives (8, 1) and is rejected as inconsistent.
  uint32_t col = 0, altcol = 0;
  size_t first = pos_;
  while (pos_ < n_) {
    unsigned c = s_[pos_];
    if (c == ' ') {
      ++col;
      ++altcol;
    } else if (c == '\t') {
      col = (col / 8 + 1) * 8;
      ++altcol;
    } else if (c == '\f') {
      col = altcol = 0;
    } else {
      break;
    }
    ++pos_;
  }
  if (eof()) {
    finish();
    return;
  }
  unsigned c = s_[pos_];
  if (c == '#' || newline_len(pos_) != 0) {
    // A blank or comment-only line does not take part in indentation.
    while (pos_ < n_ && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
    size_t nl = newline_len(pos_);
    if (nl == 0) {
      finish();
      return;
    }
    pos_ += nl;
    ++line_;
    return;
  }
  at_line_start_ = false;
  const char* kTab = "inconsistent use of tabs and spaces in indentation";
  if (col == indents_.back()) {
    if (altcol != altindents_.back()) fail(first, pos_, kTab);
  } else if (col > indents_.back()) {
    if (indents_.size() > kMaxNesting) {
      fail(pos_, pos_ + 1, kTooDeep);
      return;
    }
    if (altcol <= altindents_.back()) {
      fail(first, pos_, kTab);
      return;
    }
    indents_.push_back(col);
    altindents_.push_back(altcol);
    emit(Tok::Indent, 0, first, pos_);
  } else {
    size_t dedents = 0;
    // The bottom entry is never popped. With levels 0, 4 and 8, column 4 pops one level and
    // matches, while column 6 also pops 8 but then meets 4 and is an error. Dedent tokens wait
    // until both columns agree.
    while (indents_.size() > 1 && col < indents_.back()) {
      indents_.pop_back();
      altindents_.pop_back();
      ++dedents;
    }
    if (col != indents_.back()) {
      fail(pos_, pos_ + 1, "unindent does not match any outer indentation level");
      return;
    }
    if (altcol != altindents_.back()) {
      fail(first, pos_, kTab);
      return;
    }
    for (size_t i = 0; i < dedents; ++i) emit(Tok::Dedent, 0, pos_, pos_);
  }
  // The equal-column branch above does not return after a tab error, so failed_ has to be tested
  // here.
  if (!failed_ && at_escape_prefix()) lex_escape();
}

void Lexer::finish() {
  // Frames are checked before brackets because an open field also counts as a bracket, and the
  // f-string message is the more specific one.
  if (!frames_.empty()) {
    const Frame& f = frames_.back();
    if (f.mode == Mode::FStr) {
      fail(f.start, f.start + 1,
           std::string("unterminated ") + ((f.flags & kFsTriple) ? "triple-quoted " : "") +
               ((f.flags & kFsTemplate) ? "t-string" : "f-string") + " literal (detected at line " +
               std::to_string(line_) + ")");
    } else {
      fail(pos_, pos_, expecting_brace());
    }
    return;
  }
  if (!brackets_.empty()) {
    const Bracket& b = brackets_.back();
    fail(b.pos, b.pos + 1, std::string("'") + b.ch + "' was never closed");
    return;
  }
  // Text whose last line has no line end gets an empty Newline token, so its statement is closed
  // like the others. Text with only blanks or comments yields just an EndMarker.
  if (!out_.list.empty()) {
    Tok last = out_.list.back().kind;
    if (last != Tok::Newline && last != Tok::Dedent && last != Tok::Indent) emit(Tok::Newline, 0, n_, n_);
  }
  for (size_t i = 1; i < indents_.size(); ++i) emit(Tok::Dedent, 0, n_, n_);
  emit(Tok::EndMarker, 0, n_, n_);
  done_ = true;
}

void Lexer::lex_name() {
  size_t start = pos_;
  bool ascii = true;
  while (pos_ < n_) {
    unsigned c = s_[pos_];
    if (c < 0x80) {
      if (!is_ascii_id_continue(c)) break;
      ++pos_;
      continue;
    }
    uint32_t cp;
    int len = utf8_decode(s_ + pos_, &cp);
    bool ok = pos_ == start ? uni_is_id_start(cp) : uni_is_id_continue(cp);
    // At the first position a bad character is an error. Later on it merely ends the name, and the
    // next step starts from it.
    if (!ok) {
      if (pos_ == start) {
        std::string msg;
        if (uni_is_printable(cp)) {
          msg = "invalid character '" +
                std::string(reinterpret_cast<const char*>(s_ + pos_), static_cast<size_t>(len)) + "' (" + hex_cp(cp) +
                ")";
        } else {
          msg = "invalid non-printable character " + hex_cp(cp);
        }
        fail(pos_, pos_ + len, msg);
        return;
      }
      break;
    }
    ascii = false;
    pos_ += len;
  }
  std::string_view text(reinterpret_cast<const char*>(s_ + start), pos_ - start);
  unsigned q = at(pos_);
  // A quote right after one or two ASCII letters may make them a string prefix. r may join one of
  // b, f or t in either order and case; u stands alone, and a repeated letter is refused. With
  // ub'x' the test fails, so ub becomes a name and the string a token of its own.
  if (ascii && (q == '\'' || q == '"') && text.size() <= 2) {
    uint8_t flags = 0;
    bool valid = true;
    for (char ch : text) {
      uint8_t bit = 0;
      switch (ch | 0x20) {
        case 'r': bit = kPrefixR; break;
        case 'u': bit = kPrefixU; break;
        case 'b': bit = kPrefixB; break;
        case 'f': bit = kPrefixF; break;
        case 't': bit = kPrefixT; break;
        default: valid = false;
      }
      if (flags & bit) valid = false;
      flags |= bit;
    }
    if (valid && (flags & kPrefixU) && flags != kPrefixU) valid = false;
    if (valid && __builtin_popcount(flags & (kPrefixB | kPrefixF | kPrefixT)) > 1) valid = false;
    if (valid) {
      lex_string(start, flags);
      return;
    }
  }
  Token t{Tok::Name, 0, static_cast<uint32_t>(start), static_cast<uint32_t>(pos_), 0};
  // Only ASCII spellings are looked up as keywords. Other names keep op at 0, which is kNoKw, even
  // if their normalised form spells a reserved word.
  if (ascii) {
    t.op = keyword_of(text);
    if (t.op == kwClass) out_.class_offsets.push_back(t.start);
  } else {
    out_.names.push_back(uni_nfkc(text));
    t.name = static_cast<uint32_t>(out_.names.size());
  }
  out_.list.push_back(t);
}

}  // namespace detail

// Tokens hold offsets, not copies of their spelling, so the caller needs the same text to read
// them back.
Tokens tokenize(std::string_view text) { return detail::Lexer(text).run(); }

}  // namespace jeq::parse
