// Function definitions and the restricted class statement.
#include <algorithm>
#include <string>

#include "base/result.h"
#include "interp/parse/unparse.h"
#include "interp/parse/walk.h"
#include "interp/tree/convert_impl.h"

namespace jeq::interp::conv {
namespace {

using parse::as;
using parse::ExprKind;
using parse::StmtKind;

constexpr const char* kClassBodyRefusal =
    "class bodies containing anything other than methods and simple class variables";
constexpr const char* kComplexTarget = "complex class variable targets (only `name = <expr>` is allowed)";
constexpr const char* kNamedInClass = "assignment expressions (`:=`) in class bodies";

// What a class body is converted into; assembled only at the end.
struct ClassParts {
  // Holds only assignments and method definitions, in source order.
  Body body;
  // One entry per binding, in source order; a name bound twice appears twice.
  std::vector<Identifier> names;
  // Becomes the items of the `__annotations__` dict, each mapping a name to its annotation's
  // source text.
  std::vector<DictItem> annotations;
};

// The checks run on every expression a class body admits: nesting first
// (walked with a copy of the budget), then assignment expressions.
bool too_deep_for(const ConvertContext& ctx, const PExpr* e) {
  parse::DepthGuard guard{ctx.depth_budget, false};
  parse::ast_depth_guard(guard, e);
  return guard.too_deep;
}

// Must come before converting the expression. The depth test goes first because the search for
// assignment expressions then runs only on a tree of bounded depth.
R<bool> check_class_expr(ConvertContext& ctx, PExpr* e) {
  if (too_deep_for(ctx, e)) return err(too_deep(range(ctx, e)));
  bool found = false;
  parse::ast_contains_named_expr(found, e);
  if (found) return err(not_supported_error(kNamedInClass, range(ctx, e)));
  return true;
}

R<bool> convert_class_variable(ConvertContext& ctx, Identifier id, PExpr* value, CodeRange at, ClassParts& parts) {
  JEQ_TRY(check_class_expr(ctx, value));
  JEQ_TRY_ASSIGN(ExprLoc v, convert_expr_in_budget(ctx, value));
  // Copied here before the next line moves id into the assignment.
  parts.names.push_back(id);
  parts.body.push_back(Node{stmt::Assign{std::move(id), std::move(v)}, at});
  return true;
}

// The annotation is stored as text and never converted, so it does not have to be an expression
// the converter accepts. Only its depth is checked, before the source generator walks it. For `x:
// int`, the entry maps the string 'x' to the string 'int'.
R<bool> convert_class_annotation(ConvertContext& ctx, const Identifier& id, PExpr* annotation, ClassParts& parts) {
  const CodeRange at = range(ctx, annotation);
  if (too_deep_for(ctx, annotation)) return err(too_deep(at));
  // The source generator joins implicitly concatenated literals itself.
  const StringId text = ctx.interns.intern_str(parse::unparse_expr(annotation));
  parts.annotations.push_back(DictItem{ExprLoc{expr::Literal{LiteralValue::str(id.name)}, id.position},
                                       ExprLoc{expr::Literal{LiteralValue::str(text)}, at}});
  return true;
}

// Defaults get the class-body checks here because they are evaluated in the class scope when the
// method is defined. The method's own body is a separate scope and is left to
// convert_function_def.
R<bool> convert_method(ConvertContext& ctx, parse::FunctionDefStmt* f, ClassParts& parts) {
  if (!f->decorators.empty()) {
    return err(not_supported_error("method decorators (classmethod/staticmethod/property)", range(ctx, f)));
  }
  const parse::Arguments* a = f->args;
  if (a != nullptr) {
    for (PExpr* d : a->defaults) JEQ_TRY(check_class_expr(ctx, d));
    // Null entries stand for keyword-only parameters without a default.
    for (PExpr* d : a->kw_defaults) {
      if (d != nullptr) JEQ_TRY(check_class_expr(ctx, d));
    }
  }
  JEQ_TRY_ASSIGN(Node node, convert_function_def(ctx, f));
  // The name is read out of the node before the node is moved into the body.
  parts.names.push_back(std::get<stmt::FunctionDef>(node.v).name);
  parts.body.push_back(std::move(node));
  return true;
}

bool is_plain_name(const PExpr* e) { return e->kind == ExprKind::Name; }

// Appends what one statement contributes to parts. Statements that have no effect at run time are
// accepted and add nothing, and anything outside the supported set is refused. doc is written only
// when the first statement is a string.
R<bool> convert_class_statement(ConvertContext& ctx, PStmt* s, bool first, std::optional<ExprLoc>* doc,
                                ClassParts& parts) {
  const CodeRange at = range(ctx, s);
  switch (s->kind) {
    case StmtKind::FunctionDef: return convert_method(ctx, as<parse::FunctionDefStmt>(s), parts);
    case StmtKind::Assign: {
      auto* a = as<parse::AssignStmt>(s);
      // Refuses chained assignments such as `a = b = 1` as well as attribute, subscript and
      // unpacking targets.
      if (a->targets.size() != 1 || !is_plain_name(a->targets[0])) {
        return err(not_supported_error(kComplexTarget, at));
      }
      PExpr* t = a->targets[0];
      return convert_class_variable(ctx, make_identifier(ctx, as<parse::NameExpr>(t)->id, range(ctx, t)), a->value, at,
                                    parts);
    }
    case StmtKind::AnnAssign: {
      auto* a = as<parse::AnnAssignStmt>(s);
      if (!is_plain_name(a->target)) {
        if (a->value != nullptr) return err(not_supported_error(kComplexTarget, at));
        return true;  // an annotation of something else binds nothing
      }
      Identifier id = make_identifier(ctx, as<parse::NameExpr>(a->target)->id, range(ctx, a->target));
      // The annotation is recorded before the value is looked at, so `x: int` alone adds an
      // annotation entry without binding x, while `x: int = 1` adds both.
      JEQ_TRY(convert_class_annotation(ctx, id, a->annotation, parts));
      if (a->value == nullptr) return true;
      return convert_class_variable(ctx, std::move(id), a->value, at, parts);
    }
    case StmtKind::Expr: {
      PExpr* v = as<parse::ValueStmt>(s)->value;
      if (v->kind == ExprKind::Str) {
        // Later strings are dropped; only a string in first position is the docstring.
        if (first) {
          JEQ_TRY_ASSIGN(*doc, convert_expr_in_budget(ctx, v));
        }
        return true;
      }
      if (v->kind == ExprKind::Ellipsis) return true;
      return err(not_supported_error(kClassBodyRefusal, at));
    }
    case StmtKind::Pass: return true;
    default: return err(not_supported_error(kClassBodyRefusal, at));
  }
}

// A decorated class starts at its `class` keyword: the first keyword offset
// after the decorators, if it comes before the class name.
uint32_t class_start(const ConvertContext& ctx, const parse::ClassDefStmt* s) {
  if (s->decorators.empty()) return s->start;
  const uint32_t after = s->decorators.back()->end;
  // Relies on the offsets being ascending. With decorators ending at 8, keywords at 9 and 40 and
  // the name at 15, the search finds 9, which lies before the name and is used. Had it found only
  // 40, the statement's own start would be returned.
  auto it = std::lower_bound(ctx.class_keyword_offsets.begin(), ctx.class_keyword_offsets.end(), after);
  if (it != ctx.class_keyword_offsets.end() && *it < s->name_start) return *it;
  return s->start;
}

}  // namespace

// Results keep source order, and the first decorator that fails to convert ends the conversion.
R<std::vector<ExprLoc>> convert_decorators(ConvertContext& ctx, parse::Span<PExpr*> decorators) {
  std::vector<ExprLoc> out;
  out.reserve(decorators.size());
  for (PExpr* d : decorators) {
    JEQ_TRY_ASSIGN(ExprLoc v, convert_expr_in_budget(ctx, d));
    out.push_back(std::move(v));
  }
  return out;
}

// Annotations, the return annotation and type parameters are dropped unseen.
R<Node> convert_function_def(ConvertContext& ctx, parse::FunctionDefStmt* s) {
  stmt::FunctionDef node;
  JEQ_TRY_ASSIGN(node.decorators, convert_decorators(ctx, s->decorators));
  JEQ_TRY_ASSIGN(node.signature, convert_signature(ctx, s->args));
  node.name = make_identifier(ctx, s->name, range(ctx, s->name_start, s->name_end));
  JEQ_TRY_ASSIGN(node.body, convert_body(s->body, ctx));
  node.is_async = s->is_async;
  return Node{std::move(node), range(ctx, s)};
}

// Builds the class body as a function body that starts by binding `__doc__` and normally ends by
// binding `__annotations__`, with the admitted statements between them. body_names lists the bound
// names in the same order. The statements are collected in parts first, because whether to add
// `__annotations__` depends on all of them.
R<Node> convert_class_def(ConvertContext& ctx, parse::ClassDefStmt* s) {
  const CodeRange at = range(ctx, class_start(ctx, s), s->end);
  stmt::ClassDef node;
  JEQ_TRY_ASSIGN(node.decorators, convert_decorators(ctx, s->decorators));
  if (!s->bases.empty() || !s->keywords.empty()) {
    return err(not_supported_error("class inheritance and metaclasses", at));
  }
  const CodeRange name_at = range(ctx, s->name_start, s->name_end);
  node.name = make_identifier(ctx, s->name, name_at);
  const StringId doc_name = ctx.interns.intern_str("__doc__");

  ClassParts parts;
  std::optional<ExprLoc> doc;
  bool first = true;
  for (PStmt* st : s->body) {
    JEQ_TRY(convert_class_statement(ctx, st, first, &doc, parts));
    // Cleared after any statement, even `pass`, so a string that follows one is not taken as the
    // docstring.
    first = false;
  }

  Body body;
  body.reserve(parts.body.size() + 2);
  Identifier doc_id{doc_name, name_at, std::nullopt, NameScope::Local};
  // Without a docstring, `__doc__` is still bound, to None.
  ExprLoc doc_value = doc ? std::move(*doc) : ExprLoc{expr::Literal{LiteralValue::none()}, name_at};
  // Read before the next line moves doc_value away.
  const CodeRange doc_at = doc_value.position;
  // Goes first so that an explicit `__doc__ = ...` in the class body runs later and wins.
  body.push_back(Node{stmt::Assign{doc_id, std::move(doc_value)}, doc_at});
  node.body_names.reserve(parts.names.size() + 2);
  node.body_names.push_back(doc_id);
  for (Node& n : parts.body) body.push_back(std::move(n));
  for (Identifier& id : parts.names) node.body_names.push_back(id);

  const StringId ann_name = ctx.interns.intern_str("__annotations__");
  // Looks at every bound name, so a method called `__annotations__` counts too.
  const bool binds_annotations = std::any_of(node.body_names.begin(), node.body_names.end(),
                                             [&](const Identifier& id) { return id.name == ann_name; });
  // A class that binds the name itself keeps its own value. That is allowed only when no
  // annotations were collected, since the generated dict would otherwise conflict with it.
  if (binds_annotations) {
    if (!parts.annotations.empty()) {
      return err(not_supported_error("assigning `__annotations__` in a class body with annotated names", at));
    }
  } else {
    Identifier ann_id{ann_name, at, std::nullopt, NameScope::Local};
    node.body_names.push_back(ann_id);
    // Added even when there are no annotations, in which case the dict is empty.
    body.push_back(Node{stmt::Assign{ann_id, ExprLoc{expr::Dict{std::move(parts.annotations)}, at}}, at});
  }
  node.function.body = std::move(body);
  node.function.name = node.name;
  return Node{std::move(node), at};
}

}  // namespace jeq::interp::conv
