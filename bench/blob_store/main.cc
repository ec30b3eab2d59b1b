// Blob store write and read of 1 MiB blobs against the plain steps they are
// made of. Prints ratios; run by hand in a Release build.
#include <blake3.h>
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
#include "store/blob_store.h"

namespace {

using jeq::store::BlobStore;
using Clock = std::chrono::steady_clock;

// The benchmark writes pairs of random blobs, one by hand and one through the store, into two
// temporary directories, then reads them back in the same order and compares median times.
// Even-numbered blobs go to the plain side and odd-numbered ones to the store. Plain files are
// found again by their index, stored blobs by the digests that the writes returned, so the write
// loop must finish before the read loop starts. Failures end the run with a nonzero status.
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string make_dir() {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // string literal.
  char tmpl[] = "/tmp/jeq-bench-blob-XXXXXX";
  return ::mkdtemp(tmpl);
}

// FTW_DEPTH visits a directory after its contents, so it is empty when remove reaches it; FTW_PHYS
// keeps the walk from following symbolic links.
void remove_dir(const std::string& p) {
  ::nftw(
      p.c_str(), [](const char* f, const struct stat*, int, struct FTW*) { return ::remove(f); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

std::vector<jeq::Bytes> blobs(int n, size_t size) {
  std::vector<jeq::Bytes> out(static_cast<size_t>(n), jeq::Bytes(size));
  // The state must not start at zero, since shifts and xors would keep it there. It carries over
  // from blob to blob, so each continues the sequence instead of repeating it.
  uint64_t x = 88172645463325252ull;
  for (auto& b : out) {
    for (auto& c : b) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<uint8_t>(x);
    }
  }
  return out;
}

void hash(const uint8_t* p, size_t n, uint8_t out[32]) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, p, n);
  blake3_hasher_finalize(&h, out, 32);
}

// Temporary file, write, fsync, rename, directory fsync, hash: the steps of
// a durable content-addressed write without the store's checks.
void plain_write(int dfd, const jeq::Bytes& b, int i) {
  uint8_t d[32];
  hash(b.data(), b.size(), d);
  std::string tmp = ".tmp" + std::to_string(i), name = "blob" + std::to_string(i);
  int fd = ::openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // The data is flushed before the rename, so that after a crash the final name does not refer to
  // contents that never reached the disk.
  if (!jeq::host::write_all(fd, b.data(), b.size()).ok() || !jeq::host::full_sync(fd).ok()) std::exit(2);
  ::close(fd);
  if (::renameat(dfd, tmp.c_str(), dfd, name.c_str()) != 0) std::exit(3);
  // The rename itself is durable only once the directory is flushed.
  if (!jeq::host::full_sync(dfd).ok()) std::exit(4);
}

void plain_read(int dfd, std::vector<uint8_t>& buf, int i) {
  std::string name = "blob" + std::to_string(i);
  int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_CLOEXEC);
  // The buffer's size decides how much is read, so it must equal the blob size.
  if (!jeq::host::read_full(fd, buf.data(), buf.size()).ok()) std::exit(5);
  ::close(fd);
  uint8_t d[32];
  hash(buf.data(), buf.size(), d);
}

// The vector is taken by value, so sorting leaves the caller's order alone. It must not be empty;
// for an even count this is the upper middle value, index 32 of 64.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 64;
  const size_t size = 1 << 20;
  auto data = blobs(2 * n, size);

  std::string plain_dir = make_dir(), dir = make_dir();
  int pfd = ::open(plain_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto store = BlobStore::open(BlobStore::new_directory(dir, jeq::host::Fd(fd)));
  if (!store.ok()) {
    std::fprintf(stderr, "%s\n", store.error().text().c_str());
    return 1;
  }
  // Interleaved, so that the disk's moods hit both sides alike.
  std::vector<double> pw, sw, pr, sr;
  std::vector<jeq::vfs::Digest> names;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    plain_write(pfd, data[static_cast<size_t>(2 * i)], i);
    pw.push_back(since(t0));
    t0 = Clock::now();
    auto d = store->write(data[static_cast<size_t>(2 * i + 1)]);
    sw.push_back(since(t0));
    // The result is checked after the clock has stopped, and the digest is kept at index i for the
    // read loop.
    if (!d.ok()) return 2;
    names.push_back(*d);
  }
  std::vector<uint8_t> buf(size);
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    plain_read(pfd, buf, i);
    pr.push_back(since(t0));
    t0 = Clock::now();
    if (!store->read(names[static_cast<size_t>(i)], size).ok()) return 3;
    sr.push_back(since(t0));
  }
  ::close(pfd);
  remove_dir(plain_dir);
  remove_dir(dir);
  double a = median(pw), b = median(sw), c = median(pr), e = median(sr);
  std::printf("1 MiB write: plain %.0f us, store %.0f us, ratio %.2f (target <= 1.3)\n", a * 1e6, b * 1e6, b / a);
  std::printf("1 MiB read:  plain %.0f us, store %.0f us, ratio %.2f (target <= 1.2)\n", c * 1e6, e * 1e6, e / c);
  return 0;
}
