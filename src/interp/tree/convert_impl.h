// Internal routines of the conversion, shared by its source files.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "interp/parse/ast.h"
#include "interp/tree/convert.h"

namespace jeq::interp::conv {

using PExpr = parse::Expr;
using PStmt = parse::Stmt;

template <class T>
using R = Result<T, ParseError>;

inline CodeRange range(const ConvertContext& ctx, uint32_t start, uint32_t end) {
  return CodeRange{ctx.filename, start, end};
}
inline CodeRange range(const ConvertContext& ctx, const PExpr* e) { return range(ctx, e->start, e->end); }
inline CodeRange range(const ConvertContext& ctx, const PStmt* s) { return range(ctx, s->start, s->end); }

inline ParseError too_deep(CodeRange at) { return syntax_error("Source is too deeply nested", at); }

// Takes one unit of the budget around `f`; at 0 fails at `at`. On failure
// the unit is not given back: the whole conversion stops.
template <class F>
auto in_budget(ConvertContext& ctx, CodeRange at, F&& f) -> decltype(f()) {
  if (ctx.depth_budget == 0) return err(too_deep(at));
  --ctx.depth_budget;
  auto r = f();
  if (r.ok()) ++ctx.depth_budget;
  return r;
}

// The decoded text of a str literal as str holds it. The parser keeps what
// an escape like \ud800 makes, a lone surrogate, which str cannot hold: such
// a literal is refused at `at`.
std::optional<ParseError> refuse_lone_surrogates(std::string_view text, CodeRange at);

inline Identifier make_identifier(ConvertContext& ctx, std::string_view name, CodeRange at) {
  Identifier id;
  id.name = ctx.interns.intern_str(name);
  id.position = at;
  return id;
}

// Expressions.
R<ExprLoc> convert_expr(ConvertContext& ctx, PExpr* e);
R<ExprLoc> convert_expr_in_budget(ConvertContext& ctx, PExpr* e);
R<std::optional<ExprLoc>> convert_optional_expr(ConvertContext& ctx, PExpr* e);
R<SequenceItem> convert_sequence_item(ConvertContext& ctx, PExpr* e);
R<ExprLoc> convert_fstring(ConvertContext& ctx, parse::StrExpr* e);
R<ExprLoc> convert_int(ConvertContext& ctx, parse::IntExpr* e);
R<ExprBox> boxed(R<ExprLoc> r);

// Targets and imports.
const char* expr_kind_name(parse::ExprKind k);
R<Identifier> convert_name_target(ConvertContext& ctx, PExpr* e);
R<UnpackTarget> convert_unpack_target(ConvertContext& ctx, PExpr* e);
R<AssignTarget> convert_assign_target(ConvertContext& ctx, PExpr* e);
R<Node> convert_assign(ConvertContext& ctx, parse::AssignStmt* s);
R<Node> convert_single_assign(ConvertContext& ctx, PExpr* target, PExpr* value, CodeRange at);
R<Node> convert_aug_assign(ConvertContext& ctx, parse::AugAssignStmt* s);
R<Node> convert_import(ConvertContext& ctx, parse::ImportStmt* s);
R<Node> convert_import_from(ConvertContext& ctx, parse::ImportStmt* s);

// Calls, comprehensions and parameters.
R<std::unique_ptr<ArgExprs>> convert_call_args(ConvertContext& ctx, parse::CallExpr* call);
R<std::vector<Comprehension>> convert_comprehensions(ConvertContext& ctx, parse::Span<parse::Comprehension> gens);
R<RawSignature> convert_signature(ConvertContext& ctx, const parse::Arguments* args);

// Statements and definitions.
R<Node> convert_statement(ConvertContext& ctx, PStmt* s);
R<std::vector<ExprLoc>> convert_decorators(ConvertContext& ctx, parse::Span<PExpr*> decorators);
R<Node> convert_function_def(ConvertContext& ctx, parse::FunctionDefStmt* s);
R<Node> convert_class_def(ConvertContext& ctx, parse::ClassDefStmt* s);

}  // namespace jeq::interp::conv
