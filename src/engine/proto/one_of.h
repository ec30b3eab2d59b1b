// The one-of member of a top-level message: absent, or one of its members,
// whose field number is the member's index plus one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

namespace jeq::engine {

namespace detail {
template <class T, class Variant>
struct MemberIndex;
template <class T, class... Members>
struct MemberIndex<T, std::variant<Members...>> {
  static constexpr size_t value = [] {
    constexpr bool same[] = {std::is_same_v<T, Members>...};
    for (size_t i = 0; i < sizeof...(Members); ++i)
      if (same[i]) return i;
    return sizeof...(Members);
  }();
  static_assert(value < sizeof...(Members), "not a member of the one-of");
};
}  // namespace detail

template <class Kind>
struct OneOf {
  std::optional<Kind> kind;

  // The field number of the member T.
  template <class T>
  static constexpr uint32_t field_of() {
    return static_cast<uint32_t>(detail::MemberIndex<T, Kind>::value + 1);
  }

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
