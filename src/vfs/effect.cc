/*
 * Supplies the fixed texts for effect origins and operations; a value outside the known ones goes
 * to fatal.
 */
#include "vfs/effect.h"

#include "base/fatal.h"

namespace jeq::vfs {

std::string_view effect_origin_text(EffectOrigin o) {
  switch (o) {
    case EffectOrigin::VirtualFs: return "virtual_fs";
    case EffectOrigin::TeskOsCall: return "tesk_os_call";
    case EffectOrigin::TeskToolCall: return "tesk_tool_call";
  }
  fatal("invalid EffectOrigin value");
}

std::string_view effect_operation_text(const EffectOperation& op) {
  // Looked up by variant index, so the order must follow EffectOperation: index 5 is Delete. The
  // assertion checks only the number of texts.
  static constexpr std::string_view kTexts[] = {"metadata_read",  "content_read", "directory_read", "create",
                                                "modify_content", "delete",       "rename"};
  static_assert(std::size(kTexts) == std::variant_size_v<EffectOperation>);
  if (op.index() >= std::size(kTexts)) fatal("effect operation holds no value");
  return kTexts[op.index()];
}

}  // namespace jeq::vfs
