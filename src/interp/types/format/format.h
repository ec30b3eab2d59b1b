// Formatting a value under a format spec, the part after the colon of an
// f-string field: the checks that refuse a spec for a type, the memory
// checks made before any text is built, and the text of str values and of
// values without a number presentation. The number writers are in
// number.h.
//
// This folder is the format mini-language's one home, at run time: the
// checks of a format spec, the text and number writers and the layout they
// share. The number writers live here rather than beside the number kinds
// because they work in a format spec's own terms (presentation, grouping,
// fill, alignment) and share the layout with the str writer; what they need
// of a number is only its digits. The format spec's grammar itself is read by
// src/interp/tree/format_spec.h, for the program's literal specs and for the
// specs made at run time alike. The machine reaches this code through the
// hook of src/interp/vm/format.h, which the types layer installs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "interp/tree/format_spec.h"
#include "interp/vm/text.h"

namespace jeq::interp {

// The kinds a spec is checked against.
enum class FormatKind : uint8_t { Bool, Int, Float, Str, Other };

// The formatted text of a value (borrowed) under a parsed spec.
Result<std::string, RunError> format_value(const TextEnv& env, const Value& v, const FormatSpec& spec);

// The same, appended to `out`, which the caller hands in empty and places
// as it stands.
Result<void, RunError> write_value(const TextEnv& env, const Value& v, const FormatSpec& spec, std::string& out);

// The checks of a spec applied to a str.
Result<void, RunError> check_str_spec(const FormatSpec& spec);
// A text under a spec: cut to the precision, then filled to the width (the
// width was checked; an allocation the allocator refuses is the run's
// MemoryError).
Result<std::string, RunError> format_str_value(Heap& heap, std::string_view text, const FormatSpec& spec);
Result<void, RunError> write_str_value(Heap& heap, std::string_view text, const FormatSpec& spec, std::string& out);
// Refuses a grouping the presentation cannot take: "Cannot specify ',' with 'x'.".
Result<void, RunError> check_grouping(FormatGrouping g, std::optional<PresentationType> t, FormatKind kind);
// The one width guard: the fill's UTF-8 length times the width, from
// 100001 bytes compared with the run's memory limit, and with what the run
// may still take.
Result<void, RunError> check_format_width(Heap& heap, const FormatSpec& spec);

// The FormatValue instruction's work for a field with a spec, installed as
// the machine's spec formatter: the value (borrowed) with its conversion
// (0 none, 1 !s, 2 !r, 3 !a) and its spec (consumed; a text spec or the
// encoded form), as a new str value.
Result<Value, RunError> format_field_with_spec(Vm& vm, const Value& v, Value spec, uint8_t conversion,
                                               bool static_spec);

}  // namespace jeq::interp
