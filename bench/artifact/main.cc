// Encoding and decoding a large pending artifact (100,000 diff entries and
// 250,000 read dependencies): encoding against writing the same fields with
// memcpy into a preallocated buffer, decoding against encoding.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "store/artifact/pending_artifact.h"

namespace {

using namespace jeq;
using Clock = std::chrono::steady_clock;

// The benchmark builds one artifact in memory and encodes it once, which gives both the input for
// decoding and the size of the baseline's buffer. It then times a plain copy, encoding and
// decoding for seven rounds each and keeps the fastest round. Building goes in order: the diff and
// the read dependencies are filled first, because the binding digests are computed from them. The
// baseline writes through a bare pointer, so the buffer must be sized before it runs.
vfs::VPath path(const char* prefix, size_t i) {
  char text[64];
  std::snprintf(text, sizeof text, "%s/d%03zu/file%06zu.txt", prefix, i % 1000, i);
  return vfs::VPath::parse(text).value();
}

vfs::NodeObservation file(uint64_t size, uint8_t fill) {
  vfs::ContentDigest d;
  d.fill(fill);
  return vfs::NodeObservation{d, size, 0644, vfs::NodeKind::File};
}

store::PendingArtifact build() {
  store::PendingArtifact a;
  a.receipt.decision.outcome = policy::AutoApproved{};
  std::vector<vfs::DiffEntry> entries;
  entries.reserve(100000);
  for (size_t i = 0; i < 100000; ++i)
    entries.push_back({path("out", i), vfs::DiffKind::Modify, file(i, 1), file(i + 1, 2)});
  // Index order is not path order: file 1000 lies in d000 and so sorts before file 1 in d001.
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.path < y.path; });
  a.diff = vfs::CanonicalDiff::from_entries(std::move(entries)).value();
  for (size_t i = 0; i < 250000; ++i) {
    vfs::ContentDigest d;
    // The cast keeps the low byte, so the digests repeat every 256 entries; the paths still
    // differ, and no entry is dropped as a duplicate key.
    d.fill(static_cast<uint8_t>(i));
    a.read_dependencies.emplace(path("src", i), vfs::ReadDependency{file(i, 3), d, std::nullopt});
  }
  a.binding.diff = a.diff.digest;
  a.binding.read_set = vfs::read_set_digest(a.read_dependencies);
  a.binding.write_set = vfs::write_set_digest(a.write_dependencies);
  return a;
}

// The same fields, copied without checks into a buffer already large enough.
size_t memcpy_baseline(const store::PendingArtifact& a, uint8_t* out) {
  uint8_t* p = out;
  // Each call moves p past what it wrote, so the order of calls is the layout; there is no bounds
  // check.
  auto put = [&p](const void* data, size_t n) {
    std::memcpy(p, data, n);
    p += n;
  };
  auto u64 = [&put](uint64_t v) { put(&v, 8); };
  auto u8 = [&put](uint8_t v) { put(&v, 1); };
  auto obs = [&](const vfs::NodeObservation& o) {
    u8(static_cast<uint8_t>(o.kind) + 1);
    u64(o.size);
    put(&o.mode, 4);
    u8(1);
    // std::get throws if the content holds another alternative; file() puts a digest in every
    // observation.
    put(std::get<vfs::ContentDigest>(o.content).data(), 32);
  };
  put(store::kArtifactMagicV2.data(), 8);
  // The pointer skips these 433 bytes without writing them.
  p += 24 * 8 + 33 + 1 + 66 + 8 + 3 + 1 + 9 + 8 + 112;  // the small fixed sections
  u64(a.diff.entries.size());
  // With a 23-byte path such as out/d345/file012345.txt, an entry takes 8 + 23 + 1 + 46 + 1 + 46 +
  // 1 = 126 bytes. Both before and after are dereferenced untested, which holds for the Modify
  // entries of build().
  for (const auto& e : a.diff.entries) {
    u64(e.path.view().size());
    put(e.path.view().data(), e.path.view().size());
    u8(1);
    obs(*e.before);
    u8(1);
    obs(*e.after);
    u8(static_cast<uint8_t>(e.kind) + 1);
  }
  u64(a.read_dependencies.size());
  for (const auto& [path, dep] : a.read_dependencies) {
    u64(path.view().size());
    put(path.view().data(), path.view().size());
    u8(2);
    obs(std::get<vfs::NodeObservation>(dep.metadata));
    u8(1);
    put(dep.content->data(), 32);
    u8(0);
  }
  u64(0);
  return static_cast<size_t>(p - out);
}

// The best of several rounds; what a round returns is released after its
// clock stops.
template <class F>
double best_ms(int rounds, F&& f) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    [[maybe_unused]] auto kept = f();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (ms < best) best = ms;
  }
  return best;
}

}  // namespace

int main() {
  store::PendingArtifact a = build();
  store::ArtifactLimits limits;
  Bytes encoded = a.encode(limits).value();
  std::vector<uint8_t> buffer(encoded.size() + 4096);
  size_t copied = memcpy_baseline(a, buffer.data());
  std::printf("artifact: %zu bytes (%zu diff entries, %zu read dependencies); baseline wrote %zu\n", encoded.size(),
              a.diff.entries.size(), a.read_dependencies.size(), copied);

  size_t sink = 0;
  // The byte count goes into sink, which decides the exit status, so the result of the copying is
  // used.
  double base = best_ms(7, [&] { return sink += memcpy_baseline(a, buffer.data()); });
  double enc = best_ms(7, [&] { return a.encode(limits).value(); });
  double dec = best_ms(7, [&] {
    return store::PendingArtifact::decode(encoded, limits, store::TransactionState::AutoApproved).value();
  });
  std::printf("memcpy baseline %8.2f ms\n", base);
  std::printf("encode          %8.2f ms   %.2fx baseline (target <= 2x)\n", enc, enc / base);
  std::printf("decode          %8.2f ms   %.2fx encode   (target <= 3x)\n", dec, dec / enc);
  return sink == 0 ? 1 : 0;
}
