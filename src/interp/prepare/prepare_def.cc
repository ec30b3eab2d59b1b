// The scopes of def, lambda and class bodies, and their closures.
#include <algorithm>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/prepare/prepare_impl.h"

namespace jeq::interp {

using prep::quoted;
using prep::syntax_err;
using prep::unsupported_err;

namespace {

// Converts the parsed parameter lists into the record that binds call arguments. It only counts
// the positional defaults and numbers the keyword-only ones, so it has to run while raw still
// holds them: prepare_defaults() moves them out, after which the counts would be 0.
Signature signature_of(const RawSignature& raw) {
  auto names = [](const std::vector<Param>& ps) {
    std::optional<std::vector<StringId>> out;
    if (ps.empty()) return out;
    out.emplace();
    for (const Param& p : ps) out->push_back(p.name);
    return out;
  };
  auto defaults = [](const std::vector<Param>& ps) {
    return static_cast<uint64_t>(
        std::count_if(ps.begin(), ps.end(), [](const Param& p) { return p.default_value.has_value(); }));
  };
  Signature s;
  s.pos_only = names(raw.posonly);
  s.args = names(raw.params);
  s.kw_only = names(raw.kwonly);
  if (!raw.kwonly.empty()) {
    s.kw_only_defaults.emplace();
    uint64_t next = 0;
    for (const Param& p : raw.kwonly) {
      // Numbers run over the keyword-only defaults alone, and a parameter without a default gets
      // an empty entry. For `*, a, b=1, c=2` the list becomes [none, 0, 1].
      s.kw_only_defaults->push_back(p.default_value ? std::optional<uint64_t>(next++) : std::nullopt);
    }
  }
  s.var_args = raw.var_args;
  s.var_kwargs = raw.var_kwargs;
  s.pos_only_default_count = defaults(raw.posonly);
  s.arg_default_count = defaults(raw.params);
  s.binding_kind = 3;
  return s;
}

// Slots within one map are distinct, so the order is fully determined.
std::vector<NameMap::Entry> by_slot(const NameMap& m) {
  std::vector<NameMap::Entry> out = m.entries();
  std::sort(out.begin(), out.end(), [](const NameMap::Entry& a, const NameMap::Entry& b) { return a.slot < b.slot; });
  return out;
}

}  // namespace

// Builds the preparer of a nested scope and hands out its first slots: parameters in order, then
// cells for captured names, then free variables. The names in implicit come from an enclosing
// function without a nonlocal declaration. A repeated parameter name ends the build with a syntax
// error.
PResult<std::unique_ptr<Preparer>> new_function(const Preparer& parent, const std::vector<StringId>& params,
                                                CodeRange at, ScopeInfo info, const NameSet& implicit,
                                                EnclosingRef enclosing) {
  auto scope = std::make_unique<FunctionScope>();
  NamespaceMap& ns = scope->namespace_map;
  ns = NamespaceMap::with_capacity(params.size() + info.captured_names.size());
  for (StringId p : params) {
    if (ns.find(p)) {
      return err(syntax_err(quoted(parent.interns_, "duplicate argument ", p, " in function definition"), at));
    }
    JEQ_TRY(ns.get_or_insert(p, at));
    scope->params.insert(p);
  }
  for (StringId n : info.captured_names) {
    // Such a name belongs to an enclosing scope even when an inner one captures it too, so it gets
    // a free-variable slot below and no cell of its own.
    if (info.nonlocal_names.contains(n) || implicit.contains(n)) continue;
    JEQ_TRY_ASSIGN(const NamespaceId slot, ns.append_unmapped(n, at));
    scope->cell_vars.insert(n, slot);
  }
  for (const NameSet* group : std::initializer_list<const NameSet*>{&info.nonlocal_names, &implicit}) {
    for (StringId n : *group) {
      JEQ_TRY_ASSIGN(const NamespaceId slot, ns.append_unmapped(n, at));
      scope->free_vars.insert(n, slot);
    }
  }
  scope->global_names = std::move(info.global_names);
  scope->assigned_names = std::move(info.assigned_names);
  scope->enclosing_names = std::move(enclosing);
  return std::unique_ptr<Preparer>(
      new Preparer(parent.interns_, parent.module_namespace_, parent.cache_, std::move(scope)));
}

// Takes a snapshot of what a scope nested at this point can see. It holds a plain pointer to this
// scope's FunctionScope, which must outlive it, and the present namespace size, so that slots
// added later can be told apart. At module level there is no FunctionScope, and only comprehension
// variables are visible through it.
EnclosingRef Preparer::enclosing_names() const {
  auto out = std::make_shared<EnclosingNames>();
  if (const FunctionScope* fs = function_scope_.get()) {
    out->parent_ = fs->enclosing_names;
    out->scope_ = fs;
    out->class_body_ = is_class_body_;
    out->namespace_size_ = fs->namespace_map.size();
  }
  for (const CompScope& c : comp_scopes_) {
    for (const auto& e : c.entries) out->comp_vars_.insert(e.first);
  }
  return out;
}

bool EnclosingNames::contains(StringId name) const {
  if (comp_vars_.contains(name)) return true;
  if (scope_ == nullptr) return false;
  // The first answer for a name is kept, so later additions to the parent's maps do not change it.
  if (std::optional<uint32_t> known = answers_.find(name)) return *known != 0;
  const FunctionScope& p = *scope_;
  // Present in the parent's namespace when this was made.
  auto slotted = [&](const std::optional<NamespaceId>& slot) { return slot && *slot < namespace_size_; };
  bool visible;
  // A global declaration in the parent also hides bindings further out: the walk to parent_ below
  // is skipped for such a name, so it does not become a free variable.
  if (p.global_names.contains(name)) {
    visible = false;
  } else if (class_body_) {
    // A class body's own locals are not visible to scopes nested in it.
    visible = slotted(p.free_vars.find(name));
  } else {
    // assigned_names counts a name that has no slot yet, so a nested function can use a variable
    // its parent assigns further down. The slot lookups accept only slots below namespace_size_:
    // with a size of 3, slot 2 is visible and slot 3 is not.
    visible = p.assigned_names.contains(name) || slotted(p.namespace_map.find(name)) ||
              slotted(p.cell_vars.find(name)) || slotted(p.free_vars.find(name));
  }
  if (!visible && !p.global_names.contains(name)) visible = parent_ != nullptr && parent_->contains(name);
  answers_.insert(name, visible ? 1 : 0);
  return visible;
}

// Works on the enclosing scope in two passes. The first makes it own or pass on the finished
// scope's free variables, which can add to its cell_vars and free_vars; the second reads the slots
// into parallel lists. Call it only after the finished body is prepared, since closures inside
// that body can still add free variables.
PResult<ClosureLists> Preparer::resolve_closure(const FunctionScope& finished, const std::vector<StringId>& params,
                                                CodeRange at) {
  FunctionScope* fs = function_scope_.get();
  // Every free variable of the finished scope must be provided here; a name
  // that only an outer scope binds passes through this one.
  for (const NameMap::Entry& e : finished.free_vars.entries()) {
    if (CompVarEntry* v = find_comp_var_mut(e.name)) {
      v->captured = true;
      continue;
    }
    // Module level has no cells to set up; the second pass finds these names in module_namespace_.
    if (fs == nullptr) continue;
    if (fs->cell_vars.contains(e.name) || fs->free_vars.contains(e.name)) continue;
    // This scope binds the name itself, so the name becomes a cell here, on its slot in
    // namespace_map or on a new one if it has none yet.
    if (fs->assigned_names.contains(e.name) || fs->namespace_map.find(e.name)) {
      JEQ_TRY_ASSIGN(const NamespaceId slot, fs->namespace_map.get_or_insert(e.name, at));
      fs->cell_vars.insert(e.name, slot);
      continue;
    }
    // Only a scope further out binds the name, so this one takes it as a free variable of its own.
    // If f binds x and only h, inside g inside f, reads it, finishing h gives g a free x unless it
    // has one, and finishing g then looks for x in f.
    if (fs->enclosing_names->contains(e.name)) {
      JEQ_TRY_ASSIGN(const NamespaceId slot, fs->namespace_map.get_or_insert(e.name, at));
      fs->free_vars.insert(e.name, slot);
      continue;
    }
    fatal(quoted(interns_, "bubble-up captured ", e.name, " that is bound nowhere \xE2\x80\x94 scope analysis bug"));
  }

  ClosureLists out;
  for (const NameMap::Entry& e : by_slot(finished.free_vars)) {
    FreeVarSource source;
    std::optional<NamespaceId> slot;
    // Iteration variables are tried first, so they win over a cell or free variable of the same
    // name. Their index is not a namespace slot, hence the flag. The empty branches do their work
    // in the condition, which stores the slot it finds.
    if (CompVarEntry* v = find_comp_var_mut(e.name)) {
      v->captured = true;
      source.from_comp_var = true;
      slot = v->index;
    } else if (fs != nullptr && (slot = fs->cell_vars.find(e.name))) {
    } else if (fs != nullptr && (slot = fs->free_vars.find(e.name))) {
    } else if (!(slot = module_namespace_.find(e.name))) {
      fatal(quoted(interns_, "free_var ", e.name,
                   " not found in enclosing scope's cells, comprehension targets, or globals"));
    }
    source.slot = *slot;
    out.free_var_slots.push_back(e.slot);
    out.free_var_sources.push_back(source);
  }

  for (const NameMap::Entry& e : by_slot(finished.cell_vars)) {
    out.cell_slots.push_back(e.slot);
    // With parameters (a, b), a cell for b gets index 1 and a cell for a plain local gets no
    // index.
    auto p = std::find(params.begin(), params.end(), e.name);
    out.cell_param_indices.push_back(p == params.end() ? std::nullopt : std::optional<uint64_t>(p - params.begin()));
  }
  return out;
}

// The path shared by def and lambda. A free name becomes implicit only if the enclosing snapshot
// contains it. The signature is converted here, but the defaults are left in raw for the caller to
// prepare.
PResult<PreparedFunction> Preparer::prepare_scope(const RawSignature& raw, ScopeInfo info, Body body, CodeRange at,
                                                  const char* missing_scope) {
  const std::vector<StringId> params = param_names(raw);
  EnclosingRef enclosing = enclosing_names();
  NameSet implicit;
  for (StringId n : info.free_names) {
    if (enclosing->contains(n)) implicit.insert(n);
  }
  JEQ_TRY_ASSIGN(std::unique_ptr<Preparer> child,
                 new_function(*this, params, at, std::move(info), implicit, std::move(enclosing)));
  // A lambda inside a comprehension's iterable is still inside it.
  child->comp_iterables_ = comp_iterables_;
  PreparedFunction f;
  JEQ_TRY_ASSIGN(f.body, child->prepare_statements(std::move(body)));
  // The scope is taken out before the child is destroyed, because resolve_closure() still reads
  // its maps.
  std::unique_ptr<FunctionScope> scope = std::move(child->function_scope_);
  if (!scope) fatal(missing_scope);
  child.reset();
  // Read after the body is prepared, since closures inside it may have added slots.
  f.namespace_size = scope->namespace_map.size();
  JEQ_TRY_ASSIGN(ClosureLists closure, resolve_closure(*scope, params, at));
  f.free_var_sources = std::move(closure.free_var_sources);
  f.free_var_slots = std::move(closure.free_var_slots);
  f.cell_slots = std::move(closure.cell_slots);
  f.cell_param_indices = std::move(closure.cell_param_indices);
  f.signature = signature_of(raw);
  return f;
}

// Defaults are evaluated where the def stands, after its body is prepared.
PStatus Preparer::prepare_defaults(RawSignature& raw, std::vector<ExprLoc>& out) {
  // This order must match the counts and indices in Signature: `a, b=1, *, c=2` yields 1, then 2.
  // Names in a default resolve through this preparer, not through the function's own.
  for (auto* list : {&raw.posonly, &raw.params, &raw.kwonly}) {
    for (Param& p : *list) {
      if (!p.default_value) continue;
      ExprLoc d = std::move(*p.default_value);
      p.default_value.reset();
      JEQ_TRY(prepare_expr(d));
      out.push_back(std::move(d));
    }
  }
  return {};
}

// The name is bound before prepare_scope() takes its snapshot, so the body can refer to the
// function itself. Scope information is collected while def.body is still in place, as the next
// call moves it away.
PResult<PreparedFunction> Preparer::prepare_function_def(stmt::FunctionDef& def) {
  JEQ_TRY(bind(def.name));
  ScopeInfo info = collect_scope_info(def.body, param_names(def.signature), cache_);
  JEQ_TRY_ASSIGN(PreparedFunction f,
                 prepare_scope(def.signature, std::move(info), std::move(def.body), def.name.position,
                               "child preparer was constructed with new_function"));
  JEQ_TRY(prepare_defaults(def.signature, f.defaults));
  def.signature = RawSignature{};
  f.name = def.name;
  f.is_async = def.is_async;
  return f;
}

PResult<PreparedFunction> Preparer::prepare_lambda(expr::LambdaRaw& lambda, CodeRange position) {
  ScopeInfo info = collect_lambda_scope_info(lambda, cache_);
  Body body;
  if (lambda.body) {
    const CodeRange at = lambda.body->position;
    // The expression becomes the body's single return statement, so a lambda can go through
    // prepare_scope() like a def.
    body.push_back(Node{stmt::Return{std::move(*lambda.body)}, at});
    lambda.body.reset();
  }
  JEQ_TRY_ASSIGN(PreparedFunction f, prepare_scope(lambda.signature, std::move(info), std::move(body), position,
                                                   "lambda preparer was constructed with new_function"));
  JEQ_TRY(prepare_defaults(lambda.signature, f.defaults));
  // Nothing binds a lambda's name, so slot 0 is only a filler.
  f.name = Identifier{lambda.name, position, NamespaceId{0}, NameScope::Local};
  f.is_async = false;
  return f;
}

// Follows the same steps as prepare_scope(), with checks of its own between preparing the body and
// resolving the closure. Those checks need the finished scope, so they cannot run earlier.
PStatus Preparer::prepare_class_def(stmt::ClassDef& def, CodeRange position) {
  JEQ_TRY(bind(def.name));
  for (ExprLoc& d : def.decorators) JEQ_TRY(prepare_expr(d));

  ClassBodyFunction& body_fn = def.function;
  const std::vector<StringId> params = param_names(body_fn.signature);
  ScopeInfo info = collect_scope_info(body_fn.body, params, cache_);
  info.captured_names = NameSet{};  // a class body keeps no cells of its own
  EnclosingRef enclosing = enclosing_names();
  NameSet implicit;
  for (StringId n : info.free_names) {
    if (enclosing->contains(n)) implicit.insert(n);
  }
  const CodeRange name_at = body_fn.name.position;
  JEQ_TRY_ASSIGN(std::unique_ptr<Preparer> child,
                 new_function(*this, params, name_at, std::move(info), implicit, std::move(enclosing)));
  // Must be set before the body is prepared: enclosing_names() copies the flag, and it keeps the
  // class's own locals hidden from its methods.
  child->is_class_body_ = true;
  PreparedFunction f;
  JEQ_TRY_ASSIGN(f.body, child->prepare_statements(std::move(body_fn.body)));
  std::unique_ptr<FunctionScope> scope = std::move(child->function_scope_);
  if (!scope) fatal("class-body preparer was constructed with new_function");
  child.reset();

  // Members get their slots only now, because the body's bindings are complete once its statements
  // are prepared.
  for (Identifier& member : def.body_names) {
    std::optional<NamespaceId> slot = scope->namespace_map.find(member.name);
    if (!slot) fatal(quoted(interns_, "class member ", member.name, " missing from class-body locals"));
    member.namespace_id = *slot;
    member.scope = NameScope::Local;
  }
  // A method capturing a name the class body binds made it a cell here.
  if (!scope->cell_vars.empty()) {
    // Arises when a function binds x, a class body inside it assigns x too, and a method reads x:
    // the method's x is free, and resolve_closure() turned the class's x into a cell. Past this
    // check cell_vars is empty, so the cell lists of f stay empty too.
    const StringId name = scope->cell_vars.entries().front().name;
    return err(unsupported_err(quoted(interns_, "class member ", name,
                                      " that shadows a captured variable of the same name from an enclosing scope"),
                               position));
  }
  f.namespace_size = scope->namespace_map.size();
  JEQ_TRY_ASSIGN(ClosureLists closure, resolve_closure(*scope, params, position));
  f.free_var_sources = std::move(closure.free_var_sources);
  f.free_var_slots = std::move(closure.free_var_slots);
  f.cell_slots = std::move(closure.cell_slots);
  f.cell_param_indices = std::move(closure.cell_param_indices);
  f.signature = signature_of(body_fn.signature);
  f.name = Identifier{body_fn.name.name, name_at, NamespaceId{0}, NameScope::Local};
  f.is_async = false;
  body_fn.signature = RawSignature{};
  def.prepared = box_prepared(std::move(f));
  return {};
}

}  // namespace jeq::interp
