// The dump of statements and patterns, and the entry points.
#include "dump_impl.h"

namespace jeq::parse::testing {

namespace detail {

// Each case opens a node and writes its fields, then breaks to the shared tail, which closes the
// node and adds its position. A case that returned early would leave the node open. Sub-patterns
// are written by recursion into the same output.
void Dumper::pattern(const Pattern* p) {
  switch (p->kind) {
    case PatternKind::MatchValue:
    case PatternKind::MatchSingleton: {
      // Both kinds use one struct, so only p->kind tells them apart.
      auto* v = static_cast<const MatchValuePattern*>(p);
      if (p->kind == PatternKind::MatchValue) {
        open("MatchValue");
        opt_expr("value", v->value);
      } else {
        open("MatchSingleton");
        field("value");
        // A singleton is written as a bare word, not as an expression node. Only the kind of the
        // value is read, and whatever is neither True nor False comes out as None.
        out += v->value->kind == ExprKind::True ? "True" : v->value->kind == ExprKind::False ? "False" : "None";
      }
      break;
    }
    case PatternKind::MatchSequence:
    case PatternKind::MatchOr: {
      auto* s = static_cast<const MatchSeqPattern*>(p);
      open(p->kind == PatternKind::MatchSequence ? "MatchSequence" : "MatchOr");
      // An empty list is left out altogether: `case []` gives a MatchSequence without a patterns
      // field.
      if (!s->patterns.empty()) {
        field("patterns");
        out += '[';
        for (uint32_t i = 0; i < s->patterns.size(); ++i) {
          if (i) out += ',';
          pattern(s->patterns[i]);
        }
        out += ']';
        // first_ belongs to the dumper and is shared with nested nodes. It is set to false after
        // they are written, so that the next field of this node is not taken for its first.
        first_ = false;
      }
      break;
    }
    case PatternKind::MatchMapping: {
      auto* m = static_cast<const MatchMappingPattern*>(p);
      open("MatchMapping");
      expr_list("keys", m->keys);
      if (!m->patterns.empty()) {
        field("patterns");
        out += '[';
        for (uint32_t i = 0; i < m->patterns.size(); ++i) {
          if (i) out += ',';
          pattern(m->patterns[i]);
        }
        out += ']';
        first_ = false;
      }
      // This is the name after `**` in a mapping pattern, which takes the keys that were not
      // matched.
      name_field("rest", m->rest);
      break;
    }
    case PatternKind::MatchClass: {
      auto* c = static_cast<const MatchClassPattern*>(p);
      open("MatchClass");
      opt_expr("cls", c->cls);
      // Serves both the positional and the keyword patterns, and writes nothing for an empty list.
      auto plist = [&](const char* name, Span<Pattern*> ps) {
        if (ps.empty()) return;
        field(name);
        out += '[';
        for (uint32_t i = 0; i < ps.size(); ++i) {
          if (i) out += ',';
          pattern(ps[i]);
        }
        out += ']';
        first_ = false;
      };
      plist("patterns", c->patterns);
      // Names and patterns of keyword arguments are kept in two lists in the same order:
      // `Point(x=0)` puts x here and the pattern for 0 in kwd_patterns.
      if (!c->kwd_attrs.empty()) {
        field("kwd_attrs");
        out += '[';
        for (uint32_t i = 0; i < c->kwd_attrs.size(); ++i) {
          if (i) out += ',';
          str(c->kwd_attrs[i]);
        }
        out += ']';
      }
      plist("kwd_patterns", c->kwd_patterns);
      break;
    }
    case PatternKind::MatchStar:
    case PatternKind::MatchAs: {
      auto* a = static_cast<const MatchAsPattern*>(p);
      open(p->kind == PatternKind::MatchStar ? "MatchStar" : "MatchAs");
      // A plain capture such as `case x` has no inner pattern, so the field is left out.
      if (a->pattern != nullptr) {
        field("pattern");
        pattern(a->pattern);
        first_ = false;
      }
      name_field("name", a->name);
      break;
    }
  }
  close();
  // The position comes after the node is closed, as for the other nodes here that carry a range.
  pos(p->start, p->end);
}

void Dumper::type_params(Span<TypeParam> tps) {
  // A definition without type parameters gets no field at all, not an empty list.
  if (tps.empty()) return;
  field("type_params");
  out += '[';
  for (uint32_t i = 0; i < tps.size(); ++i) {
    const TypeParam& t = tps[i];
    if (i) out += ',';
    open(t.kind == TypeParamKind::TypeVar     ? "TypeVar"
         : t.kind == TypeParamKind::ParamSpec ? "ParamSpec"
                                              : "TypeVarTuple");
    field("name");
    str(t.name);
    opt_expr("bound", t.bound);
    opt_expr("default_value", t.default_value);
    close();
    pos(t.start, t.end);
  }
  out += ']';
  first_ = false;
}

// `elif` clauses nest into `orelse`, written in a loop so that long chains
// need no recursion.
void Dumper::if_chain(const IfStmt* s) {
  // With n elif clauses there are n + 1 nested If nodes. The first loop opens them from the
  // outside in, and the second closes them from the inside out. For `if a` with one `elif b` and
  // an `else`, k = 0 opens the node for a and k = 1 the node for b inside its orelse, which also
  // takes the else body.
  size_t n = s->elifs.size();
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (size_t k = 0; k <= n; ++k) {
    const Expr* test = k == 0 ? s->test : s->elifs[k - 1].test;
    Body body = k == 0 ? s->body : s->elifs[k - 1].body;
    uint32_t start = k == 0 ? s->start : s->elifs[k - 1].start;
    // Each nested If starts at its own clause but ends where the whole statement ends, because the
    // later clauses are part of it.
    ranges.emplace_back(start, s->end);
    open("If");
    opt_expr("test", test);
    body_field("body", body);
    // The bracket stays open here; the closing loop writes its partner after the nested node.
    if (k < n) {
      field("orelse");
      out += '[';
    } else {
      // Only the innermost node, at k == n, receives the else body.
      body_field("orelse", s->orelse);
    }
  }
  // The test runs before the decrement, so the body sees n down to 0 and the unsigned counter is
  // not used after it wraps.
  for (size_t k = n + 1; k-- > 0;) {
    close();
    pos(ranges[k].first, ranges[k].second);
    // The node at k = 0 was not opened inside an orelse list, so it has no bracket to close.
    if (k > 0) out += ']';
  }
}

// Works like pattern: s->kind decides which struct the statement is cast to, and a case ends with
// break to reach the shared close and position. The casts are unchecked, so kind and struct must
// agree. Fields follow the order of Python's own tree, not of the source, which is why decorators
// come after the body.
void Dumper::stmt(const Stmt* s) {
  switch (s->kind) {
    case StmtKind::FunctionDef: {
      auto* f = static_cast<const FunctionDefStmt*>(s);
      open(f->is_async ? "AsyncFunctionDef" : "FunctionDef");
      field("name");
      str(f->name);
      field("args");
      arguments(f->args);
      // The arguments may have written nested nodes, so the flag is restored before the body
      // field.
      first_ = false;
      body_field("body", f->body);
      expr_list("decorator_list", f->decorators);
      opt_expr("returns", f->returns);
      type_params(f->type_params);
      break;
    }
    case StmtKind::ClassDef: {
      auto* c = static_cast<const ClassDefStmt*>(s);
      open("ClassDef");
      field("name");
      str(c->name);
      expr_list("bases", c->bases);
      keywords("keywords", c->keywords);
      body_field("body", c->body);
      expr_list("decorator_list", c->decorators);
      type_params(c->type_params);
      break;
    }
    case StmtKind::Return:
    case StmtKind::Expr:
      open(s->kind == StmtKind::Return ? "Return" : "Expr");
      // Return and expression statements share one struct, and a bare `return` has no value to
      // write.
      opt_expr("value", static_cast<const ValueStmt*>(s)->value);
      break;
    case StmtKind::Delete:
      open("Delete");
      expr_list("targets", static_cast<const TargetsStmt*>(s)->targets);
      break;
    case StmtKind::Assign: {
      auto* a = static_cast<const AssignStmt*>(s);
      open("Assign");
      expr_list("targets", a->targets);
      opt_expr("value", a->value);
      break;
    }
    case StmtKind::TypeAlias: {
      auto* t = static_cast<const TypeAliasStmt*>(s);
      open("TypeAlias");
      opt_expr("name", t->name);
      type_params(t->type_params);
      opt_expr("value", t->value);
      break;
    }
    case StmtKind::AugAssign: {
      auto* a = static_cast<const AugAssignStmt*>(s);
      open("AugAssign");
      opt_expr("target", a->target);
      field("op");
      // Python's tree has a node without fields for the operator. The name comes from the table
      // indexed by op, and its empty braces are added by hand.
      out += kBinOps[a->op];
      out += "{}";
      opt_expr("value", a->value);
      break;
    }
    case StmtKind::AnnAssign: {
      auto* a = static_cast<const AnnAssignStmt*>(s);
      open("AnnAssign");
      opt_expr("target", a->target);
      opt_expr("annotation", a->annotation);
      opt_expr("value", a->value);
      // Python stores this flag as an integer: 1 for a bare name as in `x: int`, 0 for targets
      // such as `(x): int` or `a.b: int`.
      field("simple");
      integer(a->simple ? 1 : 0);
      break;
    }
    case StmtKind::For: {
      auto* f = static_cast<const ForStmt*>(s);
      open(f->is_async ? "AsyncFor" : "For");
      opt_expr("target", f->target);
      opt_expr("iter", f->iter);
      body_field("body", f->body);
      body_field("orelse", f->orelse);
      break;
    }
    case StmtKind::While: {
      auto* w = static_cast<const WhileStmt*>(s);
      open("While");
      opt_expr("test", w->test);
      body_field("body", w->body);
      body_field("orelse", w->orelse);
      break;
    }
    // if_chain has already closed each of its nodes and written their positions, so this case
    // returns. A break would close the statement a second time.
    case StmtKind::If: if_chain(static_cast<const IfStmt*>(s)); return;
    case StmtKind::With: {
      auto* w = static_cast<const WithStmt*>(s);
      open(w->is_async ? "AsyncWith" : "With");
      field("items");
      out += '[';
      for (uint32_t i = 0; i < w->items.size(); ++i) {
        if (i) out += ',';
        open("withitem");
        opt_expr("context_expr", w->items[i].context_expr);
        opt_expr("optional_vars", w->items[i].optional_vars);
        // No position follows, because Python's withitem carries none; the same holds for
        // match_case below.
        close();
      }
      out += ']';
      first_ = false;
      body_field("body", w->body);
      break;
    }
    case StmtKind::Match: {
      auto* m = static_cast<const MatchStmt*>(s);
      open("Match");
      opt_expr("subject", m->subject);
      field("cases");
      out += '[';
      for (uint32_t i = 0; i < m->cases.size(); ++i) {
        const MatchCase& c = m->cases[i];
        if (i) out += ',';
        open("match_case");
        field("pattern");
        pattern(c.pattern);
        // The pattern is a nested node, so the flag is restored before the guard is written.
        first_ = false;
        opt_expr("guard", c.guard);
        body_field("body", c.body);
        close();
      }
      out += ']';
      first_ = false;
      break;
    }
    case StmtKind::Raise: {
      auto* r = static_cast<const RaiseStmt*>(s);
      open("Raise");
      opt_expr("exc", r->exc);
      opt_expr("cause", r->cause);
      break;
    }
    case StmtKind::Try: {
      auto* t = static_cast<const TryStmt*>(s);
      // For a try statement the is_async flag selects the `except*` form; it has nothing to do
      // with async here.
      open(t->is_async ? "TryStar" : "Try");
      body_field("body", t->body);
      if (!t->handlers.empty()) {
        field("handlers");
        out += '[';
        for (uint32_t i = 0; i < t->handlers.size(); ++i) {
          const ExceptHandler& h = t->handlers[i];
          if (i) out += ',';
          open("ExceptHandler");
          opt_expr("type", h.type);
          name_field("name", h.name);
          body_field("body", h.body);
          close();
          // Handlers have their own source range, unlike with items and match cases.
          pos(h.start, h.end);
        }
        out += ']';
        first_ = false;
      }
      body_field("orelse", t->orelse);
      body_field("finalbody", t->finalbody);
      break;
    }
    case StmtKind::Assert: {
      auto* a = static_cast<const AssertStmt*>(s);
      open("Assert");
      opt_expr("test", a->test);
      opt_expr("msg", a->msg);
      break;
    }
    case StmtKind::Import:
    case StmtKind::ImportFrom: {
      auto* im = static_cast<const ImportStmt*>(s);
      open(s->kind == StmtKind::Import ? "Import" : "ImportFrom");
      // Only the `from` form has a module and a level, though both forms share one struct.
      if (s->kind == StmtKind::ImportFrom) name_field("module", im->module);
      field("names");
      out += '[';
      for (uint32_t i = 0; i < im->names.size(); ++i) {
        const Alias& a = im->names[i];
        if (i) out += ',';
        open("alias");
        field("name");
        str(a.name);
        name_field("asname", a.asname);
        close();
        pos(a.start, a.end);
      }
      out += ']';
      first_ = false;
      // The level is the number of leading dots, so `from ..a import b` has level 2. It is written
      // for an absolute import too, as 0.
      if (s->kind == StmtKind::ImportFrom) {
        field("level");
        integer(im->level);
      }
      break;
    }
    case StmtKind::Global:
    case StmtKind::Nonlocal: {
      auto* n = static_cast<const NamesStmt*>(s);
      open(s->kind == StmtKind::Global ? "Global" : "Nonlocal");
      // The names are plain strings, not nodes, and no other field follows, so first_ needs no
      // repair afterwards.
      field("names");
      out += '[';
      for (uint32_t i = 0; i < n->names.size(); ++i) {
        if (i) out += ',';
        str(n->names[i]);
      }
      out += ']';
      break;
    }
    // These three have no fields, so the shared tail supplies all that remains.
    case StmtKind::Pass: open("Pass"); break;
    case StmtKind::Break: open("Break"); break;
    case StmtKind::Continue: open("Continue"); break;
    case StmtKind::IpyEscape: {
      // Not a node of Python's own tree: named after IPython's.
      auto* c = static_cast<const IpyEscapeStmt*>(s);
      open("IpyEscapeCommand");
      field("kind");
      str(ipy_escape_prefix(c->escape));
      field("value");
      str(c->value);
      break;
    }
  }
  close();
  pos(s->start, s->end);
}

}  // namespace detail

using detail::Dumper;

// The Module node is written by hand because it carries no position. An empty module comes out as
// `Module{}`, without a body field.
std::string dump_module(const ParseResult& r, std::string_view source, DumpOptions opts) {
  Dumper d(source, opts);
  d.out = "Module{";
  if (!r.body.empty()) {
    d.out += "body=";
    d.body(r.body);
  }
  d.out += "}";
  // out is a member, so a plain return would copy it. The dumper ends here, and its text can be
  // moved out.
  return std::move(d.out);
}

// The text is the expression's node alone, with no Module around it.
std::string dump_expr(const Expr* e, std::string_view source, DumpOptions opts) {
  Dumper d(source, opts);
  d.expr(e);
  return std::move(d.out);
}

}  // namespace jeq::parse::testing
