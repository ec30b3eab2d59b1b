// Encoding and decoding a Complete event of 10^6 small ints and 10^5 short
// strs, against a minimal varint loop over the same byte count. Prints
// ratios and the allocations of one encode; run by hand in a Release build.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/bench.h"
#include "engine/proto/frame.h"
#include "support/count_allocations.h"

namespace {

using jeq::engine::ChildEvent;
using jeq::interp::TeskObject;

// Builds one event, encodes it repeatedly, and decodes the resulting frame repeatedly, timing the
// release of the decoded tree separately. The first encode fixes the frame size, which later
// encodes must reproduce and which sets the length of the varint baseline. The write loop has to
// run before the read loop, because it leaves behind the buffer and byte count that the read loop
// consumes.
ChildEvent sample_event(size_t ints, size_t strs) {
  std::vector<TeskObject> items;
  for (size_t i = 0; i < ints; ++i) items.push_back(TeskObject::integer(static_cast<int64_t>(i % 1000)));
  for (size_t i = 0; i < strs; ++i) items.push_back(TeskObject::string("s" + std::to_string(i % 10000)));
  return jeq::engine::complete_event(TeskObject::list(std::move(items)));
}

// Small varints writing `bytes` bytes, the same count as the frame.
std::vector<uint64_t> baseline_values(size_t bytes) {
  std::vector<uint64_t> values;
  size_t n = 0;
  for (uint64_t i = 0; n < bytes; ++i) {
    // Values lie between 0 and 299, mixing one-byte and two-byte varints: i = 0, 1, 2, 3 gives 0,
    // 61, 122, 183, which take 1 + 1 + 1 + 2 = 5 bytes.
    const uint64_t v = (i * 2654435761u) % 300;
    values.push_back(v);
    n += v < 128 ? 1 : 2;
  }
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t ints = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const size_t strs = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;
  const ChildEvent event = sample_event(ints, strs);

  auto first = jeq::engine::encode_event_frame(event);
  if (!first.ok()) {
    std::fprintf(stderr, "%s\n", first.error().text().c_str());
    return 1;
  }
  const size_t frame_bytes = first->size();
  // The counts are reset after the first encode and read straight after the second, so they cover
  // a single encode.
  jeq::testing::reset_allocation_counts();
  auto counted = jeq::engine::encode_event_frame(event);
  const auto allocations = jeq::testing::allocation_counts();

  double encode = jeq::bench::best_of(7, [&] {
    auto f = jeq::engine::encode_event_frame(event);
    if (!f.ok() || f->size() != frame_bytes) std::abort();
  });

  const jeq::engine::FrameCaps caps{1u << 28, 1u << 28, 1u << 28, 1u << 28, 1u << 28};
  // The decoder is given the frame without its first four bytes. The view refers to the storage of
  // first, which stays alive throughout the loop.
  const jeq::ByteView body(first->data() + 4, frame_bytes - 4);
  // Decoding alone; releasing the decoded tree is timed apart.
  double decode = 1e30, release = 1e30;
  for (int run = 0; run < 7; ++run) {
    auto t0 = std::chrono::steady_clock::now();
    // Held by pointer so that reset() destroys the tree at a chosen point, between t1 and t2.
    auto item = std::make_unique<jeq::engine::ReaderItem>(jeq::engine::decode_frame_body(body, caps));
    auto t1 = std::chrono::steady_clock::now();
    if (!std::holds_alternative<jeq::engine::ReaderItem::Event>(item->item)) std::abort();
    item.reset();
    auto t2 = std::chrono::steady_clock::now();
    decode = std::min(decode, std::chrono::duration<double>(t1 - t0).count());
    release = std::min(release, std::chrono::duration<double>(t2 - t1).count());
  }

  // The baselines: a varint loop writing, then reading, the same byte count.
  const std::vector<uint64_t> values = baseline_values(frame_bytes);
  std::vector<uint8_t> buffer(frame_bytes + 16);
  size_t written = 0;
  double write_loop = jeq::bench::best_of(7, [&] {
    // Allocated within the timed run, so the baseline also pays for its output buffer. The 16
    // spare bytes cover a last two-byte value that passes frame_bytes by one.
    std::vector<uint8_t> out(frame_bytes + 16);
    uint8_t* p = out.data();
    for (uint64_t v : values) {
      // Writes seven bits at a time, lowest first, with the high bit marking that more follow: 183
      // becomes 0xB7, 0x01.
      while (v >= 0x80) {
        *p++ = static_cast<uint8_t>(v | 0x80);
        v >>= 7;
      }
      *p++ = static_cast<uint8_t>(v);
    }
    written = static_cast<size_t>(p - out.data());
    // Hands the written bytes to the read loop below.
    buffer.swap(out);
  });
  uint64_t sum = 0;
  double read_loop = jeq::bench::best_of(7, [&] {
    const uint8_t* p = buffer.data();
    const uint8_t* end = p + written;
    uint64_t s = 0;
    while (p < end) {
      uint64_t v = 0;
      int shift = 0;
      // Undoes the write loop: 0xB7 gives 55, then 0x01 shifted by 7 adds 128, making 183. It
      // relies on each varint being complete within the written bytes.
      while (*p & 0x80) {
        v |= uint64_t{*p++ & 0x7Fu} << shift;
        shift += 7;
      }
      v |= uint64_t{*p++} << shift;
      s += v;
    }
    // The sum reaches the final printf, so the compiler cannot drop the read loop as having no
    // effect.
    sum += s;
  });

  std::printf("frame: %zu bytes, %zu ints and %zu strs\n", frame_bytes, ints, strs);
  std::printf("encode %8.2f ms   varint write loop %8.2f ms   ratio %.2f (target <= 2)\n", encode * 1e3,
              write_loop * 1e3, encode / write_loop);
  std::printf("decode %8.2f ms   varint read loop  %8.2f ms   ratio %.2f (target <= 4)\n", decode * 1e3,
              read_loop * 1e3, decode / read_loop);
  std::printf("release of the decoded event %8.2f ms (not in the ratio)\n", release * 1e3);
  std::printf("allocations of one encode: %zu (largest %zu bytes; target: one buffer of the frame's size) [%llu]\n",
              allocations.count, allocations.largest, static_cast<unsigned long long>(sum % 10));
  return counted.ok() ? 0 : 1;
}
