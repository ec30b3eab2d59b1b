// The machine's side of the FormatValue instruction. A field without a spec
// is converted here (str, repr or ascii); a field with one goes to the spec
// formatter of src/interp/types/format, which the types layer installs
// before the first run, so no dependency of the machine points upward.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "interp/vm/text.h"

namespace jeq::interp {

// A field's value (borrowed) with its conversion and its spec (consumed; a
// text spec or the encoded form), as a new str value.
using SpecFormatter = Result<Value, RunError> (*)(Vm& vm, const Value& v, Value spec, uint8_t conversion,
                                                  bool static_spec);

// Installs the spec formatter (kept for the life of the process; installing
// the same one again is harmless).
void install_spec_formatter(SpecFormatter formatter);

// The FormatValue instruction's work: the value (borrowed) with its
// conversion (0 none, 1 !s, 2 !r, 3 !a) and its spec (consumed; a text spec
// or the encoded form), as a new str value. A spec with no spec formatter
// installed is fatal.
Result<Value, RunError> format_field(Vm& vm, const Value& v, std::optional<Value> spec, uint8_t conversion,
                                     bool static_spec);

}  // namespace jeq::interp
