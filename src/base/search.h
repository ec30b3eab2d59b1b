// Substring search over bytes: the two-way algorithm, forward and backward,
// in time linear in the text and constant space, whatever the needle's
// periodicity. Texts of str values are valid UTF-8, so a match of a valid
// needle always starts on a character boundary. Pure functions, safe from
// any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace jeq {

// A needle prepared once for any number of searches in one direction: the
// forward searcher finds the first occurrence in a text, the reverse one the
// last. It borrows the needle, which must outlive it.
class TwoWaySearcher {
 public:
  enum class Direction : bool { Forward, Reverse };

  TwoWaySearcher(std::string_view needle, Direction direction);

  // The offset of the first (forward) or last (reverse) occurrence in
  // `text`; an empty needle occurs at 0 (forward) or at the text's length.
  std::optional<size_t> find_in(std::string_view text) const;
  std::string_view needle() const { return needle_; }

 private:
  std::string_view needle_;
  bool reverse_;
  bool periodic_ = false;
  ptrdiff_t ell_ = 0;
  ptrdiff_t period_ = 1;
};

// The offset of the first occurrence of `needle` in `text`; an empty needle
// occurs at 0.
std::optional<size_t> find_first(std::string_view text, std::string_view needle);

// The offset of the last occurrence; an empty needle occurs at the text's
// length.
std::optional<size_t> find_last(std::string_view text, std::string_view needle);

// Whether `needle` occurs in `text`: true for an empty needle, a plain
// comparison when both are as long, a search otherwise.
bool str_contains(std::string_view needle, std::string_view text);

}  // namespace jeq
