// Expressions: the parser's expression tree becomes Expr, one budget unit
// per nested child.
#include <string>

#include "base/result.h"
#include "interp/tree/convert_impl.h"
#include "interp/tree/int_literal.h"
#include "unicode/utf8.h"

namespace jeq::interp::conv {
namespace {

using parse::as;
using parse::ExprKind;

// Turns the parser's expression nodes into ExprLoc values, an Expr paired with its source range.
// convert_expr switches on the node kind and hands larger constructs to a helper; helpers send
// nested expressions back through convert_expr_in_budget, which counts the recursion against
// ctx.depth_budget. Results return bottom up: a child is converted, boxed where the parent needs a
// pointer, then moved into the parent. A failed child ends its parent at once, so the order of the
// child conversions decides which of several errors is reported.
ExprLoc make(Expr e, CodeRange at) { return ExprLoc{std::move(e), at}; }

R<ExprBox> child(ConvertContext& ctx, PExpr* e) { return boxed(convert_expr_in_budget(ctx, e)); }

// A missing child is a success with an empty box and costs no budget unit. Slice bounds rely on
// this: in x[1:] the upper bound and the step are null.
R<ExprBox> child_or_null(ConvertContext& ctx, PExpr* e) {
  if (e == nullptr) return ExprBox();
  return child(ctx, e);
}

ParseError refuse(const char* what, CodeRange at) { return not_supported_error(what, at); }

// `a and b and c` is converted from the last value backwards into a
// right-nested chain; each link holds one unit until the chain is built.
R<ExprLoc> convert_bool_op(ConvertContext& ctx, parse::BoolOpExpr* e) {
  const CodeRange at = range(ctx, e);
  const parse::Span<PExpr*> values = e->values;
  // Besides reporting a broken tree, this stop protects values.back() and the unsigned size() - 1
  // below, which would wrap on an empty list.
  if (values.empty()) fatal("Expected at least one value in boolean op");
  const Operator op = e->op == parse::kAnd ? Operator::And : Operator::Or;
  JEQ_TRY_ASSIGN(ExprLoc acc, convert_expr_in_budget(ctx, values.back()));
  // With a and b and c on a budget of 10, c is converted first and its unit returned; b is
  // converted with one unit held and a with two, then both go back and the budget is 10 again.
  uint16_t held = 0;
  for (uint32_t i = values.size() - 1; i-- > 0;) {
    const CodeRange value_at = range(ctx, values[i]);
    // The unit is taken by hand, not with in_budget, since it must stay taken after this
    // iteration: each link adds a level to the finished tree.
    if (ctx.depth_budget == 0) return err(too_deep(value_at));
    --ctx.depth_budget;
    ++held;
    JEQ_TRY_ASSIGN(ExprLoc left, convert_expr_in_budget(ctx, values[i]));
    // Each link carries the range of the whole expression, and the chain so far becomes its right
    // side: first b and c, then a and (b and c).
    acc = make(expr::Op{std::make_unique<ExprLoc>(std::move(left)), op, std::make_unique<ExprLoc>(std::move(acc))}, at);
  }
  ctx.depth_budget = static_cast<uint16_t>(ctx.depth_budget + held);
  return acc;
}

// Plain a < b becomes a CmpOp. A chain such as a < b < c becomes one ChainCmp with left a and the
// pairs (<, b) and (<, c), so b appears in the tree once.
R<ExprLoc> convert_compare(ConvertContext& ctx, parse::CompareExpr* e) {
  const CodeRange at = range(ctx, e);
  JEQ_TRY_ASSIGN(ExprBox left, child(ctx, e->left));
  if (e->ops.size() == 1 && e->comparators.size() >= 1) {
    JEQ_TRY_ASSIGN(ExprBox right, child(ctx, e->comparators[0]));
    // The cast needs CmpOperator to number its values as the parser numbers its comparison
    // operators; the two enums must change together.
    return make(expr::CmpOp{std::move(left), static_cast<CmpOperator>(e->ops[0]), std::move(right)}, at);
  }
  expr::ChainCmp chain{std::move(left), {}};
  const uint32_t n = std::min(e->ops.size(), e->comparators.size());
  chain.comparisons.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    JEQ_TRY_ASSIGN(ExprLoc right, convert_expr_in_budget(ctx, e->comparators[i]));
    chain.comparisons.emplace_back(static_cast<CmpOperator>(e->ops[i]), std::move(right));
  }
  return make(std::move(chain), at);
}

R<std::vector<SequenceItem>> convert_items(ConvertContext& ctx, parse::Span<PExpr*> elts) {
  std::vector<SequenceItem> items;
  items.reserve(elts.size());
  for (PExpr* elt : elts) {
    JEQ_TRY_ASSIGN(SequenceItem item, convert_sequence_item(ctx, elt));
    items.push_back(std::move(item));
  }
  return items;
}

R<ExprLoc> convert_dict(ConvertContext& ctx, parse::DictExpr* e) {
  expr::Dict d;
  d.items.reserve(e->values.size());
  for (uint32_t i = 0; i < e->values.size(); ++i) {
    DictItem item{std::nullopt, ExprLoc{}};
    // A null key marks a dict unpacking: {'a': 1, **m} gives the items ('a', 1) and (no key, m).
    if (i < e->keys.size() && e->keys[i] != nullptr) {
      JEQ_TRY_ASSIGN(item.key, convert_expr_in_budget(ctx, e->keys[i]));
    }
    JEQ_TRY_ASSIGN(item.value, convert_expr_in_budget(ctx, e->values[i]));
    d.items.push_back(std::move(item));
  }
  return make(std::move(d), range(ctx, e));
}

R<ExprLoc> convert_comp(ConvertContext& ctx, parse::CompExpr* e) {
  const CodeRange at = range(ctx, e);
  if (e->kind == ExprKind::DictComp) {
    // In a dict comprehension elt holds the key, so null here is the ** form, which has no key to
    // convert.
    if (e->elt == nullptr) {
      return err(syntax_error("dict unpacking is not allowed in dict comprehension", at));
    }
    expr::DictComp d;
    JEQ_TRY_ASSIGN(d.key, child(ctx, e->elt));
    JEQ_TRY_ASSIGN(d.value, child(ctx, e->value));
    JEQ_TRY_ASSIGN(d.generators, convert_comprehensions(ctx, e->generators));
    return make(std::move(d), at);
  }
  JEQ_TRY_ASSIGN(ExprBox element, child(ctx, e->elt));
  JEQ_TRY_ASSIGN(std::vector<Comprehension> gens, convert_comprehensions(ctx, e->generators));
  if (e->kind == ExprKind::SetComp) return make(expr::SetComp{std::move(gens), {}, std::move(element)}, at);
  // Generator expressions end here too, and so produce the same node as a list comprehension.
  return make(expr::ListComp{std::move(gens), {}, std::move(element)}, at);
}

R<ExprLoc> convert_lambda(ConvertContext& ctx, parse::LambdaExpr* e) {
  expr::LambdaRaw lam;
  lam.name = ctx.interns.intern_str("<lambda>");
  if (e->args != nullptr) {
    JEQ_TRY_ASSIGN(lam.signature, convert_signature(ctx, e->args));
  }
  JEQ_TRY_ASSIGN(lam.body, child(ctx, e->body));
  return make(std::move(lam), range(ctx, e));
}

// A call's arguments are converted before its callee.
R<ExprLoc> convert_call(ConvertContext& ctx, parse::CallExpr* e) {
  const CodeRange at = range(ctx, e);
  JEQ_TRY_ASSIGN(std::unique_ptr<ArgExprs> args, convert_call_args(ctx, e));
  PExpr* func = e->func;
  // A bare name is stored as an identifier, not converted as an expression, so it costs no budget
  // unit.
  if (func->kind == ExprKind::Name) {
    auto* n = as<parse::NameExpr>(func);
    return make(expr::Call{Callee(make_identifier(ctx, n->id, range(ctx, func))), std::move(args)}, at);
  }
  // A method call such as obj.run(x) stays one node holding object, attribute and arguments. Just
  // the object is converted; the attribute node around it takes no unit.
  if (func->kind == ExprKind::Attribute) {
    auto* a = as<parse::AttributeExpr>(func);
    JEQ_TRY_ASSIGN(ExprBox object, child(ctx, a->value));
    const StringId attr = ctx.interns.intern_str(a->attr);
    return make(expr::AttrCall{std::move(object), AttrName(attr), std::move(args)}, at);
  }
  JEQ_TRY_ASSIGN(ExprBox callee, child(ctx, func));
  return make(expr::IndirectCall{std::move(callee), std::move(args)}, at);
}

R<ExprLoc> convert_text(ConvertContext& ctx, parse::StrExpr* e) {
  const CodeRange at = range(ctx, e);
  // Bytes may hold sequences that are not UTF-8, so the check is for str alone.
  if (e->kind != ExprKind::Bytes) {
    // Pieces that are valid UTF-8 stay valid when joined, so checking them one by one also covers
    // the joined text below.
    for (const parse::StrPiece& p : e->pieces) {
      if (auto refused = refuse_lone_surrogates(p.value, at)) return err(std::move(*refused));
    }
  }
  if (e->pieces.size() == 1) {
    const std::string_view v = e->pieces[0].value;
    if (e->kind == ExprKind::Bytes) return make(expr::Literal{LiteralValue::bytes(ctx.interns.intern_bytes(v))}, at);
    return make(expr::Literal{LiteralValue::str(ctx.interns.intern_str(v))}, at);
  }
  // Adjacent literals such as 'ab' 'cd' arrive as two pieces and become the one constant abcd; an
  // empty list of pieces would give an empty constant.
  std::string joined;
  for (const parse::StrPiece& p : e->pieces) joined.append(p.value);
  if (e->kind == ExprKind::Bytes) return make(expr::Literal{LiteralValue::bytes(ctx.interns.intern_bytes(joined))}, at);
  return make(expr::Literal{LiteralValue::str(ctx.interns.intern_str(joined))}, at);
}

template <class Node1>
R<ExprLoc> unary(ConvertContext& ctx, PExpr* operand, CodeRange at) {
  JEQ_TRY_ASSIGN(ExprBox inner, child(ctx, operand));
  return make(Node1{std::move(inner)}, at);
}

}  // namespace

// A returned value means refusal and nullopt means the text is acceptable, so callers return early
// when the result is set.
std::optional<ParseError> refuse_lone_surrogates(std::string_view text, CodeRange at) {
  // The source is UTF-8, so the only sequences that are not are decoded escapes.
  if (unicode::check_utf8(text).ok()) return std::nullopt;
  return refuse("lone surrogates in string literals", at);
}

// Moves a converted expression to the heap, or passes its error on before allocating.
R<ExprBox> boxed(R<ExprLoc> r) {
  JEQ_TRY(r);
  return std::make_unique<ExprLoc>(std::move(r).value());
}

// The entry point for nested expressions. Calling convert_expr directly from a parent would
// recurse without counting, so deep input would no longer stop with too_deep.
R<ExprLoc> convert_expr_in_budget(ConvertContext& ctx, PExpr* e) {
  return in_budget(ctx, range(ctx, e), [&] { return convert_expr(ctx, e); });
}

R<std::optional<ExprLoc>> convert_optional_expr(ConvertContext& ctx, PExpr* e) {
  if (e == nullptr) return std::optional<ExprLoc>();
  JEQ_TRY_ASSIGN(ExprLoc v, convert_expr_in_budget(ctx, e));
  return std::optional<ExprLoc>(std::move(v));
}

R<SequenceItem> convert_sequence_item(ConvertContext& ctx, PExpr* e) {
  if (e->kind == ExprKind::Starred) {
    // The operand is taken from under the star, so the Starred node costs no unit and does not
    // meet the refusal in convert_expr.
    JEQ_TRY_ASSIGN(ExprLoc operand, convert_expr_in_budget(ctx, as<parse::UnaryExpr>(e)->value));
    return SequenceItem{SequenceItem::Unpack, std::move(operand)};
  }
  JEQ_TRY_ASSIGN(ExprLoc value, convert_expr_in_budget(ctx, e));
  return SequenceItem{SequenceItem::Value, std::move(value)};
}

// Leaves the budget alone: the unit for e is taken by the caller. The switch has no default, so a
// compiler can warn when a new ExprKind lacks a case.
R<ExprLoc> convert_expr(ConvertContext& ctx, PExpr* e) {
  const CodeRange at = range(ctx, e);
  switch (e->kind) {
    case ExprKind::BoolOp: return convert_bool_op(ctx, as<parse::BoolOpExpr>(e));
    case ExprKind::NamedExpr: {
      auto* n = as<parse::NamedExpr>(e);
      // The target of := must be a plain name, so (a.b := 1) is refused before its value is looked
      // at.
      JEQ_TRY_ASSIGN(Identifier target, convert_name_target(ctx, n->target));
      JEQ_TRY_ASSIGN(ExprBox value, child(ctx, n->value));
      return make(expr::Named{std::move(target), std::move(value)}, at);
    }
    case ExprKind::BinOp: {
      auto* b = as<parse::BinOpExpr>(e);
      JEQ_TRY_ASSIGN(ExprBox left, child(ctx, b->left));
      JEQ_TRY_ASSIGN(ExprBox right, child(ctx, b->right));
      return make(expr::Op{std::move(left), static_cast<Operator>(b->op), std::move(right)}, at);
    }
    case ExprKind::UnaryOp: {
      PExpr* operand = as<parse::UnaryOpExpr>(e)->operand;
      switch (e->op) {
        case parse::kNot: return unary<expr::Not>(ctx, operand, at);
        case parse::kUSub: return unary<expr::Neg>(ctx, operand, at);
        case parse::kUAdd: return unary<expr::Pos>(ctx, operand, at);
        // Operators other than the three above land here, so a new unary operator needs a case of
        // its own.
        default: return unary<expr::Invert>(ctx, operand, at);
      }
    }
    case ExprKind::Lambda: return convert_lambda(ctx, as<parse::LambdaExpr>(e));
    case ExprKind::IfExp: {
      auto* i = as<parse::IfExpExpr>(e);
      JEQ_TRY_ASSIGN(ExprBox test, child(ctx, i->test));
      JEQ_TRY_ASSIGN(ExprBox body, child(ctx, i->body));
      JEQ_TRY_ASSIGN(ExprBox orelse, child(ctx, i->orelse));
      return make(expr::IfElse{std::move(test), std::move(body), std::move(orelse)}, at);
    }
    case ExprKind::Dict: return convert_dict(ctx, as<parse::DictExpr>(e));
    case ExprKind::Set: {
      JEQ_TRY_ASSIGN(auto items, convert_items(ctx, as<parse::SeqExpr>(e)->elts));
      return make(expr::Set{std::move(items)}, at);
    }
    case ExprKind::ListComp:
    case ExprKind::SetComp:
    case ExprKind::DictComp:
    case ExprKind::GeneratorExp: return convert_comp(ctx, as<parse::CompExpr>(e));
    case ExprKind::Await: return unary<expr::Await>(ctx, as<parse::UnaryExpr>(e)->value, at);
    case ExprKind::Yield: return err(refuse("yield expressions", at));
    case ExprKind::YieldFrom: return err(refuse("yield from expressions", at));
    case ExprKind::Compare: return convert_compare(ctx, as<parse::CompareExpr>(e));
    case ExprKind::Call: return convert_call(ctx, as<parse::CallExpr>(e));
    case ExprKind::FString: return convert_fstring(ctx, as<parse::StrExpr>(e));
    case ExprKind::TString: return err(refuse("template strings (t-strings)", at));
    case ExprKind::Str:
    case ExprKind::Bytes: return convert_text(ctx, as<parse::StrExpr>(e));
    case ExprKind::Int: return convert_int(ctx, as<parse::IntExpr>(e));
    case ExprKind::Float: return make(expr::Literal{LiteralValue::floating(as<parse::FloatExpr>(e)->value)}, at);
    case ExprKind::Imaginary: return err(refuse("complex constants", at));
    case ExprKind::IpyEscape: return err(refuse("IPython escape commands", at));
    case ExprKind::True: return make(expr::Literal{LiteralValue::boolean(true)}, at);
    case ExprKind::False: return make(expr::Literal{LiteralValue::boolean(false)}, at);
    case ExprKind::None: return make(expr::Literal{LiteralValue::none()}, at);
    case ExprKind::Ellipsis: return make(expr::Literal{LiteralValue::ellipsis()}, at);
    case ExprKind::Attribute: {
      auto* a = as<parse::AttributeExpr>(e);
      JEQ_TRY_ASSIGN(ExprBox object, child(ctx, a->value));
      return make(expr::AttrGet{std::move(object), AttrName(ctx.interns.intern_str(a->attr))}, at);
    }
    case ExprKind::Subscript: {
      auto* s = as<parse::SubscriptExpr>(e);
      JEQ_TRY_ASSIGN(ExprBox object, child(ctx, s->value));
      JEQ_TRY_ASSIGN(ExprBox index, child(ctx, s->slice));
      return make(expr::Subscript{std::move(object), std::move(index)}, at);
    }
    // Displays unwrap their stars in convert_sequence_item, so a star seen here stands in some
    // other place.
    case ExprKind::Starred: return err(refuse("starred expressions (*expr)", at));
    case ExprKind::Name: return make(expr::Name{make_identifier(ctx, as<parse::NameExpr>(e)->id, at)}, at);
    case ExprKind::List: {
      JEQ_TRY_ASSIGN(auto items, convert_items(ctx, as<parse::SeqExpr>(e)->elts));
      return make(expr::List{std::move(items)}, at);
    }
    case ExprKind::Tuple: {
      JEQ_TRY_ASSIGN(auto items, convert_items(ctx, as<parse::SeqExpr>(e)->elts));
      return make(expr::Tuple{std::move(items)}, at);
    }
    case ExprKind::Slice: {
      auto* s = as<parse::SliceExpr>(e);
      expr::Slice out;
      JEQ_TRY_ASSIGN(out.lower, child_or_null(ctx, s->lower));
      JEQ_TRY_ASSIGN(out.upper, child_or_null(ctx, s->upper));
      JEQ_TRY_ASSIGN(out.step, child_or_null(ctx, s->step));
      return make(std::move(out), at);
    }
  }
  fatal("syntax tree node of unexpected kind");
}

R<ExprLoc> convert_int(ConvertContext& ctx, parse::IntExpr* e) {
  const CodeRange at = range(ctx, e);
  // Empty text means the number is in e->value. 9223372036854775807 is INT64_MAX and stays a plain
  // integer; 9223372036854775808 goes on to the BigInt path.
  if (e->text.empty() && e->value <= static_cast<uint64_t>(INT64_MAX)) {
    return make(expr::Literal{LiteralValue::integer(static_cast<int64_t>(e->value))}, at);
  }
  // Values from 2^63 to 2^64-1 arrive as numbers too, and are big integers.
  const std::string decimal = e->text.empty() ? std::to_string(e->value) : std::string();
  // decimal must outlive this call, because the view passed in points into it.
  JEQ_TRY_ASSIGN(BigInt v, parse_int_literal(e->text.empty() ? std::string_view(decimal) : e->text, at));
  return make(expr::Literal{LiteralValue::long_int(ctx.interns.intern_long_int(std::move(v)))}, at);
}

}  // namespace jeq::interp::conv
