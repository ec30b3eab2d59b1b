// Numbers, strings, f-string text, operators and brackets.
#include <cstring>

#include "interp/parse/lexer.h"
#include "interp/parse/unicode_hooks.h"

namespace jeq::parse {

namespace {

// Indexed by Kw: entry i is the spelling of value i, so the order must follow the enum up to
// kwYield. Entry 0 is never compared, because keyword_of starts its search at 1.
const char* const kKeywords[] = {
    "",      "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",
    "break", "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",
    "for",   "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal",
    "not",   "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield",
};

const char* const kOpText[] = {
    "(",  ")",  "[",  "]",  "{",  "}",   ":",   ",",   ";",  "+",   "-",  "*",  "/",  "|",   "&",  "<",
    ">",  "=",  ".",  "%",  "==", "!=",  "<=",  ">=",  "~",  "^",   "<<", ">>", "**", "+=",  "-=", "*=",
    "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", "**=", "//", "//=", "@",  "@=", "->", "...", ":=", "!",
};
// Catches an entry added on one side only. It compares counts, so two swapped spellings would
// still compile, although op_text and lex_op use the index as the operator code.
static_assert(sizeof(kOpText) / sizeof(kOpText[0]) == kOpCount);

bool is_digit(unsigned c) { return c >= '0' && c <= '9'; }

}  // namespace

Kw keyword_of(std::string_view text) {
  // The shortest keyword, `as`, has 2 characters, and the longest, `continue` and `nonlocal`, have
  // 8, so other lengths skip the search. A longer keyword would need the bound raised.
  if (text.size() < 2 || text.size() > 8) return kNoKw;
  for (int i = 1; i <= kwYield; ++i) {
    if (text == kKeywords[i]) return static_cast<Kw>(i);
  }
  return kNoKw;
}

const char* op_text(uint8_t op) { return op < kOpCount ? kOpText[op] : "?"; }

namespace detail {

void Lexer::lex_number() {
  size_t start = pos_;
  unsigned c = s_[pos_];
  const char* kind = "decimal";
  // Advances pos_ over the run. False means that no digit was read or that an underscore has no
  // digit after it; then pos_ is left on the underscore. With radix 10, `1_000` is read whole,
  // while `1__0` stops at the first underscore.
  auto digit_run = [&](int radix) -> bool {
    // One or more digits of `radix` with single underscores between them.
    bool any = false;
    while (pos_ < n_) {
      unsigned d = s_[pos_];
      bool ok = radix == 16 ? (is_digit(d) || ((d | 0x20) >= 'a' && (d | 0x20) <= 'f'))
                            : (d >= '0' && d < '0' + static_cast<unsigned>(radix));
      if (ok) {
        any = true;
        ++pos_;
      } else if (d == '_' && any) {
        unsigned e = at(pos_ + 1);
        bool next_ok = radix == 16 ? (is_digit(e) || ((e | 0x20) >= 'a' && (e | 0x20) <= 'f'))
                                   : (e >= '0' && e < '0' + static_cast<unsigned>(radix));
        if (!next_ok) return false;
        ++pos_;
      } else {
        break;
      }
    }
    return any;
  };
  auto bad = [&](const char* what) { fail(pos_, pos_ + 1, std::string("invalid ") + what + " literal"); };
  if (c == '0' && ((at(pos_ + 1) | 0x20) == 'x' || (at(pos_ + 1) | 0x20) == 'o' || (at(pos_ + 1) | 0x20) == 'b')) {
    unsigned p = at(pos_ + 1) | 0x20;
    int radix = p == 'x' ? 16 : p == 'o' ? 8 : 2;
    kind = p == 'x' ? "hexadecimal" : p == 'o' ? "octal" : "binary";
    pos_ += 2;
    // One underscore may directly follow the prefix, as in `0x_ff`; digit_run itself refuses a
    // leading one.
    if (at(pos_) == '_') ++pos_;
    if (!digit_run(radix)) {
      unsigned d = at(pos_);
      if (radix != 16 && is_digit(d)) {
        fail(pos_, pos_ + 1, std::string("invalid digit '") + static_cast<char>(d) + "' in " + kind + " literal");
      } else {
        if (d == '_') ++pos_;
        bad(kind);
      }
      return;
    }
    // A run can succeed and still stop at a decimal digit too large for the radix: `0o18` reads 1
    // and stops at 8.
    unsigned d = at(pos_);
    if (radix != 16 && is_digit(d)) {
      fail(pos_, pos_ + 1, std::string("invalid digit '") + static_cast<char>(d) + "' in " + kind + " literal");
      return;
    }
  } else {
    bool is_float = false;
    // Kept until the suffix is known, since `012` is an error but `012.5`, `012e1` and `012j` are
    // numbers. `00` and `0_0` do not set it.
    bool leading_zero_problem = false;
    if (c != '.') {
      if (!digit_run(10)) {
        ++pos_;
        bad(kind);
        return;
      }
      if (s_[start] == '0') {
        for (size_t i = start; i < pos_; ++i) {
          if (s_[i] != '0' && s_[i] != '_') leading_zero_problem = true;
        }
      }
    }
    if (at(pos_) == '_') {
      ++pos_;
      bad(kind);
      return;
    }
    if (at(pos_) == '.') {
      is_float = true;
      ++pos_;
      // The digit test comes first because digit_run returns false on an empty run, and `1.` is a
      // complete float.
      if (is_digit(at(pos_)) && !digit_run(10)) {
        ++pos_;
        bad(kind);
        return;
      }
      if (at(pos_) == '_') {
        ++pos_;
        bad(kind);
        return;
      }
    }
    if ((at(pos_) | 0x20) == 'e') {
      size_t e = pos_ + 1;
      if (at(e) == '+' || at(e) == '-') ++e;
      if (is_digit(at(e))) {
        is_float = true;
        pos_ = e;
        if (!digit_run(10)) {
          ++pos_;
          bad(kind);
          return;
        }
      } else if (!(at(pos_ + 1) == 'l' && at(pos_ + 2) == 's' && at(pos_ + 3) == 'e')) {
        pos_ = e;
        bad(kind);
        return;
      }
    }
    if ((at(pos_) | 0x20) == 'j') {
      ++pos_;
      is_float = true;
      kind = "imaginary";
    }
    if (leading_zero_problem && !is_float) {
      fail(start, pos_,
           "leading zeros in decimal integer literals are not permitted; use an 0o prefix for "
           "octal integers");
      return;
    }
  }
  // A number may run straight into a keyword (`1if x else 2`), never into a name.
  unsigned d = at(pos_);
  if (is_ascii_id_start(d) || d >= 0x80) {
    static const char* const kAllowed[] = {"and", "else", "for", "if", "in", "is", "not", "or"};
    bool ok = false;
    for (const char* kw : kAllowed) {
      size_t len = std::strlen(kw);
      // The length test comes first so that memcmp stays inside the source.
      if (pos_ + len <= n_ && std::memcmp(s_ + pos_, kw, len) == 0) ok = true;
    }
    if (!ok) {
      bad(kind);
      return;
    }
  }
  emit(Tok::Number, 0, start, pos_);
}

// On entry pos_ is at the opening quote and start at the literal's first byte, prefix included.
// Plain strings are scanned to their end and emitted with prefix and quotes, escapes undecoded.
// For f- and t-strings only the opening is emitted; the pushed frame leaves the text to
// lex_fstring_text.
void Lexer::lex_string(size_t start, uint8_t prefix) {
  char quote = static_cast<char>(s_[pos_]);
  // `''` has a second quote but no third, so it is not triple: one quote is skipped and the loop
  // closes on the next.
  bool triple = at(pos_ + 1) == static_cast<unsigned>(quote) && at(pos_ + 2) == static_cast<unsigned>(quote);
  pos_ += triple ? 3 : 1;
  if (prefix & (kPrefixF | kPrefixT)) {
    uint8_t flags = 0;
    if (prefix & kPrefixR) flags |= kFsRaw;
    if (prefix & kPrefixT) flags |= kFsTemplate;
    if (triple) flags |= kFsTriple;
    if (quote == '"') flags |= kFsDoubleQuote;
    frames_.push_back(Frame{Mode::FStr, flags, quote, static_cast<uint32_t>(start), 0});
    emit(Tok::FStringStart, flags, start, pos_);
    return;
  }
  bool in_field = !frames_.empty();
  uint32_t first_line = line_;
  auto unterminated = [&]() {
    if (in_field) {
      fail(start, start + 1, expecting_brace());
      return;
    }
    fail(start, start + 1,
         std::string("unterminated ") + (triple ? "triple-quoted " : "") + "string literal (detected at line " +
             std::to_string(triple ? line_ : first_line) + ")");
  };
  for (;;) {
    if (pos_ >= n_) {
      unterminated();
      return;
    }
    unsigned c = s_[pos_];
    // Holds for raw strings too: in `r'\''` the backslash stays in the text but still keeps the
    // quote from closing. A backslash that ends the input leaves pos_ at n_, and the next round
    // reports the string as unterminated.
    if (c == '\\') {
      ++pos_;
      if (size_t nl = newline_len(pos_)) {
        pos_ += nl;
        ++line_;
      } else if (pos_ < n_) {
        ++pos_;
      }
      continue;
    }
    if (c == static_cast<unsigned>(quote)) {
      if (!triple) {
        ++pos_;
        break;
      }
      if (at(pos_ + 1) == c && at(pos_ + 2) == c) {
        pos_ += 3;
        break;
      }
      ++pos_;
      continue;
    }
    if (size_t nl = newline_len(pos_)) {
      if (!triple) {
        unterminated();
        return;
      }
      pos_ += nl;
      ++line_;
      continue;
    }
    ++pos_;
  }
  emit(Tok::String, prefix, start, pos_);
}

// Scans literal text for the top frame, either the string itself or a format spec, until a brace
// or the closing quote ends the stretch. Tokens are source ranges, so `{{` and escapes stay as
// written in FStringMiddle.
void Lexer::lex_fstring_text() {
  // A reference into frames_, which a push_back or pop_back can leave dangling. Flags and quote
  // are copied out, and the branches that push or pop return without touching top again.
  Frame& top = frames_.back();
  bool spec = top.mode == Mode::Spec;
  uint8_t flags = top.flags;
  char quote = top.quote;
  bool triple = flags & kFsTriple;
  bool raw = flags & kFsRaw;
  const char* expecting = expecting_brace();
  size_t seg = pos_;
  auto flush = [&]() {
    // Empty segments emit nothing, so `f"{x}"` yields no FStringMiddle.
    if (pos_ > seg) emit(Tok::FStringMiddle, flags | (spec ? kFsInSpec : 0), seg, pos_);
  };
  for (;;) {
    if (pos_ >= n_) {
      flush();
      finish();
      return;
    }
    unsigned c = s_[pos_];
    bool closes = c == static_cast<unsigned>(quote) && (!triple || (at(pos_ + 1) == c && at(pos_ + 2) == c));
    if (closes) {
      if (spec) {
        fail(pos_, pos_ + 1, expecting);
        return;
      }
      flush();
      size_t len = triple ? 3 : 1;
      emit(Tok::FStringEnd, flags, pos_, pos_ + len);
      pos_ += len;
      frames_.pop_back();
      return;
    }
    if (c == '{') {
      // In a spec `{{` is no escape: the first brace opens a nested field.
      if (!spec && at(pos_ + 1) == '{') {
        pos_ += 2;
        continue;
      }
      flush();
      if (!open_bracket('{', pos_)) return;
      emit(Tok::Op, kLBrace, pos_, pos_ + 1);
      frames_.push_back(Frame{Mode::Field, flags, quote, static_cast<uint32_t>(pos_), brackets_.size()});
      ++pos_;
      return;
    }
    if (c == '}') {
      if (spec) {
        // This brace ends two frames, the Spec and the Field below it. In `f"{x:5}y"` the FStr
        // frame is then on top again for `y`.
        flush();
        frames_.pop_back();  // the spec; its field closes next
        if (!close_bracket('}', pos_)) return;
        emit(Tok::Op, kRBrace, pos_, pos_ + 1);
        frames_.pop_back();
        ++pos_;
        return;
      }
      if (at(pos_ + 1) == '}') {
        pos_ += 2;
        continue;
      }
      fail(pos_, pos_ + 1,
           (frames_[0].flags & kFsTemplate) ? "t-string: single '}' is not allowed"
                                            : "f-string: single '}' is not allowed");
      return;
    }
    if (c == '\\') {
      unsigned d = at(pos_ + 1);
      // Only the backslash is passed, so the brace still gets its usual meaning in the next round.
      if (d == '{' || d == '}') {
        ++pos_;
        continue;
      }
      // The braces of `\N{BULLET}` hold a character name, not a field. Without a closing brace
      // before the quote or line end, only `\N` is skipped below and `{` opens a field. Raw
      // strings have no such escape.
      if (!raw && d == 'N' && at(pos_ + 2) == '{') {
        size_t e = pos_ + 3;
        while (e < n_ && s_[e] != '}' && s_[e] != static_cast<unsigned>(quote) && newline_len(e) == 0) ++e;
        if (at(e) == '}') {
          pos_ = e + 1;
          continue;
        }
      }
      ++pos_;
      if (size_t nl = newline_len(pos_)) {
        pos_ += nl;
        ++line_;
      } else if (pos_ < n_) {
        ++pos_;
      }
      continue;
    }
    if (size_t nl = newline_len(pos_)) {
      if (!triple) {
        if (spec) {
          fail(pos_, pos_ + 1, expecting);
        } else {
          fail(top.start, top.start + 1,
               std::string("unterminated ") + ((flags & kFsTemplate) ? "t-string" : "f-string") +
                   " literal (detected at line " + std::to_string(line_) + ")");
        }
        return;
      }
      pos_ += nl;
      ++line_;
      continue;
    }
    ++pos_;
  }
}

bool Lexer::open_bracket(char ch, size_t at_pos) {
  if (brackets_.size() >= kMaxNesting) {
    fail(at_pos, at_pos + 1, kTooDeep);
    return false;
  }
  brackets_.push_back(Bracket{ch, static_cast<uint32_t>(at_pos), line_});
  return true;
}

// Pops only on a match; after a failure the stack is unchanged.
bool Lexer::close_bracket(char ch, size_t at_pos) {
  if (brackets_.empty()) {
    fail(at_pos, at_pos + 1, std::string("unmatched '") + ch + "'");
    return false;
  }
  const Bracket& b = brackets_.back();
  char want = b.ch == '(' ? ')' : b.ch == '[' ? ']' : '}';
  if (ch != want) {
    std::string msg = std::string("closing parenthesis '") + ch + "' does not match opening parenthesis '" + b.ch + "'";
    if (b.line != line_) msg += " on line " + std::to_string(b.line);
    fail(at_pos, at_pos + 1, msg);
    return false;
  }
  brackets_.pop_back();
  return true;
}

void Lexer::lex_op() {
  const size_t start = pos_;
  const unsigned c = s_[pos_];
  const bool field_top = in_field_top();
  if (c == '(' || c == '[' || c == '{') {
    if (!open_bracket(static_cast<char>(c), pos_)) return;
    emit(Tok::Op, c == '(' ? kLPar : c == '[' ? kLSqb : kLBrace, start, start + 1);
    ++pos_;
    return;
  }
  if (c == ')' || c == ']' || c == '}') {
    // The innermost bracket here is the field's own brace, so `)` or `]` cannot match it, and
    // close_bracket is called for its error message.
    if (field_top) {
      if (c != '}') {
        close_bracket(static_cast<char>(c), pos_);
        return;
      }
      if (!close_bracket('}', pos_)) return;
      emit(Tok::Op, kRBrace, pos_, pos_ + 1);
      frames_.pop_back();
      ++pos_;
      return;
    }
    if (!close_bracket(static_cast<char>(c), pos_)) return;
    emit(Tok::Op, c == ')' ? kRPar : c == ']' ? kRSqb : kRBrace, start, start + 1);
    ++pos_;
    return;
  }
  // A colon inside inner brackets, as in `f"{x[1:2]}"`, is a plain operator and starts no spec.
  // The test precedes the table search, so `f"{x:=5}"` gives `:` and the spec text `=5`, not `:=`.
  if (c == ':' && field_top) {
    emit(Tok::Op, kColon, pos_, pos_ + 1);
    ++pos_;
    frames_.push_back(
        Frame{Mode::Spec, frames_.back().flags, frames_.back().quote, frames_.back().start, brackets_.size()});
    return;
  }
  // Every other operator is the longest spelling in the table that starts
  // here. `<>` is not one (it exists only under a joke future import): it is
  // `<`, then `>`.
  int op = -1;
  size_t len = 0;
  for (int o = 0; o < kOpCount; ++o) {
    const size_t n = std::strlen(kOpText[o]);
    // Only a longer match replaces an earlier one: for `**=`, op moves from `*` to `**` to `**=`.
    // The bound on n keeps memcmp inside the source.
    if (n > len && n <= n_ - pos_ && std::memcmp(s_ + pos_, kOpText[o], n) == 0) {
      op = o;
      len = n;
    }
  }
  if (op < 0) {
    fail(pos_, pos_ + 1, "invalid syntax");
    return;
  }
  emit(Tok::Op, static_cast<uint8_t>(op), start, start + len);
  pos_ += len;
}

}  // namespace detail

}  // namespace jeq::parse
