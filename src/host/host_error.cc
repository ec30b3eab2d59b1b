/*
 * Builds the host layer's errors and turns them into text. Each factory sets the kind and only the
 * fields that kind uses, leaving the rest at their defaults. text() later switches on the same
 * kind and reads those fields back, so a new kind needs both a factory and a matching case.
 */
#include "host/host_error.h"

#include "host/stamp.h"
#include "host/text.h"

namespace jeq::host {

HostError HostError::io(std::string context, std::string path, IoError source) {
  HostError e;
  e.kind = Kind::Io;
  e.context = std::move(context);
  e.path = std::move(path);
  e.source = std::move(source);
  return e;
}

HostError HostError::unsupported_node(std::string path) {
  HostError e;
  e.kind = Kind::UnsupportedNode;
  e.path = std::move(path);
  return e;
}

HostError HostError::non_utf8_entry(std::string name, std::string parent) {
  HostError e;
  e.kind = Kind::NonUtf8Entry;
  // The conversion is lossy, so the stored name is for display: it may no longer open the entry.
  e.path = utf8_lossy(name);
  e.parent = std::move(parent);
  return e;
}

HostError HostError::non_portable_symlink_target(std::string path) {
  HostError e;
  e.kind = Kind::NonPortableSymlinkTarget;
  e.path = std::move(path);
  return e;
}

HostError HostError::no_stable_file_identity(std::string path) {
  HostError e;
  e.kind = Kind::NoStableFileIdentity;
  e.path = std::move(path);
  return e;
}

HostError HostError::node_changed(std::string path, const vfs::FileStamp& before, const vfs::FileStamp& after) {
  HostError e;
  e.kind = Kind::NodeChanged;
  e.path = std::move(path);
  // The stamps are copied to the heap as const, so copies of the error share them and the caller's
  // own may go away.
  e.before = std::make_shared<const vfs::FileStamp>(before);
  e.after = std::make_shared<const vfs::FileStamp>(after);
  return e;
}

HostError HostError::limit_exceeded(std::string limit, uint64_t observed, uint64_t maximum) {
  HostError e;
  e.kind = Kind::LimitExceeded;
  // The limit's name travels in `context`, which text() places mid-sentence: "entries", 11 and 10
  // give "snapshot entries limit exceeded: observed 11, maximum 10".
  e.context = std::move(limit);
  e.observed = observed;
  e.maximum = maximum;
  return e;
}

HostError HostError::snapshot_failure(vfs::SnapshotError error) {
  HostError e;
  e.kind = Kind::Snapshot;
  e.snapshot = std::make_shared<const vfs::SnapshotError>(std::move(error));
  return e;
}

std::string HostError::text() const {
  switch (kind) {
    case Kind::Io: return context + " at " + path + ": " + source.text();
    case Kind::UnsupportedNode: return "unsupported host node at " + path;
    case Kind::NonUtf8Entry: return "non-UTF-8 entry " + path + " below " + parent;
    case Kind::NonPortableSymlinkTarget: return "symlink target at " + path + " is not portable UTF-8";
    case Kind::NoStableFileIdentity: return "host did not expose a stable file identity for " + path;
    case Kind::NodeChanged:
      // The fields are public, so an error put together without node_changed may lack a stamp;
      // that side is then left blank.
      return "host node changed during capture at " + path + ": " + (before ? stamp_debug(*before) : "") + " -> " +
             (after ? stamp_debug(*after) : "");
    case Kind::LimitExceeded:
      return "snapshot " + context + " limit exceeded: observed " + std::to_string(observed) + ", maximum " +
             std::to_string(maximum);
    case Kind::Snapshot: return snapshot ? snapshot->text() : std::string();
  }
  return {};
}

}  // namespace jeq::host
