// Compound statements, blocks, definitions and parameter lists.
#include <string>

#include "interp/parse/parser_impl.h"

namespace jeq::parse::detail {

namespace {}  // namespace

// Parses statements that own a block: it picks a parser by the leading token, reads the header up
// to the colon, then hands the body to parse_block. Statements gather on the shared stmts_ stack
// and are moved out as one Body when their block closes. Right after a block, block_end_ gives the
// statement its end, so it must be read before another block is parsed. A null result stands both
// for a statement that is not compound and for a failure. Headers reuse the expression parsers,
// and class bases go through the call parser.
Stmt* Parser::parse_compound() {
  const Token& t = tok();
  if (t.kind == Tok::Op && t.op == kAt) return parse_decorated();
  if (t.kind != Tok::Name) return nullptr;
  switch (t.op) {
    case kwIf: return parse_if();
    case kwWhile: return parse_while();
    case kwFor: return parse_for(t.start, false);
    case kwTry: return parse_try();
    case kwWith: return parse_with(t.start, false);
    case kwDef: return parse_def(t.start, false, {});
    case kwClass: return parse_class(t.start, {});
    case kwAsync: {
      // The lookahead decides before anything is consumed. The start passed on is that of `async`,
      // so the node's span covers it.
      const Token& n = peek();
      if (n.kind == Tok::Name && (n.op == kwDef || n.op == kwFor || n.op == kwWith)) {
        advance();
        if (n.op == kwDef) return parse_def(t.start, true, {});
        if (n.op == kwFor) return parse_for(t.start, true);
        return parse_with(t.start, true);
      }
      return fail_token(n);
    }
    default: break;
  }
  // `match` is not a reserved word and can also be an ordinary name, so it is tried after the
  // keywords.
  if (is_soft("match")) return parse_match();
  return nullptr;
}

bool Parser::parse_block(Body* out, const char* what, uint32_t line) {
  // Nested blocks push above this mark and take their own statements off again, leaving this
  // block's statements in order above it.
  size_t mark = stmts_.size();
  // A newline after the colon calls for an indented block; without one the body is simple
  // statements on the header's line, as in `if a: b`. The line number is used to name the owning
  // statement when the indent is missing.
  if (tok().kind == Tok::Newline) {
    advance();
    if (tok().kind != Tok::Indent) {
      fail_indent(what, line);
      return false;
    }
    advance();
    while (tok().kind != Tok::Dedent) {
      // Without this check, input that ends or breaks inside the block would be handed to
      // parse_statement instead of stopping the loop.
      if (tok().kind == Tok::EndMarker || tok().kind == Tok::Error) {
        fail_here();
        return false;
      }
      if (!parse_statement()) return false;
    }
    advance();
  } else if (!parse_simple_statements()) {
    return false;
  }
  *out = take(stmts_, mark);
  return true;
}

bool Parser::parse_else_block(Body* out) {
  // A missing `else` is a success: out is left untouched and block_end_ still holds the end of the
  // previous block, which callers rely on for the statement's end.
  if (!is_kw(kwElse)) return true;
  uint32_t line = line_of(tok().start);
  advance();
  return expect_colon() && parse_block(out, "'else' statement", line);
}

Stmt* Parser::parse_if() {
  const Token& kw = tok();
  advance();
  Expr* test = parse_named_expression();
  if (test == nullptr || !expect_colon()) return nullptr;
  IfStmt* s = stmt<IfStmt>(StmtKind::If, kw.start, 0);
  s->test = test;
  if (!parse_block(&s->body, "'if' statement", line_of(kw.start))) return nullptr;
  s->end = block_end_;
  std::vector<ElifClause> elifs;
  // The `elif` branches form a flat list on one node rather than nested `if` statements. Each
  // one's line is noted before advancing so that a missing indent is reported against that branch.
  while (is_kw(kwElif)) {
    ElifClause c;
    c.start = tok().start;
    uint32_t line = line_of(c.start);
    advance();
    c.test = parse_named_expression();
    if (c.test == nullptr || !expect_colon()) return nullptr;
    if (!parse_block(&c.body, "'elif' statement", line)) return nullptr;
    c.end = block_end_;
    s->end = c.end;
    elifs.push_back(c);
  }
  s->elifs = arena_.copy(elifs.data(), elifs.size());
  if (!parse_else_block(&s->orelse)) return nullptr;
  // With an `else` this is its end; without one it is still the end of the last branch parsed.
  s->end = block_end_;
  return s;
}

Stmt* Parser::parse_while() {
  const Token& kw = tok();
  advance();
  Expr* test = parse_named_expression();
  if (test == nullptr || !expect_colon()) return nullptr;
  WhileStmt* s = stmt<WhileStmt>(StmtKind::While, kw.start, 0);
  s->test = test;
  if (!parse_block(&s->body, "'while' statement", line_of(kw.start))) return nullptr;
  if (!parse_else_block(&s->orelse)) return nullptr;
  s->end = block_end_;
  return s;
}

Stmt* Parser::parse_for(uint32_t start, bool is_async) {
  // start may point at `async`, so the line is taken from the `for` token, which is still current
  // here.
  uint32_t line = line_of(tok().start);
  advance();  // for
  Expr* target = parse_star_targets();
  if (target == nullptr) return nullptr;
  if (!accept_kw(kwIn)) return fail_here();
  Expr* iter = parse_star_expressions();
  if (iter == nullptr || !expect_colon()) return nullptr;
  ForStmt* s = stmt<ForStmt>(StmtKind::For, start, 0);
  s->is_async = is_async;
  s->target = target;
  s->iter = iter;
  if (!parse_block(&s->body, "'for' statement", line)) return nullptr;
  if (!parse_else_block(&s->orelse)) return nullptr;
  s->end = block_end_;
  return s;
}

Stmt* Parser::parse_with(uint32_t start, bool is_async) {
  uint32_t line = line_of(tok().start);
  advance();  // with
  std::vector<WithItem> items;
  // Shared by the speculative and the plain pass. Items are appended to the local vector, so a
  // pass that is given up has to clear it.
  auto parse_item = [&]() -> bool {
    WithItem item;
    item.context_expr = parse_expression();
    if (item.context_expr == nullptr) return false;
    if (accept_kw(kwAs)) {
      item.optional_vars = parse_star_target();
      if (item.optional_vars == nullptr) return false;
      // After `as` and a target the item has to end. A target followed by something else is
      // refused here rather than at the colon, which also makes a wrong guess in the speculative
      // pass fail early.
      if (!is_op(kComma) && !is_op(kRPar) && !is_op(kColon)) {
        fail_here();
        return false;
      }
    }
    items.push_back(item);
    return true;
  };
  bool done = false;
  if (is_op(kLPar)) {
    // `with (a as b, c):` groups its items; `with (a, b) as c:` does not.
    Speculation spec(*this);
    advance();
    bool ok = true;
    for (;;) {
      if (!parse_item()) {
        ok = false;
        break;
      }
      if (!accept_op(kComma)) break;
      if (is_op(kRPar)) break;
    }
    // The grouping counts only if the colon comes straight after `)`. `with (a, b):` therefore
    // gives two items, while in `with (a, b) as c:` the next token is `as`, so the parser rewinds
    // and reads `(a, b)` as one tuple expression.
    if (ok && accept_op(kRPar) && is_op(kColon)) {
      done = true;
    } else {
      spec.rewind();
      // Otherwise a and b from the abandoned pass would stay in front of the real items.
      items.clear();
    }
  }
  if (!done) {
    // Unlike the grouped form, this loop has no stop for a trailing comma, so an item must follow
    // each comma.
    for (;;) {
      if (!parse_item()) return nullptr;
      if (!accept_op(kComma)) break;
    }
  }
  if (!expect_colon()) return nullptr;
  WithStmt* s = stmt<WithStmt>(StmtKind::With, start, 0);
  s->is_async = is_async;
  s->items = arena_.copy(items.data(), items.size());
  if (!parse_block(&s->body, "'with' statement", line)) return nullptr;
  s->end = block_end_;
  return s;
}

Stmt* Parser::parse_try() {
  const Token& kw = tok();
  advance();
  if (!expect_colon()) return nullptr;
  TryStmt* s = stmt<TryStmt>(StmtKind::Try, kw.start, 0);
  if (!parse_block(&s->body, "'try' statement", line_of(kw.start))) return nullptr;
  s->end = block_end_;
  std::vector<ExceptHandler> handlers;
  bool seen_plain = false, seen_star = false;
  while (is_kw(kwExcept)) {
    ExceptHandler h;
    h.start = tok().start;
    uint32_t line = line_of(h.start);
    advance();
    bool star = false;
    if (is_op(kStar)) {
      star = true;
      advance();
    }
    // The two forms exclude each other in both directions: a starred handler fails after a plain
    // one, and a plain one after a starred one.
    if (star ? seen_plain : seen_star) {
      // The span is 6 characters long, the length of `except`.
      return fail(h.start, h.start + 6, "cannot have both 'except' and 'except*' on the same 'try'");
    }
    (star ? seen_star : seen_plain) = true;
    if (!is_op(kColon)) {
      uint32_t tstart = tok().start;
      Expr* type = parse_expression();
      if (type == nullptr) return nullptr;
      // `except A, B:` is read as a tuple without parentheses. Parsing the first type alone and
      // looking for a comma keeps `except A:` from becoming a tuple.
      if (is_op(kComma)) {
        size_t mark = exprs_.size();
        exprs_.push_back(type);
        uint32_t end = type->end;
        while (accept_op(kComma)) {
          if (is_op(kColon)) break;
          Expr* e = parse_expression();
          if (e == nullptr) return nullptr;
          exprs_.push_back(e);
          end = e->end;
        }
        type = make_tuple(take_exprs(mark), tstart, end, false);
        // Only the unparenthesized list is refused with `as`; `except (A, B) as e:` reaches the
        // name below, since its comma was consumed inside the parentheses.
        if (is_kw(kwAs)) {
          return fail(tstart, end, "multiple exception types must be parenthesized when using 'as'");
        }
      }
      h.type = type;
      if (accept_kw(kwAs)) {
        if (!is_plain_name()) return fail_here();
        h.name = tok().name != 0 ? arena_.copy_str(name_of(tok())) : token_text(tok());
        h.name_start = tok().start;
        h.name_end = tok().end;
        advance();
      }
    } else if (star) {
      return fail_here("expected one or more exception types");
    }
    if (!expect_colon()) return nullptr;
    if (!parse_block(&h.body, star ? "'except*' statement" : "'except' statement", line)) {
      return nullptr;
    }
    h.end = block_end_;
    s->end = h.end;
    handlers.push_back(h);
  }
  // On a try node this flag means that the handlers are `except*` handlers; it has nothing to do
  // with `async`.
  s->is_async = seen_star;
  s->handlers = arena_.copy(handlers.data(), handlers.size());
  // An `else` is read only after a handler. In `try: ... else: ...` it stays unread, and the last
  // check reports the missing `except` or `finally`.
  if (!handlers.empty()) {
    if (!parse_else_block(&s->orelse)) return nullptr;
    s->end = block_end_;
  }
  if (is_kw(kwFinally)) {
    uint32_t line = line_of(tok().start);
    advance();
    if (!expect_colon() || !parse_block(&s->finalbody, "'finally' statement", line)) return nullptr;
    s->end = block_end_;
  } else if (handlers.empty()) {
    return fail_here("expected 'except' or 'finally' block");
  }
  return s;
}

Stmt* Parser::parse_decorated() {
  size_t mark = exprs_.size();
  while (is_op(kAt)) {
    advance();
    Expr* d = parse_named_expression();
    if (d == nullptr) return nullptr;
    // Each decorator must fill its line; the newline is consumed here so that the next `@` or the
    // definition becomes current.
    if (tok().kind != Tok::Newline) return fail_here();
    advance();
    exprs_.push_back(d);
  }
  const Token& t = tok();
  // The decorators are taken off the stack before the definition is parsed. The start is that of
  // `def`, `class` or `async`, so the node's span leaves out the decorators.
  if (t.kind == Tok::Name && t.op == kwDef) return parse_def(t.start, false, take_exprs(mark));
  if (t.kind == Tok::Name && t.op == kwClass) return parse_class(t.start, take_exprs(mark));
  if (t.kind == Tok::Name && t.op == kwAsync && peek().kind == Tok::Name && peek().op == kwDef) {
    advance();
    return parse_def(t.start, true, take_exprs(mark));
  }
  // Decorators must lead to a function or class, so `async` followed by `for` or `with` ends here
  // too.
  return fail_here();
}

Stmt* Parser::parse_def(uint32_t start, bool is_async, Span<Expr*> decorators) {
  // As in a loop, start may be the `async` token, while the line belongs to `def`.
  uint32_t line = line_of(tok().start);
  advance();  // def
  if (!is_plain_name()) return fail_here();
  FunctionDefStmt* s = stmt<FunctionDefStmt>(StmtKind::FunctionDef, start, 0);
  s->is_async = is_async;
  s->decorators = decorators;
  s->name = tok().name != 0 ? arena_.copy_str(name_of(tok())) : token_text(tok());
  s->name_start = tok().start;
  s->name_end = tok().end;
  advance();
  if (is_op(kLSqb) && !parse_type_params(&s->type_params)) return nullptr;
  if (!expect_op(kLPar)) return nullptr;
  // parse_parameters stops in front of the closing token without consuming it, so the parenthesis
  // is checked here. An empty list still returns a non-null Arguments.
  s->args = parse_parameters(false, kRPar);
  if (s->args == nullptr || !expect_op(kRPar)) return nullptr;
  if (accept_op(kRArrow)) {
    s->returns = parse_expression();
    if (s->returns == nullptr) return nullptr;
  }
  if (!expect_colon()) return nullptr;
  if (!parse_block(&s->body, "function definition", line)) return nullptr;
  s->end = block_end_;
  return s;
}

Stmt* Parser::parse_class(uint32_t start, Span<Expr*> decorators) {
  uint32_t line = line_of(tok().start);
  advance();  // class
  if (!is_plain_name()) return fail_here();
  ClassDefStmt* s = stmt<ClassDefStmt>(StmtKind::ClassDef, start, 0);
  s->decorators = decorators;
  s->name = tok().name != 0 ? arena_.copy_str(name_of(tok())) : token_text(tok());
  s->name_start = tok().start;
  s->name_end = tok().end;
  advance();
  if (is_op(kLSqb) && !parse_type_params(&s->type_params)) return nullptr;
  if (is_op(kLPar)) {
    // The argument list of a call, without the callee.
    NameExpr dummy{};
    dummy.kind = ExprKind::Name;
    // The current token is already the `(` that parse_call expects. Bases come back as positional
    // arguments and entries such as `metaclass=M` as keywords. The call node must not be kept,
    // because its callee points at the local dummy; just the two lists are copied out.
    Expr* call = parse_call(&dummy, 0);
    if (call == nullptr) return nullptr;
    CallExpr* c = static_cast<CallExpr*>(call);
    s->bases = c->args;
    s->keywords = c->keywords;
  }
  if (!expect_colon()) return nullptr;
  if (!parse_block(&s->body, "class definition", line)) return nullptr;
  s->end = block_end_;
  return s;
}

bool Parser::parse_type_params(Span<TypeParam>* out) {
  advance();  // '['
  std::vector<TypeParam> params;
  // The loop also ends when `]` follows a comma, so a trailing comma is accepted.
  while (!is_op(kRSqb)) {
    TypeParam p{};
    p.start = tok().start;
    if (accept_op(kStar)) {
      p.kind = TypeParamKind::TypeVarTuple;
    } else if (accept_op(kDoubleStar)) {
      p.kind = TypeParamKind::ParamSpec;
    } else {
      p.kind = TypeParamKind::TypeVar;
    }
    if (!is_plain_name()) {
      fail_here();
      return false;
    }
    p.name = tok().name != 0 ? arena_.copy_str(name_of(tok())) : token_text(tok());
    p.end = tok().end;
    advance();
    // A bound belongs to a plain type variable. For `*Ts: int` the colon stays unread and the
    // check for `]` fails.
    if (p.kind == TypeParamKind::TypeVar && accept_op(kColon)) {
      p.bound = parse_expression();
      if (p.bound == nullptr) return false;
      p.end = prev().end;
    }
    if (accept_op(kEqual)) {
      // The default of a `*Ts` parameter may itself be starred, as in `*Ts = *tuple[int]`.
      p.default_value = p.kind == TypeParamKind::TypeVarTuple ? parse_star_expression() : parse_expression();
      if (p.default_value == nullptr) return false;
      p.end = prev().end;
    }
    params.push_back(p);
    if (!accept_op(kComma)) break;
  }
  // `[]` reaches this point with nothing collected and gets its own message before the bracket is
  // checked.
  if (params.empty()) {
    fail_here("Type parameter list cannot be empty");
    return false;
  }
  if (!expect_op(kRSqb)) return false;
  *out = arena_.copy(params.data(), params.size());
  return true;
}

// Parameters of a def (closed by ')') or a lambda (closed by ':').
Arguments* Parser::parse_parameters(bool is_lambda, uint8_t close_op) {
  // Parameters gather in local vectors and are copied to the arena at the end, since the split
  // into groups is not known until the whole list has been read.
  Arguments* a = arena_.make<Arguments>();
  std::vector<Arg> positional, kwonly;
  std::vector<Expr*> defaults, kw_defaults;
  size_t posonly_count = 0;
  bool seen_slash = false, seen_star = false, seen_default = false;
  auto parse_arg = [&](Arg* arg, bool star_annotation) -> bool {
    if (!is_plain_name()) {
      fail_here();
      return false;
    }
    arg->name = tok().name != 0 ? arena_.copy_str(name_of(tok())) : token_text(tok());
    arg->start = tok().start;
    arg->end = tok().end;
    advance();
    // A lambda has no annotations: its colon closes the parameter list, so in `lambda x: x` it
    // must be left for the caller.
    if (!is_lambda && accept_op(kColon)) {
      // The starred form is allowed just for the annotation of `*args`, as in `*args: *Ts`.
      arg->annotation = star_annotation ? parse_star_expression() : parse_expression();
      if (arg->annotation == nullptr) return false;
      arg->end = prev().end;
    }
    return true;
  };
  while (!is_op(close_op)) {
    // Tested at the top of the loop so that a trailing comma after `**kw` still passes: the
    // closing token ends the loop first.
    if (a->kwarg != nullptr) {
      fail_here("arguments cannot follow var-keyword argument");
      return nullptr;
    }
    if (is_op(kSlash)) {
      if (seen_slash) {
        fail_here("/ may appear only once");
        return nullptr;
      }
      if (seen_star) {
        fail_here("/ must be ahead of *");
        return nullptr;
      }
      if (positional.empty()) {
        fail_here("at least one argument must precede /");
        return nullptr;
      }
      seen_slash = true;
      // What has been collected so far becomes positional-only. In `a, b, /, c` the count is 2,
      // and the split at the end gives posonly [a, b] and args [c].
      posonly_count = positional.size();
      advance();
    } else if (is_op(kDoubleStar)) {
      advance();
      Arg* k = arena_.make<Arg>();
      if (!parse_arg(k, false)) return nullptr;
      a->kwarg = k;
    } else if (is_op(kStar)) {
      if (seen_star) {
        fail_here("* argument may appear only once");
        return nullptr;
      }
      seen_star = true;
      const Token& star = tok();
      advance();
      if (is_op(kComma) || is_op(close_op)) {
        // A bare `*` needs a named parameter after it, so `*` before the closing token and `*,
        // **kw` fail here. The current token is the comma, so the lookahead shows what follows it.
        if (is_op(close_op) || (peek().kind == Tok::Op && peek().op == kDoubleStar)) {
          fail_token(star, "named arguments must follow bare *");
          return nullptr;
        }
      } else {
        Arg* v = arena_.make<Arg>();
        if (!parse_arg(v, true)) return nullptr;
        a->vararg = v;
      }
    } else {
      Arg arg;
      if (!parse_arg(&arg, false)) return nullptr;
      Expr* def = nullptr;
      if (accept_op(kEqual)) {
        def = parse_expression();
        if (def == nullptr) return nullptr;
      }
      if (seen_star) {
        kwonly.push_back(arg);
        // A null is pushed when there is no default, which keeps kw_defaults parallel to kwonly:
        // `*, a, b=1` gives [null, 1].
        kw_defaults.push_back(def);
      } else {
        if (def != nullptr) {
          seen_default = true;
          // Positional defaults are stored without gaps and belong to the last parameters: `a,
          // b=1, c=2` stores [1, 2] for b and c. That reading works because the check below
          // refuses a parameter without a default after one that has it.
          defaults.push_back(def);
        } else if (seen_default) {
          fail(arg.start, arg.end, "parameter without a default follows parameter with a default");
          return nullptr;
        }
        positional.push_back(arg);
      }
    }
    if (!accept_op(kComma)) break;
  }
  // Catches `*,` directly before the closing token, which passes the earlier test because a comma
  // follows the star.
  if (seen_star && a->vararg == nullptr && kwonly.empty() && !failed_) {
    fail_here("named arguments must follow bare *");
    return nullptr;
  }
  a->posonly = arena_.copy(positional.data(), posonly_count);
  a->args = arena_.copy(positional.data() + posonly_count, positional.size() - posonly_count);
  // One list serves both positional groups: `a, b=1, /, c=2` gives [1, 2], where the 1 belongs to
  // a positional-only parameter.
  a->defaults = arena_.copy(defaults.data(), defaults.size());
  a->kwonly = arena_.copy(kwonly.data(), kwonly.size());
  a->kw_defaults = arena_.copy(kw_defaults.data(), kw_defaults.size());
  return a;
}

}  // namespace jeq::parse::detail
