// The name of a keyword argument as the binders read it from a value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "interp/heap/heap.h"
#include "interp/value/interns.h"

namespace jeq::interp {

// A keyword name read from a value: an interned str by its id, a heap str
// by a copy of its text; anything else is no str.
struct KwargName {
  enum class Kind : uint8_t { Interned, Owned, NotStr };
  Kind kind = Kind::NotStr;
  StringId id = 0;
  std::string owned;

  std::string_view text(const Interns& interns) const;
};
KwargName arg_name_string_id(const Value& name, const Heap& heap);

}  // namespace jeq::interp
