// Transaction-store operation cost against the bare durable append it is
// built on, and the cost of an operation with a long log against a short
// one. Prints ratios; run by hand in a Release build.
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host/beneath.h"
#include "store/transaction_store.h"

namespace {

using jeq::store::SharedDirectory;
using jeq::store::TransactionRecord;
using jeq::store::TransactionState;
using jeq::store::TransactionStore;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string make_dir() {
  char tmpl[] = "/tmp/jeq-bench-store-XXXXXX";
  return ::mkdtemp(tmpl);
}

void remove_dir(const std::string& p) {
  ::nftw(
      p.c_str(), [](const char* f, const struct stat*, int, struct FTW*) { return ::remove(f); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

TransactionRecord record(uint64_t n) {
  TransactionRecord r;
  for (int i = 0; i < 8; ++i) r.transaction[i] = static_cast<uint8_t>(n >> (8 * i));
  r.transaction[31] = 1;
  r.state = TransactionState::Created;
  return r;
}

TransactionStore open_store(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto s = TransactionStore::open(SharedDirectory::make(dir, jeq::host::Fd(fd)), 1ull << 34, 10000000);
  if (!s.ok()) {
    std::fprintf(stderr, "open: %s\n", s.error().text().c_str());
    std::exit(1);
  }
  return std::move(s).value();
}

// The baseline: 103-byte frames written with pwrite and flushed.
struct PlainLog {
  explicit PlainLog(const std::string& dir) {
    fd = ::open((dir + "/plain").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  }
  ~PlainLog() { ::close(fd); }
  void append() {
    char frame[103] = {};
    if (::pwrite(fd, frame, sizeof frame, off) != static_cast<ssize_t>(sizeof frame)) std::exit(5);
    off += static_cast<off_t>(sizeof frame);
    if (!jeq::host::full_sync(fd).ok()) std::exit(6);
  }
  int fd;
  off_t off = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  uint64_t large = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
  const int batch = 10;

  std::string small_dir = make_dir(), large_dir = make_dir(), plain_dir = make_dir();
  TransactionStore small = open_store(small_dir);
  TransactionStore big = open_store(large_dir);
  {
    // Loaded through a second instance: the timed one replays these once, at
    // its first operation below, and never again.
    TransactionStore loader = open_store(large_dir);
    for (uint64_t i = 0; i < large; ++i) {
      if (!loader.insert(record(i)).ok()) std::exit(2);
    }
  }
  for (uint64_t i = 0; i < 10; ++i) {
    if (!small.insert(record(i)).ok()) std::exit(2);
  }
  if (!big.get(record(0).transaction).ok()) std::exit(3);
  PlainLog plain(plain_dir);

  // Interleaved batches, so that the disk's moods hit all three alike.
  std::vector<double> tp, ts, tb;
  uint64_t next = 1ull << 40;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    for (int i = 0; i < batch; ++i) plain.append();
    tp.push_back(since(t0) / batch);
    t0 = Clock::now();
    for (int i = 0; i < batch; ++i) {
      if (!small.insert(record(next++)).ok()) std::exit(4);
    }
    ts.push_back(since(t0) / batch);
    t0 = Clock::now();
    for (int i = 0; i < batch; ++i) {
      if (!big.insert(record(next++)).ok()) std::exit(4);
    }
    tb.push_back(since(t0) / batch);
  }
  double p = median(tp), s = median(ts), b = median(tb);
  std::printf("pwrite+fsync of a 103-byte frame: %.1f us (median of %d batches)\n", p * 1e6, rounds);
  std::printf("store insert, 10 records logged:    %.1f us  ratio %.2f (target <= 1.5)\n", s * 1e6, s / p);
  std::printf("store insert, %llu records logged: %.1f us  ratio %.2f against 10 (target <= 1.2)\n",
              static_cast<unsigned long long>(large), b * 1e6, b / s);
  remove_dir(small_dir);
  remove_dir(large_dir);
  remove_dir(plain_dir);
  return 0;
}
