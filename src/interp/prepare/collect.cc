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

void reads_in(const ExprLoc& e, NameSet& out, NameCache& cache);

void reads_in_fstring(const std::vector<FStringPart>& parts, NameSet& out, NameCache& cache) {
  for (const FStringPart& p : parts) {
    if (p.kind != FStringPart::Interpolation) continue;
    if (p.expr) reads_in(*p.expr, out, cache);
    if (p.format_spec.kind == FStringFormatSpec::Dynamic) reads_in_fstring(p.format_spec.parts, out, cache);
  }
}

void reads_in_comprehension(const std::vector<Comprehension>& gens, std::initializer_list<const ExprBox*> elements,
                            NameSet& out, NameCache& cache) {
  NameSet targets;
  NameSet inner;
  for (size_t i = 0; i < gens.size(); ++i) {
    reads_in(gens[i].iter, i == 0 ? out : inner, cache);
    collect_unpack_target_names(gens[i].target, targets);
    for (const ExprLoc& cond : gens[i].ifs) reads_in(cond, inner, cache);
  }
  for (const ExprBox* e : elements) {
    if (*e) reads_in(**e, inner, cache);
  }
  add_except(out, inner, {&targets});
}

void default_reads(const RawSignature& s, NameSet& out, NameCache& cache) {
  for (const auto* list : {&s.posonly, &s.params, &s.kwonly}) {
    for (const Param& p : *list) {
      if (p.default_value) reads_in(*p.default_value, out, cache);
    }
  }
}

// The names of an expression's nested scopes that would be captures of the
// enclosing body's locals, whatever those locals are.
void capturable_in_expr(const ExprLoc& e, NameSet& out, NameCache& cache);

void capturable_in_fstring(const std::vector<FStringPart>& parts, NameSet& out, NameCache& cache) {
  for (const FStringPart& p : parts) {
    if (p.kind != FStringPart::Interpolation) continue;
    if (p.expr) capturable_in_expr(*p.expr, out, cache);
    capturable_in_fstring(p.format_spec.parts, out, cache);
  }
}

template <class Comp>
void capturable_in_clauses(const Comp& c, NameSet& out, NameCache& cache) {
  for (const Comprehension& g : c.generators) {
    capturable_in_expr(g.iter, out, cache);
    for (const ExprLoc& cond : g.ifs) capturable_in_expr(cond, out, cache);
  }
}

void capturable_in_lambda(const expr::LambdaRaw& l, NameSet& out, NameCache& cache) {
  default_reads(l.signature, out, cache);
  const BodyNames& inner = cache.get(l);
  const NameSet params = set_of(param_names(l.signature));
  add_except(out, inner.referenced, {&params});
  add_except(out, inner.capturable, {&params});
}

void capturable_in_expr(const ExprLoc& e, NameSet& out, NameCache& cache) {
  auto rec = [&](const ExprLoc& c) { capturable_in_expr(c, out, cache); };
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, expr::Literal> || std::is_same_v<T, expr::Builtin> ||
                      std::is_same_v<T, expr::Name> || std::is_same_v<T, expr::Lambda>) {
        } else if constexpr (std::is_same_v<T, expr::Named>) {
          if (x.value) rec(*x.value);
        } else if constexpr (std::is_same_v<T, expr::ListComp> || std::is_same_v<T, expr::SetComp>) {
          if (x.element) rec(*x.element);
          capturable_in_clauses(x, out, cache);
        } else if constexpr (std::is_same_v<T, expr::DictComp>) {
          if (x.key) rec(*x.key);
          if (x.value) rec(*x.value);
          capturable_in_clauses(x, out, cache);
        } else if constexpr (std::is_same_v<T, expr::FString>) {
          capturable_in_fstring(x.parts, out, cache);
        } else if constexpr (std::is_same_v<T, expr::LambdaRaw>) {
          capturable_in_lambda(x, out, cache);
        } else {
          each_child(e, rec);
        }
      },
      e.expr);
}

void reads_in(const ExprLoc& e, NameSet& out, NameCache& cache) {
  auto rec = [&](const ExprLoc& c) { reads_in(c, out, cache); };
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
          reads_in_fstring(x.parts, out, cache);
        } else if constexpr (std::is_same_v<T, expr::ListComp> || std::is_same_v<T, expr::SetComp>) {
          reads_in_comprehension(x.generators, {&x.element}, out, cache);
        } else if constexpr (std::is_same_v<T, expr::DictComp>) {
          reads_in_comprehension(x.generators, {&x.key, &x.value}, out, cache);
        } else if constexpr (std::is_same_v<T, expr::LambdaRaw>) {
          // The body reads without the lambda's own parameters; the
          // defaults are evaluated here.
          const NameSet params = set_of(param_names(x.signature));
          add_except(out, cache.get(x).referenced, {&params});
          default_reads(x.signature, out, cache);
        } else if constexpr (std::is_same_v<T, expr::Lambda>) {
          fatal("Expr::Lambda should not exist during scope analysis");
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
    reads_in(e, out_.referenced, cache_);
    capturable_in_expr(e, out_.capturable, cache_);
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
    default_reads(sig, out_.capturable, cache_);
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
        reads_in(*h.type, out_.referenced, cache_);
        capturable_in_expr(*h.type, out_.capturable, cache_);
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

// A lambda's body as the one statement `return <body>`.
std::unique_ptr<BodyNames> compute(const expr::LambdaRaw& l, NameCache& cache) {
  auto out = std::make_unique<BodyNames>();
  if (l.body) {
    collect_named_expr_targets(*l.body, out->assigned_names);
    reads_in(*l.body, out->referenced, cache);
    capturable_in_expr(*l.body, out->capturable, cache);
  }
  return out;
}

}  // namespace

const BodyNames& NameCache::get(const expr::LambdaRaw& lambda) {
  static const BodyNames kNone;
  if (!lambda.body) return kNone;
  auto it = entries_.find(lambda.body.get());
  if (it != entries_.end()) return *it->second;
  std::unique_ptr<BodyNames> names = compute(lambda, *this);
  const BodyNames& ref = *names;
  entries_[lambda.body.get()] = std::move(names);
  return ref;
}

std::unique_ptr<BodyNames> NameCache::take(const expr::LambdaRaw& lambda) {
  if (lambda.body) {
    auto it = entries_.find(lambda.body.get());
    if (it != entries_.end()) {
      std::unique_ptr<BodyNames> names = std::move(it->second);
      entries_.erase(it);
      return names;
    }
  }
  return compute(lambda, *this);
}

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

namespace {

ScopeInfo scope_info_of(std::unique_ptr<BodyNames> names, bool has_statements, const std::vector<StringId>& params) {
  ScopeInfo info;
  info.global_names = std::move(names->global_names);
  info.nonlocal_names = std::move(names->nonlocal_names);
  info.assigned_names = std::move(names->assigned_names);
  NameSet locals;
  for (StringId p : params) {
    if (!info.global_names.contains(p)) locals.insert(p);
  }
  add_except(locals, info.assigned_names, {&info.global_names});
  if (has_statements) {
    for (StringId n : locals) {
      if (names->capturable.contains(n)) info.captured_names.insert(n);
    }
    add_except(info.free_names, names->referenced, {&locals, &info.global_names, &info.nonlocal_names});
  }
  return info;
}

}  // namespace

ScopeInfo collect_scope_info(const Body& body, const std::vector<StringId>& params, NameCache& cache) {
  return scope_info_of(cache.take(body), !body.empty(), params);
}

ScopeInfo collect_lambda_scope_info(const expr::LambdaRaw& lambda, NameCache& cache) {
  return scope_info_of(cache.take(lambda), lambda.body != nullptr, param_names(lambda.signature));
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
  NameCache cache;
  reads_in(e, out, cache);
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
