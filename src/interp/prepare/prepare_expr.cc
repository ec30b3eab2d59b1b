// The expression pass: names resolved, lambdas prepared, builtins folded.
#include "base/fatal.h"
#include "base/result.h"
#include "interp/prepare/prepare_impl.h"

namespace jeq::interp {

// Takes the expression by value and hands back the prepared one; on an error the caller gets only
// the error.
PResult<ExprLoc> Preparer::prepare_expression(ExprLoc e) {
  JEQ_TRY(prepare_expr(e));
  return e;
}

// An absent expression counts as success, so callers can pass optional parts without testing them
// first.
PStatus Preparer::prepare_opt(std::optional<ExprLoc>& e) {
  if (!e) return {};
  return prepare_expr(*e);
}

// A null box is accepted as well, which lets a slice such as `a[:n]` leave out its bounds.
PStatus Preparer::prepare_box(ExprBox& e) {
  if (!e) return {};
  return prepare_expr(*e);
}

PStatus Preparer::prepare_items(std::vector<SequenceItem>& items) {
  for (SequenceItem& it : items) JEQ_TRY(prepare_expr(it.expr));
  return {};
}

// The callback has no way to stop the walk, so the first error is kept in status and the remaining
// arguments are passed over.
PStatus Preparer::prepare_args(ArgExprs& a) {
  PStatus status;
  each_arg(a, [&](ExprLoc& e) {
    if (status.ok()) status = prepare_expr(e);
  });
  return status;
}

// Each key is prepared before its value, and an item without a key goes straight to the value.
PStatus Preparer::prepare_dict_entries(std::vector<DictItem>& items) {
  for (DictItem& it : items) {
    JEQ_TRY(prepare_opt(it.key));
    JEQ_TRY(prepare_expr(it.value));
  }
  return {};
}

// Text parts hold nothing to resolve. A format spec can contain interpolations itself, so the
// function recurses: in `{x:{w}}` it prepares x, then w.
PStatus Preparer::prepare_fstring_part(FStringPart& part) {
  if (part.kind != FStringPart::Interpolation) return {};
  JEQ_TRY(prepare_box(part.expr));
  for (FStringPart& p : part.format_spec.parts) JEQ_TRY(prepare_fstring_part(p));
  return {};
}

// Arguments come before the callee, so an error in an argument is the one reported. The callee is
// then either a resolved identifier or, if its name resolves to a builtin, the builtin's value
// itself, which leaves no name to look up at the call.
PStatus Preparer::prepare_call(expr::Call& call) {
  if (call.args) JEQ_TRY(prepare_args(*call.args));
  Identifier* callee = std::get_if<Identifier>(&call.callee);
  if (callee == nullptr) return {};  // already a builtin
  JEQ_TRY_ASSIGN(Expr resolved, resolve_name_or_builtin(*callee));
  if (auto* name = std::get_if<expr::Name>(&resolved)) {
    call.callee = name->id;
  } else if (auto* builtin = std::get_if<expr::Builtin>(&resolved)) {
    call.callee = builtin->value;
  } else {
    fatal("resolve_name_or_builtin returns Name or Builtin");
  }
  return {};
}

// The value is prepared before the target is bound, so an error inside it comes first. Binding
// goes through bind(), so a later `global` for the same name in this scope is rejected as assigned
// too early.
PStatus Preparer::prepare_named(expr::Named& named, CodeRange at) {
  JEQ_TRY(prepare_box(named.value));
  // Nowhere inside a comprehension's iterables, however deep (a lambda or
  // another comprehension there included), can a `:=` bind.
  if (comp_iterables_ > 0) {
    return err(prep::syntax_err("assignment expression cannot be used in a comprehension iterable expression", at));
  }
  // A `:=` target binds in the enclosing scope, where an iteration variable
  // of a comprehension around it cannot be reached.
  if (find_comp_var(named.target.name) != nullptr) {
    // `[(x := 1) for x in xs]` ends here, since x is found among the active comprehension
    // variables.
    const char* rebind = "assignment expression cannot rebind comprehension iteration variable ";
    return err(prep::syntax_err(prep::quoted(interns_, rebind, named.target.name, ""), named.target.position));
  }
  return bind(named.target);
}

template <class Comp>
PStatus Preparer::prepare_comp_node(Comp& c, std::initializer_list<ExprBox*> elements, const char* missing) {
  // The checks come first because the generators are moved out of the node right after. The
  // element boxes are passed as pointers into the node and stay there, while the clauses come back
  // as a new list.
  for (ExprBox* e : elements) {
    if (!*e) fatal(missing);
  }
  JEQ_TRY_ASSIGN(PreparedComprehension prepared, prepare_comprehension(std::move(c.generators), elements));
  c.generators = std::move(prepared.clauses);
  c.slots = std::move(prepared.captured_comp_vars);
  return {};
}

// Prepares one expression in place, children included. A tree goes through this only once: a
// prepared lambda met on a second pass is fatal.
PStatus Preparer::prepare_expr(ExprLoc& e) {
  // The two variants that are replaced by another one.
  if (auto* name = std::get_if<expr::Name>(&e.expr)) {
    // Replacing e.expr destroys the alternative it holds. These two cases therefore stand outside
    // the visitor below, whose x refers into e.expr, and build the result fully before assigning
    // it.
    JEQ_TRY_ASSIGN(Expr resolved, resolve_name_or_builtin(name->id));
    e.expr = std::move(resolved);
    return {};
  }
  if (auto* raw = std::get_if<expr::LambdaRaw>(&e.expr)) {
    // raw points into e.expr, so the whole function is prepared before the node is overwritten.
    JEQ_TRY_ASSIGN(PreparedFunction f, prepare_lambda(*raw, e.position));
    expr::Lambda lambda;
    lambda.function = box_prepared(std::move(f));
    e.expr = std::move(lambda);
    return {};
  }
  return std::visit(
      [&](auto& x) -> PStatus {
        using T = std::decay_t<decltype(x)>;
        // Name and LambdaRaw have already returned above and are listed only to give the visitor a
        // branch for them. Literals and builtins have no names to resolve.
        if constexpr (std::is_same_v<T, expr::Literal> || std::is_same_v<T, expr::Builtin> ||
                      std::is_same_v<T, expr::Name> || std::is_same_v<T, expr::LambdaRaw>) {
          return {};
        } else if constexpr (std::is_same_v<T, expr::Call>) {
          return prepare_call(x);
        } else if constexpr (std::is_same_v<T, expr::AttrCall>) {
          JEQ_TRY(prepare_box(x.object));
          if (x.args) JEQ_TRY(prepare_args(*x.args));
          return {};
        } else if constexpr (std::is_same_v<T, expr::IndirectCall>) {
          JEQ_TRY(prepare_box(x.callee));
          if (x.args) JEQ_TRY(prepare_args(*x.args));
          return {};
        } else if constexpr (std::is_same_v<T, expr::AttrGet>) {
          return prepare_box(x.object);
        } else if constexpr (std::is_same_v<T, expr::Op> || std::is_same_v<T, expr::CmpOp>) {
          JEQ_TRY(prepare_box(x.left));
          return prepare_box(x.right);
        } else if constexpr (std::is_same_v<T, expr::ChainCmp>) {
          JEQ_TRY(prepare_box(x.left));
          // The first operand is held in left; each further one is the second half of its pair, so
          // `a < b < c` prepares a, then b, then c.
          for (auto& c : x.comparisons) JEQ_TRY(prepare_expr(c.second));
          return {};
        } else if constexpr (std::is_same_v<T, expr::List> || std::is_same_v<T, expr::Tuple> ||
                             std::is_same_v<T, expr::Set>) {
          return prepare_items(x.items);
        } else if constexpr (std::is_same_v<T, expr::Subscript>) {
          JEQ_TRY(prepare_box(x.object));
          return prepare_box(x.index);
        } else if constexpr (std::is_same_v<T, expr::Slice>) {
          JEQ_TRY(prepare_box(x.lower));
          JEQ_TRY(prepare_box(x.upper));
          return prepare_box(x.step);
        } else if constexpr (std::is_same_v<T, expr::Dict>) {
          return prepare_dict_entries(x.items);
        } else if constexpr (std::is_same_v<T, expr::Not> || std::is_same_v<T, expr::Neg> ||
                             std::is_same_v<T, expr::Pos> || std::is_same_v<T, expr::Invert>) {
          return prepare_box(x.operand);
        } else if constexpr (std::is_same_v<T, expr::Await>) {
          return prepare_box(x.value);
        } else if constexpr (std::is_same_v<T, expr::FString>) {
          for (FStringPart& p : x.parts) JEQ_TRY(prepare_fstring_part(p));
          return {};
        } else if constexpr (std::is_same_v<T, expr::IfElse>) {
          JEQ_TRY(prepare_box(x.test));
          JEQ_TRY(prepare_box(x.body));
          return prepare_box(x.orelse);
        } else if constexpr (std::is_same_v<T, expr::ListComp>) {
          return prepare_comp_node(x, {&x.element}, "list comp must have elt");
        } else if constexpr (std::is_same_v<T, expr::SetComp>) {
          return prepare_comp_node(x, {&x.element}, "set comp must have elt");
        } else if constexpr (std::is_same_v<T, expr::DictComp>) {
          // Key and value go in together, so both are handled with the same generators.
          return prepare_comp_node(x, {&x.key, &x.value}, "dict comp must have key/value");
        } else if constexpr (std::is_same_v<T, expr::Lambda>) {
          fatal("Expr::Lambda should not exist before prepare phase");
        } else if constexpr (std::is_same_v<T, expr::Named>) {
          return prepare_named(x, e.position);
        }
      },
      e.expr);
}

}  // namespace jeq::interp
