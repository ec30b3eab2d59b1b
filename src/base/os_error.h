// The text of an operating-system error number as messages show it: the
// system's description, a blank and "(os error N)".
#pragma once

#include <string>

namespace jeq {

std::string os_error_text(int code);

}  // namespace jeq
