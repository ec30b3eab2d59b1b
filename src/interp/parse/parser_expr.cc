// Expressions. Binary operators are parsed by precedence climbing; prefix
// operators, `**` chains, `await`, conditional expressions and lambdas are
// collected in loops, so that recursion only happens at brackets.
#include "interp/parse/parser_impl.h"

namespace jeq::parse::detail {

namespace {

// Binding power of the binary operator at `t`, 0 when it is none.
int binary_prec(const Token& t, const Token& next, uint8_t* op) {
  // A higher number binds tighter. Level 3 is missing because it belongs to the prefix `not`,
  // which parse_binary handles itself. For `or` and `and` *op is left untouched, since
  // parse_binary takes the BoolOp operator from the keyword instead.
  if (t.kind == Tok::Name) {
    switch (t.op) {
      case kwOr: return 1;
      case kwAnd: return 2;
      case kwIn: *op = kIn; return 4;
      // `is not` and `not in` are one operator made of two tokens. The second token is just peeked
      // at here, and parse_binary makes the extra advance().
      case kwIs: *op = (next.kind == Tok::Name && next.op == kwNot) ? kIsNot : kIs; return 4;
      case kwNot:
        if (next.kind == Tok::Name && next.op == kwIn) {
          *op = kNotIn;
          return 4;
        }
        // A `not` without `in` behind it cannot continue an operand, so 0 ends the expression in
        // front of it.
        return 0;
      default: return 0;
    }
  }
  if (t.kind != Tok::Op) return 0;
  switch (t.op) {
    case kEqEqual: *op = kEq; return 4;
    case kNotEqual: *op = kNotEq; return 4;
    case kLess: *op = kLt; return 4;
    case kLessEqual: *op = kLtE; return 4;
    case kGreater: *op = kGt; return 4;
    case kGreaterEqual: *op = kGtE; return 4;
    case kVBar: *op = kBitOr; return 5;
    case kCircumflex: *op = kBitXor; return 6;
    case kAmper: *op = kBitAnd; return 7;
    case kLeftShift: *op = kLShift; return 8;
    case kRightShift: *op = kRShift; return 8;
    case kPlus: *op = kAdd; return 9;
    case kMinus: *op = kSub; return 9;
    case kStar: *op = kMult; return 10;
    case kSlash: *op = kDiv; return 10;
    case kDoubleSlash: *op = kFloorDiv; return 10;
    case kPercent: *op = kMod; return 10;
    case kAt: *op = kMatMult; return 10;
    default: return 0;
  }
}

}  // namespace

// One-token test that tells callers whether a list goes on after a comma, or whether `yield` has a
// value. It is also true for `*`, `**` and `yield`, so a caller that cannot take one of these has
// to test for it separately.
bool starts_expression(const Token& t) {
  switch (t.kind) {
    case Tok::Name:
      return t.op == kNoKw || t.op == kwTrue || t.op == kwFalse || t.op == kwNone || t.op == kwNot ||
             t.op == kwLambda || t.op == kwAwait || t.op == kwYield;
    case Tok::Number:
    case Tok::String:
    case Tok::FStringStart: return true;
    case Tok::Op:
      switch (t.op) {
        case kLPar:
        case kLSqb:
        case kLBrace:
        case kMinus:
        case kPlus:
        case kTilde:
        case kStar:
        case kEllipsis:
        case kDoubleStar: return true;
        default: return false;
      }
    default: return false;
  }
}

// The comma, not the number of elements, makes the tuple: `a` comes back unchanged, while `a,`
// becomes a tuple of one.
Expr* Parser::parse_star_expressions() {
  uint32_t start = tok().start;
  Expr* first = parse_star_expression();
  if (first == nullptr || !is_op(kComma)) return first;
  // exprs_ is shared with the calls nested below, so this call owns just the entries from mark
  // upward. A nested call that succeeds takes its own entries off again, which keeps the elements
  // here contiguous for take_exprs().
  size_t mark = exprs_.size();
  exprs_.push_back(first);
  uint32_t end = first->end;
  while (is_op(kComma)) {
    // The end first covers the comma, so the tuple for `a, b,` includes its trailing comma. If
    // another element follows, the end moves on to that element's last token.
    end = tok().end;
    advance();
    if (!starts_expression(tok()) || is_kw(kwYield)) break;
    Expr* e = parse_star_expression();
    // The early return leaves entries above mark on exprs_. If the attempt was speculative,
    // Speculation::rewind() trims them.
    if (e == nullptr) return nullptr;
    exprs_.push_back(e);
    end = prev().end;
  }
  return make_tuple(take_exprs(mark), start, end, false);
}

Expr* Parser::parse_expressions() {
  uint32_t start = tok().start;
  Expr* first = parse_expression();
  if (first == nullptr || !is_op(kComma)) return first;
  size_t mark = exprs_.size();
  exprs_.push_back(first);
  uint32_t end = first->end;
  while (is_op(kComma)) {
    end = tok().end;
    advance();
    // Unlike in parse_star_expressions, a `*` after the comma ends the list and is left to the
    // caller.
    if (!starts_expression(tok()) || is_op(kStar) || is_kw(kwYield)) break;
    Expr* e = parse_expression();
    if (e == nullptr) return nullptr;
    exprs_.push_back(e);
    end = prev().end;
  }
  return make_tuple(take_exprs(mark), start, end, false);
}

Expr* Parser::parse_star_expression() {
  if (is_op(kStar)) {
    uint32_t start = tok().start;
    advance();
    // The operand is read at bitor level: `*a | b` stars all of `a | b`, but in `*a < b` the `<`
    // is left to the caller.
    Expr* v = parse_bitor();
    if (v == nullptr) return nullptr;
    UnaryExpr* s = node<UnaryExpr>(ExprKind::Starred, start, prev().end);
    s->value = v;
    return s;
  }
  return parse_expression();
}

Expr* Parser::parse_star_named_expression() {
  if (is_op(kStar)) return parse_star_expression();
  return parse_named_expression();
}

Expr* Parser::parse_named_expression() {
  uint32_t start = tok().start;
  Expr* e = parse_expression();
  if (e == nullptr || !is_op(kColonEqual)) return e;
  advance();
  // The value is a plain expression, so `a := b := c` stops in front of the second `:=`.
  Expr* v = parse_expression();
  if (v == nullptr) return nullptr;
  NamedExpr* n = node<NamedExpr>(ExprKind::NamedExpr, start, prev().end);
  n->target = e;
  n->value = v;
  return n;
}

Expr* Parser::parse_expression() {
  // Takes one nesting level, which leave() gives back on success. The error returns below skip
  // leave().
  if (!enter()) return nullptr;
  size_t mark = exprs_.size();
  Expr* e = nullptr;
  // A pass that does not end the loop stacks a node still lacking its last operand: a lambda its
  // body, a conditional its else part. For `lambda: a if b else c` the stack holds Lambda, IfExp
  // and e ends up as c. The fold then sets the IfExp's orelse first and the Lambda's body second.
  for (;;) {
    if (is_kw(kwLambda)) {
      LambdaExpr* lam = node<LambdaExpr>(ExprKind::Lambda, tok().start, tok().end);
      advance();
      // The parameters stop in front of the ':', which expect_colon() then consumes.
      lam->args = parse_parameters(true, kColon);
      if (lam->args == nullptr || !expect_colon()) return nullptr;
      exprs_.push_back(lam);
      continue;
    }
    uint32_t estart = tok().start;
    // Body and test are disjunctions, so a lambda or another conditional in those places needs
    // brackets. The else part has no such limit because it is read by the next pass.
    e = parse_disjunction();
    if (e == nullptr) return nullptr;
    if (!is_kw(kwIf)) break;
    advance();
    Expr* test = parse_disjunction();
    if (test == nullptr) return nullptr;
    if (!accept_kw(kwElse)) return fail_here("expected 'else' after 'if' expression");
    IfExpExpr* ie = node<IfExpExpr>(ExprKind::IfExp, estart, e->end);
    ie->body = e;
    ie->test = test;
    exprs_.push_back(ie);
  }
  while (exprs_.size() > mark) {
    Expr* w = exprs_.back();
    exprs_.pop_back();
    if (w->kind == ExprKind::Lambda) {
      static_cast<LambdaExpr*>(w)->body = e;
    } else {
      static_cast<IfExpExpr*>(w)->orelse = e;
    }
    // Folding consumes no tokens, so prev() is still the last token of the whole expression and
    // the stacked nodes all end there.
    w->end = prev().end;
    e = w;
  }
  leave();
  return e;
}

// Consumes operators of level min_prec or tighter and returns at the first weaker one. Reading the
// right side at prec + 1 groups equal levels from the left: in `a - b - c` the right side stops at
// b, and the loop continues with `a - b` as lhs.
Expr* Parser::parse_binary(int min_prec) {
  uint32_t start = tok().start;
  Expr* lhs;
  // `not` ranks between `and` (2) and the comparisons (4). Its operand is read at 4, so `not a ==
  // b` negates the comparison. From level 4 up, a `not` goes to parse_unary and is refused by
  // parse_atom, as in `a + not b`.
  if (min_prec <= 3 && is_kw(kwNot)) {
    size_t mark = exprs_.size();
    while (is_kw(kwNot)) {
      UnaryOpExpr* n = node<UnaryOpExpr>(ExprKind::UnaryOp, tok().start, tok().end);
      n->op = kNot;
      exprs_.push_back(n);
      advance();
    }
    lhs = parse_binary(4);
    if (lhs == nullptr) return nullptr;
    while (exprs_.size() > mark) {
      UnaryOpExpr* n = static_cast<UnaryOpExpr*>(exprs_.back());
      exprs_.pop_back();
      n->operand = lhs;
      n->end = prev().end;
      lhs = n;
    }
  } else {
    lhs = parse_unary();
    if (lhs == nullptr) return nullptr;
  }
  for (;;) {
    uint8_t op = 0;
    int prec = binary_prec(tok(), peek(), &op);
    if (prec == 0 || prec < min_prec) return lhs;
    // A run of the same keyword becomes one flat node: `a or b or c` is a single BoolOp with three
    // values. In `a or b and c` the right side is read at level 2 and so takes `b and c` whole.
    if (prec <= 2) {
      uint8_t kw = tok().op;
      size_t mark = exprs_.size();
      exprs_.push_back(lhs);
      while (is_kw(kw)) {
        advance();
        Expr* rhs = parse_binary(prec + 1);
        if (rhs == nullptr) return nullptr;
        exprs_.push_back(rhs);
      }
      BoolOpExpr* b = node<BoolOpExpr>(ExprKind::BoolOp, start, prev().end);
      b->op = kw == kwAnd ? kAnd : kOr;
      b->values = take_exprs(mark);
      lhs = b;
      continue;
    }
    if (prec == 4) {
      size_t mark = exprs_.size();
      size_t bmark = bytes_.size();
      // Comparisons chain instead of nesting: `a < b <= c` gives left a, comparators b and c, and
      // ops kLt and kLtE, so ops and comparators match index by index. The loop condition also
      // sets op for the operand about to be read.
      while (binary_prec(tok(), peek(), &op) == 4) {
        if (op == kIsNot || op == kNotIn) advance();
        advance();
        Expr* rhs = parse_binary(5);
        if (rhs == nullptr) return nullptr;
        exprs_.push_back(rhs);
        bytes_.push_back(op);
      }
      CompareExpr* c = node<CompareExpr>(ExprKind::Compare, start, prev().end);
      c->left = lhs;
      c->comparators = take_exprs(mark);
      c->ops = take(bytes_, bmark);
      lhs = c;
      continue;
    }
    advance();
    Expr* rhs = parse_binary(prec + 1);
    if (rhs == nullptr) return nullptr;
    BinOpExpr* b = node<BinOpExpr>(ExprKind::BinOp, start, prev().end);
    b->op = op;
    b->left = lhs;
    b->right = rhs;
    lhs = b;
  }
}

Expr* Parser::parse_unary() {
  // Prefix operators bind looser than `**`, so the operand is a whole power: `-a ** b` is `-(a **
  // b)`.
  if (!is_op(kMinus) && !is_op(kPlus) && !is_op(kTilde)) return parse_power();
  size_t mark = exprs_.size();
  while (is_op(kMinus) || is_op(kPlus) || is_op(kTilde)) {
    UnaryOpExpr* n = node<UnaryOpExpr>(ExprKind::UnaryOp, tok().start, tok().end);
    n->op = is_op(kMinus) ? kUSub : is_op(kPlus) ? kUAdd : kInvert;
    exprs_.push_back(n);
    advance();
  }
  Expr* e = parse_power();
  if (e == nullptr) return nullptr;
  // The operator nearest the operand is on top of the stack, so `-~a` wraps a in `~` first and in
  // `-` second.
  while (exprs_.size() > mark) {
    UnaryOpExpr* n = static_cast<UnaryOpExpr*>(exprs_.back());
    exprs_.pop_back();
    n->operand = e;
    n->end = prev().end;
    e = n;
  }
  return e;
}

// `a ** -b ** c` is `a ** (-(b ** c))`: operands and the prefix operators of
// each right operand are stacked, then folded from the right.
Expr* Parser::parse_power() {
  uint32_t base_start = tok().start;
  Expr* base = parse_primary();
  if (base == nullptr || !is_op(kDoubleStar)) return base;
  size_t mark = exprs_.size();
  exprs_.push_back(base);
  // starts_ moves in step with exprs_: whatever is pushed on or popped from one has its partner on
  // the other. The offsets come from the tokens and serve as the starts of the kPow nodes.
  starts_.push_back(base_start);
  while (accept_op(kDoubleStar)) {
    while (is_op(kMinus) || is_op(kPlus) || is_op(kTilde)) {
      UnaryOpExpr* n = node<UnaryOpExpr>(ExprKind::UnaryOp, tok().start, tok().end);
      n->op = is_op(kMinus) ? kUSub : is_op(kPlus) ? kUAdd : kInvert;
      exprs_.push_back(n);
      starts_.push_back(n->start);
      advance();
    }
    starts_.push_back(tok().start);
    Expr* p = parse_primary();
    if (p == nullptr) return nullptr;
    exprs_.push_back(p);
  }
  uint32_t end = prev().end;
  // The last operand seeds the fold. Its start is dropped because a kPow node starts where its
  // left operand does.
  Expr* acc = exprs_.back();
  exprs_.pop_back();
  starts_.pop_back();
  while (exprs_.size() > mark) {
    Expr* w = exprs_.back();
    exprs_.pop_back();
    uint32_t wstart = starts_.back();
    starts_.pop_back();
    // A stacked prefix operator still has a null operand, whereas a finished unary expression used
    // as an operand, such as the base of `(-a) ** b`, has one. This test depends on a new
    // UnaryOpExpr having a null operand.
    bool pending_unary = w->kind == ExprKind::UnaryOp && static_cast<UnaryOpExpr*>(w)->operand == nullptr;
    if (pending_unary) {
      UnaryOpExpr* u = static_cast<UnaryOpExpr*>(w);
      u->operand = acc;
      u->end = end;
      acc = u;
    } else {
      BinOpExpr* b = node<BinOpExpr>(ExprKind::BinOp, wstart, end);
      b->op = kPow;
      b->left = w;
      b->right = acc;
      acc = b;
    }
  }
  return acc;
}

Expr* Parser::parse_primary() {
  if (is_kw(kwAwait)) {
    size_t mark = exprs_.size();
    while (is_kw(kwAwait)) {
      UnaryExpr* a = node<UnaryExpr>(ExprKind::Await, tok().start, tok().end);
      a->value = nullptr;
      exprs_.push_back(a);
      advance();
    }
    // The current token is no longer `await`, so this call takes the other branch and recurses one
    // level at most. It also reads the postfixes, so `await f(x).y` awaits the result of the whole
    // chain.
    Expr* e = parse_primary();
    if (e == nullptr) return nullptr;
    while (exprs_.size() > mark) {
      UnaryExpr* a = static_cast<UnaryExpr*>(exprs_.back());
      exprs_.pop_back();
      a->value = e;
      a->end = prev().end;
      e = a;
    }
    return e;
  }
  // Shared by the postfix nodes: in `a.b(c)[d]` the attribute, the call and the subscript are all
  // given the offset of `a`.
  uint32_t start = tok().start;
  Expr* e = parse_atom();
  if (e == nullptr) return nullptr;
  for (;;) {
    if (is_op(kDot)) {
      advance();
      if (!is_plain_name()) return fail_here();
      AttributeExpr* a = node<AttributeExpr>(ExprKind::Attribute, start, tok().end);
      a->value = e;
      // token_text() yields a view into the source text rather than an arena copy.
      a->attr = tok().name != 0 ? arena_.copy_str(name_of(tok())) : token_text(tok());
      a->attr_start = tok().start;
      a->attr_end = tok().end;
      advance();
      e = a;
    } else if (is_op(kLPar)) {
      e = parse_call(e, start);
      if (e == nullptr) return nullptr;
    } else if (is_op(kLSqb)) {
      e = parse_subscript(e, start);
      if (e == nullptr) return nullptr;
    } else {
      return e;
    }
  }
}

Expr* Parser::parse_atom() {
  const Token& t = tok();
  switch (t.kind) {
    case Tok::Name:
      switch (t.op) {
        case kNoKw: {
          Expr* n = make_name(t);
          advance();
          return n;
        }
        case kwTrue:
        case kwFalse:
        case kwNone: {
          Expr* c = node<Expr>(t.op == kwTrue    ? ExprKind::True
                               : t.op == kwFalse ? ExprKind::False
                                                 : ExprKind::None,
                               t.start, t.end);
          advance();
          return c;
        }
        default: return fail_here();
      }
    case Tok::Number: return parse_number();
    case Tok::String:
    case Tok::FStringStart: return parse_strings();
    case Tok::Op:
      switch (t.op) {
        case kLPar: return parse_paren();
        case kLSqb: return parse_list();
        case kLBrace: return parse_brace();
        case kEllipsis: {
          Expr* c = node<Expr>(ExprKind::Ellipsis, t.start, t.end);
          advance();
          return c;
        }
        default: return fail_here();
      }
    default: return fail_here();
  }
}

Expr* Parser::parse_yield() {
  // The current token must be the `yield`, which is skipped unchecked. The reference stays valid
  // because advance() moves the index and not the tokens.
  const Token& kw = tok();
  advance();
  if (accept_kw(kwFrom)) {
    Expr* v = parse_expression();
    if (v == nullptr) return nullptr;
    UnaryExpr* y = node<UnaryExpr>(ExprKind::YieldFrom, kw.start, prev().end);
    y->value = v;
    return y;
  }
  UnaryExpr* y = node<UnaryExpr>(ExprKind::Yield, kw.start, kw.end);
  y->value = nullptr;
  // A bare `yield` keeps its null value and ends at the keyword.
  if (starts_expression(tok()) && !is_kw(kwYield)) {
    Expr* v = parse_star_expressions();
    if (v == nullptr) return nullptr;
    y->value = v;
    y->end = prev().end;
  }
  return y;
}

Expr* Parser::parse_star_target() {
  if (is_op(kStar)) {
    uint32_t start = tok().start;
    advance();
    Expr* v = parse_star_target();
    if (v == nullptr) return nullptr;
    UnaryExpr* s = node<UnaryExpr>(ExprKind::Starred, start, prev().end);
    s->value = v;
    return s;
  }
  // Stopping at bitor level keeps `in` out of the target. A full expression would read the `x in
  // y` of `for x in y` as a comparison.
  return parse_bitor();
}

Expr* Parser::parse_star_targets() {
  uint32_t start = tok().start;
  Expr* first = parse_star_target();
  if (first == nullptr || !is_op(kComma)) return first;
  size_t mark = exprs_.size();
  exprs_.push_back(first);
  uint32_t end = first->end;
  while (is_op(kComma)) {
    end = tok().end;
    advance();
    // In `for x, in y` the list ends here because `in` starts no expression. `not` and `lambda` do
    // start one, but not at bitor level, so they end the list too.
    if (!starts_expression(tok()) || is_kw(kwNot) || is_kw(kwLambda) || is_kw(kwYield)) break;
    Expr* e = parse_star_target();
    if (e == nullptr) return nullptr;
    exprs_.push_back(e);
    end = prev().end;
  }
  return make_tuple(take_exprs(mark), start, end, false);
}

}  // namespace jeq::parse::detail
