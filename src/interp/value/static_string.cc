/*
 * Maps static string ids to their texts and variant names, and texts back to ids. The same list is
 * expanded into parallel tables, so one slot number, the id minus 1000, serves them all; the
 * lookup index is built from the texts at compile time and returns that slot.
 */
#include "interp/value/static_string.h"

#include <array>

#include "base/fatal.h"
#include "interp/value/name_index.h"

namespace jeq::interp {
namespace {

constexpr std::array<std::string_view, kStaticStringCount> kTexts = {
#define X(id, name, text) text,
#include "interp/value/static_names.inc"
#undef X
};

constexpr std::array<std::string_view, kStaticStringCount> kVariantNames = {
#define X(id, name, text) #name,
#include "interp/value/static_names.inc"
#undef X
};

// The longest static names ("__dataclass_fields__", "__dataclass_params__")
// have 20 bytes.
constexpr size_t kMaxStaticLength = 20;
constexpr NameIndex<kStaticStringCount, kMaxStaticLength> kIndex(kTexts);

constexpr std::array<char, 128> make_chars() {
  std::array<char, 128> chars{};
  for (size_t i = 0; i < 128; ++i) chars[i] = static_cast<char>(i);
  return chars;
}
constexpr std::array<char, 128> kChars = make_chars();

}  // namespace

std::string_view static_string_text(StringId id) {
  if (!is_static_string_id(id)) fatal("Invalid static string ID");
  // Id 1000 reads slot 0 and id 1497 slot 497, so the list's entries must stand in id order
  // without gaps.
  return kTexts[id - kFirstStaticString];
}

std::string_view static_string_variant_name(StringId id) {
  if (!is_static_string_id(id)) fatal("Invalid static string ID");
  return kVariantNames[id - kFirstStaticString];
}

std::optional<StaticString> static_string_from_text(std::string_view text) {
  auto i = kIndex.find(text);
  if (!i) return std::nullopt;
  return static_cast<StaticString>(kFirstStaticString + *i);
}

std::string_view one_char_text(StringId id) {
  if (id >= 128) fatal("Invalid static string ID");
  // The view covers one char of a static table, so it stays valid and has no terminator.
  return std::string_view(&kChars[id], 1);
}

}  // namespace jeq::interp
