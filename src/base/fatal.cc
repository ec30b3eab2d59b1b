#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace jeq {

void fatal(std::string_view text) {
  std::fprintf(stderr, "fatal internal error: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace jeq
