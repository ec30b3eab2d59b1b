// Call arguments, comprehension clauses and parameter lists.
#include "base/result.h"
#include "interp/tree/convert_impl.h"

namespace jeq::interp::conv {
namespace {

using parse::as;
using parse::ExprKind;

R<Kwarg> convert_kwarg(ConvertContext& ctx, const parse::Keyword& k) {
  Kwarg kw;
  kw.key = make_identifier(ctx, k.arg, range(ctx, k.arg_start, k.arg_end));
  JEQ_TRY_ASSIGN(kw.value, convert_expr_in_budget(ctx, k.value));
  return kw;
}

// Handles calls with at most one `*` operand, placed last among the positional arguments, and at
// most one `**` operand. convert_call_args guarantees this; a second operand of either kind would
// overwrite the first in var_args or var_kwargs.
R<std::unique_ptr<ArgExprs>> convert_simple_args(ConvertContext& ctx, parse::CallExpr* call) {
  std::vector<ExprLoc> positional;
  positional.reserve(call->args.size());
  std::optional<ExprLoc> var_args;
  for (PExpr* a : call->args) {
    if (a->kind == ExprKind::Starred) {
      JEQ_TRY_ASSIGN(var_args, convert_expr_in_budget(ctx, as<parse::UnaryExpr>(a)->value));
    } else {
      JEQ_TRY_ASSIGN(ExprLoc v, convert_expr_in_budget(ctx, a));
      positional.push_back(std::move(v));
    }
  }
  std::vector<Kwarg> kwargs;
  std::optional<ExprLoc> var_kwargs;
  for (const parse::Keyword& k : call->keywords) {
    // A keyword with an empty name is how the parse tree represents a `**` operand.
    if (k.arg.empty()) {
      JEQ_TRY_ASSIGN(var_kwargs, convert_expr_in_budget(ctx, k.value));
    } else {
      JEQ_TRY_ASSIGN(Kwarg kw, convert_kwarg(ctx, k));
      kwargs.push_back(std::move(kw));
    }
  }
  auto out = std::make_unique<ArgExprs>();
  // Plain positional calls get the compact shapes: `f()` is Empty, `f(a)` is One, `f(a, b)` is
  // Two, and three or more arguments become Args.
  if (!var_args && !var_kwargs && kwargs.empty()) {
    switch (positional.size()) {
      case 0: out->shape = args::Empty{}; break;
      case 1: out->shape = args::One{std::move(positional[0])}; break;
      case 2: out->shape = args::Two{std::move(positional[0]), std::move(positional[1])}; break;
      default: out->shape = args::Args{std::move(positional)}; break;
    }
    return out;
  }
  if (positional.empty() && !var_args && !var_kwargs) {
    out->shape = args::Kwargs{std::move(kwargs)};
    return out;
  }
  args::ArgsKargs mixed;
  // An absent group stays unset instead of becoming an empty list, so `f(*a)` leaves both args and
  // kwargs without a value.
  if (!positional.empty()) mixed.args = std::move(positional);
  mixed.var_args = std::move(var_args);
  if (!kwargs.empty()) mixed.kwargs = std::move(kwargs);
  mixed.var_kwargs = std::move(var_kwargs);
  out->shape = std::move(mixed);
  return out;
}

// Keeps each argument as an item in its source position, which the simple shapes cannot do when
// `*` operands are mixed between positional arguments or several `**` operands appear.
R<std::unique_ptr<ArgExprs>> convert_general_args(ConvertContext& ctx, parse::CallExpr* call) {
  args::GeneralizedCall g;
  g.args.reserve(call->args.size());
  for (PExpr* a : call->args) {
    JEQ_TRY_ASSIGN(SequenceItem item, convert_sequence_item(ctx, a));
    g.args.push_back(std::move(item));
  }
  g.kwargs.reserve(call->keywords.size());
  for (const parse::Keyword& k : call->keywords) {
    // Exactly one of unpack and keyword is set on each item.
    KwargItem item;
    if (k.arg.empty()) {
      JEQ_TRY_ASSIGN(item.unpack, convert_expr_in_budget(ctx, k.value));
    } else {
      JEQ_TRY_ASSIGN(item.keyword, convert_kwarg(ctx, k));
    }
    g.kwargs.push_back(std::move(item));
  }
  auto out = std::make_unique<ArgExprs>();
  out->shape = std::move(g);
  return out;
}

// Clauses come out unresolved: the target is converted before the iterable and the conditions, and
// conditions keep their source order.
R<Comprehension> convert_comprehension(ConvertContext& ctx, parse::Comprehension& c) {
  if (c.is_async) return err(not_supported_error("async comprehensions", range(ctx, c.start, c.end)));
  JEQ_TRY_ASSIGN(UnpackTarget target, convert_unpack_target(ctx, c.target));
  JEQ_TRY_ASSIGN(ExprLoc iter, convert_expr_in_budget(ctx, c.iter));
  Comprehension out{std::move(target), std::move(iter), {}};
  out.ifs.reserve(c.ifs.size());
  for (PExpr* cond : c.ifs) {
    JEQ_TRY_ASSIGN(ExprLoc v, convert_expr_in_budget(ctx, cond));
    out.ifs.push_back(std::move(v));
  }
  return out;
}

// One parameter group; `defaults[i]` is the default of `params[i]` or null.
R<std::vector<Param>> convert_params(ConvertContext& ctx, parse::Span<parse::Arg> params,
                                     const std::vector<PExpr*>& defaults) {
  std::vector<Param> out;
  out.reserve(params.size());
  // Indexes both lists together, so defaults must be at least as long as params; convert_signature
  // pads its lists with nulls to ensure this.
  for (uint32_t i = 0; i < params.size(); ++i) {
    Param p;
    p.name = ctx.interns.intern_str(params[i].name);
    JEQ_TRY_ASSIGN(p.default_value, convert_optional_expr(ctx, defaults[i]));
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

// Chooses the argument shape by looking only at argument kinds, before anything is converted.
R<std::unique_ptr<ArgExprs>> convert_call_args(ConvertContext& ctx, parse::CallExpr* call) {
  bool general = false;
  // The last positional argument is left out on purpose, since a single trailing `*` fits the
  // simple form. `f(a, *b)` checks only a and stays simple; `f(*a, b)` finds the star at index 0
  // and goes general. Writing i + 1 on the left also avoids unsigned wraparound when there are no
  // arguments.
  for (uint32_t i = 0; i + 1 < call->args.size(); ++i) {
    general = general || call->args[i]->kind == ExprKind::Starred;
  }
  uint32_t double_stars = 0;
  for (const parse::Keyword& k : call->keywords) double_stars += k.arg.empty() ? 1 : 0;
  // One `**` operand still fits var_kwargs, so it takes two to need the general form.
  if (general || double_stars >= 2) return convert_general_args(ctx, call);
  return convert_simple_args(ctx, call);
}

// Clauses stay in source order, outermost loop first, and the first failing clause ends the
// conversion.
R<std::vector<Comprehension>> convert_comprehensions(ConvertContext& ctx, parse::Span<parse::Comprehension> gens) {
  std::vector<Comprehension> out;
  out.reserve(gens.size());
  for (parse::Comprehension& c : gens) {
    JEQ_TRY_ASSIGN(Comprehension one, convert_comprehension(ctx, c));
    out.push_back(std::move(one));
  }
  return out;
}

// Positional-only and ordinary parameters, the `*args` name, keyword-only
// parameters and the `**kwargs` name, in that order.
R<RawSignature> convert_signature(ConvertContext& ctx, const parse::Arguments* a) {
  RawSignature sig;
  // A null argument list yields an empty signature.
  if (a == nullptr) return sig;
  // The defaults belong to the last positional parameters.
  const uint32_t positional = a->posonly.size() + a->args.size();
  // Must run before the loop below, whose unsigned subtraction would wrap if there were more
  // defaults than parameters.
  if (a->defaults.size() > positional) fatal("more defaults than positional parameters");
  std::vector<PExpr*> pos_defaults(positional, nullptr);
  for (uint32_t i = 0; i < a->defaults.size(); ++i) {
    // For `def f(a, /, b, c=1)` there are 3 positional parameters and 1 default, so the default
    // goes to index 3 - 1 + 0 = 2, which is c; a and b keep null.
    pos_defaults[positional - a->defaults.size() + i] = a->defaults[i];
  }
  // One default list spans both groups in the parse tree, so it is split at the end of the
  // positional-only parameters.
  const std::vector<PExpr*> posonly_defaults(pos_defaults.begin(), pos_defaults.begin() + a->posonly.size());
  const std::vector<PExpr*> args_defaults(pos_defaults.begin() + a->posonly.size(), pos_defaults.end());
  JEQ_TRY_ASSIGN(sig.posonly, convert_params(ctx, a->posonly, posonly_defaults));
  JEQ_TRY_ASSIGN(sig.params, convert_params(ctx, a->args, args_defaults));
  if (a->vararg != nullptr) sig.var_args = ctx.interns.intern_str(a->vararg->name);
  std::vector<PExpr*> kw_defaults(a->kwonly.size(), nullptr);
  // Unlike positional defaults, these line up with their parameters from the front; any parameter
  // beyond the end of the list is left without a default.
  for (uint32_t i = 0; i < a->kwonly.size() && i < a->kw_defaults.size(); ++i) kw_defaults[i] = a->kw_defaults[i];
  JEQ_TRY_ASSIGN(sig.kwonly, convert_params(ctx, a->kwonly, kw_defaults));
  if (a->kwarg != nullptr) sig.var_kwargs = ctx.interns.intern_str(a->kwarg->name);
  return sig;
}

}  // namespace jeq::interp::conv
