// Ratios of the virtual file system's costs against side-by-side baselines:
// building a snapshot against filling a plain map, the canonical diff over a
// large snapshot against the same over a small one, and listing a large
// directory against sorting and hashing the same listing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/memory_blobs.h"
#include "vfs/overlay.h"
#include "vfs/snapshot.h"

using namespace jeq;
using namespace jeq::vfs;

namespace {

using bench::MemoryBlobs;

// Times snapshot building, the canonical diff and directory listing on synthetic trees, and prints
// each ratio with a mark when it exceeds its bound; the exit code stays 0 either way. make_tree
// lists the nodes, build turns them into a snapshot, and the diff and list benches put an Overlay
// on top. File nodes are lazy and share one source that makes up content from the stamp, so no
// real files are needed. Any failed step aborts, so a broken run cannot print a ratio.
class ConstSource : public ContentSource {
 public:
  // The expected stamp fills both stamp fields, and the content is as many 'x' bytes as its size,
  // 8 for the files made here.
  Result<CapturedContent, std::string> capture(const FileStamp& expected) const override {
    return CapturedContent{expected, expected, Bytes(expected.size, 'x')};
  }
};

// A directory's size is forced to 0 whatever the caller passes. Times are constant, so stamps of
// one kind and size differ only by inode.
FileStamp stamp(NodeKind kind, uint64_t size, uint64_t inode) {
  FileStamp s;
  s.kind = kind;
  s.size = kind == NodeKind::Directory ? 0 : size;
  s.mode = kind == NodeKind::Directory ? 0755 : 0644;
  s.mtime_ns = 1700000000000000000;
  s.ctime_ns = 1700000000000000000;
  s.file_id = {1, inode};
  return s;
}

// For text known to parse, as the result is unwrapped without a check.
VPath path(const std::string& text) { return VPath::parse(text).value(); }

// Built by appending: g++ 12 warns falsely on `"literal" + std::string`.
std::string name(const char* prefix, size_t n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

// Best of several runs, in seconds.
double best_of(int runs, const std::function<void()>& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// Each directory comes just before its own files (d0, its files, d1, its files), so a parent is
// inserted before its children.
struct Tree {
  std::vector<std::pair<VPath, NodePtr>> items;  // directories first, then files
};

// `dirs` directories under the root with `per_dir` files each.
Tree make_tree(size_t dirs, size_t per_dir) {
  auto source = std::make_shared<ConstSource>();
  Tree t;
  // Starts above 1, the inode build gives the root, so no node shares the root's id.
  uint64_t inode = 10;
  for (size_t d = 0; d < dirs; ++d) {
    VPath dir = path(name("d", d));
    t.items.emplace_back(dir, SnapshotNode::new_directory(stamp(NodeKind::Directory, 0, inode++)));
    for (size_t f = 0; f < per_dir; ++f)
      t.items.emplace_back(VPath::join(dir, name("f", f)).value(),
                           SnapshotNode::new_lazy(stamp(NodeKind::File, 8, inode++), source));
  }
  return t;
}

SnapshotPtr build(const Tree& t, std::shared_ptr<const BlobAccess> blobs) {
  SnapshotBuilder b(std::move(blobs), stamp(NodeKind::Directory, 0, 1));
  for (const auto& [p, n] : t.items)
    if (!b.insert(p, n).ok()) std::abort();
  auto snap = std::move(b).finish();
  if (!snap.ok()) std::abort();
  return snap.value();
}

void report(const char* what, double ratio, double bound) {
  std::printf("%-58s %6.2fx (bound %.0fx)%s\n", what, ratio, bound, ratio <= bound ? "" : "  OVER");
}

void bench_build() {
  Tree t = make_tree(100, 999);
  auto blobs = std::make_shared<MemoryBlobs>();
  // The tree is made beforehand, but releasing the finished snapshot falls inside the timing, as
  // does destroying the map in the baseline.
  double ours = best_of(5, [&] { build(t, blobs); });
  double base = best_of(5, [&] {
    std::map<VPath, NodePtr> m;
    for (const auto& [p, n] : t.items) m.emplace(p, n);
  });
  report("snapshot of 100,000 nodes vs std::map insertion", ours / base, 3);
}

double diff_time(size_t dirs, size_t per_dir) {
  auto blobs = std::make_shared<MemoryBlobs>();
  SnapshotPtr snap = build(make_tree(dirs, per_dir), blobs);
  Overlay o(snap);
  // Both callers pass at least 100 directories, so each write lands in a different one, and the
  // "new" names do not collide with existing files.
  for (int i = 0; i < 100; ++i) {
    std::string text = name("d", i % dirs);
    text += name("/new", i);
    VPath p = path(text);
    if (!o.write_file(p, as_bytes("touched")).ok()) std::abort();
  }
  return best_of(5, [&] {
    if (!o.canonical_diff().ok()) std::abort();
  });
}

void bench_diff() {
  // The trees hold 1000 * (1 + 999) and 100 * (1 + 99) nodes. A diff that walked every node would
  // give a ratio near 100, far over the bound of 2.
  double large = diff_time(1000, 999);
  double small = diff_time(100, 99);
  report("diff of 100 touched paths, 1,000,000 vs 10,000 nodes", large / small, 2);
}

void bench_list() {
  auto blobs = std::make_shared<MemoryBlobs>();
  Tree t = make_tree(1, 10000);
  SnapshotPtr snap = build(t, blobs);
  VPath dir = path("d0");
  Overlay o(snap);
  double ours = best_of(5, [&] {
    if (!o.list_dir(dir).ok()) std::abort();
  });
  // Skips the first item, which is d0 itself and not one of its entries.
  std::vector<std::pair<VPath, NodePtr>> listing(t.items.begin() + 1, t.items.end());
  std::reverse(listing.begin(), listing.end());
  double base = best_of(5, [&] {
    // Sorting a fresh copy makes each pass start from the reversed order; sorting in place would
    // leave later passes already sorted input.
    auto copy = listing;
    std::sort(copy.begin(), copy.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Bytes enc;
    for (const auto& [p, n] : copy) {
      put_len_bytes(enc, p.view());
      encode_node_observation(n->observation(), enc);
    }
    (void)directory_digest(enc);
  });
  report("list_dir of 10,000 entries vs sorting and hashing them", ours / base, 3);
}

}  // namespace

int main() {
  bench_build();
  bench_diff();
  bench_list();
  return 0;
}
