// Ratios of the bridge's costs against side-by-side baselines over the same
// overlay or bytes: Path.stat through execute_os_call against a bare
// Overlay::stat, jeq_search against memmem, and jeq_glob('**/*.py')
// against a bare walk of the tree.
#include <string.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/bench.h"
#include "common/memory_blobs.h"
#include "engine/bridge/os_bridge.h"
#include "engine/bridge/tools.h"
#include "vfs/overlay.h"
#include "vfs/snapshot.h"

using namespace jeq;
using namespace jeq::engine;
using bench::best_of;
using vfs::NodeKind;
using vfs::VPath;

namespace {

VPath path(const std::string& text) { return VPath::parse(text).value(); }

// `dirs` directories under the root, `per_dir` files in each, whose bytes
// `content` gives; every other file name ends in ".py".
vfs::SnapshotPtr make_tree(size_t dirs, size_t per_dir, const std::function<std::string(size_t)>& content) {
  auto blobs = std::make_shared<bench::MemoryBlobs>();
  vfs::FileStamp root;
  root.kind = NodeKind::Directory;
  root.mode = 0755;
  vfs::SnapshotBuilder b(blobs, root);
  size_t n = 0;
  for (size_t d = 0; d < dirs; ++d) {
    const std::string dir = "dir" + std::to_string(d);
    if (!b.insert(path(dir), vfs::SnapshotNode::new_created_directory(0755)).ok()) std::abort();
    for (size_t f = 0; f < per_dir; ++f, ++n) {
      const std::string bytes = content(n);
      const vfs::Digest digest = blobs->write(as_bytes(bytes)).value();
      const std::string file = dir + "/file" + std::to_string(f) + (f % 2 ? ".py" : ".txt");
      if (!b.insert(path(file), vfs::SnapshotNode::new_stored_file(digest, bytes.size(), 0644)).ok()) std::abort();
    }
  }
  return std::move(b).finish().value();
}

void report(const char* what, double ours, double base, double bound) {
  const double ratio = ours / base;
  std::printf("%-62s %6.2fx (bound %.1fx)%s\n", what, ratio, bound, ratio <= bound ? "" : "  OVER");
}

// The best time of a tool call `tool(first, max_results=max_results)` on a
// fresh overlay, which must answer a list of `expected` values.
double time_tool(const vfs::SnapshotPtr& snap, const char* tool, const char* first, int64_t max_results,
                 size_t expected) {
  const EngineConfig config = EngineConfig::make("/workspace");
  std::vector<interp::TeskObject> args;
  args.push_back(interp::TeskObject::string(first));
  std::vector<interp::TeskPair> kwargs;
  kwargs.push_back({interp::TeskObject::string("max_results"), interp::TeskObject::integer(max_results)});
  return best_of(5, [&] {
    vfs::Overlay overlay(snap);
    ExecutionUsage usage(config.budget);
    OsCallOutcome o = dispatch_tool_call(tool, args, kwargs, overlay, config, usage);
    if (!o.is_value() || o.as<OsCallOutcome::Value>()->value.items().size() != expected) std::abort();
  });
}

void bench_stat() {
  const vfs::SnapshotPtr snap = make_tree(100, 99, [](size_t) { return std::string("x"); });
  std::vector<std::string> texts;
  std::vector<VPath> paths;
  for (const auto& [p, node] : snap->nodes()) {
    if (p.is_root()) continue;
    texts.push_back("/workspace/" + p.text());
    paths.push_back(p);
  }
  constexpr size_t kCalls = 100000;
  std::vector<interp::OsFunctionCall> calls;
  calls.reserve(kCalls);
  for (size_t i = 0; i < kCalls; ++i)
    calls.push_back(
        interp::OsFunctionCall::make(interp::OsFunction::PathStat, interp::OsPathArgs{texts[i % texts.size()]}));
  const EngineConfig config = EngineConfig::make("/workspace");
  const double ours = best_of(5, [&] {
    vfs::Overlay overlay(snap);
    ExecutionUsage usage(config.budget);
    for (const auto& c : calls)
      if (!execute_os_call(c, overlay, config, usage).is_value()) std::abort();
  });
  const double base = best_of(5, [&] {
    vfs::Overlay overlay(snap);
    for (size_t i = 0; i < kCalls; ++i)
      if (!overlay.stat(paths[i % paths.size()]).ok()) std::abort();
  });
  report("10^5 Path.stat via execute_os_call vs Overlay::stat (10^4 nodes)", ours, base, 1.5);
}

void bench_search() {
  // 160 files of 64 KiB of source-like lines; the query is on the last line.
  constexpr size_t kFileBytes = 64 * 1024;
  auto text = [](size_t n) {
    std::string s;
    while (s.size() < kFileBytes - 64) s += "    value = compute(item, index) + offset  # line of code\n";
    s += "needle " + std::to_string(n) + "\n";
    return s;
  };
  const vfs::SnapshotPtr snap = make_tree(16, 10, text);
  std::vector<std::string> contents;
  for (size_t n = 0; n < 160; ++n) contents.push_back(text(n));
  const double ours = time_tool(snap, "jeq_search", "needle", 1000, 160);
  size_t found = 0;
  const double base = best_of(5, [&] {
    for (const std::string& c : contents) found += ::memmem(c.data(), c.size(), "needle", 6) != nullptr;
  });
  if (found == 0) std::abort();
  report("jeq_search over 10 MiB (160 files) vs memmem over the bytes", ours, base, 3);
}

void bench_glob() {
  const vfs::SnapshotPtr snap = make_tree(100, 999, [](size_t) { return std::string(); });
  const double ours = time_tool(snap, "jeq_glob", "**/*.py", 1000000, 100 * 499);
  // The same listings and stats, in the same order, and nothing else.
  const double base = best_of(5, [&] {
    vfs::Overlay overlay(snap);
    std::vector<VPath> stack{VPath::root()};
    size_t seen = 0;
    while (!stack.empty()) {
      VPath dir = std::move(stack.back());
      stack.pop_back();
      auto children = overlay.list_dir(dir).value();
      for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (overlay.stat(*it).value().kind == NodeKind::Directory) stack.push_back(*it);
        ++seen;
      }
    }
    if (seen != 100 * 1000) std::abort();
  });
  report("jeq_glob('**/*.py') over 10^5 nodes vs a bare walk", ours, base, 2);
}

}  // namespace

// With an argument ("stat", "search" or "glob"), runs that bench alone.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "stat") bench_stat();
  if (only.empty() || only == "search") bench_search();
  if (only.empty() || only == "glob") bench_glob();
  return 0;
}
