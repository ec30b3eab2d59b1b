// A real workspace for commit tests: a temporary directory opened as a
// runtime, a data directory with the blob and transaction stores, a capture
// of the workspace into a snapshot with lazily read nodes, and a run on an
// overlay whose diff and dependencies feed the commit.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../host/test_dir.h"
#include "../support/host_tree.h"
#include "commit/capability.h"
#include "commit/observe.h"
#include "commit/plan.h"
#include "commit/runtime_directory.h"
#include "host/beneath.h"
#include "host/pin.h"
#include "host/stamp.h"
#include "store/blob_store.h"
#include "store/transaction_store.h"
#include "vfs/overlay.h"
#include "vfs/snapshot.h"

namespace jeq::commit::testing {

using jeq::testing::TestDir;
using vfs::VPath;

inline VPath P(std::string_view t) { return VPath::parse(t).value(); }
inline Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

using jeq::testing::Tree;
using jeq::testing::TreeNode;
using jeq::testing::walk_tree;

// The tree without inodes, for comparing workspaces that are not the same.
inline Tree without_inodes(Tree t) {
  for (auto& [p, n] : t) n.inode = 0;
  return t;
}

// What a commit is given.
struct Prepared {
  vfs::SnapshotPtr snapshot;
  vfs::CanonicalDiff diff;
  vfs::ReadDependencies reads;
  vfs::WriteDependencies writes;
  vfs::TransactionBinding binding;
  store::TransactionId id{};
  CommitPlan plan;
  Bytes plan_bytes;
};

class Workspace {
 public:
  // The workspace and the data directory are made below `base`.
  explicit Workspace(const std::string& base = "/tmp") : ws(base), data(base) {
    ::chmod(ws.path().c_str(), 0755);
    auto rt = open_runtime_directory(ws.path());
    if (!rt.ok()) {
      ADD_FAILURE() << rt.error().text();
      return;
    }
    runtime = std::move(*rt);
    cap.path = ws.path();
    cap.root = runtime.workspace;
    cap.runtime = runtime.runtime;
    cap.workspace_identity = runtime.workspace_identity;
    cap.runtime_identity = runtime.runtime_identity;
    int fd = ::open(data.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto dir = store::SharedDirectory::make(data.path(), host::Fd(fd));
    auto b = store::BlobStore::open(dir);
    if (!b.ok()) {
      ADD_FAILURE() << b.error().text();
      return;
    }
    blobs = std::make_unique<store::BlobStore>(std::move(*b));
    auto s = store::TransactionStore::open(dir, 1 << 22, 10000);
    if (!s.ok()) {
      ADD_FAILURE() << s.error().text();
      return;
    }
    txstore = std::make_unique<store::TransactionStore>(std::move(*s));
    auto held = host::ensure_store_directory(fd, "reservations");
    if (!held.ok()) {
      ADD_FAILURE() << held.error().text();
      return;
    }
    reservations = std::move(*held);
  }

  int root() const { return cap.root_fd(); }
  std::string at(const std::string& p) const { return ws.at(p); }

  void file(const std::string& p, const std::string& content, mode_t mode = 0644) const {
    int fd = ::open(at(p).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    ASSERT_EQ(::chmod(at(p).c_str(), mode), 0);
  }
  void dir(const std::string& p, mode_t mode = 0755) const {
    ASSERT_EQ(::mkdir(at(p).c_str(), 0700), 0) << p;
    ASSERT_EQ(::chmod(at(p).c_str(), mode), 0);
  }
  void link(const std::string& p, const std::string& target) const {
    ASSERT_EQ(::symlink(target.c_str(), at(p).c_str()), 0) << p;
  }

  Tree tree() const {
    Tree t;
    walk_tree(root(), "", t);
    return t;
  }

  // The workspace as a run sees it at its start: every node stamped, bytes
  // read only when first needed.
  vfs::SnapshotPtr capture() const {
    auto root_stamp = host::stamp_open_directory(root(), ".");
    EXPECT_TRUE(root_stamp.ok());
    vfs::SnapshotBuilder builder(blobs->access(), *root_stamp);
    capture_dir(builder, VPath::root());
    auto snap = std::move(builder).finish();
    EXPECT_TRUE(snap.ok()) << (snap.ok() ? "" : snap.error().text());
    return snap.ok() ? *snap : nullptr;
  }

  // Runs `edits` on an overlay of a fresh capture; every parent of a
  // written path is looked at, as a run does before it writes there.
  Prepared prepare(const std::function<void(vfs::Overlay&)>& edits) const {
    Prepared p;
    p.snapshot = capture();
    vfs::Overlay ov(p.snapshot);
    edits(ov);
    auto diff = ov.canonical_diff();
    EXPECT_TRUE(diff.ok());
    // As a run does: the commit proves every changed path's parent a
    // directory still.
    ov.record_parent_dependencies(*diff);
    return finish(std::move(p), std::move(*diff), ov.reads(), ov.writes());
  }

  Prepared finish(Prepared p, vfs::CanonicalDiff diff, vfs::ReadDependencies reads,
                  vfs::WriteDependencies writes) const {
    p.diff = std::move(diff);
    p.reads = std::move(reads);
    p.writes = std::move(writes);
    vfs::Digest zero{};
    p.binding = vfs::compute_binding_digests(p.diff.digest, p.reads, p.writes, "program", zero,
                                             p.snapshot ? p.snapshot->digest() : zero, zero, std::nullopt);
    p.id = vfs::transaction_digest(p.binding);
    auto v = validate_commit_request(p.diff, p.reads, p.writes, p.binding);
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().text());
    auto plan =
        CommitPlan::build(p.diff.entries, p.writes, p.binding, cap.limits.max_operations, cap.limits.max_path_bytes);
    EXPECT_TRUE(plan.ok()) << (plan.ok() ? "" : plan.error().text());
    if (plan.ok()) {
      p.plan = *plan;
      p.plan_bytes = CommitPlan::encode(p.plan).value();
    }
    return p;
  }

  // Records the transaction and walks it to Revalidating, as the commit's
  // reservation does.
  void reserve(const Prepared& p) const {
    store::TransactionRecord r;
    r.transaction = p.id;
    r.base_snapshot = p.binding.base_snapshot;
    r.state = store::TransactionState::AutoApproved;
    ASSERT_TRUE(txstore->insert(r).ok());
    ASSERT_TRUE(txstore->reserve(p.id, 0).ok());
    ASSERT_TRUE(
        txstore->transition(p.id, store::TransactionState::Reserved, store::TransactionState::Revalidating).ok());
  }

  store::TransactionState state(const Prepared& p) const { return txstore->get(p.id).value().state; }

  TestDir ws, data;
  RuntimeDirectory runtime;
  WorkspaceCapability cap;
  std::unique_ptr<store::BlobStore> blobs;
  std::unique_ptr<store::TransactionStore> txstore;
  host::Fd reservations;

 private:
  void capture_dir(vfs::SnapshotBuilder& builder, const VPath& dir) const {
    auto fd = host::open_beneath(root(), dir.view(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(fd.ok());
    DIR* d = ::fdopendir(fd->release());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == ".." || (dir.is_root() && n == ".jeq-runtime")) continue;
      names.push_back(n);
    }
    ::closedir(d);
    for (const auto& n : names) {
      VPath path = VPath::join(dir, n).value();
      auto st = host::stamp_at(root(), path.view());
      ASSERT_TRUE(st.ok() && st->has_value());
      auto c = builder.add_captured(path, **st);
      ASSERT_TRUE(c.ok());
      if (c->outcome == vfs::Captured::Outcome::NeedsContent) {
        auto src = std::make_shared<HostContentSource>(cap.root, path);
        ASSERT_TRUE(builder.insert(path, vfs::SnapshotNode::new_lazy(**st, src)).ok());
      } else {
        capture_dir(builder, path);
      }
    }
  }
};

}  // namespace jeq::commit::testing
