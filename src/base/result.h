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
  Result() = default;
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
  Result(Err<F> e) : error_(std::move(e.error)) {}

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
  // An error need not have an empty state of its own.
  std::optional<E> error_;
};

}  // namespace jeq
