// Lazy content shared by threads: a snapshot's nodes are captured once however
// many readers and overlays reach them at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "vfs/node.h"
#include "vfs/overlay.h"
#include "vfs/snapshot.h"
#include "vfs_fixture.h"

namespace jeq::vfs {
namespace {

using namespace jeq::vfs::testing;

TEST(LazyContent, ConcurrentReadersCaptureOnce) {
  for (int round = 0; round < 20; ++round) {
    LazyFile f;
    std::vector<std::thread> threads;
    std::vector<std::optional<Digest>> seen(8);
    std::atomic<bool> go{false};
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        auto r = f.load();
        if (r.ok() && S(r->bytes) == "abc") seen[i] = r->digest;
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(f.source->calls(), 1);
    for (const auto& d : seen) EXPECT_EQ(d, blake3_digest(B("abc")));
  }
}

// One snapshot serves several runs at once; each run's overlay stays on its
// own thread while the shared nodes are captured once.
TEST(LazyContent, OverlaysOnThreadsShareCaptures) {
  BaseTree tree;
  SnapshotPtr base = tree.build({"d/", "d/a=alpha", "d/b=beta", "d/c=gamma", "e=eee"});
  std::vector<std::thread> threads;
  // One byte per thread: std::vector<bool> packs the flags into shared words,
  // where one thread's write can undo another's.
  std::vector<char> ok(6, 0);
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      Overlay o(base);
      bool good = S(o.read_file(P("d/b")).value()) == "beta";
      good = good && o.write_file(P("d/a"), B("run")).ok() && o.rename(P("e"), P("d/e")).ok();
      auto diff = o.canonical_diff();
      ok[i] = good && diff.ok() && diff->entry_count == 3;
    });
  }
  for (auto& t : threads) t.join();
  for (char b : ok) EXPECT_TRUE(b);
  EXPECT_EQ(tree.sources["d/a"]->calls(), 0);  // overwritten unread, never captured
  EXPECT_EQ(tree.sources["d/b"]->calls(), 1);
  EXPECT_EQ(tree.sources["e"]->calls(), 1);
  EXPECT_EQ(tree.sources["d/c"]->calls(), 0);
}

}  // namespace
}  // namespace jeq::vfs
