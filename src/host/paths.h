#pragma once

#include <string_view>

namespace jeq::host {

// True when one absolute path lies inside the other, comparing whole
// components ("/a" and "/a/b" overlap, "/a/b" and "/a/bc" do not); equal paths
// overlap.
bool paths_overlap(std::string_view a, std::string_view b);

}  // namespace jeq::host
