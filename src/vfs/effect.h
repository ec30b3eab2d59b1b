// The ordered record of what a run did to its virtual workspace. The receipt
// and the hook event name origins and operations by these texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "vfs/digest.h"
#include "vfs/observation.h"
#include "vfs/path.h"

namespace jeq::vfs {

// Describes single effects as plain values. An OverlayEffect joins a sequence number and an origin
// with one EffectOperation, whose alternatives carry paths, observations and digests but no file
// bytes. effect_operation_text finds its text by the alternative's index, so reordering the
// variant requires the same change in that table.
enum class EffectOrigin : uint8_t { VirtualFs = 0, TeskOsCall = 1, TeskToolCall = 2 };

std::string_view effect_origin_text(EffectOrigin o);

namespace effect {
struct MetadataRead {
  VPath path;
  std::optional<NodeObservation> observed;  // none when the path was not visible
  friend bool operator==(const MetadataRead&, const MetadataRead&) = default;
};
struct ContentRead {
  VPath path;
  Digest digest;
  friend bool operator==(const ContentRead&, const ContentRead&) = default;
};
struct DirectoryRead {
  VPath path;
  Digest listing;
  friend bool operator==(const DirectoryRead&, const DirectoryRead&) = default;
};
// Only an after state is kept here and only a before state in Delete; ModifyContent and Rename
// keep both.
struct Create {
  VPath path;
  NodeObservation after;
  friend bool operator==(const Create&, const Create&) = default;
};
struct ModifyContent {
  VPath path;
  NodeObservation before;
  NodeObservation after;
  friend bool operator==(const ModifyContent&, const ModifyContent&) = default;
};
struct Delete {
  VPath path;
  NodeObservation before;
  friend bool operator==(const Delete&, const Delete&) = default;
};
// One record names both paths. Diff entries have a single path each and no rename kind, so a move
// has to appear there as changes at two paths.
struct Rename {
  VPath from;
  VPath to;
  NodeObservation before;
  NodeObservation after;
  friend bool operator==(const Rename&, const Rename&) = default;
};
}  // namespace effect

using EffectOperation = std::variant<effect::MetadataRead, effect::ContentRead, effect::DirectoryRead, effect::Create,
                                     effect::ModifyContent, effect::Delete, effect::Rename>;

std::string_view effect_operation_text(const EffectOperation& op);

// Equality includes `sequence`, so the same operation recorded at two positions compares unequal.
struct OverlayEffect {
  uint64_t sequence;
  EffectOrigin origin;
  EffectOperation operation;
  friend bool operator==(const OverlayEffect&, const OverlayEffect&) = default;
};

}  // namespace jeq::vfs
