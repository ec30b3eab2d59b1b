// The one-of member of a top-level message: absent, or one of its members,
// whose field number is the member's index plus one.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

namespace jeq::engine {

template <class Kind>
struct OneOf {
  std::optional<Kind> kind;

  std::optional<uint32_t> kind_field() const {
    if (!kind) return std::nullopt;
    return static_cast<uint32_t>(kind->index() + 1);
  }
  template <class T>
  const T* as() const {
    return kind ? std::get_if<T>(&*kind) : nullptr;
  }
};

}  // namespace jeq::engine
