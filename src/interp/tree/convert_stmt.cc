// Statements and statement lists.
#include <string>

#include "base/result.h"
#include "interp/tree/convert_impl.h"

namespace jeq::interp {
namespace conv {
namespace {

using parse::as;
using parse::StmtKind;

// Converts statements to Node and statement lists to Body. convert_body handles a list: it runs
// the statements one by one through convert_statement, each inside one unit of ctx.depth_budget,
// and compound statements call it again for their blocks. Tests, targets and iterables go to the
// expression and target converters. An elif chain or a with statement of several items is
// rewritten as nested nodes, which hold extra units while they are built. The first error ends the
// conversion, and unsupported statements are refused with their range.
ParseError refuse(const char* what, CodeRange at) { return not_supported_error(what, at); }

R<Node> convert_if(ConvertContext& ctx, parse::IfStmt* s) {
  const CodeRange at = range(ctx, s);
  // if a: A, elif b: B, else: C becomes If(a, A, [If(b, B, C)]). orelse starts as C and each
  // clause wraps what has been built so far.
  JEQ_TRY_ASSIGN(ExprLoc test, convert_expr_in_budget(ctx, s->test));
  JEQ_TRY_ASSIGN(Body body, convert_body(s->body, ctx));
  // The else body comes before the elif clauses since it sits innermost in the result; its errors
  // are therefore reported ahead of theirs.
  JEQ_TRY_ASSIGN(Body orelse, convert_body(s->orelse, ctx));
  // elif clauses, last to first, each keeping one unit until the chain is built.
  uint16_t held = 0;
  for (uint32_t i = s->elifs.size(); i-- > 0;) {
    parse::ElifClause& clause = s->elifs[i];
    const CodeRange test_at = range(ctx, clause.test);
    // Taken by hand so the unit outlasts the iteration: three elif clauses nest three levels deep
    // and need three units at once.
    if (ctx.depth_budget == 0) return err(too_deep(test_at));
    --ctx.depth_budget;
    ++held;
    JEQ_TRY_ASSIGN(ExprLoc clause_test, convert_expr_in_budget(ctx, clause.test));
    JEQ_TRY_ASSIGN(Body clause_body, convert_body(clause.body, ctx));
    Body nested;
    // The nested If keeps the range of its own clause, not that of the whole statement.
    nested.push_back(Node{stmt::If{std::move(clause_test), std::move(clause_body), std::move(orelse)},
                          range(ctx, clause.start, clause.end)});
    orelse = std::move(nested);
  }
  ctx.depth_budget = static_cast<uint16_t>(ctx.depth_budget + held);
  return Node{stmt::If{std::move(test), std::move(body), std::move(orelse)}, at};
}

// The body is converted before the items; the items then nest from the last
// to the first, each wrap holding one unit until the outermost is built.
R<Node> convert_with(ConvertContext& ctx, parse::WithStmt* s) {
  const CodeRange at = range(ctx, s);
  if (s->is_async) return err(refuse("async context managers (async with)", at));
  if (s->items.empty()) return err(syntax_error("with statement requires at least one context manager", at));
  JEQ_TRY_ASSIGN(Body body, convert_body(s->body, ctx));
  // Converted items wait here because they are converted in source order but nested in reverse.
  struct Item {
    ExprLoc context;
    std::optional<UnpackTarget> target;
  };
  std::vector<Item> items;
  items.reserve(s->items.size());
  for (parse::WithItem& wi : s->items) {
    Item item;
    JEQ_TRY_ASSIGN(item.context, convert_expr_in_budget(ctx, wi.context_expr));
    if (wi.optional_vars != nullptr) {
      JEQ_TRY_ASSIGN(item.target, convert_unpack_target(ctx, wi.optional_vars));
    }
    items.push_back(std::move(item));
  }
  if (items.empty()) fatal("checked non-empty above");
  // The last item takes the body directly, so it needs no extra unit.
  Node node{stmt::With{std::move(items.back().context), std::move(items.back().target), std::move(body)}, at};
  uint16_t held = 0;
  // For with a, b, c the node starts as With(c, body), then i is 1 and 0, giving With(a, [With(b,
  // [With(c, body)])]).
  for (size_t i = items.size() - 1; i-- > 0;) {
    if (ctx.depth_budget == 0) return err(too_deep(at));
    --ctx.depth_budget;
    ++held;
    Body inner;
    // node is moved into inner before it is assigned again; the other order would lose the part
    // already built.
    inner.push_back(std::move(node));
    node = Node{stmt::With{std::move(items[i].context), std::move(items[i].target), std::move(inner)}, at};
  }
  ctx.depth_budget = static_cast<uint16_t>(ctx.depth_budget + held);
  return node;
}

R<Node> convert_try(ConvertContext& ctx, parse::TryStmt* s) {
  const CodeRange at = range(ctx, s);
  // In a TryStmt the is_async flag marks the except* form.
  if (s->is_async) return err(refuse("exception groups (try*/except*)", at));
  stmt::Try node;
  JEQ_TRY_ASSIGN(node.body, convert_body(s->body, ctx));
  node.handlers.reserve(s->handlers.size());
  for (parse::ExceptHandler& h : s->handlers) {
    ExceptHandler out;
    // A bare except has a null type, which leaves out.type empty.
    JEQ_TRY_ASSIGN(out.type, convert_optional_expr(ctx, h.type));
    if (!h.name.empty()) out.name = make_identifier(ctx, h.name, range(ctx, h.name_start, h.name_end));
    JEQ_TRY_ASSIGN(out.body, convert_body(h.body, ctx));
    node.handlers.push_back(std::move(out));
  }
  JEQ_TRY_ASSIGN(node.orelse, convert_body(s->orelse, ctx));
  JEQ_TRY_ASSIGN(node.finalbody, convert_body(s->finalbody, ctx));
  return Node{std::move(node), at};
}

// Names are the parser's identifier texts, normalised like every other name.
std::vector<StringId> declared_names(ConvertContext& ctx, parse::NamesStmt* s) {
  std::vector<StringId> names;
  names.reserve(s->names.size());
  for (std::string_view n : s->names) names.push_back(ctx.interns.intern_str(n));
  return names;
}

// The unit for s itself is taken in convert_body; this switch adds none. Unsupported kinds are
// refused with a message of their own, while the fatal at the end is for values outside the enum.
R<Node> convert_statement_kind(ConvertContext& ctx, PStmt* s) {
  const CodeRange at = range(ctx, s);
  switch (s->kind) {
    case StmtKind::FunctionDef: return convert_function_def(ctx, as<parse::FunctionDefStmt>(s));
    case StmtKind::ClassDef: return convert_class_def(ctx, as<parse::ClassDefStmt>(s));
    case StmtKind::Return: {
      JEQ_TRY_ASSIGN(std::optional<ExprLoc> v, convert_optional_expr(ctx, as<parse::ValueStmt>(s)->value));
      return Node{stmt::Return{std::move(v)}, at};
    }
    case StmtKind::Delete: return err(refuse("the 'del' statement", at));
    case StmtKind::TypeAlias: return err(refuse("type aliases", at));
    case StmtKind::Assign: return convert_assign(ctx, as<parse::AssignStmt>(s));
    case StmtKind::AugAssign: return convert_aug_assign(ctx, as<parse::AugAssignStmt>(s));
    case StmtKind::AnnAssign: {
      // The annotation is dropped unconverted.
      auto* a = as<parse::AnnAssignStmt>(s);
      // x: int alone becomes Pass, without its target being converted; x: int = 1 becomes the same
      // kind of node as x = 1.
      if (a->value == nullptr) return Node{stmt::Pass{}, at};
      return convert_single_assign(ctx, a->target, a->value, at);
    }
    case StmtKind::For: {
      auto* f = as<parse::ForStmt>(s);
      if (f->is_async) return err(refuse("async for loops", at));
      // The target is converted before the iterable, so a bad target is the error reported when
      // both are bad.
      JEQ_TRY_ASSIGN(UnpackTarget target, convert_unpack_target(ctx, f->target));
      JEQ_TRY_ASSIGN(ExprLoc iter, convert_expr_in_budget(ctx, f->iter));
      JEQ_TRY_ASSIGN(Body body, convert_body(f->body, ctx));
      JEQ_TRY_ASSIGN(Body orelse, convert_body(f->orelse, ctx));
      return Node{stmt::For{std::move(target), std::move(iter), std::move(body), std::move(orelse)}, at};
    }
    case StmtKind::While: {
      auto* w = as<parse::WhileStmt>(s);
      JEQ_TRY_ASSIGN(ExprLoc test, convert_expr_in_budget(ctx, w->test));
      JEQ_TRY_ASSIGN(Body body, convert_body(w->body, ctx));
      JEQ_TRY_ASSIGN(Body orelse, convert_body(w->orelse, ctx));
      return Node{stmt::While{std::move(test), std::move(body), std::move(orelse)}, at};
    }
    case StmtKind::If: return convert_if(ctx, as<parse::IfStmt>(s));
    case StmtKind::With: return convert_with(ctx, as<parse::WithStmt>(s));
    case StmtKind::Match: return err(refuse("pattern matching (match statements)", at));
    case StmtKind::Raise: {
      // The cause is accepted and dropped unconverted.
      JEQ_TRY_ASSIGN(std::optional<ExprLoc> exc, convert_optional_expr(ctx, as<parse::RaiseStmt>(s)->exc));
      return Node{stmt::Raise{std::move(exc)}, at};
    }
    case StmtKind::Try: return convert_try(ctx, as<parse::TryStmt>(s));
    case StmtKind::Assert: {
      auto* a = as<parse::AssertStmt>(s);
      JEQ_TRY_ASSIGN(ExprLoc test, convert_expr_in_budget(ctx, a->test));
      JEQ_TRY_ASSIGN(std::optional<ExprLoc> msg, convert_optional_expr(ctx, a->msg));
      return Node{stmt::Assert{std::move(test), std::move(msg)}, at};
    }
    case StmtKind::Import: return convert_import(ctx, as<parse::ImportStmt>(s));
    case StmtKind::ImportFrom: return convert_import_from(ctx, as<parse::ImportStmt>(s));
    case StmtKind::Global: return Node{stmt::Global{declared_names(ctx, as<parse::NamesStmt>(s))}, at};
    case StmtKind::Nonlocal: return Node{stmt::Nonlocal{declared_names(ctx, as<parse::NamesStmt>(s))}, at};
    case StmtKind::Expr: {
      JEQ_TRY_ASSIGN(ExprLoc v, convert_expr_in_budget(ctx, as<parse::ValueStmt>(s)->value));
      return Node{stmt::Expr{std::move(v)}, at};
    }
    case StmtKind::Pass: return Node{stmt::Pass{}, at};
    case StmtKind::Break: return Node{stmt::Break{}, at};
    case StmtKind::Continue: return Node{stmt::Continue{}, at};
    case StmtKind::IpyEscape: return err(refuse("IPython escape commands", at));
  }
  fatal("syntax tree node of unexpected kind");
}

}  // namespace

R<Node> convert_statement(ConvertContext& ctx, PStmt* s) { return convert_statement_kind(ctx, s); }

}  // namespace conv

// The unit for a statement returns before the next one starts, so a list of a thousand siblings
// needs no more budget than its deepest statement. An empty list gives an empty Body.
Result<Body, ParseError> convert_body(parse::Body body, ConvertContext& ctx) {
  Body out;
  out.reserve(body.size());
  for (parse::Stmt* s : body) {
    auto r = conv::in_budget(ctx, conv::range(ctx, s), [&] { return conv::convert_statement(ctx, s); });
    JEQ_TRY(r);
    out.push_back(std::move(r).value());
  }
  return out;
}

}  // namespace jeq::interp
