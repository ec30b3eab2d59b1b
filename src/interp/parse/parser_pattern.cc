// The match statement and its patterns.
#include <string>

#include "interp/parse/parser_impl.h"

namespace jeq::parse::detail {

// A null result has two meanings. After rewind() no new error is recorded and the caller may read
// the line as an ordinary statement; once the header has been accepted, null means a real syntax
// error. The caller can tell them apart by failed().
Stmt* Parser::parse_match() {
  // `match` is a name unless a subject, ':' and a new line follow.
  Speculation spec(*this);
  const Token& kw = tok();
  uint32_t line = line_of(kw.start);
  advance();
  Expr* subject = nullptr;
  // Plain uses of the name, such as `match = 1`, `match.x` and `match: int`, leave subject null
  // and so reach the rewind below.
  if (starts_expression_token()) {
    uint32_t start = tok().start;
    Expr* first = parse_star_named_expression();
    if (first != nullptr && is_op(kComma)) {
      size_t mark = exprs_.size();
      exprs_.push_back(first);
      uint32_t end = first->end;
      while (is_op(kComma)) {
        end = tok().end;
        advance();
        // Accepts a trailing comma, so `match a,:` has a tuple of one as its subject, ending at
        // the comma.
        if (is_op(kColon)) break;
        Expr* e = parse_star_named_expression();
        // Leaves the loop instead of returning, because a failure here may just mean that `match`
        // was a name. The failed_ test below then makes subject null, which leads to the rewind.
        if (e == nullptr) break;
        exprs_.push_back(e);
        end = e->end;
      }
      subject = failed_ ? nullptr : make_tuple(take_exprs(mark), start, end, false);
    } else {
      subject = first;
    }
  }
  // The line break after ':' settles it. `match (x)` without a colon is a call, and `match[x]:
  // int` has a type after its colon, so both are rewound to the `match` token and can be parsed
  // again as expressions.
  if (subject == nullptr || !is_op(kColon) || peek().kind != Tok::Newline) {
    spec.rewind();
    return nullptr;
  }
  advance();  // ':'
  // From here on the statement is known to be a match, so errors are kept and nothing is rewound.
  advance();  // NEWLINE
  if (tok().kind != Tok::Indent) {
    return fail_indent("'match' statement", line);
  }
  advance();
  // The end is unknown until the last case has been read, so 0 holds its place.
  MatchStmt* s = stmt<MatchStmt>(StmtKind::Match, kw.start, 0);
  s->subject = subject;
  // A local vector, since the body of a case can hold another match statement that runs this
  // routine again.
  std::vector<MatchCase> cases;
  while (tok().kind != Tok::Dedent) {
    // `case` is an ordinary name to the tokenizer, so it is compared by its text.
    if (!is_soft("case")) return fail_here();
    MatchCase c;
    c.start = tok().start;
    uint32_t case_line = line_of(c.start);
    advance();
    c.pattern = parse_patterns();
    if (c.pattern == nullptr) return nullptr;
    if (accept_kw(kwIf)) {
      c.guard = parse_named_expression();
      if (c.guard == nullptr) return nullptr;
    }
    if (!expect_colon()) return nullptr;
    if (!parse_block(&c.body, "'case' statement", case_line)) return nullptr;
    // block_end_ was set by the last simple statement of the body, so the case ends there and not
    // at the Dedent that follows.
    c.end = block_end_;
    cases.push_back(c);
  }
  advance();
  s->cases = arena_.copy(cases.data(), cases.size());
  s->end = cases.back().end;
  return s;
}

bool Parser::starts_expression_token() const {
  const Token& t = tok();
  if (t.kind == Tok::Op && (t.op == kEqual || t.op == kDot || t.op == kColon)) return false;
  return starts_expression(t);
}

// patterns: an open sequence `a, *b` or one pattern.
Pattern* Parser::parse_patterns() {
  uint32_t start = tok().start;
  // Reads one element of an open sequence. Stars are handled here because parse_as_pattern does
  // not accept them.
  auto one = [&]() -> Pattern* {
    if (is_op(kStar)) {
      uint32_t s = tok().start;
      advance();
      if (!is_plain_name()) return fail_here();
      MatchAsPattern* p = pattern<MatchAsPattern>(PatternKind::MatchStar, s, tok().end);
      std::string_view name = name_of(tok());
      // `_` binds nothing, so the name stays unset, which is how `*_` differs from `*rest`.
      if (name != "_") p->name = arena_.copy_str(name);
      advance();
      return p;
    }
    return parse_as_pattern();
  };
  Pattern* first = one();
  if (first == nullptr) return nullptr;
  // As with tuples, the comma makes the sequence: `case 1:` yields the value pattern itself, `case
  // 1,:` a sequence of one.
  if (!is_op(kComma) && first->kind != PatternKind::MatchStar) return first;
  std::vector<Pattern*> items{first};
  uint32_t end = first->end;
  while (is_op(kComma)) {
    end = tok().end;
    advance();
    // After a trailing comma the list can end at the ':' or at a guard, as in `case a, if g:`.
    if (is_op(kColon) || is_kw(kwIf)) break;
    Pattern* p = one();
    if (p == nullptr) return nullptr;
    items.push_back(p);
    end = p->end;
  }
  MatchSeqPattern* seq = pattern<MatchSeqPattern>(PatternKind::MatchSequence, start, end);
  seq->patterns = arena_.copy(items.data(), items.size());
  return seq;
}

// `as` binds looser than `|`, so in `1 | 2 as x` the name captures whichever alternative matched.
Pattern* Parser::parse_as_pattern() {
  uint32_t start = tok().start;
  Pattern* p = parse_or_pattern();
  if (p == nullptr || !is_kw(kwAs)) return p;
  advance();
  if (!is_plain_name()) return fail_here();
  std::string_view name = name_of(tok());
  // `_` is the wildcard and cannot receive a value, so it is refused instead of being stored as a
  // name.
  if (name == "_") return fail_here("cannot use '_' as a target");
  MatchAsPattern* a = pattern<MatchAsPattern>(PatternKind::MatchAs, start, tok().end);
  a->pattern = p;
  a->name = arena_.copy_str(name);
  advance();
  return a;
}

Pattern* Parser::parse_or_pattern() {
  // Nested patterns in groups, sequences, mapping values and class arguments come back through
  // this routine, so counting here covers them all.
  if (!enter()) return nullptr;
  uint32_t start = tok().start;
  Pattern* first = parse_closed_pattern();
  if (first == nullptr) return nullptr;
  // A single alternative is returned unwrapped, so a MatchOr has at least two entries.
  if (!is_op(kVBar)) {
    leave();
    return first;
  }
  std::vector<Pattern*> alts{first};
  while (accept_op(kVBar)) {
    Pattern* p = parse_closed_pattern();
    if (p == nullptr) return nullptr;
    alts.push_back(p);
  }
  MatchSeqPattern* o = pattern<MatchSeqPattern>(PatternKind::MatchOr, start, prev().end);
  o->patterns = arena_.copy(alts.data(), alts.size());
  leave();
  return o;
}

Expr* Parser::parse_signed_number() {
  if (is_op(kMinus)) {
    // The end is filled in from the operand once the number has been read.
    UnaryOpExpr* n = node<UnaryOpExpr>(ExprKind::UnaryOp, tok().start, 0);
    n->op = kUSub;
    advance();
    if (tok().kind != Tok::Number) return fail_here();
    n->operand = parse_number();
    if (n->operand == nullptr) return nullptr;
    n->end = n->operand->end;
    return n;
  }
  if (tok().kind != Tok::Number) return fail_here();
  return parse_number();
}

// A number, or a real and an imaginary part joined by '+' or '-'.
Expr* Parser::parse_complex_number() {
  // `-3+4j` becomes a kAdd BinOp whose left side is the negated 3 and whose right side is the
  // imaginary 4. A sign is accepted in front of the first part, but the second must be a bare
  // number, so `3+-4j` fails.
  Expr* real = parse_signed_number();
  if (real == nullptr) return nullptr;
  if (!is_op(kPlus) && !is_op(kMinus)) return real;
  uint8_t op = is_op(kPlus) ? kAdd : kSub;
  advance();
  if (tok().kind != Tok::Number) return fail_here();
  Expr* imag = parse_number();
  if (imag == nullptr) return nullptr;
  // Without this check `1+2` would pass as a pattern. The error covers the second number, not the
  // whole sum.
  if (imag->kind != ExprKind::Imaginary) {
    return fail(imag->start, imag->end, "imaginary number required in complex literal");
  }
  BinOpExpr* b = node<BinOpExpr>(ExprKind::BinOp, real->start, imag->end);
  b->op = op;
  b->left = real;
  b->right = imag;
  return b;
}

// Also used for the class name in `Point(...)`. There the loop below makes no pass, and the bare
// name is returned.
Expr* Parser::parse_value_pattern_expr() {
  // A dotted name with at least one dot.
  Expr* e = make_name(tok());
  advance();
  while (is_op(kDot)) {
    advance();
    if (!is_plain_name()) return fail_here();
    // Starting at e->start makes the nodes of `a.b.c` all begin at `a`.
    AttributeExpr* a = node<AttributeExpr>(ExprKind::Attribute, e->start, tok().end);
    a->value = e;
    a->attr = arena_.copy_str(name_of(tok()));
    a->attr_start = tok().start;
    a->attr_end = tok().end;
    advance();
    e = a;
  }
  return e;
}

// Chooses the form from the first token, with one more token of lookahead for names. t still
// refers to that first token after the cursor has moved on.
Pattern* Parser::parse_closed_pattern() {
  const Token& t = tok();
  if (t.kind == Tok::Number || (t.kind == Tok::Op && t.op == kMinus)) {
    Expr* v = parse_complex_number();
    if (v == nullptr) return nullptr;
    MatchValuePattern* p = pattern<MatchValuePattern>(PatternKind::MatchValue, v->start, v->end);
    p->value = v;
    return p;
  }
  if (t.kind == Tok::String || t.kind == Tok::FStringStart) {
    Expr* v = parse_strings();
    if (v == nullptr) return nullptr;
    // An f-string gives a node of another kind and is refused, as its value is not a constant.
    if (v->kind != ExprKind::Str && v->kind != ExprKind::Bytes) {
      return fail(v->start, v->end, "patterns may only match literals and attribute lookups");
    }
    MatchValuePattern* p = pattern<MatchValuePattern>(PatternKind::MatchValue, v->start, v->end);
    p->value = v;
    return p;
  }
  if (t.kind == Tok::Name && (t.op == kwNone || t.op == kwTrue || t.op == kwFalse)) {
    // No null check is needed: for these three keywords parse_atom just makes a node and advances.
    Expr* v = parse_atom();
    // Uses the same struct as a value pattern; the kind is what sets a singleton apart.
    MatchValuePattern* p = pattern<MatchValuePattern>(PatternKind::MatchSingleton, v->start, v->end);
    p->value = v;
    return p;
  }
  if (t.kind == Tok::Name && t.op == kNoKw) {
    bool dotted = peek().kind == Tok::Op && peek().op == kDot;
    // One token of lookahead separates the three uses of a name: `x` captures, `x.y` is a value to
    // compare with, and `x(` opens a class pattern.
    if (!dotted && !(peek().kind == Tok::Op && peek().op == kLPar)) {
      MatchAsPattern* p = pattern<MatchAsPattern>(PatternKind::MatchAs, t.start, t.end);
      std::string_view name = name_of(t);
      // For the wildcard `_` the name stays unset, and so does the inner pattern.
      if (name != "_") p->name = arena_.copy_str(name);
      advance();
      return p;
    }
    Expr* v = parse_value_pattern_expr();
    if (v == nullptr) return nullptr;
    // The class name may be dotted, as in `shapes.Point(...)`, so this test comes after the dots
    // have been read.
    if (is_op(kLPar)) return parse_class_args(v, v->start);
    MatchValuePattern* p = pattern<MatchValuePattern>(PatternKind::MatchValue, v->start, v->end);
    p->value = v;
    return p;
  }
  if (t.kind == Tok::Op && (t.op == kLPar || t.op == kLSqb)) {
    uint8_t close = t.op == kLPar ? kRPar : kRSqb;
    uint32_t start = t.start;
    advance();
    std::vector<Pattern*> items;
    // Tells `(a)`, a group, from `(a,)`, a sequence of one. Square brackets make a sequence either
    // way.
    bool comma = false;
    while (!is_op(close)) {
      Pattern* p;
      if (is_op(kStar)) {
        uint32_t s = tok().start;
        advance();
        if (!is_plain_name()) return fail_here();
        MatchAsPattern* st = pattern<MatchAsPattern>(PatternKind::MatchStar, s, tok().end);
        std::string_view name = name_of(tok());
        if (name != "_") st->name = arena_.copy_str(name);
        advance();
        p = st;
      } else {
        p = parse_as_pattern();
        if (p == nullptr) return nullptr;
      }
      items.push_back(p);
      if (!accept_op(kComma)) break;
      comma = true;
    }
    // Taken while the closing bracket is still the current token, so that the span includes it.
    uint32_t end = tok().end;
    if (!expect_op(close)) return nullptr;
    // The group returns the inner pattern with its own span, without the parentheses. `()` has no
    // items and so becomes an empty sequence.
    if (close == kRPar && items.size() == 1 && !comma && items[0]->kind != PatternKind::MatchStar) {
      return items[0];  // a group
    }
    MatchSeqPattern* seq = pattern<MatchSeqPattern>(PatternKind::MatchSequence, start, end);
    seq->patterns = arena_.copy(items.data(), items.size());
    return seq;
  }
  if (t.kind == Tok::Op && t.op == kLBrace) return parse_mapping_pattern();
  return fail_here();
}

Pattern* Parser::parse_mapping_pattern() {
  uint32_t start = tok().start;
  advance();
  std::vector<Expr*> keys;
  std::vector<Pattern*> values;
  // Made before the loop so that `**rest` can be stored as soon as it is seen; the end is set at
  // the closing brace.
  MatchMappingPattern* m = pattern<MatchMappingPattern>(PatternKind::MatchMapping, start, 0);
  while (!is_op(kRBrace)) {
    if (accept_op(kDoubleStar)) {
      if (!is_plain_name()) return fail_here();
      m->rest = arena_.copy_str(name_of(tok()));
      advance();
      // The comma after `**rest` is optional. The break then makes expect_op() demand the `}`, so
      // nothing can follow the rest name.
      accept_op(kComma);
      break;
    }
    Expr* key;
    const Token& t = tok();
    if (t.kind == Tok::Number || (t.kind == Tok::Op && t.op == kMinus)) {
      key = parse_complex_number();
    } else if (t.kind == Tok::String || t.kind == Tok::FStringStart) {
      key = parse_strings();
      if (key != nullptr && key->kind != ExprKind::Str && key->kind != ExprKind::Bytes) {
        return fail(key->start, key->end, "patterns may only match literals and attribute lookups");
      }
    } else if (t.kind == Tok::Name && (t.op == kwNone || t.op == kwTrue || t.op == kwFalse)) {
      // A dotted name is a valid key, but a bare one is not: `{x: 1}` falls through to the error,
      // while `{a.x: 1}` passes.
      key = parse_atom();
    } else if (t.kind == Tok::Name && t.op == kNoKw && peek().kind == Tok::Op && peek().op == kDot) {
      key = parse_value_pattern_expr();
    } else {
      return fail_here();
    }
    // key is tested first, so a key that failed to parse returns before the ':' is looked for.
    if (key == nullptr || !expect_op(kColon)) return nullptr;
    Pattern* p = parse_as_pattern();
    if (p == nullptr) return nullptr;
    // Key and value are stored together once both have parsed, so equal indexes belong to the same
    // entry.
    keys.push_back(key);
    values.push_back(p);
    if (!accept_op(kComma)) break;
  }
  m->end = tok().end;
  if (!expect_op(kRBrace)) return nullptr;
  m->keys = arena_.copy(keys.data(), keys.size());
  m->patterns = arena_.copy(values.data(), values.size());
  return m;
}

// The current token must be the '('. `Point(1, y=2)` gives patterns holding 1, kwd_attrs holding y
// and kwd_patterns holding 2.
Pattern* Parser::parse_class_args(Expr* cls, uint32_t start) {
  advance();  // '('
  std::vector<Pattern*> positional, kw_patterns;
  std::vector<std::string_view> kw_names;
  while (!is_op(kRPar)) {
    // The lookahead for '=' is what separates the keyword `x=1` from the capture `x`.
    if (is_plain_name() && peek().kind == Tok::Op && peek().op == kEqual) {
      kw_names.push_back(arena_.copy_str(name_of(tok())));
      advance();
      advance();
      Pattern* p = parse_as_pattern();
      if (p == nullptr) return nullptr;
      // Names and patterns share an index. The name is pushed first, but if its pattern fails the
      // whole routine returns null, so uneven lists are not stored.
      kw_patterns.push_back(p);
    } else {
      Pattern* p = parse_as_pattern();
      if (p == nullptr) return nullptr;
      // Checked after the pattern has been parsed, so that the error can span it: in `Point(x=1,
      // 2)` it marks the 2.
      if (!kw_names.empty()) {
        return fail(p->start, p->end, "positional patterns follow keyword patterns");
      }
      positional.push_back(p);
    }
    // A comma followed by ')' ends the loop through its condition, so a trailing comma is
    // accepted.
    if (!accept_op(kComma)) break;
  }
  uint32_t end = tok().end;
  if (!expect_op(kRPar)) return nullptr;
  MatchClassPattern* c = pattern<MatchClassPattern>(PatternKind::MatchClass, start, end);
  c->cls = cls;
  c->patterns = arena_.copy(positional.data(), positional.size());
  c->kwd_attrs = arena_.copy(kw_names.data(), kw_names.size());
  c->kwd_patterns = arena_.copy(kw_patterns.data(), kw_patterns.size());
  return c;
}

}  // namespace jeq::parse::detail
