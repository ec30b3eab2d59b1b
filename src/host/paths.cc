/*
 * Splits paths into components and compares them purely as text, without touching the file system;
 * ".." stays an ordinary component.
 */
#include "host/paths.h"

#include <string>
#include <vector>

namespace jeq::host {

std::vector<std::string_view> path_components(std::string_view p) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t slash = p.find('/', pos);
    if (slash == std::string_view::npos) slash = p.size();
    // The views point into the caller's string, which must outlive them.
    std::string_view c = p.substr(pos, slash - pos);
    if (!c.empty() && c != ".") out.push_back(c);
    pos = slash + 1;
  }
  return out;
}

bool paths_overlap(std::string_view a, std::string_view b) {
  auto ca = path_components(a);
  auto cb = path_components(b);
  // "/" has no components, so it overlaps every path.
  size_t n = ca.size() < cb.size() ? ca.size() : cb.size();
  for (size_t i = 0; i < n; ++i) {
    if (ca[i] != cb[i]) return false;
  }
  return true;
}

}  // namespace jeq::host
