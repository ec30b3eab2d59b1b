// Visits of the direct sub-expressions of an expression, for the walks that
// treat most variants alike.
#pragma once

#include <type_traits>
#include <variant>

#include "interp/tree/node.h"

namespace jeq::interp {

// Every expression of an argument pack: positional arguments, `*` operands,
// keyword values and `**` operands, in source order.
template <class A, class F>
void each_arg(A& a, F&& f) {
  std::visit(
      [&](auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, args::One>) {
          f(s.arg);
        } else if constexpr (std::is_same_v<T, args::Two>) {
          f(s.first);
          f(s.second);
        } else if constexpr (std::is_same_v<T, args::Args>) {
          for (auto& e : s.args) f(e);
        } else if constexpr (std::is_same_v<T, args::Kwargs>) {
          for (auto& k : s.kwargs) f(k.value);
        } else if constexpr (std::is_same_v<T, args::ArgsKargs>) {
          if (s.args)
            for (auto& e : *s.args) f(e);
          if (s.var_args) f(*s.var_args);
          if (s.kwargs)
            for (auto& k : *s.kwargs) f(k.value);
          if (s.var_kwargs) f(*s.var_kwargs);
        } else if constexpr (std::is_same_v<T, args::GeneralizedCall>) {
          for (auto& it : s.args) f(it.expr);
          for (auto& k : s.kwargs) {
            if (k.keyword) f(k.keyword->value);
            if (k.unpack) f(*k.unpack);
          }
        }
      },
      a.shape);
}

// The sub-expressions of the variants without a rule of their own: calls
// give their callee expression or object, then their arguments. Names,
// literals, f-strings, comprehensions, lambdas and named expressions are
// left to the caller.
template <class E, class F>
void each_child(E& e, F&& f) {
  auto box = [&](auto& b) {
    if (b) f(*b);
  };
  std::visit(
      [&](auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, expr::Call>) {
          if (x.args) each_arg(*x.args, f);
        } else if constexpr (std::is_same_v<T, expr::AttrCall>) {
          box(x.object);
          if (x.args) each_arg(*x.args, f);
        } else if constexpr (std::is_same_v<T, expr::IndirectCall>) {
          box(x.callee);
          if (x.args) each_arg(*x.args, f);
        } else if constexpr (std::is_same_v<T, expr::AttrGet>) {
          box(x.object);
        } else if constexpr (std::is_same_v<T, expr::Op> || std::is_same_v<T, expr::CmpOp>) {
          box(x.left);
          box(x.right);
        } else if constexpr (std::is_same_v<T, expr::ChainCmp>) {
          box(x.left);
          for (auto& c : x.comparisons) f(c.second);
        } else if constexpr (std::is_same_v<T, expr::List> || std::is_same_v<T, expr::Tuple> ||
                             std::is_same_v<T, expr::Set>) {
          for (auto& it : x.items) f(it.expr);
        } else if constexpr (std::is_same_v<T, expr::Subscript>) {
          box(x.object);
          box(x.index);
        } else if constexpr (std::is_same_v<T, expr::Slice>) {
          box(x.lower);
          box(x.upper);
          box(x.step);
        } else if constexpr (std::is_same_v<T, expr::Dict>) {
          for (auto& it : x.items) {
            if (it.key) f(*it.key);
            f(it.value);
          }
        } else if constexpr (std::is_same_v<T, expr::Not> || std::is_same_v<T, expr::Neg> ||
                             std::is_same_v<T, expr::Pos> || std::is_same_v<T, expr::Invert>) {
          box(x.operand);
        } else if constexpr (std::is_same_v<T, expr::Await>) {
          box(x.value);
        } else if constexpr (std::is_same_v<T, expr::IfElse>) {
          box(x.test);
          box(x.body);
          box(x.orelse);
        }
      },
      e.expr);
}

}  // namespace jeq::interp
