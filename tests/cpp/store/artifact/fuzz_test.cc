// Seeded truncations, bit flips, insertions and random bytes fed to both
// decoders: every input gives a value or a typed error, and no single
// allocation outgrows what the input could justify.
#include <gtest/gtest.h>

#include <random>

#include "alloc_watch.h"
#include "artifact_fixture.h"
#include "store/artifact/value_codec.h"
#include "value_test_util.h"

namespace jeq::store {
namespace {

using namespace testing;

class Mutator {
 public:
  explicit Mutator(uint32_t seed) : rng_(seed) {}
  size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  Bytes mutate(const Bytes& original) {
    Bytes b = original;
    switch (below(5)) {
      case 0:  // truncation
        b.resize(below(b.size() + 1));
        break;
      case 1:  // bit flips
        for (size_t n = 1 + below(3); n > 0 && !b.empty(); --n) b[below(b.size())] ^= uint8_t(1u << below(8));
        break;
      case 2:  // insertion
        for (size_t n = 1 + below(4); n > 0; --n)
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(below(b.size() + 1)), static_cast<uint8_t>(below(256)));
        break;
      case 3:  // an overwritten byte, often a count or a tag
        if (!b.empty()) b[below(b.size())] = static_cast<uint8_t>(below(2) ? 0xFF : below(4));
        break;
      default: {  // random bytes
        b.resize(below(64));
        for (auto& x : b) x = static_cast<uint8_t>(below(256));
        break;
      }
    }
    return b;
  }

 private:
  std::mt19937 rng_;
};

constexpr size_t kSmallAllocation = size_t(1) << 20;

TEST(ArtifactFuzz, ArtifactDecoderNeverFailsUntyped) {
  std::vector<Bytes> seeds;
  seeds.push_back(minimal_artifact().encode({}).value());
  PendingArtifact rich = rich_artifact();
  seeds.push_back(rich.encode({}).value());
  rich.receipt.changes = rich.diff.entries;
  seeds.push_back(rich.encode({}).value());
  Bytes v1(kArtifactMagicV1.begin(), kArtifactMagicV1.end());
  // Element by element: g++ 12 at -O3 misjudges range inserts here.
  for (size_t i = 8; i < seeds[0].size(); ++i)
    if (i < 233 || i >= 310) v1.push_back(seeds[0][i]);
  seeds.push_back(v1);

  Mutator m(1412);
  size_t decoded = 0;
  for (int i = 0; i < 4000; ++i) {
    Bytes input = m.mutate(seeds[static_cast<size_t>(i) % seeds.size()]);
    reset_allocation_watch();
    auto r = PendingArtifact::decode(input, {}, TransactionState::PendingApproval);
    ASSERT_LE(largest_allocation(), kSmallAllocation) << "input " << i;
    if (r.ok()) {
      ++decoded;
      ASSERT_TRUE(r->encode({}).ok()) << "input " << i;
    } else {
      ASSERT_LE(static_cast<int>(r.error().kind), static_cast<int>(ArtifactErrorKind::BindingMismatch));
      ASSERT_FALSE(r.error().message().empty());
    }
  }
  EXPECT_GT(decoded, 0u);  // some mutations (stdout, counters) keep the artifact valid
}

TEST(ArtifactFuzz, ValueDecoderNeverFailsUntyped) {
  ValueGen gen(77);
  std::vector<Bytes> seeds;
  for (uint32_t k = 0; k < interp::kTeskKindCount; ++k) {
    interp::TeskObject v = gen.of_kind(static_cast<interp::TeskKind>(k), 3);
    Bytes b(measure_result_value(v).value());
    ValueArea area{b};
    ASSERT_TRUE(encode_result_value(v, area).ok());
    seeds.push_back(std::move(b));
  }
  Mutator m(99);
  for (int i = 0; i < 6000; ++i) {
    Bytes input = m.mutate(seeds[static_cast<size_t>(i) % seeds.size()]);
    reset_allocation_watch();
    auto r = decode_result_value(input);
    ASSERT_LE(largest_allocation(), kSmallAllocation) << "input " << i;
    if (!r.ok()) {
      ASSERT_FALSE(value_codec_failure_text(r.error()).empty());
      continue;
    }
    // Whatever decodes encodes again, to bytes that decode to the same value.
    Bytes again(measure_result_value(*r).value());
    ValueArea area{again};
    ASSERT_TRUE(encode_result_value(*r, area).ok());
    auto back = decode_result_value(again);
    ASSERT_TRUE(back.ok());
    ASSERT_TRUE(same_value(*back, *r)) << "input " << i;
  }
}

}  // namespace
}  // namespace jeq::store
