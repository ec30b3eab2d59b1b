// The walks over expressions: assignment-expression targets, reads, and
// what nested lambdas would capture.
#include "base/fatal.h"
#include "interp/prepare/collect_impl.h"
#include "interp/prepare/prepared.h"
#include "interp/prepare/walk.h"

namespace jeq::interp {
namespace collect {

// Duplicates collapse, and the first occurrence decides the order.
NameSet set_of(const std::vector<StringId>& names) {
  NameSet s;
  for (StringId n : names) s.insert(n);
  return s;
}

// Adds the names of `from` that none of the `minus` sets holds.
void add_except(NameSet& out, const NameSet& from, std::initializer_list<const NameSet*> minus) {
  for (StringId n : from) {
    bool skip = false;
    // One hit in any of the sets is enough to drop the name; an empty list of sets drops nothing.
    for (const NameSet* m : minus) skip = skip || m->contains(n);
    if (!skip) out.insert(n);
  }
}

void named_in_fstring(const std::vector<FStringPart>& parts, NameSet& out) {
  for (const FStringPart& p : parts) {
    if (p.kind == FStringPart::Interpolation && p.expr) collect_named_expr_targets(*p.expr, out);
  }
}

// Works for list, set and dict comprehensions alike, which all have generators. The loop targets
// are not added, since they belong to the comprehension and not to the enclosing body.
template <class Comp>
void named_in_clauses(const Comp& c, NameSet& out) {
  for (const Comprehension& g : c.generators) {
    collect_named_expr_targets(g.iter, out);
    for (const ExprLoc& cond : g.ifs) collect_named_expr_targets(cond, out);
  }
}

namespace {

void reads_in_fstring(const std::vector<FStringPart>& parts, NameSet& out, NameCache& cache) {
  for (const FStringPart& p : parts) {
    if (p.kind != FStringPart::Interpolation) continue;
    if (p.expr) reads_in(*p.expr, out, cache);
    // A dynamic format spec holds parts of its own, so an f-string with {x:{w}} reads both x and
    // w.
    if (p.format_spec.kind == FStringFormatSpec::Dynamic) reads_in_fstring(p.format_spec.parts, out, cache);
  }
}

// Reads inside the comprehension are gathered in inner first and filtered by the loop targets at
// the end. In [x for x in x] the element's x is dropped as a target, but the x of the iterable
// still counts as a read of the enclosing scope.
void reads_in_comprehension(const std::vector<Comprehension>& gens, std::initializer_list<const ExprBox*> elements,
                            NameSet& out, NameCache& cache) {
  NameSet targets;
  NameSet inner;
  for (size_t i = 0; i < gens.size(); ++i) {
    // The first iterable is evaluated before the comprehension's scope exists, so its reads bypass
    // the filter.
    reads_in(gens[i].iter, i == 0 ? out : inner, cache);
    collect_unpack_target_names(gens[i].target, targets);
    for (const ExprLoc& cond : gens[i].ifs) reads_in(cond, inner, cache);
  }
  for (const ExprBox* e : elements) {
    if (*e) reads_in(**e, inner, cache);
  }
  // Filtering waits until the targets of all clauses are known, so a name counts as a loop
  // variable whichever clause introduces it.
  add_except(out, inner, {&targets});
}

}  // namespace

// Defaults are evaluated outside the function they belong to, so the parameters are not
// subtracted: lambda a=a: a reads an outer a through its default.
void default_reads(const RawSignature& s, NameSet& out, NameCache& cache) {
  for (const auto* list : {&s.posonly, &s.params, &s.kwonly}) {
    for (const Param& p : *list) {
      if (p.default_value) reads_in(*p.default_value, out, cache);
    }
  }
}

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

// Adds what the lambda needs from around it: its defaults' reads, its body's reads without its
// parameters, and what scopes inside it would capture. For lambda a: lambda b: a + c, the inner
// lambda needs a and c; the outer one supplies a, which leaves c.
void capturable_in_lambda(const expr::LambdaRaw& l, NameSet& out, NameCache& cache) {
  default_reads(l.signature, out, cache);
  const BodyNames& inner = cache.get(l);
  const NameSet params = set_of(param_names(l.signature));
  add_except(out, inner.referenced, {&params});
  add_except(out, inner.capturable, {&params});
}

// Looks for lambdas only. A plain name adds nothing, because a read by the body itself is no
// capture; the other branches just lead the walk down to the lambdas.
void capturable_in_expr(const ExprLoc& e, NameSet& out, NameCache& cache) {
  auto rec = [&](const ExprLoc& c) { capturable_in_expr(c, out, cache); };
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, expr::Literal> || std::is_same_v<T, expr::Builtin> ||
                      std::is_same_v<T, expr::Name> || std::is_same_v<T, expr::Lambda>) {
        } else if constexpr (std::is_same_v<T, expr::Named>) {
          // Only the value can hold a lambda; the target is a bare identifier.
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

// Collects reads as seen from the scope that evaluates the expression, so names bound by
// comprehensions and lambda parameters are filtered out on the way up.
void reads_in(const ExprLoc& e, NameSet& out, NameCache& cache) {
  auto rec = [&](const ExprLoc& c) { reads_in(c, out, cache); };
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, expr::Name>) {
          out.insert(x.id.name);
        } else if constexpr (std::is_same_v<T, expr::Call>) {
          // A callee given by name is stored as an identifier, so it is added here: f(x) reads f
          // as well as x.
          if (const Identifier* callee = std::get_if<Identifier>(&x.callee)) out.insert(callee->name);
          each_child(e, rec);
        } else if constexpr (std::is_same_v<T, expr::Named>) {
          // The target of := is written and not read, so only the value is walked.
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
          // The lambda's sets stay in the cache, so a capturable_in_expr walk over the same lambda
          // reuses them.
          add_except(out, cache.get(x).referenced, {&params});
          default_reads(x.signature, out, cache);
        } else if constexpr (std::is_same_v<T, expr::Lambda>) {
          // This walk must run while lambdas are still in their raw form. The other two walks pass
          // over a Lambda node, but here it ends in fatal.
          fatal("Expr::Lambda should not exist during scope analysis");
        } else {
          each_child(e, rec);
        }
      },
      e.expr);
}

}  // namespace collect

using collect::named_in_clauses;
using collect::named_in_fstring;
using collect::reads_in;

// Flattens nested patterns from left to right: (a, (b, c)) adds a, b and c. Every kind other than
// Nested carries a single identifier.
void collect_unpack_target_names(const UnpackTarget& t, NameSet& out) {
  if (t.kind == UnpackTarget::Nested) {
    for (const UnpackTarget& item : t.items) collect_unpack_target_names(item, out);
  } else {
    out.insert(t.id.name);
  }
}

// Collects the := targets that bind in the scope around the expression. Comprehensions are
// entered, because a := inside one binds outside it: [y := x for x in xs] adds y but not x.
// Lambdas are not entered, since a := in their body binds in the lambda itself.
void collect_named_expr_targets(const ExprLoc& e, NameSet& out) {
  auto rec = [&](const ExprLoc& c) { collect_named_expr_targets(c, out); };
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, expr::Named>) {
          // The value may hold further targets: (a := (b := 1)) adds a, then b.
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
  // The cache lasts for this call only, so sets of nested lambdas are computed anew each time.
  NameCache cache;
  reads_in(e, out, cache);
}

}  // namespace jeq::interp
