#include "interp/value/posix_path.h"

#include <algorithm>

namespace jeq::interp {

std::string normalize_posix_path(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  const bool plain = text.find("/.") == std::string::npos && text.find("//") == std::string::npos &&
                     !text.starts_with("./");
  if (plain) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text.empty() ? "." : text;
  }
  const bool absolute = !text.empty() && text.front() == '/';
  std::string out = absolute ? "/" : "";
  bool first = true;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view part = std::string_view(text).substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!first) out += '/';
      out += part;
      first = false;
    }
    start = end + 1;
  }
  if (first) return absolute ? "/" : ".";
  return out;
}

}  // namespace jeq::interp
