// The canonical diff: for every path whose state differs between the base
// snapshot and the end of the run, one entry with the kind of change and the
// before and after observations, strictly ascending by path, with its
// diff-v1 digest. A stored diff is rebuilt with from_entries, which refuses
// entries that no run could have produced.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "vfs/digest.h"
#include "vfs/observation.h"
#include "vfs/path.h"
#include "vfs/vfs_error.h"

namespace jeq::vfs {

enum class DiffKind : uint8_t { Create = 0, Delete = 1, Modify = 2, MetadataChange = 3 };

std::string_view diff_kind_text(DiffKind k);
std::ostream& operator<<(std::ostream& os, DiffKind k);

struct DiffEntry {
  VPath path;
  DiffKind kind;
  std::optional<NodeObservation> before;
  std::optional<NodeObservation> after;
  friend bool operator==(const DiffEntry&, const DiffEntry&) = default;
};

// The kind that two states call for, or none when they call for no entry.
std::optional<DiffKind> classify_change(const std::optional<NodeObservation>& before,
                                        const std::optional<NodeObservation>& after);

void encode_diff_entry(const DiffEntry& entry, Bytes& out);

struct CanonicalDiff {
  std::vector<DiffEntry> entries;
  Digest digest{};
  uint64_t touched_count = 0;
  uint64_t removed_base_count = 0;
  uint64_t entry_count = 0;
  uint64_t after_bytes = 0;  // saturating

  static Result<CanonicalDiff, VfsError> from_entries(std::vector<DiffEntry> entries);
};

}  // namespace jeq::vfs
