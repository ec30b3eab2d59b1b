#include "interp/prepare/collect.h"

#include "base/fatal.h"
#include "interp/prepare/prepared.h"
#include "interp/prepare/walk.h"

namespace jeq::interp {
namespace {

NameSet set_of(const std::vector<StringId>& names) {
  NameSet s;
  for (StringId n : names) s.insert(n);
  return s;
}

// Adds the names of `from` that none of the `minus` sets holds.
void add_except(NameSet& out, const NameSet& from, std::initializer_list<const NameSet*> minus) {
  for (StringId n : from) {
    bool skip = false;
    for (const NameSet* m : minus) skip = skip || m->contains(n);
    if (!skip) out.insert(n);
  }
}

void named_in_fstring(const std::vector<FStringPart>& parts, NameSet& out) {
  for (const FStringPart& p : parts) {
    if (p.kind == FStringPart::Interpolation && p.expr) collect_named_expr_targets(*p.expr, out);
  }
}

template <class Comp>
void named_in_clauses(const Comp& c, NameSet& out) {
  for (const Comprehension& g : c.generators) {
    collect_named_expr_targets(g.iter, out);
    for (const ExprLoc& cond : g.ifs) collect_named_expr_targets(cond, out);
  }
}

void reads_in_fstring(const std::vector<FStringPart>& parts, NameSet& out) {
  for (const FStringPart& p : parts) {
    if (p.kind != FStringPart::Interpolation) continue;
    if (p.expr) collect_referenced_in_expr(*p.expr, out);
    if (p.format_spec.kind == FStringFormatSpec::Dynamic) reads_in_fstring(p.format_spec.parts, out);
  }
}

void reads_in_comprehension(const std::vector<Comprehension>& gens, std::initializer_list<const ExprBox*> elements,
                            NameSet& out) {
  NameSet targets;
  NameSet inner;
  for (size_t i = 0; i < gens.size(); ++i) {
    collect_referenced_in_expr(gens[i].iter, i == 0 ? out : inner);
    collect_unpack_target_names(gens[i].target, targets);
    for (const ExprLoc& cond : gens[i].ifs) collect_referenced_in_expr(cond, inner);
  }
  for (const ExprBox* e : elements) {
    if (*e) collect_referenced_in_expr(**e, inner);
  }
  add_except(out, inner, {&targets});
}

void default_reads(const RawSignature& s, NameSet& out) {
  for (const auto* list : {&s.posonly, &s.params, &s.kwonly}) {
    for (const Param& p : *list) {
      if (p.default_value) collect_referenced_in_expr(*p.default_value, out);
    }
  }
}

// The names of an expression's nested scopes that would be captures of the
// enclosing body's locals, whatever those locals are.
void capturable_in_expr(const ExprLoc& e, NameSet& out);

void capturable_in_fstring(const std::vector<FStringPart>& parts, NameSet& out) {
  for (const FStringPart& p : parts) {
    if (p.kind != FStringPart::Interpolation) continue;
    if (p.expr) capturable_in_expr(*p.expr, out);
    capturable_in_fstring(p.format_spec.parts, out);
  }
}

template <class Comp>
void capturable_in_clauses(const Comp& c, NameSet& out) {
  for (const Comprehension& g : c.generators) {
    capturable_in_expr(g.iter, out);
    for (const ExprLoc& cond : g.ifs) capturable_in_expr(cond, out);
  }
}

void capturable_in_lambda(const expr::LambdaRaw& l, NameSet& out) {
  default_reads(l.signature, out);
  if (!l.body) return;
  const NameSet params = set_of(param_names(l.signature));
  NameSet body_reads;
  collect_referenced_in_expr(*l.body, body_reads);
  add_except(out, body_reads, {&params});
  NameSet deeper;
  capturable_in_expr(*l.body, deeper);
  add_except(out, deeper, {&params});
}

void capturable_in_expr(const ExprLoc& e, NameSet& out) {
  auto rec = [&](const ExprLoc& c) { capturable_in_expr(c, out); };
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, expr::Literal> || std::is_same_v<T, expr::Builtin> ||
                      std::is_same_v<T, expr::Name> || std::is_same_v<T, expr::Lambda>) {
        } else if constexpr (std::is_same_v<T, expr::Named>) {
          if (x.value) rec(*x.value);
        } else if constexpr (std::is_same_v<T, expr::ListComp> || std::is_same_v<T, expr::SetComp>) {
          if (x.element) rec(*x.element);
          capturable_in_clauses(x, out);
        } else if constexpr (std::is_same_v<T, expr::DictComp>) {
          if (x.key) rec(*x.key);
          if (x.value) rec(*x.value);
          capturable_in_clauses(x, out);
        } else if constexpr (std::is_same_v<T, expr::FString>) {
          capturable_in_fstring(x.parts, out);
        } else if constexpr (std::is_same_v<T, expr::LambdaRaw>) {
          capturable_in_lambda(x, out);
        } else {
          each_child(e, rec);
        }
      },
      e.expr);
}

// One walk over a body's statements that fills all of its BodyNames.
class BodyWalker {
 public:
  BodyWalker(BodyNames& out, NameCache& cache) : out_(out), cache_(cache) {}

  void body(const Body& b) {
    for (const Node& n : b) statement(n);
  }

 private:
  BodyNames& out_;
  NameCache& cache_;

  // An expression that the statement evaluates in this body.
  void evaluated(const ExprLoc& e) {
    collect_named_expr_targets(e, out_.assigned_names);
    collect_referenced_in_expr(e, out_.referenced);
    capturable_in_expr(e, out_.capturable);
  }
  void evaluated(const std::optional<ExprLoc>& e) {
    if (e) evaluated(*e);
  }
  void bind(StringId name) { out_.assigned_names.insert(name); }
  void bind(const UnpackTarget& t) { collect_unpack_target_names(t, out_.assigned_names); }

  // A nested def or class body: what it reads from outside, and what it
  // would capture of this body's locals.
  void nested(const RawSignature& sig, const Body& nested_body, bool reads_count) {
    const BodyNames& inner = cache_.get(nested_body);
    const NameSet params = set_of(param_names(sig));
    NameSet up;
    add_except(up, inner.referenced, {&inner.assigned_names, &params, &inner.global_names});
    if (reads_count) out_.referenced.insert_all(up);
    default_reads(sig, out_.capturable);
    out_.capturable.insert_all(up);
    out_.capturable.insert_all(inner.nonlocal_names);
    add_except(out_.capturable, inner.capturable, {&params, &inner.assigned_names, &inner.global_names});
  }

  void statement(const Node& n) {
    std::visit([&](const auto& s) { kind(s); }, n.v);
  }

  void kind(const stmt::Pass&) {}
  void kind(const stmt::Break&) {}
  void kind(const stmt::Continue&) {}
  void kind(const stmt::Expr& s) { evaluated(s.value); }
  void kind(const stmt::Return& s) { evaluated(s.value); }
  void kind(const stmt::Raise& s) { evaluated(s.exc); }
  void kind(const stmt::Assert& s) {
    evaluated(s.test);
    evaluated(s.msg);
  }
  void kind(const stmt::Assign& s) {
    bind(s.target.name);
    evaluated(s.value);
  }
  void kind(const stmt::AugAssign& s) {
    bind(s.target.name);
    out_.referenced.insert(s.target.name);
    evaluated(s.value);
  }
  void kind(const stmt::UnpackAssign& s) {
    for (const UnpackTarget& t : s.targets) bind(t);
    evaluated(s.value);
  }
  void kind(const stmt::SubscriptAssign& s) {
    evaluated(s.object);
    evaluated(s.index);
    evaluated(s.value);
  }
  void kind(const stmt::SubscriptAugAssign& s) {
    evaluated(s.object);
    evaluated(s.index);
    evaluated(s.value);
  }
  void kind(const stmt::AttrAssign& s) {
    evaluated(s.object);
    evaluated(s.value);
  }
  void kind(const stmt::AttrAugAssign& s) {
    evaluated(s.object);
    evaluated(s.value);
  }
  void kind(const stmt::ChainAssign& s) {
    for (const AssignTarget& t : s.targets) {
      if (const auto* name = std::get_if<target::Name>(&t)) {
        bind(name->id.name);
      } else if (const auto* sub = std::get_if<target::Subscript>(&t)) {
        evaluated(sub->object);
        evaluated(sub->index);
      } else if (const auto* attr = std::get_if<target::Attr>(&t)) {
        evaluated(attr->object);
      } else {
        for (const UnpackTarget& u : std::get<target::Unpack>(t).targets) bind(u);
      }
    }
    evaluated(s.value);
  }
  void kind(const stmt::For& s) {
    bind(s.target);
    evaluated(s.iter);
    body(s.body);
    body(s.orelse);
  }
  void kind(const stmt::While& s) {
    evaluated(s.test);
    body(s.body);
    body(s.orelse);
  }
  void kind(const stmt::If& s) {
    evaluated(s.test);
    body(s.body);
    body(s.orelse);
  }
  void kind(const stmt::FunctionDef& s) {
    bind(s.name.name);
    nested(s.signature, s.body, true);
    for (const ExprLoc& d : s.decorators) evaluated(d);
  }
  void kind(const stmt::ClassDef& s) {
    bind(s.name.name);
    nested(s.function.signature, s.function.body, false);
    for (const ExprLoc& d : s.decorators) evaluated(d);
  }
  void kind(const stmt::Global& s) {
    for (StringId n : s.names) out_.global_names.insert(n);
  }
  void kind(const stmt::Nonlocal& s) {
    for (StringId n : s.names) out_.nonlocal_names.insert(n);
  }
  void kind(const stmt::Try& s) {
    body(s.body);
    for (const ExceptHandler& h : s.handlers) {
      // The exception type binds nothing: only its reads and captures count.
      if (h.type) {
        collect_referenced_in_expr(*h.type, out_.referenced);
        capturable_in_expr(*h.type, out_.capturable);
      }
      if (h.name) bind(h.name->name);
      body(h.body);
    }
    body(s.orelse);
    body(s.finalbody);
  }
  void kind(const stmt::With& s) {
    if (s.target) bind(*s.target);
    evaluated(s.context);
    body(s.body);
  }
  void kind(const stmt::Import& s) {
    for (const ImportName& i : s.names) bind(i.binding.name);
  }
  void kind(const stmt::ImportFrom& s) {
    for (const ImportFromName& i : s.names) bind(i.binding.name);
  }
};

std::unique_ptr<BodyNames> compute(const Body& body, NameCache& cache) {
  auto out = std::make_unique<BodyNames>();
  BodyWalker(*out, cache).body(body);
  return out;
}

}  // namespace

const BodyNames& NameCache::get(const Body& body) {
  static const BodyNames kNone;
  if (body.empty()) return kNone;
  auto it = entries_.find(body.data());
  if (it != entries_.end()) return *it->second;
  std::unique_ptr<BodyNames> names = compute(body, *this);
  const BodyNames& ref = *names;
  entries_[body.data()] = std::move(names);
  return ref;
}

std::unique_ptr<BodyNames> NameCache::take(const Body& body) {
  if (!body.empty()) {
    auto it = entries_.find(body.data());
    if (it != entries_.end()) {
      std::unique_ptr<BodyNames> names = std::move(it->second);
      entries_.erase(it);
      return names;
    }
  }
  return compute(body, *this);
}

ScopeInfo collect_scope_info(const Body& body, const std::vector<StringId>& params, NameCache& cache) {
  std::unique_ptr<BodyNames> names = cache.take(body);
  ScopeInfo info;
  info.global_names = std::move(names->global_names);
  info.nonlocal_names = std::move(names->nonlocal_names);
  info.assigned_names = std::move(names->assigned_names);
  NameSet locals;
  for (StringId p : params) {
    if (!info.global_names.contains(p)) locals.insert(p);
  }
  add_except(locals, info.assigned_names, {&info.global_names});
  if (!body.empty()) {
    for (StringId n : locals) {
      if (names->capturable.contains(n)) info.captured_names.insert(n);
    }
    add_except(info.free_names, names->referenced, {&locals, &info.global_names, &info.nonlocal_names});
  }
  return info;
}

void collect_bound_names(const Body& body, NameSet& global_names, NameSet& nonlocal_names, NameSet& assigned) {
  NameCache cache;
  std::unique_ptr<BodyNames> names = compute(body, cache);
  global_names.insert_all(names->global_names);
  nonlocal_names.insert_all(names->nonlocal_names);
  assigned.insert_all(names->assigned_names);
}

void collect_unpack_target_names(const UnpackTarget& t, NameSet& out) {
  if (t.kind == UnpackTarget::Nested) {
    for (const UnpackTarget& item : t.items) collect_unpack_target_names(item, out);
  } else {
    out.insert(t.id.name);
  }
}

void collect_named_expr_targets(const ExprLoc& e, NameSet& out) {
  auto rec = [&](const ExprLoc& c) { collect_named_expr_targets(c, out); };
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, expr::Named>) {
          out.insert(x.target.name);
          if (x.value) rec(*x.value);
        } else if constexpr (std::is_same_v<T, expr::Literal> || std::is_same_v<T, expr::Builtin> ||
                             std::is_same_v<T, expr::Name> || std::is_same_v<T, expr::LambdaRaw> ||
                             std::is_same_v<T, expr::Lambda>) {
        } else if constexpr (std::is_same_v<T, expr::ListComp> || std::is_same_v<T, expr::SetComp>) {
          if (x.element) rec(*x.element);
          named_in_clauses(x, out);
        } else if constexpr (std::is_same_v<T, expr::DictComp>) {
          if (x.key) rec(*x.key);
          if (x.value) rec(*x.value);
          named_in_clauses(x, out);
        } else if constexpr (std::is_same_v<T, expr::FString>) {
          named_in_fstring(x.parts, out);
        } else {
          each_child(e, rec);
        }
      },
      e.expr);
}

void collect_referenced_in_expr(const ExprLoc& e, NameSet& out) {
  auto rec = [&](const ExprLoc& c) { collect_referenced_in_expr(c, out); };
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, expr::Name>) {
          out.insert(x.id.name);
        } else if constexpr (std::is_same_v<T, expr::Call>) {
          if (const Identifier* callee = std::get_if<Identifier>(&x.callee)) out.insert(callee->name);
          each_child(e, rec);
        } else if constexpr (std::is_same_v<T, expr::Named>) {
          if (x.value) rec(*x.value);
        } else if constexpr (std::is_same_v<T, expr::FString>) {
          reads_in_fstring(x.parts, out);
        } else if constexpr (std::is_same_v<T, expr::ListComp> || std::is_same_v<T, expr::SetComp>) {
          reads_in_comprehension(x.generators, {&x.element}, out);
        } else if constexpr (std::is_same_v<T, expr::DictComp>) {
          reads_in_comprehension(x.generators, {&x.key, &x.value}, out);
        } else if constexpr (std::is_same_v<T, expr::LambdaRaw>) {
          // The body reads without the lambda's own parameters; the
          // defaults are evaluated here.
          if (x.body) {
            const NameSet params = set_of(param_names(x.signature));
            NameSet body_reads;
            collect_referenced_in_expr(*x.body, body_reads);
            add_except(out, body_reads, {&params});
          }
          default_reads(x.signature, out);
        } else if constexpr (std::is_same_v<T, expr::Lambda>) {
          fatal("Expr::Lambda should not exist during scope analysis");
        } else {
          each_child(e, rec);
        }
      },
      e.expr);
}

void collect_referenced_names(const Body& body, NameSet& out, NameCache& cache) {
  out.insert_all(cache.get(body).referenced);
}

void collect_captured_names(const Body& body, const NameSet& visible, NameSet& captured, NameCache& cache) {
  for (StringId n : cache.get(body).capturable) {
    if (visible.contains(n)) captured.insert(n);
  }
}

}  // namespace jeq::interp
