// Name collection over a body before its names are resolved: what the body
// declares global and nonlocal, what it binds, which of its locals nested
// scopes read, and what it reads at all.
//
// A nested def's sets are needed by every enclosing level. Walking each
// nested body again at every level makes deep nesting exponential, so each
// body's sets (and each lambda's) are computed once, bottom-up, and kept in
// a NameCache until the preparer of that body takes them.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "interp/prepare/names.h"
#include "interp/tree/node.h"

namespace jeq::interp {

struct ScopeInfo {
  NameSet global_names;
  NameSet nonlocal_names;
  NameSet assigned_names;
  NameSet captured_names;  // locals that nested scopes read
  NameSet free_names;      // read here or below, neither local, global nor nonlocal here
};

// The sets of one body that do not depend on who encloses it.
struct BodyNames {
  NameSet global_names;
  NameSet nonlocal_names;
  NameSet assigned_names;
  NameSet referenced;  // every name the body reads, nested scopes' outside reads included
  // Names some nested scope reads from this body: the captured locals of the
  // body are this set restricted to the body's locals.
  NameSet capturable;
};

// Sets of nested bodies, computed while their enclosing body was collected,
// keyed by the body's statement storage (stable while the body is moved).
class NameCache {
 public:
  // The sets of `body`, computed on a miss (and then kept).
  const BodyNames& get(const Body& body);
  // The sets of `body`, removed from the cache: each body's preparer takes
  // its own once, after which its storage may be freed.
  std::unique_ptr<BodyNames> take(const Body& body);
  // The same for a lambda, whose body is the one statement `return <body>`;
  // keyed by the body expression's storage.
  const BodyNames& get(const expr::LambdaRaw& lambda);
  std::unique_ptr<BodyNames> take(const expr::LambdaRaw& lambda);

 private:
  // A body by its storage and length; the length guards against storage
  // that was freed and reused for another body.
  struct Key {
    const void* storage;
    size_t size;
  };
  struct Entry {
    size_t size = 0;
    std::unique_ptr<BodyNames> names;
  };
  template <class F>
  const BodyNames& get_or_compute(Key key, F&& compute_names);
  std::unique_ptr<BodyNames> remove(Key key);

  std::unordered_map<const void*, Entry> entries_;
};

// The ScopeInfo of a body with the given parameter names.
ScopeInfo collect_scope_info(const Body& body, const std::vector<StringId>& params, NameCache& cache);
// The ScopeInfo of a lambda, computed before its body is moved.
ScopeInfo collect_lambda_scope_info(const expr::LambdaRaw& lambda, NameCache& cache);

// The walks themselves; each adds to the sets it is given.
void collect_bound_names(const Body& body, NameSet& global_names, NameSet& nonlocal_names, NameSet& assigned);
void collect_unpack_target_names(const UnpackTarget& t, NameSet& out);
void collect_named_expr_targets(const ExprLoc& e, NameSet& out);
void collect_referenced_in_expr(const ExprLoc& e, NameSet& out);
void collect_referenced_names(const Body& body, NameSet& out, NameCache& cache);
// The names of `visible` that a nested scope in `body` reads.
void collect_captured_names(const Body& body, const NameSet& visible, NameSet& captured, NameCache& cache);

}  // namespace jeq::interp
