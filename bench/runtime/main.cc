// The run pipeline against side-by-side baselines: a trivial preview
// against starting a Python process, capturing a large tree against a plain
// fstatat walk, a tree with a huge sparse file against the same tree
// without it, and a preview writing many files against the same program on
// a bare overlay.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/memory_blobs.h"
#include "common/scratch.h"
#include "engine/bridge/in_process.h"
#include "host/stamp.h"
#include "runtime/capture.h"
#include "runtime/runtime.h"

// Measures four parts of the run pipeline, each next to a baseline taken in the same process, and
// prints both times with their ratio. Each part builds its own temporary tree, opens a runtime on
// it through open_runtime, takes its samples, then drops the runtime before the tree is removed.
// The trivial and thousand-file parts compare medians, while the two capture parts compare the
// best of alternating runs. Targets are only printed, so missing one does not change the exit
// status; a walk that counts too few nodes or a preview with the wrong number of changes aborts.
extern char** environ;

namespace {

using namespace jeq;
using bench::must;
using bench::remove_tree;
using bench::temp_dir;
using bench::touch;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Takes its samples by value, so sorting leaves the caller's order alone. An even count gives the
// upper of the two middle values: 200 samples yield index 100. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::shared_ptr<runtime::TransactionRuntime> open_runtime(const std::string& ws) {
  runtime::RuntimeConfig config =
      runtime::assemble_runtime_config(ws, std::nullopt, policy::PolicyProfile::Balanced, std::nullopt, std::nullopt);
  // Both preview limits are raised to the largest value, so that they do not cut a benchmark run
  // short.
  config.limits.preview_max_entries = UINT64_MAX;
  config.limits.preview_max_bytes = UINT64_MAX;
  return must(runtime::TransactionRuntime::open(config), "open");
}

// Seconds from the spawn until the child has been reaped, so interpreter start and shutdown both
// count. Returns -1 when the spawn itself fails.
double python_start() {
  char arg0[] = "python3", arg1[] = "-c", arg2[] = "pass";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  auto t0 = Clock::now();
  pid_t pid;
  if (::posix_spawnp(&pid, "python3", nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return seconds_since(t0);
}

void trivial_run() {
  const std::string ws = temp_dir("trivial");
  for (const char* d : {"/a", "/b"}) ::mkdir((ws + d).c_str(), 0755);
  // Odd numbers go to /a and even ones to /b, five files in each.
  for (int i = 0; i < 10; ++i)
    touch(ws + (i % 2 ? "/a/f" : "/b/f") + std::to_string(i), "content " + std::to_string(i));
  auto rt = open_runtime(ws);
  runtime::RunRequest request;
  request.code = "1 + 1";
  constexpr int kRounds = 200;
  std::vector<double> runs, pythons;
  std::vector<std::array<double, 7>> stages;
  for (int i = 0; i < kRounds + 20; ++i) {
    // The intent changes with the round, so no two requests are identical.
    const std::string intent = "trivial " + std::to_string(i);
    request.intent = intent;
    auto t0 = Clock::now();
    auto receipt = must(rt->run(request), "run");
    const double run = seconds_since(t0);
    if (i < 20) continue;  // warm-up
    runs.push_back(run);
    std::array<double, 7> s{};
    const auto v = receipt.times.values();
    // Copies the stage times by position; values() must keep the order of the names array below,
    // with the total at index 6.
    for (size_t k = 0; k < 7; ++k) s[k] = static_cast<double>(v[k]);
    stages.push_back(s);
    // Every fourth kept round also starts Python, rounds 20, 24 and so on to 216, which gives 50
    // samples spread among the 200 runs so that both see similar machine load.
    if (i % 4 == 0) pythons.push_back(python_start());
  }
  const double jeq_run = median(runs);
  const double python = median(pythons);
  std::printf(
      "trivial preview (1 + 1, ten files in two directories): median %.1f us; python3 -c pass: %.1f us; "
      "python / run %.0fx (target >= 300x)\n",
      jeq_run * 1e6, python * 1e6, python / jeq_run);
  const char* names[] = {"snapshot", "execute", "diff", "policy", "bind_and_store", "commit", "total"};
  std::array<double, 7> med{};
  // Each stage gets its own median, so the six stages need not add up to the median total. The
  // rest printed below is a difference of medians, not a median of differences.
  for (size_t k = 0; k < 7; ++k) {
    std::vector<double> col;
    for (const auto& s : stages) col.push_back(s[k]);
    med[k] = median(col);
  }
  std::printf("  median stage times:");
  // Stage times are in nanoseconds, hence the division by 1e3 for microseconds, while the medians
  // above are in seconds and are multiplied by 1e6.
  for (size_t k = 0; k < 7; ++k) std::printf(" %s %.1f us%s", names[k], med[k] / 1e3, k < 6 ? "," : "\n");
  std::printf("  rest of total (engine configuration and configuration digest, clocks): %.1f us\n",
              (med[6] - med[0] - med[1] - med[2] - med[3] - med[4] - med[5]) / 1e3);
  // The runtime keeps a descriptor open on the workspace root, so it is released before the tree
  // is deleted.
  rt.reset();
  remove_tree(ws);
}

// A tree of `dirs` directories of `per_dir` files each.
std::string make_tree(int dirs, int per_dir, const char* tag) {
  const std::string ws = temp_dir(tag);
  for (int d = 0; d < dirs; ++d) {
    const std::string dir = ws + "/d" + std::to_string(d);
    ::mkdir(dir.c_str(), 0755);
    for (int f = 0; f < per_dir; ++f) touch(dir + "/f" + std::to_string(f));
  }
  return ws;
}

// Counts the entries below `dir`, not `dir` itself. Opening "." gives the stream a descriptor of
// its own, which closedir closes while the caller's stays open. It also has its own read position,
// so repeated walks from the same root descriptor each start at the beginning; a dup would share
// the position.
uint64_t fstatat_walk(int dir) {
  DIR* d = ::fdopendir(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  uint64_t n = 0;
  while (struct dirent* e = ::readdir(d)) {
    // Skips "." and "..", which would otherwise send the recursion back into the same directory or
    // up out of the tree.
    if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
    struct stat st;
    // Symbolic links are examined themselves and not followed; an entry that cannot be examined is
    // left out of the count.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ++n;
    if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      n += fstatat_walk(sub);
      ::close(sub);
    }
  }
  ::closedir(d);
  return n;
}

// Uses default capture limits, not those set in open_runtime. The elapsed time is computed before
// `snap` is destroyed, so freeing the snapshot is not counted.
double capture_once(const runtime::TransactionRuntime& rt) {
  auto t0 = Clock::now();
  auto snap =
      must(runtime::capture_workspace(rt.workspace().root, rt.blobs().access(), runtime::CaptureLimits{}), "capture");
  return seconds_since(t0);
}

double walk_once(const runtime::TransactionRuntime& rt) {
  auto t0 = Clock::now();
  // The tree has 100 directories and 100 x 999 files, 100,000 nodes in all. A lower count means
  // the walk skipped something and its time would be no fair baseline.
  if (fstatat_walk(rt.workspace().root_fd()) < 100000) std::abort();
  return seconds_since(t0);
}

// Interleaved runs of two measurements; the best of each, the machine
// being shared.
template <class A, class B>
std::pair<double, double> best_interleaved(int runs, A a, B b) {
  double best_a = 1e30, best_b = 1e30;
  for (int i = 0; i < runs; ++i) {
    best_a = std::min(best_a, a());
    best_b = std::min(best_b, b());
  }
  return {best_a, best_b};
}

void large_capture() {
  const std::string ws = make_tree(100, 999, "capture");  // 100,000 nodes with the directories
  auto rt = open_runtime(ws);
  auto [capture, walk] = best_interleaved(
      15, [&] { return capture_once(*rt); }, [&] { return walk_once(*rt); });
  std::printf("capture of 100000 nodes: %.1f ms; plain fstatat walk: %.1f ms; ratio %.2fx (target <= 1.5x)\n",
              capture * 1e3, walk * 1e3, capture / walk);
  rt.reset();
  remove_tree(ws);
}

void sparse_capture() {
  const std::string with = make_tree(10, 100, "sparse");
  const std::string without = make_tree(10, 100, "plain");
  const int fd = ::open((with + "/huge").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  // Extending the file with ftruncate sets its size to 4,294,967,296 bytes without writing data.
  // The ll suffix matters, since 4 << 30 does not fit a 32-bit int.
  if (fd < 0 || ::ftruncate(fd, 4ll << 30) != 0) std::abort();
  ::close(fd);
  // The other tree gets a file of the same name, so both hold the same number of entries and
  // differ only in that file.
  touch(without + "/huge");
  auto a = open_runtime(with);
  auto b = open_runtime(without);
  auto [sparse, plain] = best_interleaved(
      25, [&] { return capture_once(*a); }, [&] { return capture_once(*b); });
  std::printf("capture with a 4 GiB sparse file: %.2f ms; without it: %.2f ms; ratio %.2fx (target <= 1.1x)\n",
              sparse * 1e3, plain * 1e3, sparse / plain);
  a.reset();
  b.reset();
  remove_tree(with);
  remove_tree(without);
}

// Shared by the preview and the bare runs so that both do the same work: a thousand distinct
// paths, f0.txt to f999.txt, with the same contents.
constexpr const char* kThousandFiles =
    "i = 0\n"
    "while i < 1000:\n"
    "    jeq_write(f'f{i}.txt', 'small file')\n"
    "    i = i + 1\n";

// The program on an overlay of an empty snapshot whose bytes go to `blobs`.
double bare_overlay(std::shared_ptr<const vfs::BlobAccess> blobs) {
  // This directory only supplies the stamp that the snapshot builder needs for its root; nothing
  // from it is added to the snapshot.
  const std::string ws = temp_dir("bare");
  const int root = ::open(ws.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto stamp = must(host::stamp_open_directory(root, "."), "stamp");
  ::close(root);
  // The clock starts after the directory and stamp are ready, so the time covers building the
  // snapshot, creating the overlay and executing the program.
  auto t0 = Clock::now();
  vfs::SnapshotBuilder builder(std::move(blobs), stamp);
  vfs::Overlay overlay(must(std::move(builder).finish(), "snapshot"));
  engine::RunRecord run = engine::execute_in_process(kThousandFiles, overlay, engine::EngineConfig::make("/workspace"));
  const double t = seconds_since(t0);
  // A program that stopped early would report too short a time, so the benchmark ends here
  // instead.
  if (!run.completed()) {
    std::fprintf(stderr, "bare run failed: %s\n", run.failure ? run.failure->text().c_str() : "?");
    std::exit(1);
  }
  remove_tree(ws);
  return t;
}

void thousand_files() {
  const std::string ws = temp_dir("thousand");
  auto rt = open_runtime(ws);
  runtime::RunRequest request;
  request.code = kThousandFiles;
  std::vector<double> previews, bares, memory;
  for (int i = 0; i < 5; ++i) {
    const std::string intent = "thousand " + std::to_string(i);
    request.intent = intent;
    auto t0 = Clock::now();
    auto receipt = must(rt->run(request), "preview");
    previews.push_back(seconds_since(t0));
    // The program writes 1000 different paths, so any other count means the preview did not do the
    // work being timed.
    if (receipt.changed_paths != 1000) std::abort();
    // A new directory for each round, so the bare run starts with an empty blob store.
    const std::string data = temp_dir("bare-data");
    auto dir = store::SharedDirectory::make(data, host::Fd(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    auto blobs = must(store::BlobStore::open(dir), "blobs");
    bares.push_back(bare_overlay(blobs.access()));
    memory.push_back(bare_overlay(std::make_shared<bench::MemoryBlobs>()));
    remove_tree(data);
  }
  std::printf(
      "preview writing 1000 files: %.1f ms; same program on a bare overlay over a blob store: %.1f ms; "
      "ratio %.2fx (target <= 2x)\n",
      median(previews) * 1e3, median(bares) * 1e3, median(previews) / median(bares));
  std::printf("  (the bare overlay over memory: %.1f ms; the rest is the blob store's durable writes)\n",
              median(memory) * 1e3);
  rt.reset();
  remove_tree(ws);
}

}  // namespace

// With arguments, only the named parts run: trivial, capture, sparse, thousand.
int main(int argc, char** argv) {
  // With no arguments each part is wanted. Otherwise a name must match exactly, so an unknown one
  // selects nothing, and the parts keep the order below whatever the order of the arguments.
  auto wanted = [&](const char* part) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], part) == 0) return true;
    }
    return false;
  };
  if (wanted("trivial")) trivial_run();
  if (wanted("capture")) large_capture();
  if (wanted("sparse")) sparse_capture();
  if (wanted("thousand")) thousand_files();
  return 0;
}
