// The commit engine against side-by-side baselines: committing new files
// against writing them durably by hand, revalidating 100,000 read
// dependencies against 10,000, and building, encoding and decoding a plan
// against sorting its paths.
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commit/driver.h"
#include "commit/observe.h"
#include "commit/plan.h"
#include "commit/revalidate.h"
#include "commit/runtime_directory.h"
#include "common/scratch.h"
#include "host/durable_seam.h"
#include "host/stamp.h"
#include "vfs/overlay.h"
#include "vfs/snapshot.h"

namespace {

using namespace jeq;
using bench::must;
using bench::remove_tree;
using bench::temp_dir;
using Clock = std::chrono::steady_clock;
using vfs::VPath;

// Three measurements run one after another: a commit through the full protocol against handwritten
// durable writes, revalidation at two sizes, and a plan's round trip against a sort. The commit
// builds its own Setup, while both revalidations share a second one whose files must be created
// first, because their dependencies are stamped from disk. The plan measurement works in memory
// alone. Preparation stays outside the clocks, and an unexpected result aborts the run instead of
// giving a misleading time.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Counts the flushes the host layer makes while it is installed.
class FlushCounter : public host::seam::DurableObserver {
 public:
  // Only Sync operations are counted; Proceed lets every call go ahead, so counting does not
  // change what the host layer does.
  host::seam::Verdict before(const host::seam::DurableCall& c) override {
    if (c.op == host::seam::DurableOp::Sync) ++flushes;
    return host::seam::Verdict::Proceed;
  }
  void after(const host::seam::DurableCall&) override {}
  uint64_t flushes = 0;
};

// The two directories are declared first, so they exist before the constructor body opens anything
// in them. The runtime directory stays a member because the commit later creates its transaction
// directory under it.
struct Setup {
  std::string ws = temp_dir("ws"), data = temp_dir("data");
  commit::RuntimeDirectory rt;
  commit::WorkspaceCapability cap;
  std::unique_ptr<store::BlobStore> blobs;
  std::unique_ptr<store::TransactionStore> txs;

  Setup() {
    rt = must(commit::open_runtime_directory(ws), "open runtime");
    cap.path = ws;
    cap.root = rt.workspace;
    cap.runtime = rt.runtime;
    cap.workspace_identity = rt.workspace_identity;
    cap.runtime_identity = rt.runtime_identity;
    // Both limits leave room for the largest run, which revalidates 100,000 dependencies.
    cap.limits.max_dependencies = 1000000;
    cap.limits.max_operations = 1000000;
    auto dir = store::SharedDirectory::make(data, host::Fd(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    // Both stores are opened on the same shared directory object.
    blobs = std::make_unique<store::BlobStore>(must(store::BlobStore::open(dir), "blobs"));
    txs = std::make_unique<store::TransactionStore>(must(store::TransactionStore::open(dir, 1 << 24, 100000), "store"));
  }
  // This body runs before the members are destroyed, so the trees are removed while the store
  // objects still exist.
  ~Setup() {
    remove_tree(ws);
    remove_tree(data);
  }
};

double commit_new_files(int n, uint64_t* flushes) {
  Setup s;
  auto root_stamp = must(host::stamp_open_directory(s.cap.root_fd(), "."), "stamp root");
  // No nodes are inserted, so the snapshot holds nothing but the root and every file written to
  // the overlay is a new one.
  vfs::SnapshotBuilder builder(s.blobs->access(), root_stamp);
  auto snap = must(std::move(builder).finish(), "snapshot");
  vfs::Overlay ov(snap);
  for (int i = 0; i < n; ++i) {
    std::string bytes = "small file " + std::to_string(i) + "\n";
    (void)ov.write_file(VPath::parse("f" + std::to_string(i)).value(), Bytes(bytes.begin(), bytes.end()));
  }
  (void)ov.stat(VPath::root());
  auto diff = must(ov.canonical_diff(), "diff");
  vfs::Digest zero{};
  auto binding =
      vfs::compute_binding_digests(diff.digest, ov.reads(), ov.writes(), "p", zero, snap->digest(), zero, std::nullopt);
  // Building and encoding the plan happen before the clock starts; their cost is measured
  // separately in plan_round_trip.
  auto plan = must(commit::CommitPlan::build(diff.entries, ov.writes(), binding, 1000000, 16384), "build");
  auto bytes = must(commit::CommitPlan::encode(plan), "encode");
  // The record is inserted as AutoApproved, then reserved and moved on to Revalidating, so the
  // protocol starts with the transaction already in that state.
  store::TransactionRecord rec;
  rec.transaction = plan.transaction;
  rec.base_snapshot = binding.base_snapshot;
  rec.state = store::TransactionState::AutoApproved;
  (void)s.txs->insert(rec);
  (void)s.txs->reserve(rec.transaction, 0);
  (void)s.txs->transition(rec.transaction, store::TransactionState::Reserved, store::TransactionState::Revalidating);
  FlushCounter counter;
  // The observer goes in after the setup, so flushes made by opening the stores and inserting the
  // record are not counted.
  host::seam::set_durable_observer(&counter);
  auto t0 = Clock::now();
  // Creating the transaction directory is part of the timed work, and its flushes count too.
  auto tx = must(commit::create_transaction_workspace(s.rt.transactions->get(), vfs::digest_hex(plan.transaction)),
                 "transaction directory");
  // The request mostly holds pointers to locals of this function, which must stay alive until the
  // protocol returns.
  commit::CommitRequest r;
  r.capability = &s.cap;
  r.transaction_dir = tx.get();
  r.store = s.txs.get();
  r.transaction = plan.transaction;
  r.plan = &plan;
  r.plan_bytes = bytes;
  r.reads = &ov.reads();
  r.writes = &ov.writes();
  r.blobs = s.blobs.get();
  must(commit::run_commit_protocol(r), "commit");
  double t = seconds_since(t0);
  // The counter is a local object, so it must be uninstalled before the function returns or the
  // host layer would keep a dangling pointer.
  host::seam::set_durable_observer(nullptr);
  *flushes = counter.flushes;
  return t;
}

double write_files_by_hand(int n) {
  std::string dir = temp_dir("plain");
  int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    std::string name = "f" + std::to_string(i);
    std::string bytes = "small file " + std::to_string(i) + "\n";
    int fd = ::openat(d, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // A short write counts as a failure, since the loop does not retry. Each file is then flushed,
    // and the directory after it, which gives two flushes per file.
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::fsync(fd);
    ::close(fd);
    ::fsync(d);
  }
  double t = seconds_since(t0);
  ::close(d);
  remove_tree(dir);
  return t;
}

// Read dependencies on `n` existing files, each by its stamp.
double revalidate(Setup& s, int n) {
  vfs::ReadDependencies reads;
  for (int i = 0; i < n; ++i) {
    std::string name = "d" + std::to_string(i % 100) + "/f" + std::to_string(i);
    // The result is dereferenced without a test, so make_files must already have created at least
    // n files.
    auto st = host::stamp_at(s.cap.root_fd(), name).value();
    reads[VPath::parse(name).value()].metadata = commit::stamp_observation(*st);
  }
  auto t0 = Clock::now();
  auto c = must(commit::find_dependency_conflicts(s.cap, reads, {}), "revalidate");
  // Nothing changes the files between stamping and checking, so any conflict means the comparison
  // itself went wrong.
  if (!c.empty()) std::abort();
  return seconds_since(t0);
}

// Files are spread over 100 directories by index: file 12345 becomes d45/f12345, and 100,000 files
// put 1,000 in each. revalidate derives the same names, so the two formulas must stay alike.
void make_files(const Setup& s, int n) {
  for (int i = 0; i < 100; ++i) ::mkdirat(s.cap.root_fd(), ("d" + std::to_string(i)).c_str(), 0755);
  for (int i = 0; i < n; ++i) {
    std::string name = "d" + std::to_string(i % 100) + "/f" + std::to_string(i);
    ::close(::openat(s.cap.root_fd(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
}

std::pair<double, double> plan_round_trip(int n) {
  std::vector<vfs::DiffEntry> diff;
  vfs::WriteDependencies writes;
  for (int i = 0; i < n; ++i) {
    VPath p = VPath::parse("dir" + std::to_string(i % 97) + "/file" + std::to_string(i)).value();
    vfs::NodeObservation after;
    after.size = 10;
    after.mode = 0644;
    // The digest is taken from the path, which gives each file its own content digest without any
    // file data.
    after.content = vfs::blake3_digest(as_bytes(p.view()));
    diff.push_back({p, vfs::DiffKind::Create, std::nullopt, after});
  }
  // Generation order differs from path order: file97 falls in dir0 again, after file96 in dir96.
  std::sort(diff.begin(), diff.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  auto t0 = Clock::now();
  auto plan = must(commit::CommitPlan::build(diff, writes, {}, 1000000, 16384), "build");
  // All three times count from the same start, so each includes the steps before it. The printout
  // subtracts them: at 0.2, 0.5 and 0.9 seconds the steps took 0.2, 0.3 and 0.4.
  double tb = seconds_since(t0);
  auto bytes = must(commit::CommitPlan::encode(plan), "encode");
  double te = seconds_since(t0);
  auto back = must(commit::PlanReader::decode(bytes, 1000000, 16384), "decode");
  double t = seconds_since(t0);
  std::printf("  (build %.3f s, encode %.3f s, decode %.3f s; %zu bytes)\n", tb, te - tb, t - te, bytes.size());
  if (back.operations.size() != static_cast<size_t>(n)) std::abort();
  std::vector<VPath> paths;
  for (const auto& e : diff) paths.push_back(e.path);
  // The paths are reversed so that the timed sort does not begin with the order the diff was
  // already sorted into.
  std::reverse(paths.begin(), paths.end());
  auto t1 = Clock::now();
  // Copying the paths is inside the timing, so the baseline is a copy plus a sort.
  std::vector<VPath> copy = paths;
  std::sort(copy.begin(), copy.end(), commit::path_order_less);
  return {t, seconds_since(t1)};
}

}  // namespace

int main() {
  uint64_t flushes = 0;
  double commit = commit_new_files(1000, &flushes);
  double plain = write_files_by_hand(1000);
  std::printf("commit 1000 new files: %.3f s; write+fsync+dir fsync each: %.3f s; ratio %.2fx (target <= 2.2x)\n",
              commit, plain, commit / plain);
  std::printf("  (%llu flushes: %.3f per file; the baseline makes 2 per file)\n",
              static_cast<unsigned long long>(flushes), static_cast<double>(flushes) / 1000.0);

  Setup s;
  make_files(s, 100000);
  double small = revalidate(s, 10000);
  // Ten times the reads should take about ten times as long if the cost is linear; the target of
  // 12 leaves a fifth on top of that.
  double large = revalidate(s, 100000);
  std::printf("revalidate 100000 reads: %.3f s; 10000: %.3f s; ratio %.2fx (target <= 12x)\n", large, small,
              large / small);

  auto [round_trip, sort] = plan_round_trip(100000);
  std::printf(
      "build+encode+decode a 100000-operation plan: %.3f s; sorting its paths in plan order: %.3f s; ratio %.2fx "
      "(target <= 3x)\n",
      round_trip, sort, round_trip / sort);
  return 0;
}
