/*
 * Checks how a runtime configuration is assembled from a caller's choices and how it is then
 * encoded as bytes. The first test compares an assembly with the optional arguments left out
 * against one that gives them. The second reads the encoded tail back at literal offsets through
 * u64_at, first without a hook and then with one, and hands the hooked tail on to
 * runtime_config_record. A field added, dropped or reordered in the encoding therefore shows up as
 * a changed size or a shifted value.
 */
#include <gtest/gtest.h>

#include "runtime/config.h"

namespace jeq::runtime::testing {
namespace {

// Little-endian: byte at + i lands at bit 8 * i, so the bytes 0x80, 0, 0, ... read as 128. The
// index is not checked, so callers assert the buffer's size first.
uint64_t u64_at(const Bytes& b, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
  return v;
}

TEST(RuntimeConfig, AssemblyFollowsWhatTheCallerChose) {
  const RuntimeConfig plain =
      assemble_runtime_config("/w", std::nullopt, policy::PolicyProfile::Balanced, std::nullopt, std::nullopt);
  EXPECT_EQ(plain.workspace_path, "/w");
  EXPECT_EQ(plain.data_directory, "/w/.jeq-runtime/data");
  EXPECT_FALSE(plain.trusted_data_directory);
  EXPECT_EQ(plain.virtual_root, "/workspace");
  EXPECT_FALSE(plain.hook.has_value());
  EXPECT_FALSE(plain.worker_path.has_value());
  EXPECT_TRUE(plain.check_result_projection);
  EXPECT_EQ(plain.policy.digest(), policy::Policy::balanced().digest());

  // The settings give a name, a scope and a review size; the approval window and feedback limit
  // expected below come from the defaults.
  const RuntimeConfig chosen = assemble_runtime_config("w", "/d", policy::PolicyProfile::Paranoid, "/bin/worker",
                                                       HookSettings{"my.hook", HookScope::AllRequests, 7});
  EXPECT_EQ(chosen.data_directory, "/d");
  EXPECT_TRUE(chosen.trusted_data_directory);
  EXPECT_EQ(chosen.policy.profile(), policy::PolicyProfile::Paranoid);
  EXPECT_EQ(chosen.policy.thresholds().max_delete_ratio_bps, 2500);
  EXPECT_EQ(chosen.worker_path, std::optional<std::string>("/bin/worker"));
  ASSERT_TRUE(chosen.hook.has_value());
  EXPECT_EQ(chosen.hook->hook_digest, vfs::domain_digest(vfs::tag::kHook, "my.hook"));
  EXPECT_TRUE(chosen.hook->all_requests);
  EXPECT_EQ(chosen.hook->review_content_bytes, 7u);
  EXPECT_EQ(chosen.hook->approval_window_ms, 300000u);
  EXPECT_EQ(chosen.hook->feedback_limit_bytes, 16384u);
  EXPECT_EQ(HookConfig::make("x").all_requests, false);
}

TEST(RuntimeConfig, TheRecordBindsLimitsTwoToTwentyTwoAndTheHook) {
  RuntimeConfig config =
      assemble_runtime_config("/w", std::nullopt, policy::PolicyProfile::Balanced, std::nullopt, std::nullopt);
  config.limits.worker_pool_capacity = 99;  // not bound
  const Bytes tail = encode_config_record_tail(config);
  // 21 integers of 8 bytes fill offsets 0 to 167, and two flag bytes follow: 168 + 2 = 170.
  ASSERT_EQ(tail.size(), 170u);
  const uint64_t expected[] = {250000,   128,    17179869184ull, 100000,  250000,    16384,    134217728,
                               67108864, 128,    268435456,      1000000, 134217728, 16777216, 16777216,
                               100000,   250000, 16384,          65536,   250000,    64,       134217728};
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(u64_at(tail, 8 * i), expected[i]) << i;
  EXPECT_EQ(tail[168], 1);  // the projection check
  EXPECT_EQ(tail[169], 0);  // no hook

  config.hook = HookConfig::make("h");
  config.hook->review_content_bytes = 5;
  const Bytes hooked = encode_config_record_tail(config);
  // The hook adds 57 bytes: a 32-byte digest at 170, a flag at 202 and three integers from 203 on,
  // so 170 + 57 = 227.
  ASSERT_EQ(hooked.size(), 227u);
  EXPECT_EQ(hooked[169], 1);
  EXPECT_TRUE(std::equal(config.hook->hook_digest.begin(), config.hook->hook_digest.end(), hooked.begin() + 170));
  EXPECT_EQ(hooked[202], 1);  // review-required
  EXPECT_EQ(u64_at(hooked, 203), 300000u);
  EXPECT_EQ(u64_at(hooked, 211), 16384u);
  EXPECT_EQ(u64_at(hooked, 219), 5u);

  const vfs::Digest engine{};
  const Bytes record = runtime_config_record(engine, hooked);
  // 21 bytes of tag and the 227-byte tail leave 32, the length of one digest.
  ASSERT_EQ(record.size(), 280u);
  EXPECT_EQ(std::string(record.begin(), record.begin() + 21), "jeq-runtime-config-v6");
}

}  // namespace
}  // namespace jeq::runtime::testing
