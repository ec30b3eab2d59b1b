// Looking at host nodes: whether a node still matches what was recorded of
// it, and its bytes (or their digest) read such that the node provably did
// not change while they were read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/fd.h"
#include "host/host_error.h"
#include "vfs/digest.h"
#include "vfs/node.h"
#include "vfs/observation.h"
#include "vfs/path.h"

namespace jeq::commit {

using vfs::CapturedContent;
using vfs::FileStamp;
using vfs::NodeObservation;

// Kind, size and mode of the stamp, with the stamp as evidence.
NodeObservation stamp_observation(const FileStamp& stamp);

struct Observation {
  bool matches = false;
  std::optional<NodeObservation> observed;
};

Result<Observation, host::HostError> observe_host_node(int dir, std::string_view path,
                                                       const std::optional<NodeObservation>& expected);

// The bytes of a file or a link's target; both stamps are the reference stamp.
Result<CapturedContent, host::HostError> capture_stable_content(int dir, std::string_view path);

// The same checks as capture_stable_content, hashing in bounded chunks.
struct StableDigest {
  FileStamp stamp;
  vfs::Digest digest{};
};
Result<StableDigest, host::HostError> capture_stable_digest(int dir, std::string_view path);

// The capture a snapshot asks for when it first needs a node's bytes.
Result<CapturedContent, std::string> capture_lazy_content(int root, std::string_view path, const FileStamp& recorded);

class HostContentSource : public vfs::ContentSource {
 public:
  HostContentSource(host::SharedFd root, vfs::VPath path) : root_(std::move(root)), path_(std::move(path)) {}
  Result<CapturedContent, std::string> capture(const FileStamp& expected) const override {
    return capture_lazy_content(root_->get(), path_.view(), expected);
  }

 private:
  host::SharedFd root_;
  vfs::VPath path_;
};

struct ListingEntry {
  vfs::VPath path;
  NodeObservation observation;
};

// Sorts the entries by path bytes and digests them under "directory-v1".
vfs::Digest listing_digest(std::vector<ListingEntry> entries);

}  // namespace jeq::commit
