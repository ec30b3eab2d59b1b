// Scope analysis: gives every name occurrence a scope and a slot, turns
// every def, lambda and class body into a PreparedFunction, and checks the
// global and nonlocal declarations. One Preparer runs over each scope: the
// module, and each def, lambda and class body while its body is prepared.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"
#include "interp/prepare/collect.h"
#include "interp/prepare/names.h"
#include "interp/prepare/prepared.h"
#include "interp/value/interns.h"

namespace jeq::interp {

struct FunctionScope;

// The names that the enclosing scopes make visible to a scope created at one
// moment: the parent's bindings and namespace as they stood then, the
// comprehension variables active then, and what the parent itself sees;
// less the parent's global declarations. Each level holds only its parent's
// part and asks the next level for the rest (remembering the answers), so
// deep nesting costs no copy of every outer name per level.
class EnclosingNames {
 public:
  bool contains(StringId name) const;

 private:
  friend class Preparer;
  std::shared_ptr<const EnclosingNames> parent_;
  const FunctionScope* scope_ = nullptr;  // none at module level
  bool class_body_ = false;               // only its free variables show through
  size_t namespace_size_ = 0;             // the parent's namespace when made
  NameSet comp_vars_;
  mutable NameIndex answers_;
};
using EnclosingRef = std::shared_ptr<const EnclosingNames>;

// The scope record of a def, lambda or class body.
struct FunctionScope {
  NamespaceMap namespace_map;
  NameSet params;  // a parameter may not be declared global or nonlocal
  NameSet global_names;
  NameSet assigned_names;
  EnclosingRef enclosing_names;  // what the enclosing scopes make visible here
  NameMap free_vars;             // cells received from outside
  NameMap cell_vars;             // locals that inner scopes capture
};

// One active comprehension scope: its variables in allocation order.
struct CompVarEntry {
  NamespaceId index = 0;
  bool captured = false;
};
struct CompScope {
  std::vector<std::pair<StringId, CompVarEntry>> entries;
  NameIndex index;
  CompVarEntry* find(StringId name);
};

// A prepared comprehension, rebuilt into its node by the expression pass.
struct PreparedComprehension {
  std::vector<Comprehension> clauses;
  std::vector<uint16_t> captured_comp_vars;
};

// The closure lists of a finished scope.
struct ClosureLists {
  std::vector<FreeVarSource> free_var_sources;
  std::vector<NamespaceId> free_var_slots;
  std::vector<NamespaceId> cell_slots;
  std::vector<std::optional<uint64_t>> cell_param_indices;
};

template <class T>
using PResult = Result<T, ParseError>;
using PStatus = Result<void, ParseError>;

class Preparer {
 public:
  // The module-level preparer.
  Preparer(Interns& interns, NamespaceMap& module_namespace, NameCache& cache);
  Preparer(const Preparer&) = delete;
  Preparer& operator=(const Preparer&) = delete;

  PResult<Body> prepare_statements(Body statements);
  PResult<UnpackTarget> prepare_unpack_target(UnpackTarget target);
  PResult<ExprLoc> prepare_expression(ExprLoc e);
  PResult<Identifier> resolve_identifier(Identifier id, bool is_load);
  // A read name: a resolved Name, or at module level an unshadowed builtin.
  PResult<Expr> resolve_name_or_builtin(const Identifier& id);

  // Definitions (the parent's side).
  PResult<PreparedFunction> prepare_function_def(stmt::FunctionDef& def);
  PResult<PreparedFunction> prepare_lambda(expr::LambdaRaw& lambda, CodeRange position);
  PStatus prepare_class_def(stmt::ClassDef& def, CodeRange position);
  EnclosingRef enclosing_names() const;
  PResult<ClosureLists> resolve_closure(const FunctionScope& finished, const std::vector<StringId>& params,
                                        CodeRange at);

  // Comprehensions.
  PResult<NamespaceId> alloc_comp_var_slot(StringId name, CodeRange at);
  PStatus prepare_comp_target(UnpackTarget& target);
  static std::vector<uint16_t> captured_comp_var_indexes(const CompScope& scope);

  bool is_class_body() const { return is_class_body_; }
  const FunctionScope* function_scope() const { return function_scope_.get(); }

 private:
  friend PResult<std::unique_ptr<Preparer>> new_function(const Preparer& parent, const std::vector<StringId>& params,
                                                         CodeRange at, ScopeInfo info, const NameSet& implicit,
                                                         EnclosingRef enclosing);

  // In-place passes; on failure the caller drops the whole tree.
  PResult<bool> prepare_node(Node& n);
  PStatus prepare_body(Body& body);
  PStatus prepare_expr(ExprLoc& e);
  PStatus prepare_opt(std::optional<ExprLoc>& e);
  PStatus prepare_box(ExprBox& e);
  PStatus prepare_args(ArgExprs& a);
  PStatus prepare_dict_entries(std::vector<DictItem>& items);
  PStatus prepare_fstring_part(FStringPart& part);
  PStatus prepare_items(std::vector<SequenceItem>& items);
  PStatus prepare_target(UnpackTarget& t);
  PStatus bind(Identifier& id);
  PStatus prepare_call(expr::Call& call);
  PStatus prepare_named(expr::Named& named, CodeRange at);
  PStatus check_global(const stmt::Global& g, CodeRange at);
  PStatus check_nonlocal(const stmt::Nonlocal& n, CodeRange at);
  PResult<PreparedComprehension> prepare_comprehension(std::vector<Comprehension> clauses,
                                                       std::initializer_list<ExprBox*> elements);
  PStatus prepare_iterable(ExprLoc& iter);
  template <class Comp>
  PStatus prepare_comp_node(Comp& c, std::initializer_list<ExprBox*> elements, const char* missing);
  PResult<PreparedFunction> prepare_scope(const RawSignature& raw, ScopeInfo info, Body body, CodeRange at,
                                          const char* missing_scope);
  PStatus prepare_defaults(RawSignature& raw, std::vector<ExprLoc>& out);
  const CompVarEntry* find_comp_var(StringId name) const;
  CompVarEntry* find_comp_var_mut(StringId name);
  Preparer(Interns& interns, NamespaceMap& module_namespace, NameCache& cache, std::unique_ptr<FunctionScope> scope);

  std::vector<CompScope> comp_scopes_;
  Interns& interns_;
  NamespaceMap& module_namespace_;
  NameCache& cache_;
  NameSet bound_so_far_;
  NameSet loaded_so_far_;
  NameSet class_bound_so_far_;
  std::unique_ptr<FunctionScope> function_scope_;
  uint16_t comp_var_count_ = 0;
  uint32_t comp_iterables_ = 0;  // comprehension iterables being prepared around the current point
  bool is_class_body_ = false;
};

// The child preparer of a def, lambda or class body, with its scope's
// parameter, cell and free-variable slots reserved.
PResult<std::unique_ptr<Preparer>> new_function(const Preparer& parent, const std::vector<StringId>& params,
                                                CodeRange at, ScopeInfo info, const NameSet& implicit,
                                                EnclosingRef enclosing);

// Prepares a module's statements over its namespace (which may already hold
// the program's input names).
PResult<Body> prepare_module(Body statements, Interns& interns, NamespaceMap& module_namespace);

}  // namespace jeq::interp
