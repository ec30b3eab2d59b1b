// Copy and release of the tree. Copies are recursive walks over every
// variant; the tree's depth is bounded by the conversion's nesting budget.
#include <type_traits>
#include <utility>

#include "interp/prepare/prepared.h"

namespace jeq::interp {
namespace {

// Makes deep copies of prepared expressions, statements and functions, so that a copy shares no
// owned child with its source. Each variant is dispatched on its held type; owned children are
// cloned recursively, while names, operators, slots and positions are copied as they are.
// Expressions, bodies and prepared functions call each other, since a lambda or a nested
// definition can hold a whole prepared function. The file also lists the parameter names of raw
// and prepared signatures in one common order, and pairs the allocation of prepared functions with
// their release.
template <class T>
inline constexpr bool kAlways = false;

// A null box stays null, so an absent operand is still absent in the copy.
ExprBox clone_box(const ExprBox& b) { return b ? std::make_unique<ExprLoc>(clone_expr(*b)) : nullptr; }

std::optional<ExprLoc> clone_opt(const std::optional<ExprLoc>& e) {
  if (!e) return std::nullopt;
  return clone_expr(*e);
}

// Expression nodes own their children through unique pointers, so a plain vector copy would not
// compile; this and the similar list helpers clone element by element and keep the order.
std::vector<ExprLoc> clone_exprs(const std::vector<ExprLoc>& es) {
  std::vector<ExprLoc> out;
  out.reserve(es.size());
  for (const ExprLoc& e : es) out.push_back(clone_expr(e));
  return out;
}

std::vector<SequenceItem> clone_items(const std::vector<SequenceItem>& items) {
  std::vector<SequenceItem> out;
  out.reserve(items.size());
  for (const SequenceItem& it : items) out.push_back(SequenceItem{it.kind, clone_expr(it.expr)});
  return out;
}

std::vector<Comprehension> clone_comprehensions(const std::vector<Comprehension>& cs) {
  std::vector<Comprehension> out;
  out.reserve(cs.size());
  for (const Comprehension& c : cs) out.push_back(clone_comprehension(c));
  return out;
}

std::vector<Kwarg> clone_kwargs(const std::vector<Kwarg>& ks) {
  std::vector<Kwarg> out;
  out.reserve(ks.size());
  // Kwarg is filled by position with the value first and the key second, the reverse of how a
  // keyword argument is written.
  for (const Kwarg& k : ks) out.push_back(Kwarg{clone_expr(k.value), k.key});
  return out;
}

std::unique_ptr<ArgExprs> clone_args_box(const std::unique_ptr<ArgExprs>& a) {
  return a ? std::make_unique<ArgExprs>(clone_args(*a)) : nullptr;
}

std::vector<Param> clone_params(const std::vector<Param>& ps) {
  std::vector<Param> out;
  out.reserve(ps.size());
  // A parameter without a default stays without one, which keeps it distinct from a parameter
  // whose default is an expression.
  for (const Param& p : ps) out.push_back(Param{p.name, clone_opt(p.default_value)});
  return out;
}

RawSignature clone_raw_signature(const RawSignature& s) {
  return RawSignature{clone_params(s.posonly), clone_params(s.params), clone_params(s.kwonly), s.var_args,
                      s.var_kwargs};
}

// Both paths give the box the same release function. A null box means that there is no prepared
// function to copy, and it stays null.
PreparedBox clone_prepared_box(const PreparedBox& p) {
  if (!p) return PreparedBox(nullptr, release_prepared_function);
  return box_prepared(clone_prepared(*p));
}

// Children are cloned through the box and list helpers, which come back here by way of clone_expr,
// so the recursion is as deep as the tree. The explicit return type is needed because std::visit
// requires the same result type from every branch.
Expr clone_variant(const Expr& e) {
  return std::visit(
      [](const auto& x) -> Expr {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, expr::Literal> || std::is_same_v<T, expr::Builtin> ||
                      std::is_same_v<T, expr::Name>) {
          // These kinds hold no owned child expressions, so their own copy constructor is enough.
          return x;
        } else if constexpr (std::is_same_v<T, expr::Call>) {
          return expr::Call{x.callee, clone_args_box(x.args)};
        } else if constexpr (std::is_same_v<T, expr::AttrCall>) {
          return expr::AttrCall{clone_box(x.object), x.attr, clone_args_box(x.args)};
        } else if constexpr (std::is_same_v<T, expr::IndirectCall>) {
          return expr::IndirectCall{clone_box(x.callee), clone_args_box(x.args)};
        } else if constexpr (std::is_same_v<T, expr::AttrGet>) {
          return expr::AttrGet{clone_box(x.object), x.attr};
        } else if constexpr (std::is_same_v<T, expr::Op>) {
          return expr::Op{clone_box(x.left), x.op, clone_box(x.right)};
        } else if constexpr (std::is_same_v<T, expr::CmpOp>) {
          return expr::CmpOp{clone_box(x.left), x.op, clone_box(x.right)};
        } else if constexpr (std::is_same_v<T, expr::ChainCmp>) {
          // The operand list starts empty and is filled in place, because the pairs are move-only
          // and an initializer list could only copy them. For a < b < c, left is a and the list
          // holds (<, b) and (<, c).
          expr::ChainCmp out{clone_box(x.left), {}};
          out.comparisons.reserve(x.comparisons.size());
          for (const auto& [op, operand] : x.comparisons) out.comparisons.emplace_back(op, clone_expr(operand));
          return out;
        } else if constexpr (std::is_same_v<T, expr::List>) {
          return expr::List{clone_items(x.items)};
        } else if constexpr (std::is_same_v<T, expr::Tuple>) {
          return expr::Tuple{clone_items(x.items)};
        } else if constexpr (std::is_same_v<T, expr::Set>) {
          return expr::Set{clone_items(x.items)};
        } else if constexpr (std::is_same_v<T, expr::Subscript>) {
          return expr::Subscript{clone_box(x.object), clone_box(x.index)};
        } else if constexpr (std::is_same_v<T, expr::Slice>) {
          // These boxes share one type, so swapping two of them would still compile; the order
          // here must follow the member order of the struct. The same holds for the other kinds
          // with several boxes, such as IfElse and DictComp.
          return expr::Slice{clone_box(x.lower), clone_box(x.upper), clone_box(x.step)};
        } else if constexpr (std::is_same_v<T, expr::Dict>) {
          expr::Dict out;
          out.items.reserve(x.items.size());
          // The key is optional; an item without one keeps only its value.
          for (const DictItem& it : x.items) out.items.push_back(DictItem{clone_opt(it.key), clone_expr(it.value)});
          return out;
        } else if constexpr (std::is_same_v<T, expr::Not>) {
          return expr::Not{clone_box(x.operand)};
        } else if constexpr (std::is_same_v<T, expr::Neg>) {
          return expr::Neg{clone_box(x.operand)};
        } else if constexpr (std::is_same_v<T, expr::Pos>) {
          return expr::Pos{clone_box(x.operand)};
        } else if constexpr (std::is_same_v<T, expr::Invert>) {
          return expr::Invert{clone_box(x.operand)};
        } else if constexpr (std::is_same_v<T, expr::Await>) {
          return expr::Await{clone_box(x.value)};
        } else if constexpr (std::is_same_v<T, expr::FString>) {
          return expr::FString{clone_fstring_parts(x.parts)};
        } else if constexpr (std::is_same_v<T, expr::IfElse>) {
          return expr::IfElse{clone_box(x.test), clone_box(x.body), clone_box(x.orelse)};
        } else if constexpr (std::is_same_v<T, expr::ListComp>) {
          // The slots are copied without renumbering, so the copied comprehension refers to the
          // same slots as its source.
          return expr::ListComp{clone_comprehensions(x.generators), x.slots, clone_box(x.element)};
        } else if constexpr (std::is_same_v<T, expr::SetComp>) {
          return expr::SetComp{clone_comprehensions(x.generators), x.slots, clone_box(x.element)};
        } else if constexpr (std::is_same_v<T, expr::DictComp>) {
          return expr::DictComp{clone_comprehensions(x.generators), x.slots, clone_box(x.key), clone_box(x.value)};
        } else if constexpr (std::is_same_v<T, expr::LambdaRaw>) {
          // The raw form still carries its own signature and body, whereas the Lambda kind below
          // holds just a prepared function.
          return expr::LambdaRaw{clone_raw_signature(x.signature), clone_box(x.body), x.name};
        } else if constexpr (std::is_same_v<T, expr::Lambda>) {
          expr::Lambda out;
          out.function = clone_prepared_box(x.function);
          return out;
        } else if constexpr (std::is_same_v<T, expr::Named>) {
          return expr::Named{x.target, clone_box(x.value)};
        } else {
          // The condition depends on T, so it is evaluated only when this branch is instantiated.
          // A new expression kind without a branch above therefore stops the build here instead of
          // being dropped at run time.
          static_assert(kAlways<T>, "every expression kind is copied");
        }
      },
      e);
}

std::vector<ExceptHandler> clone_handlers(const std::vector<ExceptHandler>& hs) {
  std::vector<ExceptHandler> out;
  out.reserve(hs.size());
  // A handler without an exception type keeps its empty type.
  for (const ExceptHandler& h : hs) out.push_back(ExceptHandler{clone_opt(h.type), h.name, clone_body(h.body)});
  return out;
}

AssignTarget clone_assign_target(const AssignTarget& t) {
  return std::visit(
      [](const auto& x) -> AssignTarget {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, target::Name>) {
          return x;
        } else if constexpr (std::is_same_v<T, target::Subscript>) {
          return target::Subscript{clone_expr(x.object), clone_expr(x.index), x.position};
        } else if constexpr (std::is_same_v<T, target::Attr>) {
          return target::Attr{clone_expr(x.object), x.attr, x.position};
        } else {
          // Unpack is reached by elimination, with no assertion behind it, so a new target kind
          // needs its own branch before this one. Nested targets are cloned by
          // clone_unpack_targets.
          return target::Unpack{clone_unpack_targets(x.targets), x.position};
        }
      },
      t);
}

// The statement variant is named through Node::v, and each branch converts its result to that type
// so that std::visit sees a single return type. Nested blocks go through clone_body, which calls
// back here for each of their nodes.
decltype(Node::v) clone_statement(const decltype(Node::v)& v) {
  using V = decltype(Node::v);
  return std::visit(
      [](const auto& s) -> V {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, stmt::Pass> || std::is_same_v<T, stmt::Break> ||
                      std::is_same_v<T, stmt::Continue> || std::is_same_v<T, stmt::Global> ||
                      std::is_same_v<T, stmt::Nonlocal> || std::is_same_v<T, stmt::Import> ||
                      std::is_same_v<T, stmt::ImportFrom>) {
          // No expression or block hangs below these statements, so copying the struct copies the
          // whole statement.
          return s;
        } else if constexpr (std::is_same_v<T, stmt::Expr>) {
          return stmt::Expr{clone_expr(s.value)};
        } else if constexpr (std::is_same_v<T, stmt::Return>) {
          return stmt::Return{clone_opt(s.value)};
        } else if constexpr (std::is_same_v<T, stmt::Raise>) {
          return stmt::Raise{clone_opt(s.exc)};
        } else if constexpr (std::is_same_v<T, stmt::Assert>) {
          return stmt::Assert{clone_expr(s.test), clone_opt(s.msg)};
        } else if constexpr (std::is_same_v<T, stmt::Assign>) {
          return stmt::Assign{s.target, clone_expr(s.value)};
        } else if constexpr (std::is_same_v<T, stmt::UnpackAssign>) {
          return stmt::UnpackAssign{clone_unpack_targets(s.targets), s.targets_position, clone_expr(s.value)};
        } else if constexpr (std::is_same_v<T, stmt::AugAssign>) {
          return stmt::AugAssign{s.op, s.target, clone_expr(s.value)};
        } else if constexpr (std::is_same_v<T, stmt::SubscriptAugAssign>) {
          return stmt::SubscriptAugAssign{s.op, s.target_position, clone_expr(s.object), clone_expr(s.index),
                                          clone_expr(s.value)};
        } else if constexpr (std::is_same_v<T, stmt::SubscriptAssign>) {
          return stmt::SubscriptAssign{clone_expr(s.object), clone_expr(s.index), clone_expr(s.value),
                                       s.target_position};
        } else if constexpr (std::is_same_v<T, stmt::AttrAugAssign>) {
          return stmt::AttrAugAssign{s.op, s.target_position, clone_expr(s.object), s.attr, clone_expr(s.value)};
        } else if constexpr (std::is_same_v<T, stmt::AttrAssign>) {
          return stmt::AttrAssign{clone_expr(s.object), s.attr, clone_expr(s.value), s.target_position};
        } else if constexpr (std::is_same_v<T, stmt::ChainAssign>) {
          // The value comes first in the struct, although the targets stand before it in the
          // source: a = b = x holds x, then the targets a and b in order.
          stmt::ChainAssign out{clone_expr(s.value), {}};
          out.targets.reserve(s.targets.size());
          for (const AssignTarget& t : s.targets) out.targets.push_back(clone_assign_target(t));
          return out;
        } else if constexpr (std::is_same_v<T, stmt::For>) {
          return stmt::For{clone_unpack_target(s.target), clone_expr(s.iter), clone_body(s.body), clone_body(s.orelse)};
        } else if constexpr (std::is_same_v<T, stmt::While>) {
          return stmt::While{clone_expr(s.test), clone_body(s.body), clone_body(s.orelse)};
        } else if constexpr (std::is_same_v<T, stmt::If>) {
          return stmt::If{clone_expr(s.test), clone_body(s.body), clone_body(s.orelse)};
        } else if constexpr (std::is_same_v<T, stmt::FunctionDef>) {
          stmt::FunctionDef out;
          out.signature = clone_raw_signature(s.signature);
          out.body = clone_body(s.body);
          out.name = s.name;
          out.is_async = s.is_async;
          out.decorators = clone_exprs(s.decorators);
          // The raw signature and body are copied as well as the prepared form, so the copy is in
          // the same state as its source, whether or not preparation has run.
          out.prepared = clone_prepared_box(s.prepared);
          return out;
        } else if constexpr (std::is_same_v<T, stmt::ClassDef>) {
          stmt::ClassDef out;
          out.name = s.name;
          // The class body is stored as a function of its own, with a signature and a body, and is
          // cloned by the same helpers as a function definition.
          out.function = ClassBodyFunction{clone_raw_signature(s.function.signature), clone_body(s.function.body),
                                           s.function.name, s.function.is_async};
          out.body_names = s.body_names;
          out.decorators = clone_exprs(s.decorators);
          out.prepared = clone_prepared_box(s.prepared);
          return out;
        } else if constexpr (std::is_same_v<T, stmt::Try>) {
          return stmt::Try{clone_body(s.body), clone_handlers(s.handlers), clone_body(s.orelse),
                           clone_body(s.finalbody)};
        } else if constexpr (std::is_same_v<T, stmt::With>) {
          // UnpackTarget has no optional-aware clone helper, so the optional is built here and
          // then moved in; a with statement that binds no name keeps it empty.
          std::optional<UnpackTarget> target;
          if (s.target) target = clone_unpack_target(*s.target);
          return stmt::With{clone_expr(s.context), std::move(target), clone_body(s.body)};
        } else {
          // As with expressions, a statement kind that has no branch above fails to compile.
          static_assert(kAlways<T>, "every statement kind is copied");
        }
      },
      v);
}

}  // namespace

// Lists names in declaration order, with the star parameter between the positional and
// keyword-only ones: def f(a, /, b, *c, d, **e) gives a, b, c, d, e. An absent group adds nothing,
// so later names move up. The order matches the overload for raw signatures below, so an index
// means the same parameter in both; change them together.
std::vector<StringId> Signature::param_names() const {
  std::vector<StringId> out;
  if (pos_only) out.insert(out.end(), pos_only->begin(), pos_only->end());
  if (args) out.insert(out.end(), args->begin(), args->end());
  if (var_args) out.push_back(*var_args);
  if (kw_only) out.insert(out.end(), kw_only->begin(), kw_only->end());
  if (var_kwargs) out.push_back(*var_kwargs);
  return out;
}

std::vector<StringId> param_names(const RawSignature& s) {
  std::vector<StringId> out;
  // The extra 2 leaves room for the star and double-star names. With one parameter in each list
  // that is 1 + 1 + 1 + 2 = 5, so the pushes below never reallocate.
  out.reserve(s.posonly.size() + s.params.size() + s.kwonly.size() + 2);
  for (const Param& p : s.posonly) out.push_back(p.name);
  for (const Param& p : s.params) out.push_back(p.name);
  if (s.var_args) out.push_back(*s.var_args);
  for (const Param& p : s.kwonly) out.push_back(p.name);
  if (s.var_kwargs) out.push_back(*s.var_kwargs);
  return out;
}

// Matches the new in box_prepared. A prepared function can contain boxes of further prepared
// functions in its body, so this delete releases those nested ones too. Null is harmless.
void release_prepared_function(PreparedFunction* f) { delete f; }

// Takes the function by value and moves it to the heap; the returned box is its sole owner.
PreparedBox box_prepared(PreparedFunction f) {
  return PreparedBox(new PreparedFunction(std::move(f)), release_prepared_function);
}

// The copy keeps the source position of the original, as clone_node does for statements.
ExprLoc clone_expr(const ExprLoc& e) { return ExprLoc{clone_variant(e.expr), e.position}; }

Node clone_node(const Node& n) { return Node{clone_statement(n.v), n.position}; }

Body clone_body(const Body& b) {
  Body out;
  out.reserve(b.size());
  for (const Node& n : b) out.push_back(clone_node(n));
  return out;
}

// Filled field by field, so a field added to PreparedFunction must be added here too, or the copy
// silently keeps its default. The slot lists and the namespace size are taken over unchanged
// because the cloned body still uses the same slots.
PreparedFunction clone_prepared(const PreparedFunction& f) {
  PreparedFunction out;
  out.body = clone_body(f.body);
  out.free_var_sources = f.free_var_sources;
  out.free_var_slots = f.free_var_slots;
  out.cell_slots = f.cell_slots;
  out.cell_param_indices = f.cell_param_indices;
  // The defaults are expressions and need a deep copy, unlike the slot and index lists above.
  out.defaults = clone_exprs(f.defaults);
  out.signature = f.signature.clone();
  out.name = f.name;
  out.namespace_size = f.namespace_size;
  out.is_async = f.is_async;
  return out;
}

// Keeps the shape of the call: a One stays a One and is never widened to the general form, so code
// that dispatches on the shape treats the copy like its source.
ArgExprs clone_args(const ArgExprs& a) {
  return std::visit(
      [](const auto& s) -> ArgExprs {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, args::Empty>) {
          return ArgExprs{s};
        } else if constexpr (std::is_same_v<T, args::One>) {
          return ArgExprs{args::One{clone_expr(s.arg)}};
        } else if constexpr (std::is_same_v<T, args::Two>) {
          return ArgExprs{args::Two{clone_expr(s.first), clone_expr(s.second)}};
        } else if constexpr (std::is_same_v<T, args::Args>) {
          return ArgExprs{args::Args{clone_exprs(s.args)}};
        } else if constexpr (std::is_same_v<T, args::Kwargs>) {
          return ArgExprs{args::Kwargs{clone_kwargs(s.kwargs)}};
        } else if constexpr (std::is_same_v<T, args::ArgsKargs>) {
          args::ArgsKargs out;
          // The lists are optional here: a missing list stays missing and does not become an empty
          // one.
          if (s.args) out.args = clone_exprs(*s.args);
          out.var_args = clone_opt(s.var_args);
          if (s.kwargs) out.kwargs = clone_kwargs(*s.kwargs);
          out.var_kwargs = clone_opt(s.var_kwargs);
          return ArgExprs{std::move(out)};
        } else {
          // Handles GeneralizedCall by elimination. Its positional arguments are sequence items,
          // so each keeps its kind along with its expression.
          args::GeneralizedCall out;
          out.args = clone_items(s.args);
          out.kwargs.reserve(s.kwargs.size());
          for (const KwargItem& k : s.kwargs) {
            KwargItem item;
            // The keyword and the unpack expression are separate optionals, and each is copied
            // only if set. The items stay in one list, which preserves the written order of
            // keywords and unpackings.
            if (k.keyword) item.keyword = Kwarg{clone_expr(k.keyword->value), k.keyword->key};
            item.unpack = clone_opt(k.unpack);
            out.kwargs.push_back(std::move(item));
          }
          return ArgExprs{std::move(out)};
        }
      },
      a.shape);
}

std::vector<FStringPart> clone_fstring_parts(const std::vector<FStringPart>& parts) {
  std::vector<FStringPart> out;
  out.reserve(parts.size());
  for (const FStringPart& p : parts) {
    FStringPart c;
    c.kind = p.kind;
    c.text = p.text;
    c.format_spec.kind = p.format_spec.kind;
    c.format_spec.bits = p.format_spec.bits;
    // A format spec can itself contain replacement fields, as in f'{x:{w}}', so its parts are
    // cloned by the same function. The recursion ends at a spec with no parts.
    c.format_spec.parts = clone_fstring_parts(p.format_spec.parts);
    c.debug_prefix = p.debug_prefix;
    // A null expression box, as in a part that has none, stays null.
    c.expr = clone_box(p.expr);
    c.conversion = p.conversion;
    out.push_back(std::move(c));
  }
  return out;
}

Comprehension clone_comprehension(const Comprehension& c) {
  // The conditions are cloned in order, and an empty list means that there is no filter.
  return Comprehension{clone_unpack_target(c.target), clone_expr(c.iter), clone_exprs(c.ifs)};
}

UnpackTarget clone_unpack_target(const UnpackTarget& t) {
  UnpackTarget out;
  out.kind = t.kind;
  out.id = t.id;
  // Nested targets recurse through the items; a target with no items gives an empty list and ends
  // the recursion. For a, (b, c) this function runs five times: the outer target, a, the inner
  // target, b and c.
  out.items = clone_unpack_targets(t.items);
  out.position = t.position;
  return out;
}

std::vector<UnpackTarget> clone_unpack_targets(const std::vector<UnpackTarget>& ts) {
  std::vector<UnpackTarget> out;
  out.reserve(ts.size());
  for (const UnpackTarget& t : ts) out.push_back(clone_unpack_target(t));
  return out;
}

}  // namespace jeq::interp
