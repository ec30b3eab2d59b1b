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
