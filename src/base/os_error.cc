#include "base/os_error.h"

#include <cstring>

namespace jeq {

std::string os_error_text(int code) {
  char buf[256];
  // The GNU form returns the text, which may or may not live in buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

}  // namespace jeq
