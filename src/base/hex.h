#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace jeq {

// Lower-case hexadecimal, two digits a byte.
std::string to_hex(std::span<const uint8_t> bytes);

// Accepts digits of either case; none for an odd length or a non-digit.
std::optional<std::vector<uint8_t>> from_hex(std::string_view text);

}  // namespace jeq
