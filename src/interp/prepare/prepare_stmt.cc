// The statement pass: every statement of one scope, in order.
#include "base/fatal.h"
#include "base/result.h"
#include "interp/prepare/prepare_impl.h"
#include "interp/value/kinds.h"

namespace jeq::interp {

using prep::quoted;
using prep::syntax_err;

// Keeps only the statements for which prepare_node() returns true, in their old order. A body of
// `pass` alone therefore comes out empty. The first error ends the loop, and the statements after
// it stay unprepared.
PResult<Body> Preparer::prepare_statements(Body statements) {
  Body out;
  out.reserve(statements.size());
  for (Node& n : statements) {
    JEQ_TRY_ASSIGN(const bool emitted, prepare_node(n));
    if (emitted) out.push_back(std::move(n));
  }
  return out;
}

PStatus Preparer::prepare_body(Body& body) {
  // The body is moved out and assigned back only on success, so after an error it must not be
  // used.
  JEQ_TRY_ASSIGN(body, prepare_statements(std::move(body)));
  return {};
}

PResult<UnpackTarget> Preparer::prepare_unpack_target(UnpackTarget target) {
  JEQ_TRY(prepare_target(target));
  return target;
}

// Nested targets are walked depth first, left to right: `a, (b, c)` binds a, then b, then c.
PStatus Preparer::prepare_target(UnpackTarget& t) {
  if (t.kind == UnpackTarget::Nested) {
    for (UnpackTarget& item : t.items) JEQ_TRY(prepare_target(item));
    return {};
  }
  return bind(t.id);
}

// A name bound by a statement: recorded as bound, then resolved.
PStatus Preparer::bind(Identifier& id) {
  // check_global() and check_nonlocal() read this set to find names bound ahead of their
  // declaration, so it has to grow in statement order.
  bound_so_far_.insert(id.name);
  JEQ_TRY_ASSIGN(id, resolve_identifier(id, false));
  return {};
}

// At module level a global declaration changes nothing and is accepted. In a function the first
// matching test picks the message, so a name both assigned and read earlier is reported as
// assigned.
PStatus Preparer::check_global(const stmt::Global& g, CodeRange at) {
  if (function_scope_ == nullptr) return {};
  for (StringId name : g.names) {
    if (function_scope_->params.contains(name)) {
      return err(syntax_err(quoted(interns_, "name ", name, " is parameter and global"), at));
    }
    if (bound_so_far_.contains(name)) {
      return err(syntax_err(quoted(interns_, "name ", name, " is assigned to before global declaration"), at));
    }
    if (loaded_so_far_.contains(name)) {
      return err(syntax_err(quoted(interns_, "name ", name, " is used prior to global declaration"), at));
    }
  }
  return {};
}

// Has the same order of tests as check_global(), then asks that an enclosing function bind the
// name. A module variable is not enough: the snapshot taken at module level has no scope, so
// contains() finds no binding there.
PStatus Preparer::check_nonlocal(const stmt::Nonlocal& n, CodeRange at) {
  if (function_scope_ == nullptr) return err(syntax_err("nonlocal declaration not allowed at module level", at));
  for (StringId name : n.names) {
    if (function_scope_->params.contains(name)) {
      return err(syntax_err(quoted(interns_, "name ", name, " is parameter and nonlocal"), at));
    }
    if (bound_so_far_.contains(name)) {
      return err(syntax_err(quoted(interns_, "name ", name, " is assigned to before nonlocal declaration"), at));
    }
    if (loaded_so_far_.contains(name)) {
      return err(syntax_err(quoted(interns_, "name ", name, " is used prior to nonlocal declaration"), at));
    }
    if (!function_scope_->enclosing_names->contains(name)) {
      return err(syntax_err(quoted(interns_, "no binding for nonlocal ", name, " found"), at));
    }
  }
  return {};
}

namespace {

// `raise E` of a builtin exception class raises a new instance: `raise E()`.
void instantiate_raised_builtin(std::optional<ExprLoc>& exc) {
  // A bare `raise` has no expression and is left alone.
  if (!exc) return;
  const auto* b = std::get_if<expr::Builtin>(&exc->expr);
  if (b == nullptr || b->value.as_builtin().variant != BuiltinVariant::ExcType) return;
  // The value is copied first because b points into the expression that the next line replaces.
  const Value builtin = b->value;
  exc->expr = expr::Call{Callee{builtin}, std::make_unique<ArgExprs>(ArgExprs{args::Empty{}})};
}

}  // namespace

// Prepares one statement in place and tells prepare_statements() whether to keep it. Operands are
// resolved through this preparer, and nested suites go through prepare_body(), so they share the
// scope's record of bound and loaded names.
PResult<bool> Preparer::prepare_node(Node& n) {
  const CodeRange at = n.position;
  return std::visit(
      [&](auto& s) -> PResult<bool> {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, stmt::Pass>) {
          return false;
        } else if constexpr (std::is_same_v<T, stmt::Expr>) {
          JEQ_TRY(prepare_expr(s.value));
        } else if constexpr (std::is_same_v<T, stmt::Return>) {
          JEQ_TRY(prepare_opt(s.value));
        } else if constexpr (std::is_same_v<T, stmt::Raise>) {
          JEQ_TRY(prepare_opt(s.exc));
          // Must follow prepare_opt(), which turns the name of a builtin into a Builtin node.
          // `raise ValueError` becomes a call without arguments, while an expression that is
          // already a call stays as it is.
          instantiate_raised_builtin(s.exc);
        } else if constexpr (std::is_same_v<T, stmt::Assert>) {
          JEQ_TRY(prepare_expr(s.test));
          JEQ_TRY(prepare_opt(s.msg));
        } else if constexpr (std::is_same_v<T, stmt::Assign>) {
          // The value goes first, so in `x = x` the right side is resolved before x is recorded as
          // bound.
          JEQ_TRY(prepare_expr(s.value));
          JEQ_TRY(bind(s.target));
          // Added last, so while the value is prepared the name does not yet count as bound by
          // this statement in the class body.
          if (is_class_body_) class_bound_so_far_.insert(s.target.name);
        } else if constexpr (std::is_same_v<T, stmt::UnpackAssign>) {
          JEQ_TRY(prepare_expr(s.value));
          for (UnpackTarget& t : s.targets) JEQ_TRY(prepare_target(t));
        } else if constexpr (std::is_same_v<T, stmt::AugAssign>) {
          // Unlike in a plain assignment, the target is already recorded as bound when the value
          // is prepared.
          JEQ_TRY(bind(s.target));
          JEQ_TRY(prepare_expr(s.value));
        } else if constexpr (std::is_same_v<T, stmt::SubscriptAugAssign> || std::is_same_v<T, stmt::SubscriptAssign>) {
          JEQ_TRY(prepare_expr(s.object));
          JEQ_TRY(prepare_expr(s.index));
          JEQ_TRY(prepare_expr(s.value));
        } else if constexpr (std::is_same_v<T, stmt::AttrAugAssign> || std::is_same_v<T, stmt::AttrAssign>) {
          JEQ_TRY(prepare_expr(s.object));
          JEQ_TRY(prepare_expr(s.value));
        } else if constexpr (std::is_same_v<T, stmt::ChainAssign>) {
          // The shared value is prepared once, then the targets from left to right. Only name and
          // unpack targets bind anything; subscript and attribute targets just have their operand
          // expressions resolved.
          JEQ_TRY(prepare_expr(s.value));
          for (AssignTarget& t : s.targets) {
            if (auto* name = std::get_if<target::Name>(&t)) {
              JEQ_TRY(bind(name->id));
            } else if (auto* sub = std::get_if<target::Subscript>(&t)) {
              JEQ_TRY(prepare_expr(sub->object));
              JEQ_TRY(prepare_expr(sub->index));
            } else if (auto* attr = std::get_if<target::Attr>(&t)) {
              JEQ_TRY(prepare_expr(attr->object));
            } else {
              for (UnpackTarget& u : std::get<target::Unpack>(t).targets) JEQ_TRY(prepare_target(u));
            }
          }
        } else if constexpr (std::is_same_v<T, stmt::For>) {
          JEQ_TRY(prepare_target(s.target));
          JEQ_TRY(prepare_expr(s.iter));
          JEQ_TRY(prepare_body(s.body));
          JEQ_TRY(prepare_body(s.orelse));
        } else if constexpr (std::is_same_v<T, stmt::While> || std::is_same_v<T, stmt::If>) {
          JEQ_TRY(prepare_expr(s.test));
          JEQ_TRY(prepare_body(s.body));
          JEQ_TRY(prepare_body(s.orelse));
        } else if constexpr (std::is_same_v<T, stmt::Break> || std::is_same_v<T, stmt::Continue>) {
        } else if constexpr (std::is_same_v<T, stmt::FunctionDef>) {
          // Decorators are resolved before prepare_function_def() binds the function's name, so a
          // decorator with the same name refers to the earlier binding.
          for (ExprLoc& d : s.decorators) JEQ_TRY(prepare_expr(d));
          JEQ_TRY_ASSIGN(PreparedFunction f, prepare_function_def(s));
          // The function's body and signature have been moved out of the statement by now; the box
          // holds their prepared form.
          s.prepared = box_prepared(std::move(f));
          if (is_class_body_) class_bound_so_far_.insert(s.name.name);
        } else if constexpr (std::is_same_v<T, stmt::ClassDef>) {
          JEQ_TRY(prepare_class_def(s, at));
        } else if constexpr (std::is_same_v<T, stmt::Global>) {
          // The declaration has no work left at run time, so it is checked and dropped. Its effect
          // on name lookup comes from the scope information given to new_function().
          JEQ_TRY(check_global(s, at));
          return false;
        } else if constexpr (std::is_same_v<T, stmt::Nonlocal>) {
          JEQ_TRY(check_nonlocal(s, at));
          // Dropped like a global declaration, once each name is known to have a binding in an
          // enclosing function.
          return false;
        } else if constexpr (std::is_same_v<T, stmt::Try>) {
          JEQ_TRY(prepare_body(s.body));
          for (ExceptHandler& h : s.handlers) {
            // The exception type is resolved before the handler's name is bound, and the name is
            // bound before the handler's body uses it.
            JEQ_TRY(prepare_opt(h.type));
            if (h.name) JEQ_TRY(bind(*h.name));
            JEQ_TRY(prepare_body(h.body));
          }
          JEQ_TRY(prepare_body(s.orelse));
          JEQ_TRY(prepare_body(s.finalbody));
        } else if constexpr (std::is_same_v<T, stmt::With>) {
          // The context expression is resolved before its target is bound, so `with x as x` reads
          // the earlier x.
          JEQ_TRY(prepare_expr(s.context));
          if (s.target) JEQ_TRY(prepare_target(*s.target));
          JEQ_TRY(prepare_body(s.body));
        } else if constexpr (std::is_same_v<T, stmt::Import> || std::is_same_v<T, stmt::ImportFrom>) {
          // Import bindings resolve, but are not recorded as bound.
          for (auto& entry : s.names) {
            JEQ_TRY_ASSIGN(entry.binding, resolve_identifier(entry.binding, false));
          }
        }
        // Statements that reach this point stay in the body; those to be dropped returned false in
        // their own branch.
        return true;
      },
      n.v);
}

}  // namespace jeq::interp
