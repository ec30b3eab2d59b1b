#pragma once

#include <string_view>
#include <vector>

namespace jeq::host {

// The components of a path in order, empty ones and "." left out.
std::vector<std::string_view> path_components(std::string_view path);

// True when one absolute path lies inside the other, comparing whole
// components ("/a" and "/a/b" overlap, "/a/b" and "/a/bc" do not); equal paths
// overlap.
bool paths_overlap(std::string_view a, std::string_view b);

}  // namespace jeq::host
