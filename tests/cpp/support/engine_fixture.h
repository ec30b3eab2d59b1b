// Workspaces for engine tests: a tree of files, directories and symbolic
// links (modes, contents and optional host stamps) turned into a snapshot
// over an in-memory blob store, ready for an overlay. A node with a stamp is
// captured lazily as the host layer would; a file without one is stored in
// the blob store up front. Parent directories are added as needed.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vfs/overlay.h"
#include "vfs/snapshot.h"
#include "vfs/vfs_fixture.h"

namespace jeq::engine::testing {

struct FixtureNode {
  vfs::NodeKind kind = vfs::NodeKind::File;
  std::string content;  // a file's bytes, a link's target
  uint32_t mode = 0644;
  std::optional<__int128> mtime_ns;  // a host stamp with this modification time
};

class FixtureTree {
 public:
  FixtureTree& file(const std::string& path, std::string content, uint32_t mode = 0644,
                    std::optional<__int128> mtime_ns = std::nullopt) {
    nodes_[path] = FixtureNode{vfs::NodeKind::File, std::move(content), mode, mtime_ns};
    return *this;
  }
  FixtureTree& dir(const std::string& path, uint32_t mode = 0755, std::optional<__int128> mtime_ns = std::nullopt) {
    nodes_[path] = FixtureNode{vfs::NodeKind::Directory, "", mode, mtime_ns};
    return *this;
  }
  FixtureTree& link(const std::string& path, std::string target) {
    nodes_[path] = FixtureNode{vfs::NodeKind::Symlink, std::move(target), 0777, 0};
    return *this;
  }

  // The tree below a host directory, every node with its host stamp.
  static FixtureTree from_directory(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    FixtureTree t;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = fs::relative(it->path(), root).generic_string();
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0) throw std::runtime_error("cannot stat " + it->path().string());
      const __int128 mtime = static_cast<__int128>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      const uint32_t mode = st.st_mode & 07777;
      if (S_ISLNK(st.st_mode)) {
        t.nodes_[rel] = FixtureNode{vfs::NodeKind::Symlink, fs::read_symlink(it->path()).string(), mode, mtime};
      } else if (S_ISDIR(st.st_mode)) {
        t.dir(rel, mode, mtime);
      } else {
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        t.file(rel, bytes.str(), mode, mtime);
      }
    }
    return t;
  }

  vfs::SnapshotPtr snapshot(const std::shared_ptr<vfs::testing::MemoryBlobs>& blobs) const {
    vfs::SnapshotBuilder builder(blobs, vfs::testing::dir_stamp(1));
    uint64_t inode = 10;
    std::map<std::string, FixtureNode> all = nodes_;
    for (const auto& [path, node] : nodes_) {
      for (size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1))
        all.try_emplace(path.substr(0, cut), FixtureNode{vfs::NodeKind::Directory, "", 0755, std::nullopt});
    }
    for (const auto& [text, node] : all) {
      const vfs::VPath path = vfs::testing::P(text);
      vfs::FileStamp stamp =
          vfs::testing::stamp(node.kind, node.kind == vfs::NodeKind::Directory ? 0 : node.content.size(), node.mode,
                              node.mtime_ns.value_or(0), ++inode);
      Result<void, vfs::SnapshotError> added;
      if (node.kind == vfs::NodeKind::Directory) {
        added = node.mtime_ns ? builder.insert(path, vfs::SnapshotNode::new_directory(stamp))
                              : builder.insert(path, vfs::SnapshotNode::new_created_directory(node.mode));
      } else if (node.mtime_ns) {
        added =
            builder.insert(path, vfs::SnapshotNode::new_lazy(stamp,
                                                             std::make_shared<vfs::testing::FakeSource>(node.content)));
      } else {
        auto digest = blobs->write(as_bytes(node.content));
        if (!digest.ok()) throw std::runtime_error("blob write failed");
        added = builder.insert(path, vfs::SnapshotNode::new_stored_file(*digest, node.content.size(), node.mode));
      }
      if (!added.ok()) throw std::runtime_error(added.error().text());
    }
    auto snap = std::move(builder).finish();
    if (!snap.ok()) throw std::runtime_error(snap.error().text());
    return snap.value();
  }

 private:
  std::map<std::string, FixtureNode> nodes_;
};

}  // namespace jeq::engine::testing
