// Bracketed atoms: groups, tuples, displays, comprehensions, calls and
// subscripts.
#include "interp/parse/parser_impl.h"

namespace jeq::parse::detail {

namespace {

// Turns bracketed source text into expression nodes, working one token at a time from the opening
// bracket to its closing one. Elements are collected on shared stacks (exprs_, values_,
// keywords_): a method notes the stack size as a mark, pushes as it parses, then takes what lies
// above the mark into the node, so nested brackets can use the same stacks. A null result means
// failure and is passed straight up. If an element is followed by neither a comma nor the closing
// bracket, check_missing_comma gets the first chance to report it. Comprehensions from the
// different brackets meet in finish_comp, whose callers fill in the end.
bool is_soft_keyword(std::string_view s) { return s == "match" || s == "case" || s == "type" || s == "_"; }

}  // namespace

// Two expressions side by side inside brackets most likely lack a comma.
bool Parser::check_missing_comma(Expr* last) {
  // Returning true means the error has been recorded; on false the caller must report one itself,
  // which is why callers pair this with fail_here.
  const Token& t = tok();
  // These tokens can begin an expression but cannot continue one, so `[a b]` counts as a lost
  // comma. An opening parenthesis or square bracket is left out because after an expression it
  // reads as a call or subscript.
  bool starts = (t.kind == Tok::Name &&
                 (t.op == kNoKw || t.op == kwTrue || t.op == kwFalse || t.op == kwNone || t.op == kwLambda)) ||
                t.kind == Tok::Number || t.kind == Tok::String || t.kind == Tok::FStringStart ||
                (t.kind == Tok::Op && (t.op == kLBrace || t.op == kTilde || t.op == kEllipsis));
  if (!starts) return false;
  if (last->kind == ExprKind::Name) {
    std::string_view id = static_cast<NameExpr*>(last)->id;
    // A name right before a string, as in `[x "s"]`, may be a mistaken string prefix, and a soft
    // keyword may be a misplaced statement, so neither gets the comma hint.
    if (t.kind == Tok::String || t.kind == Tok::FStringStart || is_soft_keyword(id)) return false;
  }
  fail(last->start, t.end, "invalid syntax. Perhaps you forgot a comma?");
  return true;
}

bool Parser::parse_comprehension_clauses(Span<Comprehension>* out) {
  std::vector<Comprehension> clauses;
  // `async` starts a clause only when `for` follows. Callers also come here on a lone `async`;
  // then no clause is read, the result is true with an empty list, and the unread `async` makes
  // the caller's check for a closing bracket fail.
  while (is_kw(kwFor) || (is_kw(kwAsync) && peek().kind == Tok::Name && peek().op == kwFor)) {
    Comprehension c;
    c.start = tok().start;
    if (accept_kw(kwAsync)) c.is_async = true;
    advance();  // for
    c.target = parse_star_targets();
    if (c.target == nullptr) return false;
    if (!accept_kw(kwIn)) {
      fail_here();
      return false;
    }
    // The iterable stops short of a conditional expression. In `[x for x in a if b]` a full
    // expression would take `a if b` as the start of `a if b else c` and swallow the filter. The
    // conditions below are limited for the same reason, so `if b if c` gives two filters.
    c.iter = parse_disjunction();
    if (c.iter == nullptr) return false;
    c.end = c.iter->end;
    // The mark is taken after the iterable is parsed, so what lies above it is just this clause's
    // conditions.
    size_t mark = exprs_.size();
    while (accept_kw(kwIf)) {
      Expr* cond = parse_disjunction();
      if (cond == nullptr) return false;
      exprs_.push_back(cond);
      c.end = cond->end;
    }
    c.ifs = take_exprs(mark);
    clauses.push_back(c);
  }
  *out = arena_.copy(clauses.data(), clauses.size());
  return true;
}

Expr* Parser::finish_comp(ExprKind kind, Expr* elt, Expr* value, uint32_t start) {
  // The end stays 0 here because the closing bracket has not been reached; each caller sets it
  // afterwards.
  CompExpr* c = node<CompExpr>(kind, start, 0);
  c->elt = elt;
  c->value = value;
  if (!parse_comprehension_clauses(&c->generators)) return nullptr;
  return c;
}

Expr* Parser::parse_paren() {
  const Token& open = tok();
  advance();
  if (is_op(kRPar)) {
    // `()` is the one tuple that needs no comma.
    Expr* t = make_tuple({}, open.start, tok().end, true);
    advance();
    return t;
  }
  if (is_kw(kwYield)) {
    Expr* y = parse_yield();
    if (y == nullptr || !expect_op(kRPar)) return nullptr;
    return y;
  }
  // A starred element is accepted for now, since `(*a, b)` is valid; whether it may stand alone is
  // known only once the next token is seen.
  Expr* first = parse_star_named_expression();
  if (first == nullptr) return nullptr;
  if (is_kw(kwFor) || is_kw(kwAsync)) {
    Expr* g = finish_comp(ExprKind::GeneratorExp, first, nullptr, open.start);
    if (g == nullptr) return nullptr;
    // Read the end before expect_op moves past the parenthesis. The generator's span includes both
    // parentheses.
    g->end = tok().end;
    if (!expect_op(kRPar)) return nullptr;
    return g;
  }
  if (is_op(kRPar)) {
    advance();
    // `(*a)` is rejected while `(*a,)` goes on to become a tuple, because the comma is what makes
    // the difference.
    if (first->kind == ExprKind::Starred) {
      return fail(first->start, first->end, "cannot use starred expression here");
    }
    // A plain group adds no node: `(a)` yields the node of `a`, with a span that leaves out the
    // parentheses.
    return first;
  }
  if (!is_op(kComma)) {
    if (!check_missing_comma(first)) fail_here();
    return nullptr;
  }
  size_t mark = exprs_.size();
  exprs_.push_back(first);
  while (accept_op(kComma)) {
    // A trailing comma ends the loop, so `(a,)` becomes a one-element tuple.
    if (is_op(kRPar)) break;
    Expr* e = parse_star_named_expression();
    if (e == nullptr) return nullptr;
    exprs_.push_back(e);
  }
  if (!is_op(kRPar)) {
    if (!check_missing_comma(exprs_.back())) fail_here();
    return nullptr;
  }
  Expr* t = make_tuple(take_exprs(mark), open.start, tok().end, true);
  advance();
  return t;
}

Expr* Parser::parse_list() {
  const Token& open = tok();
  advance();
  size_t mark = exprs_.size();
  // An empty list skips this branch and takes zero elements from the mark below.
  if (!is_op(kRSqb)) {
    Expr* first = parse_star_named_expression();
    if (first == nullptr) return nullptr;
    if (is_kw(kwFor) || is_kw(kwAsync)) {
      Expr* c = finish_comp(ExprKind::ListComp, first, nullptr, open.start);
      if (c == nullptr) return nullptr;
      c->end = tok().end;
      if (!expect_op(kRSqb)) return nullptr;
      return c;
    }
    exprs_.push_back(first);
    while (accept_op(kComma)) {
      if (is_op(kRSqb)) break;
      Expr* e = parse_star_named_expression();
      if (e == nullptr) return nullptr;
      exprs_.push_back(e);
    }
    if (!is_op(kRSqb)) {
      if (!check_missing_comma(exprs_.back())) fail_here();
      return nullptr;
    }
  }
  SeqExpr* l = node<SeqExpr>(ExprKind::List, open.start, tok().end);
  l->elts = take_exprs(mark);
  advance();
  return l;
}

Expr* Parser::parse_brace() {
  const Token& open = tok();
  advance();
  if (is_op(kRBrace)) {
    // `{}` is an empty dict, not a set.
    DictExpr* d = node<DictExpr>(ExprKind::Dict, open.start, tok().end);
    advance();
    return d;
  }
  size_t kmark = exprs_.size();
  size_t vmark = values_.size();
  bool is_dict = false;
  Expr* first_key = nullptr;
  Expr* first_value = nullptr;
  // The first entry decides between dict and set, and later entries must follow it. `**m` or `key:
  // value` makes a dict, anything else a set.
  if (is_op(kDoubleStar)) {
    advance();
    first_value = parse_bitor();
    if (first_value == nullptr) return nullptr;
    is_dict = true;
  } else {
    first_key = parse_star_named_expression();
    if (first_key == nullptr) return nullptr;
    // A starred element cannot be a key, so `{*a: 1}` stays a set and then fails at the colon.
    if (is_op(kColon) && first_key->kind != ExprKind::Starred) {
      advance();
      first_value = parse_expression();
      if (first_value == nullptr) return nullptr;
      is_dict = true;
    }
  }
  if (is_kw(kwFor) || is_kw(kwAsync)) {
    Expr* c = is_dict ? finish_comp(ExprKind::DictComp, first_key, first_value, open.start)
                      : finish_comp(ExprKind::SetComp, first_key, nullptr, open.start);
    if (c == nullptr) return nullptr;
    c->end = tok().end;
    if (!expect_op(kRBrace)) return nullptr;
    return c;
  }
  // For a dict that begins with `**m` this pushes a null key. Keys and values must stay parallel,
  // with a null key marking an unpacked mapping: `{**m, k: 1}` gives keys [null, k] and values [m,
  // 1].
  exprs_.push_back(first_key);
  if (is_dict) values_.push_back(first_value);
  while (accept_op(kComma)) {
    if (is_op(kRBrace)) break;
    if (is_dict) {
      if (accept_op(kDoubleStar)) {
        Expr* v = parse_bitor();
        if (v == nullptr) return nullptr;
        exprs_.push_back(nullptr);
        values_.push_back(v);
        continue;
      }
      Expr* k = parse_expression();
      if (k == nullptr) return nullptr;
      if (!is_op(kColon)) {
        // `{a: 1, b c}` gets the comma hint, whereas `{a: 1, b}` gets the message about the
        // missing colon.
        if (!check_missing_comma(k)) fail_here("':' expected after dictionary key");
        return nullptr;
      }
      advance();
      Expr* v = parse_expression();
      if (v == nullptr) return nullptr;
      exprs_.push_back(k);
      values_.push_back(v);
    } else {
      Expr* e = parse_star_named_expression();
      if (e == nullptr) return nullptr;
      exprs_.push_back(e);
    }
  }
  if (!is_op(kRBrace)) {
    // Blame the element read last: a dict has values above vmark, so its latest value is used, and
    // a set falls back to its latest element.
    Expr* last = values_.size() == vmark ? exprs_.back() : values_.back();
    if (last == nullptr || !check_missing_comma(last)) fail_here();
    return nullptr;
  }
  uint32_t end = tok().end;
  advance();
  if (is_dict) {
    DictExpr* d = node<DictExpr>(ExprKind::Dict, open.start, end);
    d->keys = take_exprs(kmark);
    d->values = take(values_, vmark);
    return d;
  }
  SeqExpr* s = node<SeqExpr>(ExprKind::Set, open.start, end);
  s->elts = take_exprs(kmark);
  return s;
}

Expr* Parser::parse_call(Expr* func, uint32_t call_start) {
  const Token& open = tok();
  advance();
  size_t mark = exprs_.size();
  size_t kmark = keywords_.size();
  bool seen_keyword = false, seen_double_star = false;
  Expr* genexp = nullptr;
  uint32_t genexp_error_start = 0, genexp_error_end = 0;
  // Counts arguments of all kinds, so that a bare generator can be checked for being the sole
  // argument after the loop.
  size_t count = 0;
  while (!is_op(kRPar)) {
    ++count;
    if (is_op(kDoubleStar)) {
      uint32_t start = tok().start;
      advance();
      Expr* v = parse_expression();
      if (v == nullptr) return nullptr;
      Keyword k;
      k.value = v;
      k.start = start;
      k.end = prev().end;
      keywords_.push_back(k);
      seen_double_star = true;
    } else if (is_op(kStar)) {
      uint32_t start = tok().start;
      advance();
      Expr* v = parse_expression();
      if (v == nullptr) return nullptr;
      UnaryExpr* s = node<UnaryExpr>(ExprKind::Starred, start, prev().end);
      s->value = v;
      // `f(**k, *a)` is an error, but `f(k=1, *a)` is allowed, so seen_keyword is not tested here.
      if (seen_double_star) {
        return fail(s->start, s->end, "iterable argument unpacking follows keyword argument unpacking");
      }
      // One token of lookahead separates `f(a=1)` from `f(a)` and `f(a == 1)`, so nothing has to
      // be parsed twice.
      exprs_.push_back(s);
    } else if (is_plain_name() && peek().kind == Tok::Op && peek().op == kEqual) {
      Keyword k;
      // When the token carries a nonzero name, its text comes from name_of and is copied into the
      // arena so it lives as long as the tree. Otherwise the token's own text is used.
      k.arg = tok().name != 0 ? arena_.copy_str(name_of(tok())) : token_text(tok());
      k.start = k.arg_start = tok().start;
      k.arg_end = tok().end;
      advance();
      advance();
      Expr* v = parse_expression();
      if (v == nullptr) return nullptr;
      k.value = v;
      k.end = prev().end;
      keywords_.push_back(k);
      seen_keyword = true;
    } else {
      // An argument binds with `:=` only to a plain name.
      bool plain_name = is_plain_name() && peek().kind == Tok::Op && peek().op == kColonEqual;
      Expr* e = plain_name ? parse_named_expression() : parse_expression();
      if (e == nullptr) return nullptr;
      if (is_kw(kwFor) || is_kw(kwAsync)) {
        // The generator borrows the call's parentheses as its span: it starts at the opening one
        // and its end is set after the loop.
        CompExpr* g = static_cast<CompExpr*>(finish_comp(ExprKind::GeneratorExp, e, nullptr, open.start));
        if (g == nullptr) return nullptr;
        genexp_error_start = e->start;
        // The clause list is empty after a lone `async`, so back() must be guarded.
        genexp_error_end = g->generators.empty() ? e->end : g->generators.back().end;
        genexp = g;
        e = g;
      }
      if (seen_double_star) {
        return fail(e->start, e->end, "positional argument follows keyword argument unpacking");
      }
      if (seen_keyword) {
        return fail(e->start, e->end, "positional argument follows keyword argument");
      }
      exprs_.push_back(e);
    }
    if (!accept_op(kComma)) {
      if (!is_op(kRPar)) {
        Expr* last = exprs_.size() > mark ? exprs_.back() : nullptr;
        // Positional and keyword arguments sit on separate stacks, so their ends are compared to
        // find which came last in the source. In `f(a, k=1 b)` that is the value `1`.
        if (keywords_.size() > kmark && (last == nullptr || keywords_.back().end > last->end)) {
          last = keywords_.back().value;
        }
        if (last == nullptr || !check_missing_comma(last)) fail_here();
        return nullptr;
      }
      break;
    }
  }
  // A bare generator must be alone, without even a trailing comma: `f(x for x in y)` passes, while
  // `f(x for x in y, 1)` and `f(x for x in y,)` fail. The previous token is still the comma in the
  // last case because `)` has not been consumed.
  if (genexp != nullptr && (count > 1 || (prev().kind == Tok::Op && prev().op == kComma))) {
    return fail(genexp_error_start, genexp_error_end, "Generator expression must be parenthesized");
  }
  if (genexp != nullptr) genexp->end = tok().end;
  CallExpr* c = node<CallExpr>(ExprKind::Call, call_start, tok().end);
  advance();
  c->func = func;
  c->args = take_exprs(mark);
  c->keywords = take(keywords_, kmark);
  return c;
}

Expr* Parser::parse_slice_item() {
  uint32_t start = tok().start;
  Expr* lower = nullptr;
  if (!is_op(kColon)) {
    if (is_op(kStar)) return parse_star_expression();
    lower = parse_named_expression();
    // Without a colon this is a plain index, or a failure when lower is null; both are returned
    // unchanged.
    if (lower == nullptr || !is_op(kColon)) return lower;
  }
  uint32_t end = tok().end;
  advance();  // ':'
  SliceExpr* s = node<SliceExpr>(ExprKind::Slice, start, end);
  s->lower = lower;
  // Each part of a slice may be missing and then stays null: `a[:]` has none, and `a[::2]` has
  // only a step. The end grows with each piece read, so `a[1:]` ends at its colon.
  if (!is_op(kColon) && !is_op(kComma) && !is_op(kRSqb)) {
    s->upper = parse_expression();
    if (s->upper == nullptr) return nullptr;
    s->end = prev().end;
  }
  if (is_op(kColon)) {
    s->end = tok().end;
    advance();
    if (!is_op(kComma) && !is_op(kRSqb)) {
      s->step = parse_expression();
      if (s->step == nullptr) return nullptr;
      s->end = prev().end;
    }
  }
  return s;
}

Expr* Parser::parse_subscript(Expr* value, uint32_t sub_start) {
  advance();  // '['
  uint32_t start = tok().start;
  Expr* first = parse_slice_item();
  if (first == nullptr) return nullptr;
  Expr* index = first;
  if (is_op(kComma)) {
    size_t mark = exprs_.size();
    exprs_.push_back(first);
    uint32_t end = prev().end;
    while (is_op(kComma)) {
      // The end first covers the comma and then the item after it, so the tuple in `a[b,]` ends at
      // the comma.
      end = tok().end;
      advance();
      if (is_op(kRSqb)) break;
      Expr* e = parse_slice_item();
      if (e == nullptr) return nullptr;
      exprs_.push_back(e);
      end = prev().end;
    }
    index = make_tuple(take_exprs(mark), start, end, false);
  } else if (first->kind == ExprKind::Starred) {
    // `a[*b]` is a one-element tuple.
    size_t mark = exprs_.size();
    exprs_.push_back(first);
    index = make_tuple(take_exprs(mark), first->start, first->end, false);
  }
  if (!is_op(kRSqb)) {
    if (!check_missing_comma(index)) fail_here();
    return nullptr;
  }
  SubscriptExpr* s = node<SubscriptExpr>(ExprKind::Subscript, sub_start, tok().end);
  s->value = value;
  s->slice = index;
  advance();
  return s;
}

}  // namespace jeq::parse::detail
