// Entry points, token helpers, errors and the simple statements.
#include "interp/parse/parser.h"

#include "interp/parse/parser_impl.h"
#include "interp/parse/tree.h"

namespace jeq::parse {

namespace detail {

// Records the offset at which each line starts, for line_of. A "\r\n" pair counts once, at its
// "\n", while a lone "\r" ends a line by itself: "a\r\nb" gives starts 0 and 3. The parser keeps a
// pointer into the token list, so the list must outlive it and must not grow meanwhile.
Parser::Parser(std::string_view text, const Tokens& tokens, Arena& arena)
    : text_(text), toks_(tokens), t_(tokens.list.data()), arena_(arena) {
  line_starts_.push_back(0);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      line_starts_.push_back(static_cast<uint32_t>(i + 1));
    }
  }
}

// Looks k tokens ahead without moving. It stops at an EndMarker or Error token, so a lookahead
// near the end returns that last token instead of reading past the list; this relies on the list
// ending in one of the two.
const Token& Parser::peek(size_t k) const {
  size_t j = i_;
  for (size_t n = 0; n < k; ++n) {
    if (t_[j].kind == Tok::EndMarker || t_[j].kind == Tok::Error) break;
    ++j;
  }
  return t_[j];
}

// Token::name is a one-based index into the tokenizer's name table, where 0 means the name is
// spelled as in the source.
std::string_view Parser::name_of(const Token& t) const {
  if (t.name != 0) return toks_.names[t.name - 1];
  return token_text(t);
}

uint32_t Parser::line_of(uint32_t offset) const {
  size_t lo = 0, hi = line_starts_.size();
  while (hi - lo > 1) {
    size_t mid = (lo + hi) / 2;
    if (line_starts_[mid] <= offset) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return static_cast<uint32_t>(lo + 1);
}

// Keeps the first error and ignores later ones, so callers may report again while unwinding. The
// nullptr result lets a parse method write "return fail(...)" whatever node pointer it returns. An
// end before start is raised to start.
std::nullptr_t Parser::fail(uint32_t start, uint32_t end, const std::string& message) {
  if (!failed_) {
    failed_ = true;
    error_.start = start;
    error_.end = end < start ? start : end;
    error_.message = message;
  }
  return nullptr;
}

// Builds the string only when no error is recorded yet.
std::nullptr_t Parser::fail(uint32_t start, uint32_t end, const char* message) {
  if (!failed_) fail(start, end, std::string(message));
  return nullptr;
}

// Two token kinds override the given message: an Error token yields the tokenizer's message and
// range, and an Indent yields "unexpected indent".
std::nullptr_t Parser::fail_token(const Token& t, const std::string& message) {
  if (t.kind == Tok::Error) {
    // The tokenizer's own error is reported instead; its position decides.
    return fail(toks_.error.start, toks_.error.end, toks_.error.message);
  }
  uint32_t end = t.end;
  // These tokens have no useful width of their own, so the range is one byte from their start.
  if (t.kind == Tok::Dedent || t.kind == Tok::EndMarker || t.end == t.start) end = t.start + 1;
  if (t.kind == Tok::Indent) return fail(t.start, t.end, "unexpected indent");
  return fail(t.start, end, message);
}

std::nullptr_t Parser::fail_token(const Token& t, const char* message) {
  if (!failed_) fail_token(t, std::string(message));
  return nullptr;
}

std::nullptr_t Parser::fail_here(const std::string& message) { return fail_token(tok(), message); }
std::nullptr_t Parser::fail_here(const char* message) { return fail_token(tok(), message); }

// The line names the header that lacks its block. An Error token is handled first so that the
// tokenizer's message is reported.
std::nullptr_t Parser::fail_indent(const char* what, uint32_t line) {
  if (tok().kind == Tok::Error) return fail_here();
  return fail_token(tok(),
                    std::string("expected an indented block after ") + what + " on line " + std::to_string(line));
}

bool Parser::expect_op(uint8_t op) {
  if (accept_op(op)) return true;
  fail_here();
  return false;
}

bool Parser::expect_colon() {
  if (accept_op(kColon)) return true;
  if (tok().kind == Tok::Error) {
    fail_here();
  } else {
    // The colon belongs right after the previous token.
    fail(prev().end, prev().end + 1, "expected ':'");
  }
  return false;
}

// Counts nesting while parsing is still under way, before there is a finished tree for check_depth
// to measure. With kMaxNesting at 1000, level 2016 passes and level 2017 fails. The count has
// already gone up when this returns false.
bool Parser::enter() {
  if (++nest_ > 2 * kMaxNesting + 16) {
    fail(tok().start, tok().end, kTooDeep);
    return false;
  }
  return true;
}

Expr* Parser::make_name(const Token& t) {
  NameExpr* n = node<NameExpr>(ExprKind::Name, t.start, t.end);
  // A name from the table is copied to the arena because the table belongs to run's local Tokens,
  // which is gone when the caller gets the tree.
  n->id = t.name != 0 ? arena_.copy_str(toks_.names[t.name - 1]) : token_text(t);
  return n;
}

Expr* Parser::make_tuple(Span<Expr*> elts, uint32_t start, uint32_t end, bool parenthesized) {
  SeqExpr* t = node<SeqExpr>(ExprKind::Tuple, start, end);
  t->elts = elts;
  t->parenthesized = parenthesized;
  return t;
}

// Measures a finished statement against kMaxNesting; the error range is the one tree_too_deep
// fills in.
bool Parser::check_depth(Stmt* s) {
  uint32_t start = 0, end = 0;
  if (tree_too_deep(s, kMaxNesting, &start, &end)) {
    fail(start, end, kTooDeep);
    return false;
  }
  return true;
}

// stmts_ is a shared stack: the body is whatever was pushed above mark, and take removes it.
Body Parser::parse_file(bool* ok) {
  size_t mark = stmts_.size();
  while (!failed_ && tok().kind != Tok::EndMarker) {
    size_t before = stmts_.size();
    if (!parse_statement()) break;
    // One call can push several statements, as "a; b" does, so each new one is measured. The break
    // leaves just this loop; failed_ then ends the outer one.
    for (size_t k = before; k < stmts_.size(); ++k) {
      if (!check_depth(stmts_[k])) break;
    }
  }
  *ok = !failed_;
  return take(stmts_, mark);
}

// Newlines and indents before the expression are skipped, and newlines and dedents after it, so "
// 1" parses although it is indented. Anything else left before the EndMarker is an error.
Expr* Parser::parse_eval() {
  while (tok().kind == Tok::Newline || tok().kind == Tok::Indent) advance();
  Expr* e = parse_expressions();
  if (e == nullptr) return nullptr;
  while (tok().kind == Tok::Newline || tok().kind == Tok::Dedent) advance();
  if (tok().kind != Tok::EndMarker) return fail_here();
  // check_depth takes a statement, so the expression gets a temporary wrapper; the bare expression
  // is what is returned.
  ValueStmt* wrap = stmt<ValueStmt>(StmtKind::Expr, e->start, e->end);
  wrap->value = e;
  if (!check_depth(wrap)) return nullptr;
  return e;
}

// Pushes what it parses onto stmts_ and returns false once an error is recorded.
bool Parser::parse_statement() {
  if (tok().kind == Tok::Indent) {
    fail_here();
    return false;
  }
  Stmt* s = parse_compound();
  // parse_compound returns nullptr both on failure and when no compound statement starts here.
  // Testing failed_ first tells the two apart.
  if (failed_) return false;
  if (s != nullptr) {
    stmts_.push_back(s);
    return true;
  }
  return parse_simple_statements();
}

// Parses one logical line of statements separated by semicolons, pushing each as it is completed.
bool Parser::parse_simple_statements() {
  for (;;) {
    Stmt* s = parse_small_statement();
    if (s == nullptr) return false;
    stmts_.push_back(s);
    if (!accept_op(kSemi)) break;
    // A semicolon may close the line, as in "a; b;".
    if (tok().kind == Tok::Newline) break;
  }
  if (tok().kind != Tok::Newline) {
    fail_here();
    return false;
  }
  // Taken before the Newline is consumed, so the recorded end is that of the last token on the
  // line.
  block_end_ = prev().end;
  advance();
  return true;
}

// Dispatches on the first token. For a Name token, op holds the keyword, or kNoKw for an ordinary
// name. The reference t stays valid across advance because the token list does not change during
// parsing.
Stmt* Parser::parse_small_statement() {
  const Token& t = tok();
  if (t.kind == Tok::IpyEscape) {
    advance();
    IpyEscapeStmt* s = stmt<IpyEscapeStmt>(StmtKind::IpyEscape, t.start, t.end);
    s->escape = t.op;
    // The token's op identifies the escape, and its prefix is cut from the stored text.
    s->value = token_text(t).substr(ipy_escape_prefix(t.op).size());
    return s;
  }
  if (t.kind == Tok::Name) {
    switch (t.op) {
      case kwPass:
      case kwBreak:
      case kwContinue: {
        advance();
        StmtKind k = t.op == kwPass ? StmtKind::Pass : t.op == kwBreak ? StmtKind::Break : StmtKind::Continue;
        return stmt<Stmt>(k, t.start, t.end);
      }
      case kwReturn: return parse_return();
      case kwRaise: return parse_raise();
      case kwGlobal: return parse_names_statement(StmtKind::Global);
      case kwNonlocal: return parse_names_statement(StmtKind::Nonlocal);
      case kwDel: return parse_del();
      case kwAssert: return parse_assert();
      case kwImport: return parse_import();
      case kwFrom: return parse_from_import();
      default: break;
    }
    // "type" is a soft keyword, so it starts an alias only when a non-keyword name and then "=" or
    // "[" follow. "type X = int" and "type X[T] = int" qualify; "type = 5" and "type(x)" go on as
    // expressions.
    if (is_soft("type") && peek().kind == Tok::Name && peek().op == kNoKw && peek(2).kind == Tok::Op &&
        (peek(2).op == kEqual || peek(2).op == kLSqb)) {
      return parse_type_alias();
    }
  }
  return parse_expression_statement();
}

// Parses the leading expression first, then lets the next token decide whether it was an
// assignment target, an augmented or annotated target, or a statement by itself.
Stmt* Parser::parse_expression_statement() {
  uint32_t start = tok().start;
  // Noted before parsing, since the test for a simple annotation below needs to know about the
  // parenthesis after it has been consumed.
  bool starts_with_paren = is_op(kLPar);
  Expr* e = is_kw(kwYield) ? parse_yield() : parse_star_expressions();
  if (e == nullptr) return nullptr;
  if (is_op(kEqual)) {
    // Targets and value are collected on the shared exprs_ stack above mark, which leaves entries
    // of enclosing constructs alone. For "a = b = 1" the stack gains a, b and 1; the last is
    // popped as the value and the other two become the targets.
    size_t mark = exprs_.size();
    exprs_.push_back(e);
    Expr* value = nullptr;
    while (accept_op(kEqual)) {
      Expr* v = tok().kind == Tok::IpyEscape ? parse_escape_value()
                : is_kw(kwYield)             ? parse_yield()
                                             : parse_star_expressions();
      if (v == nullptr) return nullptr;
      exprs_.push_back(v);
    }
    value = exprs_.back();
    exprs_.pop_back();
    AssignStmt* a = stmt<AssignStmt>(StmtKind::Assign, start, prev().end);
    a->targets = take_exprs(mark);
    a->value = value;
    return a;
  }
  if (tok().kind == Tok::Op) {
    // Stays -1 when the operator is not an augmented assignment, so the colon test below still
    // gets its turn.
    int op = -1;
    switch (tok().op) {
      case kPlusEqual: op = kAdd; break;
      case kMinEqual: op = kSub; break;
      case kStarEqual: op = kMult; break;
      case kAtEqual: op = kMatMult; break;
      case kSlashEqual: op = kDiv; break;
      case kPercentEqual: op = kMod; break;
      case kDoubleStarEqual: op = kPow; break;
      case kLeftShiftEqual: op = kLShift; break;
      case kRightShiftEqual: op = kRShift; break;
      case kVBarEqual: op = kBitOr; break;
      case kCircumflexEqual: op = kBitXor; break;
      case kAmperEqual: op = kBitAnd; break;
      case kDoubleSlashEqual: op = kFloorDiv; break;
      default: break;
    }
    if (op >= 0) {
      advance();
      Expr* v = is_kw(kwYield) ? parse_yield() : parse_star_expressions();
      if (v == nullptr) return nullptr;
      AugAssignStmt* a = stmt<AugAssignStmt>(StmtKind::AugAssign, start, prev().end);
      a->target = e;
      a->op = static_cast<uint8_t>(op);
      a->value = v;
      return a;
    }
    if (tok().op == kColon) {
      advance();
      Expr* ann = parse_expression();
      if (ann == nullptr) return nullptr;
      AnnAssignStmt* a = stmt<AnnAssignStmt>(StmtKind::AnnAssign, start, prev().end);
      a->target = e;
      a->annotation = ann;
      // "x: int" is simple, while "(x): int" and "x.y: int" are not.
      a->simple = e->kind == ExprKind::Name && !starts_with_paren;
      if (accept_op(kEqual)) {
        Expr* v = tok().kind == Tok::IpyEscape ? parse_escape_value()
                  : is_kw(kwYield)             ? parse_yield()
                                               : parse_star_expressions();
        if (v == nullptr) return nullptr;
        a->value = v;
        // The node was created to end at the annotation, so a value has to extend it.
        a->end = prev().end;
      }
      return a;
    }
  }
  ValueStmt* s = stmt<ValueStmt>(StmtKind::Expr, start, prev().end);
  s->value = e;
  return s;
}

// Called for the right side of "=" when an escape token stands there; the caller has checked the
// kind.
Expr* Parser::parse_escape_value() {
  const Token& t = tok();
  advance();
  IpyEscapeExpr* e = node<IpyEscapeExpr>(ExprKind::IpyEscape, t.start, t.end);
  e->op = t.op;
  e->value = token_text(t).substr(ipy_escape_prefix(t.op).size());
  return e;
}

Stmt* Parser::parse_return() {
  const Token& kw = tok();
  advance();
  // The range starts as the keyword alone and is widened if a value follows. A Newline or
  // semicolon right after the keyword means a bare return.
  ValueStmt* s = stmt<ValueStmt>(StmtKind::Return, kw.start, kw.end);
  if (tok().kind != Tok::Newline && !is_op(kSemi)) {
    Expr* v = parse_star_expressions();
    if (v == nullptr) return nullptr;
    s->value = v;
    s->end = prev().end;
  }
  return s;
}

Stmt* Parser::parse_raise() {
  const Token& kw = tok();
  advance();
  RaiseStmt* s = stmt<RaiseStmt>(StmtKind::Raise, kw.start, kw.end);
  if (tok().kind != Tok::Newline && !is_op(kSemi)) {
    Expr* e = parse_expression();
    if (e == nullptr) return nullptr;
    s->exc = e;
    s->end = prev().end;
    // A cause is looked for only after an exception, so "raise from x" fails in parse_expression
    // above.
    if (accept_kw(kwFrom)) {
      Expr* c = parse_expression();
      if (c == nullptr) return nullptr;
      s->cause = c;
      s->end = prev().end;
    }
  }
  return s;
}

Stmt* Parser::parse_assert() {
  const Token& kw = tok();
  advance();
  Expr* test = parse_expression();
  if (test == nullptr) return nullptr;
  AssertStmt* s = stmt<AssertStmt>(StmtKind::Assert, kw.start, prev().end);
  s->test = test;
  if (accept_op(kComma)) {
    Expr* m = parse_expression();
    if (m == nullptr) return nullptr;
    s->msg = m;
    s->end = prev().end;
  }
  return s;
}

// Accepts one trailing comma and counts it in the range: "del a," ends at 6, whereas "del a" ends
// at 5. At least one target is required.
Stmt* Parser::parse_del() {
  const Token& kw = tok();
  advance();
  size_t mark = exprs_.size();
  uint32_t end = kw.end;
  for (;;) {
    Expr* e = parse_expression();
    if (e == nullptr) return nullptr;
    exprs_.push_back(e);
    end = prev().end;
    if (!is_op(kComma)) break;
    end = tok().end;
    advance();
    if (tok().kind == Tok::Newline || is_op(kSemi)) break;
  }
  TargetsStmt* s = stmt<TargetsStmt>(StmtKind::Delete, kw.start, end);
  s->targets = take_exprs(mark);
  return s;
}

// Serves both global and nonlocal. names and starts grow together, so entry i of one belongs to
// entry i of the other. After a comma another name must follow.
Stmt* Parser::parse_names_statement(StmtKind kind) {
  const Token& kw = tok();
  advance();
  std::vector<std::string_view> names;
  std::vector<uint32_t> starts;
  uint32_t end = kw.end;
  for (;;) {
    if (!is_plain_name()) return fail_here();
    names.push_back(arena_.copy_str(name_of(tok())));
    starts.push_back(tok().start);
    end = tok().end;
    advance();
    if (!accept_op(kComma)) break;
  }
  NamesStmt* s = stmt<NamesStmt>(kind, kw.start, end);
  s->names = arena_.copy(names.data(), names.size());
  s->name_starts = arena_.copy(starts.data(), starts.size());
  return s;
}

// Joins the name from its tokens, so blanks around the dots vanish and "a . b" gives "a.b". A dot
// not followed by an ordinary name is left unread for the caller to reject. The result is written
// only on success, though the end offset is updated along the way.
bool Parser::parse_dotted_name(std::string_view* out, uint32_t* end) {
  if (!is_plain_name()) {
    fail_here();
    return false;
  }
  std::string text(name_of(tok()));
  *end = tok().end;
  advance();
  while (is_op(kDot) && peek().kind == Tok::Name && peek().op == kNoKw) {
    advance();
    text += '.';
    text += name_of(tok());
    *end = tok().end;
    advance();
  }
  *out = arena_.copy_str(text);
  return true;
}

Stmt* Parser::parse_import() {
  const Token& kw = tok();
  advance();
  std::vector<Alias> names;
  uint32_t end = kw.end;
  for (;;) {
    Alias a;
    a.start = tok().start;
    // The alias range begins at the first name and grows to include "as": in "import a.b as c" it
    // covers bytes 7 to 15.
    if (!parse_dotted_name(&a.name, &a.end)) return nullptr;
    if (accept_kw(kwAs)) {
      if (!is_plain_name()) return fail_here();
      a.asname = arena_.copy_str(name_of(tok()));
      a.end = tok().end;
      advance();
    }
    names.push_back(a);
    end = a.end;
    if (!accept_op(kComma)) break;
  }
  ImportStmt* s = stmt<ImportStmt>(StmtKind::Import, kw.start, end);
  s->names = arena_.copy(names.data(), names.size());
  return s;
}

// Parses leading dots, an optional module, then a star or a list of names with or without
// parentheses.
Stmt* Parser::parse_from_import() {
  const Token& kw = tok();
  advance();
  uint32_t level = 0;
  while (is_op(kDot) || is_op(kEllipsis)) {
    // Three dots in a row arrive as one ellipsis token, so "from ....a" counts 3 + 1 = 4 levels.
    level += is_op(kDot) ? 1 : 3;
    advance();
  }
  std::string_view module;
  uint32_t end = 0;
  // The module may be left out only after dots: "from . import x" is accepted, but "from import x"
  // goes to parse_dotted_name and fails there.
  if (!is_kw(kwImport) || level == 0) {
    if (!parse_dotted_name(&module, &end)) return nullptr;
  }
  if (!accept_kw(kwImport)) return fail_here();
  std::vector<Alias> names;
  end = prev().end;
  if (is_op(kStar)) {
    names.push_back(Alias{"*", {}, tok().start, tok().end});
    end = tok().end;
    advance();
  } else {
    bool paren = accept_op(kLPar);
    for (;;) {
      if (!is_plain_name()) return fail_here();
      Alias a;
      a.name = arena_.copy_str(name_of(tok()));
      a.start = tok().start;
      a.end = tok().end;
      advance();
      if (accept_kw(kwAs)) {
        if (!is_plain_name()) return fail_here();
        a.asname = arena_.copy_str(name_of(tok()));
        a.end = tok().end;
        advance();
      }
      names.push_back(a);
      end = a.end;
      if (!is_op(kComma)) break;
      const Token& comma = tok();
      advance();
      // Inside parentheses a trailing comma may precede the ")". Without them it gets its own
      // error, placed on the comma, which is why that token was kept before advancing.
      if (paren && is_op(kRPar)) break;
      if (!paren && (tok().kind == Tok::Newline || is_op(kSemi))) {
        return fail(comma.start, comma.end, "trailing comma not allowed without surrounding parentheses");
      }
    }
    if (paren) {
      // Read before expect_op moves on, so that the statement's range includes the ")".
      end = tok().end;
      if (!expect_op(kRPar)) return nullptr;
    }
  }
  ImportStmt* s = stmt<ImportStmt>(StmtKind::ImportFrom, kw.start, end);
  s->module = module;
  s->level = level;
  s->names = arena_.copy(names.data(), names.size());
  return s;
}

// parse_small_statement has already looked ahead and seen the name and the "=" or "[", so the name
// is taken without a check.
Stmt* Parser::parse_type_alias() {
  const Token& kw = tok();
  advance();
  Expr* name = make_name(tok());
  advance();
  TypeAliasStmt* s = stmt<TypeAliasStmt>(StmtKind::TypeAlias, kw.start, name->end);
  s->name = name;
  if (is_op(kLSqb) && !parse_type_params(&s->type_params)) return nullptr;
  if (!expect_op(kEqual)) return nullptr;
  Expr* v = parse_expression();
  if (v == nullptr) return nullptr;
  s->value = v;
  s->end = prev().end;
  return s;
}

}  // namespace detail

namespace {

// Tokenizes the whole text first, then parses it as a file or a single expression. The nodes live
// in the arena inside result, while the tokens and the parser end with this call.
Result<std::unique_ptr<ParseResult>, SyntaxError> run(std::string_view text, bool eval) {
  // Offsets are stored as uint32_t, so a longer text could not be addressed.
  if (text.size() >= (uint64_t{1} << 32)) fatal("source text of 4 GiB or more reached the parser");
  Tokens tokens = tokenize(text);
  auto result = std::make_unique<ParseResult>();
  detail::Parser parser(text, tokens, result->arena);
  bool ok = false;
  if (eval) {
    result->expr = parser.parse_eval();
    ok = !parser.failed();
  } else {
    result->body = parser.parse_file(&ok);
  }
  if (!ok) {
    // On a tie the parser's error is kept, because the comparison is strict: a tokenizer error at
    // 10 loses to a parser error at 4 or at 10, and replaces one at 12.
    SyntaxError e = parser.error();
    // The earliest error wins, whichever stage found it.
    if (tokens.has_error && tokens.error.start < e.start) e = tokens.error;
    return err(std::move(e));
  }
  // A tokenizer error fails the call even when the parser finished without meeting it.
  if (tokens.has_error) return err(tokens.error);
  result->class_offsets = std::move(tokens.class_offsets);
  return result;
}

}  // namespace

Result<std::unique_ptr<ParseResult>, SyntaxError> parse_module(std::string_view text) { return run(text, false); }

Result<std::unique_ptr<ParseResult>, SyntaxError> parse_expression(std::string_view text) { return run(text, true); }

}  // namespace jeq::parse
