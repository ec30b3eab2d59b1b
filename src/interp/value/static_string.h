// The fixed table of built-in names (ids 1000-1497) and the one-character
// strings (ids 0-127), which share the StringId space with the program's own
// strings (10000 and above).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "interp/value/ids.h"

namespace jeq::interp {

enum class StaticString : uint16_t {
#define X(id, name, text) name = id,
#include "interp/value/static_names.inc"
#undef X
};

inline constexpr StringId kFirstStaticString = 1000;
inline constexpr StringId kLastStaticString = 1497;
inline constexpr uint32_t kStaticStringCount = 498;
inline constexpr StringId kFirstProgramString = 10000;

inline constexpr StringId id_of(StaticString s) { return static_cast<StringId>(s); }
inline constexpr bool is_static_string_id(StringId id) { return id >= kFirstStaticString && id <= kLastStaticString; }

// The text of a static name. Any id outside 1000-1497 is the fatal
// "Invalid static string ID".
std::string_view static_string_text(StringId id);
inline std::string_view static_string_text(StaticString s) { return static_string_text(id_of(s)); }

// The variant name of a static name, for debug texts only.
std::string_view static_string_variant_name(StringId id);

// The static name whose text is exactly `text`, or none. "" is EmptyString.
std::optional<StaticString> static_string_from_text(std::string_view text);

// The text of a one-character id (0-127).
std::string_view one_char_text(StringId id);

}  // namespace jeq::interp
