// String, bytes, f-string and number literals.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "interp/parse/parser_impl.h"
#include "interp/parse/unicode_hooks.h"

namespace jeq::parse::detail {

namespace {

// Builds expression nodes from string, bytes, f-string, t-string and number tokens. parse_strings
// joins adjacent literals into one node, using decode_piece for whole literals and
// parse_fstring_piece for those split into several tokens; decode_text rewrites escapes, line ends
// and doubled braces for both. Fields recurse, because a format spec is parsed by
// parse_fstring_elements, which may meet further fields. pieces_ and elements_ are stacks shared
// by the nesting levels, so a level notes the size on entry and takes what lies above that mark.
// Failure travels up as false or a null pointer.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Positions count bytes from the start of the text given to decode_text, not of the file, and both
// ends are inclusive.
std::string unicode_error(size_t from, size_t to, const char* what) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "(unicode error) 'unicodeescape' codec can't decode bytes in position %zu-%zu: %s",
                from, to, what);
  return buf;
}

// Decodes the body of a literal. `braces` turns `{{` and `}}` into one brace.
bool decode_text(std::string_view body, bool bytes, bool raw, bool braces, std::string* out, std::string* error) {
  out->reserve(body.size());
  size_t n = body.size();
  for (size_t i = 0; i < n;) {
    char c = body[i];
    // Line ends are normalised before the raw test, so CRLF and a lone CR become one LF even in a
    // raw literal.
    if (c == '\r') {
      *out += '\n';
      i += (i + 1 < n && body[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    // Also ahead of the raw test, since doubled braces collapse in raw f-strings too. A brace
    // without a twin is copied below.
    if (braces && (c == '{' || c == '}') && i + 1 < n && body[i + 1] == c) {
      *out += c;
      i += 2;
      continue;
    }
    if (c != '\\' || raw) {
      *out += c;
      ++i;
      continue;
    }
    size_t bs = i;
    if (i + 1 >= n) {
      *out += c;
      ++i;
      continue;
    }
    char e = body[i + 1];
    i += 2;
    switch (e) {
      case '\n': break;
      case '\r':
        if (i < n && body[i] == '\n') ++i;
        break;
      case '\\': *out += '\\'; break;
      case '\'': *out += '\''; break;
      case '"': *out += '"'; break;
      case 'a': *out += '\a'; break;
      case 'b': *out += '\b'; break;
      case 'f': *out += '\f'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      case 'v': *out += '\v'; break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        uint32_t v = static_cast<uint32_t>(e - '0');
        // At most two more digits follow the first, so the largest value is \777, or 511. Bytes
        // keep its low eight bits, 0xFF, while text gets code point U+01FF.
        for (int k = 0; k < 2 && i < n && body[i] >= '0' && body[i] <= '7'; ++k, ++i) {
          v = v * 8 + static_cast<uint32_t>(body[i] - '0');
        }
        if (bytes) {
          *out += static_cast<char>(v & 0xFF);
        } else {
          utf8_append(*out, v);
        }
        break;
      }
      case 'x':
      case 'u':
      case 'U': {
        if (bytes && e != 'x') {
          *out += '\\';
          *out += e;
          break;
        }
        int digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        uint32_t v = 0;
        int got = 0;
        while (got < digits && i < n && hex_value(body[i]) >= 0) {
          v = v * 16 + static_cast<uint32_t>(hex_value(body[i]));
          ++i;
          ++got;
        }
        if (got < digits) {
          if (bytes) {
            *error = "(value error) invalid \\x escape at position " + std::to_string(bs);
          } else {
            // The range covers the backslash, the letter and the digits found: \x4 at position 0
            // has got = 1 and reports 0-2.
            const char* what = e == 'x'   ? "truncated \\xXX escape"
                               : e == 'u' ? "truncated \\uXXXX escape"
                                          : "truncated \\UXXXXXXXX escape";
            *error = unicode_error(bs, bs + 1 + static_cast<size_t>(got), what);
          }
          return false;
        }
        if (bytes) {
          *out += static_cast<char>(v);
        } else if (v > 0x10FFFF) {
          *error = unicode_error(bs, i - 1, "illegal Unicode character");
          return false;
        } else {
          utf8_append(*out, v);
        }
        break;
      }
      case 'N': {
        if (bytes) {
          *out += "\\N";
          break;
        }
        if (i >= n || body[i] != '{') {
          *error = unicode_error(bs, i - 1, "malformed \\N character escape");
          return false;
        }
        size_t close = body.find('}', i);
        if (close == std::string_view::npos || close == i + 1) {
          *error = unicode_error(bs, close == std::string_view::npos ? n - 1 : close, "malformed \\N character escape");
          return false;
        }
        uint32_t cp = 0;
        if (!uni_lookup_name(body.substr(i + 1, close - i - 1), &cp)) {
          *error = unicode_error(bs, close, "unknown Unicode character name");
          return false;
        }
        utf8_append(*out, cp);
        i = close + 1;
        break;
      }
      default:
        // An unknown escape is only warned about; the backslash stays.
        *out += '\\';
        // Stepping back to the character after the backslash lets the main loop apply its own
        // rules to it, so in \{{ the two braces still become one.
        i = bs + 1;
        break;
    }
  }
  return true;
}

}  // namespace

bool Parser::decode_piece(const Token& t, StrPiece* piece) {
  std::string_view text = token_text(t);
  size_t q = 0;
  while (text[q] != '\'' && text[q] != '"') ++q;
  // A triple-quoted literal has at least six quote characters; testing that length first keeps
  // text[q + 2] in range for an empty ''. For rb'ab', q is 2 and quote_len 1, leaving a body of 6
  // - 2 - 2 = 2 characters.
  size_t quote_len = (text.size() - q >= 6 && text[q + 1] == text[q] && text[q + 2] == text[q]) ? 3 : 1;
  std::string_view body = text.substr(q + quote_len, text.size() - q - 2 * quote_len);
  bool bytes = t.op & kPrefixB;
  piece->kind = bytes ? PieceKind::Bytes : PieceKind::Str;
  piece->prefix = t.op;
  piece->start = t.start;
  piece->end = t.end;
  if (bytes) {
    // The source spelling is checked, before decoding, so b'\xff' passes: its escape is written in
    // ASCII.
    for (char c : body) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        fail(t.start, t.end, "bytes can only contain ASCII literal characters");
        return false;
      }
    }
  }
  if (body.find_first_of("\\\r") == std::string_view::npos) {
    piece->value = body;  // nothing to decode
    return true;
  }
  std::string out, error;
  if (!decode_text(body, bytes, t.op & kPrefixR, false, &out, &error)) {
    fail(t.start, t.end, error);
    return false;
  }
  piece->value = arena_.copy_str(out);
  return true;
}

// Parses a run of adjacent literals into one StrExpr. The current token must already start a
// literal, because the node's end is read from pieces_.back().
Expr* Parser::parse_strings() {
  uint32_t start = tok().start;
  // Strings inside an f-string's fields come back through here and push onto the same vector, so
  // this call owns the pieces from mark upward.
  size_t mark = pieces_.size();
  bool any_bytes = false, any_text = false, any_f = false, any_t = false, any_plain = false;
  while (tok().kind == Tok::String || tok().kind == Tok::FStringStart) {
    pieces_.push_back(StrPiece{});
    if (tok().kind == Tok::String) {
      if (!decode_piece(tok(), &pieces_.back())) return nullptr;
      advance();
    } else if (!parse_fstring_piece(&pieces_.back())) {
      return nullptr;
    }
    const StrPiece& piece = pieces_.back();
    if (piece.kind == PieceKind::Bytes) {
      any_bytes = true;
    } else {
      any_text = true;
      if (piece.kind == PieceKind::FString) any_f = true;
      if (piece.kind == PieceKind::TString) any_t = true;
      if (piece.kind == PieceKind::Str) any_plain = true;
    }
    // Tested after each piece, so the error range is that of the piece that completed the mix. A
    // t-string counts as text, so b'' t'' is reported here, not by the next test.
    if (any_bytes && any_text) {
      return fail(piece.start, piece.end, "cannot mix bytes and nonbytes literals");
    }
    if (any_t && (any_f || any_plain)) {
      return fail(piece.start, piece.end, "cannot mix t-string literals with string or bytes literals");
    }
  }
  // The only mixture that gets this far is plain text with f-strings, and one f-string makes the
  // whole node an FString, as in 'a' f'{b}'.
  ExprKind kind = any_bytes ? ExprKind::Bytes : any_t ? ExprKind::TString : any_f ? ExprKind::FString : ExprKind::Str;
  StrExpr* s = node<StrExpr>(kind, start, pieces_.back().end);
  s->pieces = take(pieces_, mark);
  return s;
}

// `piece` lies in pieces_, which nested fields may grow: it is reached by
// index once the elements are parsed.
bool Parser::parse_fstring_piece(StrPiece* piece) {
  size_t index = static_cast<size_t>(piece - pieces_.data());
  const Token& st = tok();
  uint8_t flags = st.op;
  piece->kind = (flags & kFsTemplate) ? PieceKind::TString : PieceKind::FString;
  // op on a start token holds FStrTokFlag bits, not prefix bits, so the prefix is read again from
  // the token's text.
  for (char c : token_text(st)) {
    switch (c | 0x20) {
      case 'r': piece->prefix |= kPrefixR; break;
      case 'f': piece->prefix |= kPrefixF; break;
      case 't': piece->prefix |= kPrefixT; break;
      default: break;
    }
  }
  piece->start = st.start;
  advance();
  size_t mark = elements_.size();
  if (!parse_fstring_elements(flags, false)) return false;
  // parse_fstring_elements returns true at the first token it cannot use, so its caller must check
  // that this is the right terminator.
  if (tok().kind != Tok::FStringEnd) {
    fail_here();
    return false;
  }
  pieces_[index].end = tok().end;
  advance();
  pieces_[index].elements = take(elements_, mark);
  return true;
}

bool Parser::decode_middle(const Token& t, uint8_t flags, bool in_spec) {
  std::string_view raw = token_text(t);
  if (raw.find_first_of("\\\r{}") == std::string_view::npos) {
    // Nothing to decode: the text is the source itself.
    elements_.push_back(FElement{nullptr, raw, t.start, t.end});
    return true;
  }
  std::string text, error;
  if (!decode_text(raw, false, flags & kFsRaw, !in_spec, &text, &error)) {
    fail(t.start, t.end, error);
    return false;
  }
  elements_.push_back(FElement{nullptr, arena_.copy_str(text), t.start, t.end});
  return true;
}

// Literal text and fields up to the end of the string (or, in a format
// spec, up to the field's closing brace), pushed onto elements_.
bool Parser::parse_fstring_elements(uint8_t flags, bool in_spec) {
  for (;;) {
    const Token& t = tok();
    if (t.kind == Tok::FStringMiddle) {
      if (!decode_middle(t, flags, in_spec)) return false;
      advance();
      continue;
    }
    if (t.kind == Tok::Op && t.op == kLBrace) {
      FField* f = parse_fstring_field(flags);
      if (f == nullptr) return false;
      // The field is pushed once it is complete. By then the elements of its format spec have been
      // taken off again, so this level stays in source order.
      elements_.push_back(FElement{f, {}, f->start, f->end});
      continue;
    }
    return true;
  }
}

std::nullptr_t Parser::fail_field(const char* which, const std::string& what) {
  return fail_here(std::string(which) + ": " + what);
}

// Errors of a conversion: 0 missing, 1 not a name, 2 detached, 3 unknown.
std::nullptr_t Parser::fail_conversion(const char* which, int what, const Token& bang) {
  // The codes share one int: 4 + op stays below 100, as the largest operator, kExclamation, is 47.
  // An empty field {} meets kRBrace, 5, and arrives as 9, which the default case turns back into
  // 5.
  switch (what) {
    case 0: return fail_field(which, "missing conversion character");
    case 1: return fail_field(which, "invalid conversion character");
    case 2:
      return fail(bang.start, tok().end,
                  std::string(which) + ": conversion type must come right after the exclamanation mark");
    case 3:
      return fail_field(which, "invalid conversion character '" + std::string(token_text(tok())) +
                                   "': expected 's', 'r', or 'a'");
    case 100: return fail_field(which, "expecting '}'");
    case 101: return fail_field(which, "expecting '!', or ':', or '}'");
    case 102: return fail_field(which, "expecting '=', or '!', or ':', or '}'");
    default:
      // 4 + the operator found where the expression should start.
      return fail_field(which, std::string("valid expression required before '") +
                                   op_text(static_cast<uint8_t>(what - 4)) + "'");
  }
}

// Comments between the tokens of a self-documenting field are not part of
// the text printed before its value.
void Parser::set_debug_text(FField* f, size_t open_index) {
  // `before` takes the gaps ahead of the expression, `after` the gaps and tokens behind it, and
  // `all` the whole run including the expression. For { x = } they are " ", " = " and " x = ".
  std::string all, before, after;
  // i_ must already be past the `=`. The last round, k = i_ - 1, then adds the space after `=` but
  // not the token that follows it.
  for (size_t k = open_index; k < i_; ++k) {
    uint32_t from = t_[k].end, to = t_[k + 1].start;
    std::string_view gap = text_.substr(from, to - from);
    std::string kept;
    for (size_t c = 0; c < gap.size();) {
      // Only gaps between tokens are scanned, so a # within a string literal is not mistaken for a
      // comment. The line end after a comment is kept.
      if (gap[c] == '#') {
        while (c < gap.size() && gap[c] != '\n' && gap[c] != '\r') ++c;
      } else {
        kept += gap[c++];
      }
    }
    all += kept;
    if (to <= f->expr->start) {
      before += kept;
    } else if (from >= f->expr->end) {
      after += kept;
    }
    if (k + 1 < i_) {
      std::string_view tok_text = token_text(t_[k + 1]);
      all += tok_text;
      if (t_[k + 1].start >= f->expr->end) after += tok_text;
    }
  }
  f->debug_text = arena_.copy_str(all);
  f->debug_before = arena_.copy_str(before);
  f->debug_after = arena_.copy_str(after);
}

FField* Parser::parse_fstring_field(uint8_t flags) {
  const char* which = (flags & kFsTemplate) ? "t-string" : "f-string";
  const Token& open = tok();
  size_t open_index = i_;
  advance();
  if (!enter()) return nullptr;
  // Catches a field without an expression, such as {} or {!r}, before the expression parser runs,
  // so the message can name the operator found.
  if (tok().kind == Tok::Op &&
      (tok().op == kRBrace || tok().op == kExclamation || tok().op == kColon || tok().op == kEqual)) {
    return fail_conversion(which, 4 + tok().op, open);
  }
  FField* f = arena_.make<FField>();
  f->start = open.start;
  f->expr = is_kw(kwYield) ? parse_yield() : parse_star_expressions();
  if (f->expr == nullptr) return nullptr;
  if (is_op(kEqual)) {
    f->debug = true;
    advance();
    set_debug_text(f, open_index);
  }
  if (is_op(kExclamation)) {
    const Token& bang = tok();
    advance();
    if (tok().kind != Tok::Name) {
      return fail_conversion(which, (is_op(kRBrace) || is_op(kColon)) ? 0 : 1, bang);
    }
    // Tokens do not record white space, but their offsets show it: in {x! r} the name starts one
    // past bang.end.
    if (tok().start != bang.end) return fail_conversion(which, 2, bang);
    std::string_view conv = token_text(tok());
    if (conv != "s" && conv != "r" && conv != "a") return fail_conversion(which, 3, bang);
    f->conversion = conv[0];
    advance();
  }
  if (is_op(kColon)) {
    // has_spec tells {x:}, with an empty spec, from {x}. spec_start is the colon itself and
    // spec_end the start of the token that ends the spec.
    f->has_spec = true;
    f->spec_start = tok().start;
    advance();
    size_t mark = elements_.size();
    if (!parse_fstring_elements(flags, true)) return nullptr;
    f->spec = take(elements_, mark);
    f->spec_end = tok().start;
  }
  if (!is_op(kRBrace)) {
    if (tok().kind == Tok::Error) return fail_here();
    // The list of expected characters shrinks as parts are consumed: 102 after a bare expression,
    // 101 once `=` was seen, 100 after a conversion or spec.
    return fail_conversion(which, (f->has_spec || f->conversion != 0) ? 100 : f->debug ? 101 : 102, open);
  }
  f->end = tok().end;
  advance();
  leave();
  return f;
}

Expr* Parser::parse_number() {
  const Token& t = tok();
  std::string_view text = token_text(t);
  advance();
  // Eighteen digits reach at most 999999999999999999, which fits in 64 bits, so this loop needs no
  // overflow test.
  if (text.size() <= 18) {
    // Plain decimal digits: the common case needs no copy.
    uint64_t v = 0;
    bool plain = text.size() == 1 || text[0] != '0';
    for (char c : text) {
      if (c < '0' || c > '9') {
        plain = false;
        break;
      }
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (plain) {
      IntExpr* n = node<IntExpr>(ExprKind::Int, t.start, t.end);
      n->value = v;
      return n;
    }
  }
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '_') clean += c;
  }
  char last = static_cast<char>(clean.back() | 0x20);
  // A radix prefix rules out a float, because hex digits include e: 0x1e is the integer 30, not a
  // number with an exponent.
  bool radix_prefix = clean.size() > 1 && clean[0] == '0' &&
                      ((clean[1] | 0x20) == 'x' || (clean[1] | 0x20) == 'o' || (clean[1] | 0x20) == 'b');
  if (!radix_prefix && (last == 'j' || clean.find_first_of(".eE") != std::string::npos)) {
    bool imag = last == 'j';
    if (imag) clean.pop_back();
    double v = 0;
    auto r = std::from_chars(clean.data(), clean.data() + clean.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
      size_t e = clean.find_first_of("eE");
      bool negative_exp = e != std::string::npos && e + 1 < clean.size() && clean[e + 1] == '-';
      v = negative_exp ? 0.0 : HUGE_VAL;
    }
    FloatExpr* f = node<FloatExpr>(imag ? ExprKind::Imaginary : ExprKind::Float, t.start, t.end);
    f->value = v;
    return f;
  }
  unsigned radix = 10;
  size_t i = 0;
  if (radix_prefix) {
    char p = static_cast<char>(clean[1] | 0x20);
    radix = p == 'x' ? 16 : p == 'o' ? 8 : 2;
    i = 2;
  }
  uint64_t v = 0;
  bool overflow = false;
  for (; i < clean.size(); ++i) {
    unsigned d = static_cast<unsigned>(hex_value(clean[i]));
    // Tests whether v * radix + d would pass UINT64_MAX without computing it. In decimal, v =
    // 1844674407370955161 with d = 5 gives exactly UINT64_MAX and is accepted; d = 6 lowers the
    // limit by one and stops.
    if (v > (UINT64_MAX - d) / radix) {
      overflow = true;
      break;
    }
    v = v * radix + d;
  }
  IntExpr* n = node<IntExpr>(ExprKind::Int, t.start, t.end);
  if (overflow) {
    // A number too big for 64 bits keeps its source spelling, prefix and underscores included,
    // instead of a value.
    n->text = text;
  } else {
    n->value = v;
  }
  return n;
}

}  // namespace jeq::parse::detail
