/*
 * Lists the direct children of syntax-tree nodes and uses those lists to measure nesting depth.
 * expr_children gathers child expressions; node_children picks the lister for the node's type and
 * returns statements, expressions and patterns in one tagged list. tree_too_deep feeds that list
 * back through its own stack, one node at a time, until a node passes the limit or nothing is
 * left. The listers append and never clear, so a caller that wants one node's children starts with
 * an empty vector. Absent optional expressions and patterns are left out.
 */
#include "interp/parse/tree.h"

namespace jeq::parse {

namespace {

void add(std::vector<Expr*>* out, Expr* e) {
  if (e != nullptr) out->push_back(e);
}

void add_all(std::vector<Expr*>* out, Span<Expr*> s) {
  for (Expr* e : s) add(out, e);
}

// Annotations come first, then positional defaults, then keyword-only defaults: `a: A = 1, b: B =
// 2` gives A, B, 1, 2. A null entry in kw_defaults, for a parameter without a default, is dropped
// by add.
void add_arguments(std::vector<Expr*>* out, const Arguments* a) {
  if (a == nullptr) return;
  for (const Arg& x : a->posonly) add(out, x.annotation);
  for (const Arg& x : a->args) add(out, x.annotation);
  if (a->vararg != nullptr) add(out, a->vararg->annotation);
  for (const Arg& x : a->kwonly) add(out, x.annotation);
  if (a->kwarg != nullptr) add(out, a->kwarg->annotation);
  add_all(out, a->defaults);
  add_all(out, a->kw_defaults);
}

// Recurses into specs, so nested fields count as direct children of the whole string: `f"{x:{w}}"`
// gives x, then w. An element without a field is literal text.
void add_elements(std::vector<Expr*>* out, Span<FElement> elements) {
  for (const FElement& el : elements) {
    if (el.field == nullptr) continue;
    add(out, el.field->expr);
    add_elements(out, el.field->spec);
  }
}

}  // namespace

void expr_children(const Expr* e, std::vector<Expr*>* out) {
  switch (e->kind) {
    case ExprKind::BoolOp: add_all(out, static_cast<const BoolOpExpr*>(e)->values); break;
    case ExprKind::NamedExpr: {
      auto* n = static_cast<const NamedExpr*>(e);
      add(out, n->target);
      add(out, n->value);
      break;
    }
    case ExprKind::BinOp: {
      auto* b = static_cast<const BinOpExpr*>(e);
      add(out, b->left);
      add(out, b->right);
      break;
    }
    case ExprKind::UnaryOp: add(out, static_cast<const UnaryOpExpr*>(e)->operand); break;
    case ExprKind::Lambda: {
      auto* l = static_cast<const LambdaExpr*>(e);
      add_arguments(out, l->args);
      add(out, l->body);
      break;
    }
    case ExprKind::IfExp: {
      auto* i = static_cast<const IfExpExpr*>(e);
      add(out, i->test);
      add(out, i->body);
      add(out, i->orelse);
      break;
    }
    case ExprKind::Dict: {
      auto* d = static_cast<const DictExpr*>(e);
      // keys and values run in parallel. A null key marks `**m`, so `{1: a, **m}` gives 1, a, m.
      for (uint32_t k = 0; k < d->values.size(); ++k) {
        add(out, d->keys[k]);
        add(out, d->values[k]);
      }
      break;
    }
    case ExprKind::Set:
    case ExprKind::List:
    case ExprKind::Tuple: add_all(out, static_cast<const SeqExpr*>(e)->elts); break;
    case ExprKind::ListComp:
    case ExprKind::SetComp:
    case ExprKind::DictComp:
    case ExprKind::GeneratorExp: {
      auto* c = static_cast<const CompExpr*>(e);
      // elt is null for `{**m for m in ms}` and is then skipped. The result comes before the
      // generators, as it is written, not in order of evaluation.
      add(out, c->elt);
      add(out, c->value);
      for (const Comprehension& g : c->generators) {
        add(out, g.target);
        add(out, g.iter);
        add_all(out, g.ifs);
      }
      break;
    }
    case ExprKind::Await:
    case ExprKind::Yield:
    case ExprKind::YieldFrom:
    case ExprKind::Starred: add(out, static_cast<const UnaryExpr*>(e)->value); break;
    case ExprKind::Compare: {
      auto* c = static_cast<const CompareExpr*>(e);
      add(out, c->left);
      add_all(out, c->comparators);
      break;
    }
    case ExprKind::Call: {
      auto* c = static_cast<const CallExpr*>(e);
      add(out, c->func);
      add_all(out, c->args);
      for (const Keyword& k : c->keywords) add(out, k.value);
      break;
    }
    case ExprKind::FString:
    case ExprKind::TString:
      for (const StrPiece& p : static_cast<const StrExpr*>(e)->pieces) add_elements(out, p.elements);
      break;
    case ExprKind::Attribute: add(out, static_cast<const AttributeExpr*>(e)->value); break;
    case ExprKind::Subscript: {
      auto* s = static_cast<const SubscriptExpr*>(e);
      add(out, s->value);
      add(out, s->slice);
      break;
    }
    case ExprKind::Slice: {
      auto* s = static_cast<const SliceExpr*>(e);
      add(out, s->lower);
      add(out, s->upper);
      add(out, s->step);
      break;
    }
    // Kinds without a case count as leaves. A new kind with child expressions needs a case above,
    // or walks such as tree_too_deep will not see below it.
    default: break;
  }
}

namespace {

void add_expr(std::vector<NodeRef>* out, Expr* e) {
  if (e != nullptr) out->push_back(NodeRef{NodeRef::kExpr, e});
}
void add_body(std::vector<NodeRef>* out, Body b) {
  // No null test here, unlike the other helpers: the entries of a Body must be real statements,
  // since the walk dereferences them.
  for (Stmt* s : b) out->push_back(NodeRef{NodeRef::kStmt, s});
}
void add_pattern(std::vector<NodeRef>* out, Pattern* p) {
  if (p != nullptr) out->push_back(NodeRef{NodeRef::kPattern, p});
}
void add_type_params(std::vector<NodeRef>* out, Span<TypeParam> tps) {
  for (const TypeParam& t : tps) {
    add_expr(out, t.bound);
    add_expr(out, t.default_value);
  }
}

void stmt_children(Stmt* s, std::vector<NodeRef>* out) {
  switch (s->kind) {
    case StmtKind::FunctionDef: {
      auto* f = static_cast<FunctionDefStmt*>(s);
      for (Expr* d : f->decorators) add_expr(out, d);
      add_type_params(out, f->type_params);
      std::vector<Expr*> args;
      add_arguments(&args, f->args);
      for (Expr* e : args) add_expr(out, e);
      add_expr(out, f->returns);
      add_body(out, f->body);
      break;
    }
    case StmtKind::ClassDef: {
      auto* c = static_cast<ClassDefStmt*>(s);
      for (Expr* d : c->decorators) add_expr(out, d);
      add_type_params(out, c->type_params);
      for (Expr* b : c->bases) add_expr(out, b);
      for (const Keyword& k : c->keywords) add_expr(out, k.value);
      add_body(out, c->body);
      break;
    }
    case StmtKind::Return:
    case StmtKind::Expr: add_expr(out, static_cast<ValueStmt*>(s)->value); break;
    case StmtKind::Delete:
      for (Expr* t : static_cast<TargetsStmt*>(s)->targets) add_expr(out, t);
      break;
    case StmtKind::Assign: {
      auto* a = static_cast<AssignStmt*>(s);
      for (Expr* t : a->targets) add_expr(out, t);
      add_expr(out, a->value);
      break;
    }
    case StmtKind::TypeAlias: {
      auto* t = static_cast<TypeAliasStmt*>(s);
      add_expr(out, t->name);
      add_type_params(out, t->type_params);
      add_expr(out, t->value);
      break;
    }
    case StmtKind::AugAssign: {
      auto* a = static_cast<AugAssignStmt*>(s);
      add_expr(out, a->target);
      add_expr(out, a->value);
      break;
    }
    case StmtKind::AnnAssign: {
      auto* a = static_cast<AnnAssignStmt*>(s);
      add_expr(out, a->target);
      add_expr(out, a->annotation);
      add_expr(out, a->value);
      break;
    }
    case StmtKind::For: {
      auto* f = static_cast<ForStmt*>(s);
      add_expr(out, f->target);
      add_expr(out, f->iter);
      add_body(out, f->body);
      add_body(out, f->orelse);
      break;
    }
    case StmtKind::While: {
      auto* w = static_cast<WhileStmt*>(s);
      add_expr(out, w->test);
      add_body(out, w->body);
      add_body(out, w->orelse);
      break;
    }
    case StmtKind::If: {
      auto* i = static_cast<IfStmt*>(s);
      add_expr(out, i->test);
      add_body(out, i->body);
      // Elif clauses are not nodes of their own; their tests and bodies become children of the If.
      // A chain of a hundred elifs thus adds no depth: each body sits one level below the If, as
      // the first does.
      for (const ElifClause& c : i->elifs) {
        add_expr(out, c.test);
        add_body(out, c.body);
      }
      add_body(out, i->orelse);
      break;
    }
    case StmtKind::With: {
      auto* w = static_cast<WithStmt*>(s);
      for (const WithItem& it : w->items) {
        add_expr(out, it.context_expr);
        add_expr(out, it.optional_vars);
      }
      add_body(out, w->body);
      break;
    }
    case StmtKind::Match: {
      auto* m = static_cast<MatchStmt*>(s);
      add_expr(out, m->subject);
      // Cases are flattened in the same way, so pattern, guard and body all sit one level below
      // the Match.
      for (const MatchCase& c : m->cases) {
        add_pattern(out, c.pattern);
        add_expr(out, c.guard);
        add_body(out, c.body);
      }
      break;
    }
    case StmtKind::Raise: {
      auto* r = static_cast<RaiseStmt*>(s);
      add_expr(out, r->exc);
      add_expr(out, r->cause);
      break;
    }
    case StmtKind::Try: {
      auto* t = static_cast<TryStmt*>(s);
      add_body(out, t->body);
      // Handlers add no level either. A bare `except:` has a null type, which is skipped.
      for (const ExceptHandler& h : t->handlers) {
        add_expr(out, h.type);
        add_body(out, h.body);
      }
      add_body(out, t->orelse);
      add_body(out, t->finalbody);
      break;
    }
    case StmtKind::Assert: {
      auto* a = static_cast<AssertStmt*>(s);
      add_expr(out, a->test);
      add_expr(out, a->msg);
      break;
    }
    // Statements without a case report no children, so the depth check goes no further through
    // them.
    default: break;
  }
}

// The switch has no default, so a compiler with enum warnings on can point out a pattern kind
// added without a case.
void pattern_children(Pattern* p, std::vector<NodeRef>* out) {
  switch (p->kind) {
    case PatternKind::MatchValue:
    case PatternKind::MatchSingleton: add_expr(out, static_cast<MatchValuePattern*>(p)->value); break;
    case PatternKind::MatchSequence:
    case PatternKind::MatchOr:
      for (Pattern* c : static_cast<MatchSeqPattern*>(p)->patterns) add_pattern(out, c);
      break;
    case PatternKind::MatchMapping: {
      auto* m = static_cast<MatchMappingPattern*>(p);
      // Key k belongs to pattern k, so the two lists must have equal length.
      for (uint32_t k = 0; k < m->keys.size(); ++k) {
        add_expr(out, m->keys[k]);
        add_pattern(out, m->patterns[k]);
      }
      break;
    }
    case PatternKind::MatchClass: {
      auto* c = static_cast<MatchClassPattern*>(p);
      add_expr(out, c->cls);
      for (Pattern* x : c->patterns) add_pattern(out, x);
      for (Pattern* x : c->kwd_patterns) add_pattern(out, x);
      break;
    }
    case PatternKind::MatchStar:
    case PatternKind::MatchAs: add_pattern(out, static_cast<MatchAsPattern*>(p)->pattern); break;
  }
}

}  // namespace

// The type tag decides the cast from void*, so it must match the node the reference was made for.
void node_children(NodeRef n, std::vector<NodeRef>* out) {
  switch (n.type) {
    case NodeRef::kExpr: {
      // Scratch list kept between calls, which saves allocations. Sharing it works because
      // expr_children never comes back into node_children while kids is in use.
      thread_local std::vector<Expr*> kids;
      kids.clear();
      expr_children(static_cast<Expr*>(n.node), &kids);
      for (Expr* e : kids) add_expr(out, e);
      break;
    }
    case NodeRef::kStmt: stmt_children(static_cast<Stmt*>(n.node), out); break;
    case NodeRef::kPattern: pattern_children(static_cast<Pattern*>(n.node), out); break;
  }
}

// Depth-first walk on an explicit stack, so it does not recurse once per tree level. With limit 2,
// the statement is level 1, its expression 2, and an operand of that expression 3, which is
// reported. start and end are written only when the result is true.
bool tree_too_deep(Stmt* top, uint32_t limit, uint32_t* start, uint32_t* end) {
  struct Item {
    NodeRef ref;
    uint32_t depth;
  };
  // Called once per top-level statement: the stacks are reused.
  thread_local std::vector<Item> stack;
  thread_local std::vector<NodeRef> kids;
  // A walk that returned true can leave entries of its tree behind; they must go before this one
  // starts.
  stack.clear();
  stack.push_back(Item{NodeRef{NodeRef::kStmt, top}, 1});
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    // Tested before expansion, so nothing deeper than limit + 1 gets onto the stack. The last
    // child pushed is popped first, so of several nodes that are too deep the one reported need
    // not be the first in the source.
    if (it.depth > limit) {
      switch (it.ref.type) {
        case NodeRef::kExpr:
          *start = static_cast<Expr*>(it.ref.node)->start;
          *end = static_cast<Expr*>(it.ref.node)->end;
          break;
        case NodeRef::kStmt:
          *start = static_cast<Stmt*>(it.ref.node)->start;
          *end = static_cast<Stmt*>(it.ref.node)->end;
          break;
        case NodeRef::kPattern:
          *start = static_cast<Pattern*>(it.ref.node)->start;
          *end = static_cast<Pattern*>(it.ref.node)->end;
          break;
      }
      return true;
    }
    // node_children appends, so without this the previous node's children would be walked again.
    kids.clear();
    node_children(it.ref, &kids);
    for (const NodeRef& k : kids) stack.push_back(Item{k, it.depth + 1});
  }
  return false;
}

}  // namespace jeq::parse
