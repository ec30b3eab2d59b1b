#pragma once

#include <string>
#include <string_view>

namespace jeq::host {

// The bytes as UTF-8 text, each invalid sequence (its longest valid-looking
// prefix) shown as U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace jeq::host
