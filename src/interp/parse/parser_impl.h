// The recursive-descent parser, shared by its source files. Every parse
// routine returns null (or false) once an error is recorded; the first error
// recorded is kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "interp/parse/ast.h"
#include "interp/parse/token.h"

namespace jeq::parse::detail {

bool starts_expression(const Token& t);

// Holds a cursor over a finished token array and builds the tree in the caller's arena. Routines
// read tok(), step with advance() and return nodes. Sequences of unknown length are gathered on
// the scratch stacks and copied to the arena once complete.
class Parser {
 public:
  Parser(std::string_view text, const Tokens& tokens, Arena& arena);

  Body parse_file(bool* ok);
  Expr* parse_eval();

  bool failed() const { return failed_; }
  const SyntaxError& error() const { return error_; }

 private:
  friend class Speculation;

  // Token offsets index into this text, so it has to stay alive while the parser runs.
  std::string_view text_;
  const Tokens& toks_;
  // Base pointer of the token reads; i_ is the index of the current token.
  const Token* t_;
  size_t i_ = 0;
  Arena& arena_;
  bool failed_ = false;
  SyntaxError error_;
  // Raised through enter() and lowered by leave(). Failing routines may return without lowering
  // it, and Speculation puts the old value back.
  uint32_t nest_ = 0;
  uint32_t block_end_ = 0;  // last token before the newline of the latest simple statements
  std::vector<uint32_t> line_starts_;

  // Scratch stacks for collecting sequences without per-call vectors.
  std::vector<Expr*> exprs_;
  std::vector<Stmt*> stmts_;
  // parse_binary gathers comparison operators here, one for each comparator on exprs_.
  std::vector<uint8_t> bytes_;
  // parse_power keeps operand start offsets here, in step with exprs_.
  std::vector<uint32_t> starts_;
  std::vector<Expr*> values_;
  std::vector<Keyword> keywords_;
  std::vector<StrPiece> pieces_;
  std::vector<FElement> elements_;

  // ---- tokens
  const Token& tok() const { return t_[i_]; }
  const Token& peek(size_t k = 1) const;
  // Needs i_ above 0, so at least one token must have been consumed.
  const Token& prev() const { return t_[i_ - 1]; }
  void advance() {
    // The cursor stays on EndMarker and Error, which keeps tok() inside the array. A loop that
    // waits for some other token must therefore stop on failure and not count on advance() making
    // progress.
    if (t_[i_].kind != Tok::EndMarker && t_[i_].kind != Tok::Error) ++i_;
  }
  // The op field holds operator codes for Tok::Op and keyword codes for Tok::Name, so it means
  // nothing until kind has been checked.
  bool is_op(uint8_t op) const { return tok().kind == Tok::Op && tok().op == op; }
  bool is_kw(uint8_t kw) const { return tok().kind == Tok::Name && tok().op == kw; }
  bool is_soft(std::string_view word) const {
    // Matches words such as `case` that the tokenizer delivers as ordinary names. Keywords, and
    // tokens whose name is not 0, do not match.
    return tok().kind == Tok::Name && tok().op == kNoKw && tok().name == 0 && token_text(tok()) == word;
  }
  bool accept_op(uint8_t op) {
    if (!is_op(op)) return false;
    advance();
    return true;
  }
  bool accept_kw(uint8_t kw) {
    if (!is_kw(kw)) return false;
    advance();
    return true;
  }
  // Words matched by is_soft() count as plain names too, so `case` can still be used as an
  // identifier.
  bool is_plain_name() const { return tok().kind == Tok::Name && tok().op == kNoKw; }
  std::string_view token_text(const Token& t) const { return text_.substr(t.start, t.end - t.start); }
  std::string_view name_of(const Token& t) const;
  uint32_t line_of(uint32_t offset) const;

  // ---- errors
  // Error helpers take plain texts so that hot frames hold no string temporaries.
  std::nullptr_t fail(uint32_t start, uint32_t end, const char* message);
  // A nullptr_t result converts to any node pointer, so expression, statement and pattern routines
  // alike can write `return fail(...)`.
  std::nullptr_t fail(uint32_t start, uint32_t end, const std::string& message);
  std::nullptr_t fail_here(const char* message = "invalid syntax");
  std::nullptr_t fail_here(const std::string& message);
  std::nullptr_t fail_token(const Token& t, const char* message = "invalid syntax");
  std::nullptr_t fail_token(const Token& t, const std::string& message);
  std::nullptr_t fail_indent(const char* what, uint32_t line);
  std::nullptr_t fail_conversion(const char* which, int what, const Token& bang);
  bool expect_op(uint8_t op);
  bool expect_colon();
  bool enter();
  void leave() { --nest_; }

  template <class T>
  Span<T> take(std::vector<T>& v, size_t mark) {
    // Copies the entries from mark to the top and then cuts the stack back to mark. With 7 entries
    // and mark 4, three are copied and four stay for the outer caller. A mark equal to the size
    // copies nothing.
    Span<T> s = arena_.copy(v.data() + mark, v.size() - mark);
    v.resize(mark);
    return s;
  }
  Span<Expr*> take_exprs(size_t mark) { return take(exprs_, mark); }

  // ---- statements (parser.cc, parser_stmt.cc)
  bool parse_statements_until(Tok end, size_t mark);
  bool parse_statement();
  bool parse_simple_statements();
  Stmt* parse_small_statement();
  Stmt* parse_expression_statement();
  Expr* parse_escape_value();
  Stmt* parse_import();
  Stmt* parse_from_import();
  Stmt* parse_names_statement(StmtKind kind);
  Stmt* parse_raise();
  Stmt* parse_assert();
  Stmt* parse_return();
  Stmt* parse_del();
  Stmt* parse_type_alias();
  bool parse_dotted_name(std::string_view* out, uint32_t* end);

  // ---- compound statements (parser_compound.cc)
  Stmt* parse_compound();
  bool parse_block(Body* out, const char* what, uint32_t line);
  Stmt* parse_if();
  Stmt* parse_while();
  Stmt* parse_for(uint32_t start, bool is_async);
  Stmt* parse_with(uint32_t start, bool is_async);
  Stmt* parse_try();
  Stmt* parse_def(uint32_t start, bool is_async, Span<Expr*> decorators);
  Stmt* parse_class(uint32_t start, Span<Expr*> decorators);
  Stmt* parse_decorated();
  Stmt* parse_match();
  bool parse_type_params(Span<TypeParam>* out);
  // close_op is left unconsumed: parse_expression passes kColon for a lambda and then calls
  // expect_colon() itself.
  Arguments* parse_parameters(bool is_lambda, uint8_t close_op);
  bool parse_else_block(Body* out);

  // ---- patterns (parser_pattern.cc)
  Pattern* parse_patterns();
  Pattern* parse_as_pattern();
  Pattern* parse_or_pattern();
  Pattern* parse_closed_pattern();
  Pattern* parse_class_args(Expr* cls, uint32_t start);
  Pattern* parse_mapping_pattern();
  Expr* parse_value_pattern_expr();
  Expr* parse_signed_number();
  Expr* parse_complex_number();
  bool starts_expression_token() const;

  // ---- expressions (parser_expr.cc)
  Expr* parse_star_expressions();  // a, *b, c  (tuple when a comma follows)
  Expr* parse_star_named_expressions_list(uint32_t start, uint8_t close, ExprKind kind);
  Expr* parse_star_expression();        // *bitor | expression
  Expr* parse_star_named_expression();  // *bitor | named_expression
  Expr* parse_named_expression();       // expression [':=' expression]
  Expr* parse_expression();             // ternary / lambda
  Expr* parse_expressions();            // expression {, expression} (tuple)
  // Level 1 admits every binary operator, from `or` upward.
  Expr* parse_disjunction() { return parse_binary(1); }
  Expr* parse_binary(int min_prec);
  Expr* parse_unary();
  Expr* parse_power();
  Expr* parse_primary();
  Expr* parse_atom();
  Expr* parse_lambda_head(uint32_t start, Arguments** args);
  Expr* parse_yield();
  Expr* parse_star_targets();  // for/comprehension targets
  Expr* parse_star_target();
  // Level 5 starts at `|`, which leaves comparisons, `in`, `not`, `and` and `or` to the caller.
  Expr* parse_bitor() { return parse_binary(5); }

  // ---- atoms (parser_atom.cc)
  Expr* parse_paren();
  Expr* parse_list();
  Expr* parse_brace();
  Expr* parse_call(Expr* func, uint32_t start);
  Expr* parse_subscript(Expr* value, uint32_t start);
  Expr* parse_slice_item();
  bool parse_comprehension_clauses(Span<Comprehension>* out);
  Expr* finish_comp(ExprKind kind, Expr* elt, Expr* value, uint32_t start);
  bool check_missing_comma(Expr* last);

  // ---- literals (parser_string.cc)
  Expr* parse_strings();
  Expr* parse_number();
  bool decode_piece(const Token& t, StrPiece* piece);
  bool parse_fstring_piece(StrPiece* piece);
  FField* parse_fstring_field(uint8_t flags);
  bool parse_fstring_elements(uint8_t flags, bool in_spec);
  bool decode_middle(const Token& t, uint8_t flags, bool in_spec);
  void set_debug_text(FField* f, size_t open_index);
  std::nullptr_t fail_field(const char* which, const std::string& what);

  // ---- tree building helpers
  template <class T>
  T* node(ExprKind kind, uint32_t start, uint32_t end) {
    // Sets just the common header; the caller fills in the rest. T has to fit kind, because later
    // code picks its static_cast by kind. Some callers pass a provisional end and correct it once
    // the operand is known.
    T* n = arena_.make<T>();
    n->kind = kind;
    n->start = start;
    n->end = end;
    return n;
  }
  template <class T>
  T* stmt(StmtKind kind, uint32_t start, uint32_t end) {
    T* n = arena_.make<T>();
    n->kind = kind;
    n->start = start;
    n->end = end;
    return n;
  }
  template <class T>
  T* pattern(PatternKind kind, uint32_t start, uint32_t end) {
    T* n = arena_.make<T>();
    n->kind = kind;
    n->start = start;
    n->end = end;
    return n;
  }
  Expr* make_name(const Token& t);
  Expr* make_tuple(Span<Expr*> elts, uint32_t start, uint32_t end, bool parenthesized);
  bool check_depth(Stmt* s);
};

// Restores the parser's position and error state unless committed.
class Speculation {
 public:
  // Records stack sizes instead of contents, which is enough as long as the code tried in between
  // pops nothing below them. Destruction undoes nothing: the state goes back only through an
  // explicit rewind(), and not calling it keeps the result.
  explicit Speculation(Parser& p)
      : p_(p),
        i_(p.i_),
        failed_(p.failed_),
        nest_(p.nest_),
        exprs_(p.exprs_.size()),
        stmts_(p.stmts_.size()),
        values_(p.values_.size()),
        keywords_(p.keywords_.size()),
        pieces_(p.pieces_.size()),
        elements_(p.elements_.size()) {}
  // Can follow a success as well as a failure, as when a subject parsed well but no ':' came after
  // it. Nodes made in the meantime stay in the arena.
  void rewind() {
    p_.i_ = i_;
    // The size test makes this a pure trim. A bare resize() on a shorter stack would pad it with
    // null entries.
    if (p_.exprs_.size() > exprs_) p_.exprs_.resize(exprs_);
    if (p_.stmts_.size() > stmts_) p_.stmts_.resize(stmts_);
    if (p_.values_.size() > values_) p_.values_.resize(values_);
    if (p_.keywords_.size() > keywords_) p_.keywords_.resize(keywords_);
    if (p_.pieces_.size() > pieces_) p_.pieces_.resize(pieces_);
    if (p_.elements_.size() > elements_) p_.elements_.resize(elements_);
    p_.failed_ = failed_;
    p_.nest_ = nest_;
    // An error recorded before the snapshot is the one to report, so it is cleared only if there
    // was none at that time.
    if (!failed_) p_.error_ = SyntaxError{};
  }

 private:
  Parser& p_;
  size_t i_;
  bool failed_;
  uint32_t nest_;
  size_t exprs_, stmts_, values_, keywords_, pieces_, elements_;
};

}  // namespace jeq::parse::detail
