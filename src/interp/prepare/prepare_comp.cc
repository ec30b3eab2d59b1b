// Comprehension scopes: each comprehension's variables get indexes of their
// own, above those of the comprehensions around it.
#include "base/fatal.h"
#include "base/result.h"
#include "interp/prepare/prepare_impl.h"

namespace jeq::interp {

// Only the innermost scope is searched: a target repeated within one comprehension keeps its
// index, while one that shadows an outer comprehension's variable gets a new one.
PResult<NamespaceId> Preparer::alloc_comp_var_slot(StringId name, CodeRange at) {
  if (comp_scopes_.empty()) fatal("alloc_comp_var_slot called outside an active comp scope");
  CompScope& scope = comp_scopes_.back();
  if (const CompVarEntry* e = scope.find(name)) return e->index;
  // The highest index handed out is therefore 65534.
  if (comp_var_count_ == 65535) return err(scope_names_limit_error(at));
  const NamespaceId index = comp_var_count_++;
  // Records the position the entry is about to take, so this must come before the push.
  scope.index.insert(name, static_cast<uint32_t>(scope.entries.size()));
  scope.entries.emplace_back(name, CompVarEntry{index, false});
  return index;
}

PStatus Preparer::prepare_comp_target(UnpackTarget& target) {
  if (target.kind == UnpackTarget::Nested) {
    for (UnpackTarget& item : target.items) JEQ_TRY(prepare_comp_target(item));
    return {};
  }
  JEQ_TRY_ASSIGN(const NamespaceId index, alloc_comp_var_slot(target.id.name, target.id.position));
  target.id.namespace_id = index;
  target.id.scope = NameScope::CompVar;
  return {};
}

std::vector<uint16_t> Preparer::captured_comp_var_indexes(const CompScope& scope) {
  std::vector<uint16_t> out;
  for (const auto& e : scope.entries) {
    if (e.second.captured) out.push_back(e.second.index);
  }
  return out;
}

PStatus Preparer::prepare_iterable(ExprLoc& iter) {
  ++comp_iterables_;
  // The status is held and not returned at once, so the counter also goes down when preparation
  // fails.
  PStatus status = prepare_expr(iter);
  --comp_iterables_;
  return status;
}

// Resolves clauses and elements in place, in the order the scoping needs: := targets, first
// iterable, loop variables, then conditions, later iterables and elements.
PResult<PreparedComprehension> Preparer::prepare_comprehension(std::vector<Comprehension> clauses,
                                                               std::initializer_list<ExprBox*> elements) {
  if (clauses.empty()) fatal("comprehension must have at least one generator");
  // `:=` targets bind in the enclosing scope, which gets their slots first.
  NameSet walrus;
  for (ExprBox* e : elements) {
    if (*e) collect_named_expr_targets(**e, walrus);
  }
  for (const Comprehension& c : clauses) {
    for (const ExprLoc& cond : c.ifs) collect_named_expr_targets(cond, walrus);
  }
  // At module level there is no function scope, and := targets get module slots.
  NamespaceMap& ns = function_scope_ ? function_scope_->namespace_map : module_namespace_;
  for (StringId name : walrus) {
    JEQ_TRY(ns.get_or_insert(name, clauses.front().iter.position));
    bound_so_far_.insert(name);
  }

  // Restored at the end so that sibling comprehensions reuse indexes: if 2 are in use outside, an
  // inner comprehension with two variables takes 2 and 3, and the next one starts at 2 again.
  const uint16_t saved_count = comp_var_count_;
  comp_scopes_.emplace_back();
  // The first iterable is evaluated outside: the new scope is still empty.
  JEQ_TRY(prepare_iterable(clauses.front().iter));
  // Every variable is in scope before any condition or later iterable.
  for (Comprehension& c : clauses) JEQ_TRY(prepare_comp_target(c.target));
  for (ExprLoc& cond : clauses.front().ifs) JEQ_TRY(prepare_expr(cond));
  for (size_t i = 1; i < clauses.size(); ++i) {
    JEQ_TRY(prepare_iterable(clauses[i].iter));
    for (ExprLoc& cond : clauses[i].ifs) JEQ_TRY(prepare_expr(cond));
  }
  for (ExprBox* e : elements) JEQ_TRY(prepare_box(*e));

  if (comp_scopes_.empty()) fatal("comprehension scope was pushed");
  PreparedComprehension out;
  // Read after all parts are prepared, when the captured flags are final, and before the scope is
  // popped.
  out.captured_comp_vars = captured_comp_var_indexes(comp_scopes_.back());
  comp_scopes_.pop_back();
  comp_var_count_ = saved_count;
  out.clauses = std::move(clauses);
  return out;
}

}  // namespace jeq::interp
