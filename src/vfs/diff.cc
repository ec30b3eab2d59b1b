/*
 * Computes what a run changed and gives the result a digest. Overlay::canonical_diff collects the
 * paths to examine, observes each one's final state, then compares it with the base;
 * CanonicalDiff::from_entries instead checks a finished list and recomputes the totals from it.
 * Both rely on classify_change for the kind and on digest_entries for the digest, so equal entries
 * give equal digests by either route.
 */
#include "vfs/diff.h"

#include <limits>
#include <set>

#include "base/fatal.h"
#include "vfs/overlay.h"

namespace jeq::vfs {

namespace ve = vfs_error;

namespace {

// Tests before adding, because the unsigned sum would wrap: with a = max - 1 and b = 3, a exceeds
// max - 3 and the result is max.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

void encode_optional_observation(const std::optional<NodeObservation>& obs, Bytes& out) {
  if (obs) {
    put_u8(out, 1);
    encode_node_observation(*obs, out);
  } else {
    put_u8(out, 0);
  }
}

// The entries are joined without a count or sorting, so their order decides the digest; callers
// pass them in ascending path order.
Digest digest_entries(const std::vector<DiffEntry>& entries) {
  Bytes encoded;
  for (const DiffEntry& e : entries) encode_diff_entry(e, encoded);
  return diff_digest(encoded);
}

}  // namespace

std::string_view diff_kind_text(DiffKind k) {
  switch (k) {
    case DiffKind::Create: return "create";
    case DiffKind::Delete: return "delete";
    case DiffKind::Modify: return "modify";
    case DiffKind::MetadataChange: return "metadata_change";
  }
  fatal("invalid DiffKind value");
}

std::ostream& operator<<(std::ostream& os, DiffKind k) { return os << diff_kind_text(k); }

// Equal presence is settled first: a path absent on both sides, such as one created and deleted
// within the run, needs no entry. Full equality is tested before node_observation_eq, so
// MetadataChange means that the two differ but still match under that looser comparison.
std::optional<DiffKind> classify_change(const std::optional<NodeObservation>& before,
                                        const std::optional<NodeObservation>& after) {
  if (!before && !after) return std::nullopt;
  if (!before) return DiffKind::Create;
  if (!after) return DiffKind::Delete;
  if (*before == *after) return std::nullopt;
  if (node_observation_eq(*before, *after)) return DiffKind::MetadataChange;
  return DiffKind::Modify;
}

void encode_diff_entry(const DiffEntry& entry, Bytes& out) {
  put_len_bytes(out, entry.path.view());
  // Stored kinds start at 1: Create is written as 1 and MetadataChange as 4, so renumbering the
  // enum changes digests.
  put_u8(out, static_cast<uint8_t>(entry.kind) + 1);
  encode_optional_observation(entry.before, out);
  encode_optional_observation(entry.after, out);
}

Result<CanonicalDiff, VfsError> CanonicalDiff::from_entries(std::vector<DiffEntry> entries) {
  CanonicalDiff diff;
  const VPath* previous = nullptr;
  for (const DiffEntry& e : entries) {
    auto invalid = [&e](const char* message) { return err(ve::InvalidDiff{message, e.path}); };
    if (e.path.is_root()) return invalid("the workspace root cannot appear in a diff");
    // Strict order also refuses duplicates: a second entry for the same path is not greater than
    // the first. `previous` points into `entries`, which must stay unmoved during the loop.
    if (previous && !(*previous < e.path)) return invalid("diff paths are not strictly ordered");
    std::optional<DiffKind> kind = classify_change(e.before, e.after);
    if (!kind) return invalid("diff entry does not change state");
    if (*kind != e.kind) return invalid("diff kind does not match before and after states");
    if (e.after) diff.after_bytes = saturating_add(diff.after_bytes, e.after->size);
    previous = &e.path;
  }
  // The digest and counts are taken before `entries` is moved from. The list doesn't tell which
  // paths were touched without changing or removed from the base, so those two counts are filled
  // from what is known here.
  diff.digest = digest_entries(entries);
  diff.touched_count = entries.size();
  diff.entry_count = entries.size();
  diff.removed_base_count = 0;
  diff.entries = std::move(entries);
  return diff;
}

Result<CanonicalDiff, VfsError> Overlay::canonical_diff() const {
  // Only paths with entries, and base nodes below deleted ones, are
  // examined: the cost follows what the run touched, not the workspace.
  std::set<VPath> examined;
  std::set<VPath> removed;
  for (const auto& [path, entry] : entries_) {
    if (!path.is_root()) examined.insert(path);
    if (!entry.is_deleted()) continue;
    // A base node below a deleted directory may have no overlay entry of its own, yet needs a
    // Delete entry. Sets keep a node counted once when deletions nest.
    for (VPath& p : base_->subtree(path)) {
      if (p.is_root()) continue;
      // This insert copies `p`; it must precede the next one, which moves it away.
      removed.insert(p);
      examined.insert(std::move(p));
    }
  }

  CanonicalDiff diff;
  diff.touched_count = examined.size();
  diff.removed_base_count = removed.size();

  // Every after state first: loading a file captures it, so a base file that
  // is still visible somewhere then compares by digest on both sides.
  std::vector<std::optional<NodeObservation>> after;
  after.reserve(examined.size());
  for (const VPath& path : examined) {
    auto visible = lookup(path);
    if (!visible) {
      after.emplace_back();
      continue;
    }
    const SnapshotNode& node = *visible->node;
    if (node.kind() == NodeKind::Directory) {
      after.push_back(node.observation());
    } else {
      auto loaded = node.load_content(path, blobs());
      if (!loaded.ok()) return err(ve::Snapshot{loaded.error()});
      // The size is that of the bytes just loaded, and one failed load abandons the whole diff.
      after.push_back(NodeObservation{loaded->digest, loaded->bytes.size(), node.observation().mode, node.kind()});
    }
    diff.after_bytes = saturating_add(diff.after_bytes, after.back()->size);
  }

  size_t i = 0;
  for (const VPath& path : examined) {
    std::optional<NodeObservation> before;
    // Runs after the loading loop, so a file captured there is seen by digest here. `i` pairs each
    // path with its after state because both loops walk the same unchanged set.
    if (NodePtr node = base_->get(path)) before = node->current_observation();
    std::optional<NodeObservation>& now = after[i++];
    if (auto kind = classify_change(before, now))
      diff.entries.push_back(DiffEntry{path, *kind, std::move(before), std::move(now)});
  }
  diff.entry_count = diff.entries.size();
  diff.digest = digest_entries(diff.entries);
  return diff;
}

}  // namespace jeq::vfs
