// The rule that picks a name's scope and slot, and the module entry.
#include "base/fatal.h"
#include "base/result.h"
#include "interp/prepare/prepare_impl.h"
#include "interp/value/kinds.h"
#include "interp/value/value.h"

namespace jeq::interp {

Preparer::Preparer(Interns& interns, NamespaceMap& module_namespace, NameCache& cache)
    : interns_(interns), module_namespace_(module_namespace), cache_(cache) {}

Preparer::Preparer(Interns& interns, NamespaceMap& module_namespace, NameCache& cache,
                   std::unique_ptr<FunctionScope> scope)
    : interns_(interns), module_namespace_(module_namespace), cache_(cache), function_scope_(std::move(scope)) {}

// The result points into entries, so it must not be kept across anything that adds a variable to
// this scope. It is null when the scope has no variable of that name.
CompVarEntry* CompScope::find(StringId name) {
  std::optional<uint32_t> at = index.find(name);
  return at ? &entries[*at].second : nullptr;
}

const CompVarEntry* Preparer::find_comp_var(StringId name) const {
  return const_cast<Preparer*>(this)->find_comp_var_mut(name);
}

// Searches from the innermost active comprehension outwards, so when nested comprehensions reuse a
// name, the inner variable wins.
CompVarEntry* Preparer::find_comp_var_mut(StringId name) {
  for (auto it = comp_scopes_.rbegin(); it != comp_scopes_.rend(); ++it) {
    if (CompVarEntry* e = it->find(name)) return e;
  }
  return nullptr;
}

// The order of the tests is the scoping rule: each one returns at once, so moving a test changes
// which scope wins for a name that satisfies several. Only slot and scope are filled in; the name
// and position of id pass through unchanged.
PResult<Identifier> Preparer::resolve_identifier(Identifier id, bool is_load) {
  auto set = [&](NamespaceId slot, NameScope scope) {
    id.namespace_id = slot;
    id.scope = scope;
    return id;
  };
  // Creates the module slot if the name has none, even when called from inside a function, so a
  // name that nothing binds still resolves to a global slot.
  auto global = [&]() -> PResult<Identifier> {
    JEQ_TRY_ASSIGN(NamespaceId slot, module_namespace_.get_or_insert(id.name, id.position));
    return set(slot, NameScope::Global);
  };
  if (const CompVarEntry* e = find_comp_var(id.name)) return set(e->index, NameScope::CompVar);
  FunctionScope* fs = function_scope_.get();
  if (fs == nullptr) return global();
  // A class-level name read before the class body binds it is the global.
  if (is_load && is_class_body_ && !class_bound_so_far_.contains(id.name) && fs->assigned_names.contains(id.name)) {
    return global();
  }
  if (fs->global_names.contains(id.name)) return global();
  // Cells come before assigned_names because a local captured by an inner scope can be in both
  // sets, and it must be reached through its cell, not as a plain Local.
  if (std::optional<NamespaceId> s = fs->free_vars.find(id.name)) return set(*s, NameScope::Cell);
  if (std::optional<NamespaceId> s = fs->cell_vars.find(id.name)) return set(*s, NameScope::Cell);
  if (fs->assigned_names.contains(id.name)) {
    JEQ_TRY_ASSIGN(NamespaceId slot, fs->namespace_map.get_or_insert(id.name, id.position));
    return set(slot, NameScope::Local);
  }
  // Catches names that already own a slot without being assigned in the body, such as parameters.
  if (std::optional<NamespaceId> s = fs->namespace_map.find(id.name)) return set(*s, NameScope::Local);
  if (fs->enclosing_names->contains(id.name)) {
    JEQ_TRY_ASSIGN(NamespaceId slot, fs->namespace_map.get_or_insert(id.name, id.position));
    // The first use of an outer name records it as a free variable with a new slot here; later
    // uses stop at the free_vars test above and share that slot.
    fs->free_vars.insert(id.name, slot);
    return set(slot, NameScope::Cell);
  }
  return global();
}

PResult<Expr> Preparer::resolve_name_or_builtin(const Identifier& id) {
  // Recorded before the builtin test, so a name that folds into a constant still counts as loaded.
  loaded_so_far_.insert(id.name);
  // Builtins fold into constants only at module level, and only while no
  // binding of the name has been seen. A comprehension variable is a binding
  // too: `[len for len in s]` reads the variable, not the builtin.
  const bool may_be_builtin = function_scope_ == nullptr && find_comp_var(id.name) == nullptr &&
                              !bound_so_far_.contains(id.name) && !module_namespace_.find(id.name).has_value();
  if (may_be_builtin) {
    if (std::optional<BuiltinKind> kind = builtin_kind_from_name(interns_.get_str(id.name))) {
      return Expr{expr::Builtin{Value::builtin(*kind)}};
    }
  }
  JEQ_TRY_ASSIGN(Identifier resolved, resolve_identifier(id, true));
  return Expr{expr::Name{resolved}};
}

PResult<Body> prepare_module(Body statements, Interns& interns, NamespaceMap& module_namespace) {
  // The preparer holds a reference to this cache, so the cache must be declared first and outlive
  // it.
  NameCache cache;
  Preparer preparer(interns, module_namespace, cache);
  return preparer.prepare_statements(std::move(statements));
}

}  // namespace jeq::interp
