// Errors are values: every fallible operation returns Result<T, E>, holding
// either its value or a typed error. Reading the wrong side is a broken
// invariant of the caller and ends the process with a fixed text.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/fatal.h"

namespace jeq {

template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
  Result(Err<F> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    if (!ok()) fatal("result holds an error, not a value");
    return std::get<0>(v_);
  }
  const T& value() const& {
    if (!ok()) fatal("result holds an error, not a value");
    return std::get<0>(v_);
  }
  T&& value() && {
    if (!ok()) fatal("result holds an error, not a value");
    return std::get<0>(std::move(v_));
  }
  const E& error() const {
    if (ok()) fatal("result holds a value, not an error");
    return std::get<1>(v_);
  }
  // Moves the error out, to hand a move-only error on.
  E take_error() {
    if (ok()) fatal("result holds a value, not an error");
    return std::move(std::get<1>(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  // Not defaulted: `return {}` would then zero the whole error's storage.
  Result() {}  // NOLINT(modernize-use-equals-default)
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
  Result(Err<F> e) : error_(std::in_place, std::move(e.error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const {
    if (ok()) fatal("result holds a value, not an error");
    return *error_;
  }
  E take_error() {
    if (ok()) fatal("result holds a value, not an error");
    return std::move(*error_);
  }

 private:
  // A success builds no error: results of calls in hot loops stay cheap.
  std::optional<E> error_;
};

namespace detail {

// The error a propagation hands on. `Declared` is decltype of the expression
// handed to JEQ_TRY: a temporary, or a variable declared by value, is left
// behind by the return, so a result's error is moved out; a result reached
// through a reference, or a const one, may be read again by its owner: its
// error is copied. A guard with ok() and error() (no take_error) gives its
// error() as it is.
template <class Declared, class R>
auto propagated_error(R& r) {
  if constexpr (!std::is_lvalue_reference_v<Declared> && !std::is_const_v<R> && requires { r.take_error(); }) {
    return r.take_error();
  } else {
    return r.error();
  }
}

}  // namespace detail

}  // namespace jeq

// Propagation, one form for every layer. JEQ_TRY(expr) evaluates a Result (or a
// guard with ok() and error()) once and, if it holds an error, returns that
// error from the enclosing function through err(), so that it converts to the
// function's own error type as a hand-written `return err(r.error())` would.
// The error is moved out of a temporary or of a variable declared by value
// (`JEQ_TRY(r)` on a local result, whose scope the return ends), and copied out
// of anything reached through a reference. A value in a temporary result is
// dropped at the end of the JEQ_TRY. JEQ_TRY_ASSIGN(decl, expr) does the same
// with a result it holds itself, then moves the value into `decl` (`auto name`,
// `const auto& name`, or an existing variable).
#define JEQ_TRY_CAT2(a, b) a##b
#define JEQ_TRY_CAT(a, b) JEQ_TRY_CAT2(a, b)
#define JEQ_TRY(...)                                                                                             \
  do {                                                                                                           \
    auto&& jeq_try_r_ = (__VA_ARGS__);                                                                           \
    if (!jeq_try_r_.ok()) return ::jeq::err(::jeq::detail::propagated_error<decltype(__VA_ARGS__)>(jeq_try_r_)); \
  } while (0)
#define JEQ_TRY_ASSIGN(decl, ...)                                                                                 \
  auto JEQ_TRY_CAT(jeq_try_v_, __LINE__) = (__VA_ARGS__);                                                         \
  if (!JEQ_TRY_CAT(jeq_try_v_, __LINE__).ok()) return ::jeq::err(JEQ_TRY_CAT(jeq_try_v_, __LINE__).take_error()); \
  decl = std::move(JEQ_TRY_CAT(jeq_try_v_, __LINE__)).value()
