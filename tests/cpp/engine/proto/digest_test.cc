/*
 * Pins the byte records that an EngineConfig is turned into, and their digests, both for the
 * engine itself and for its subprocess form. A record is laid out first, and the digest is then
 * taken over a domain frame followed by that record. The tests check this from several sides:
 * fixed digests, bytes at known offsets, and a run of the external b3sum tool over the same input.
 * They also show what a digest depends on: a budget field changes it, the protected paths do not.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "engine/proto/engine_digest.h"
#include "proto_fixture.h"

namespace jeq::engine::testing {
namespace {

std::string hex_of(const vfs::Digest& d) { return to_hex(d); }

TEST(EngineDigest, DefaultConfiguration) {
  const EngineConfig config = EngineConfig::make("/workspace");
  EXPECT_EQ(engine_config_record(config).size(), 267u);
  EXPECT_EQ(hex_of(engine_config_digest(config)), "cd54fc7530cd2629b946fab0243aa837388cc0e8925ad1c2a30df2f324ee5644");
  EXPECT_EQ(hex_of(subprocess_engine_digest(config)),
            "c015a92a7a101e8212c7dcfb8ce39b166f8566689441d88065c501350831873c");
  EngineConfig other = config;
  // A single budget field is changed, and both digests have to follow.
  other.budget.max_exception_bytes = 262145;
  EXPECT_EQ(hex_of(engine_config_digest(other)), "8c37535002ed7d8a71d1319ed9d9de6c9cdacf0d2bfbfb209c38379011124ccf");
  EXPECT_NE(subprocess_engine_digest(other), subprocess_engine_digest(config));
}

TEST(EngineDigest, RecordLayout) {
  EngineConfig config = EngineConfig::make("/w");
  config.script_name = "";
  config.budget.max_duration = {1, 0};
  const Bytes record = engine_config_record(config);
  // Tag, version and engine texts, the root, then an empty script name as a bare zero length.
  size_t at = 8 + 18 + 8 + 5 + 8 + 11 + 8 + 2;
  // Four texts, each behind an eight-byte length, come first, which puts this length at offset 68.
  EXPECT_EQ(spaced_hex(ByteView(record).subspan(at, 8)), "00 00 00 00 00 00 00 00");
  at += 8 + 8;  // script name, max_program_bytes
  // One second as 16 bytes of nanoseconds, low half first.
  EXPECT_EQ(spaced_hex(ByteView(record).subspan(at, 16)), "00 CA 9A 3B 00 00 00 00 00 00 00 00 00 00 00 00");
  // HOME precedes PWD.
  const std::string text(record.begin(), record.end());
  EXPECT_LT(text.find("HOME"), text.find("PWD"));
  // The worker timeout of the same run: two seconds.
  const Bytes sub = subprocess_engine_record(config);
  // The timeout takes the last 16 bytes of the subprocess record, so it is found from the end.
  EXPECT_EQ(spaced_hex(ByteView(sub).subspan(sub.size() - 16)), "00 94 35 77 00 00 00 00 00 00 00 00 00 00 00 00");
  // Durations enter exactly, never saturated.
  config.budget.max_duration = {UINT64_MAX, 999999999};
  // With the seconds already at their maximum, the worker timeout stays there and does not wrap
  // around.
  EXPECT_EQ(worker_timeout(config.budget.max_duration).secs, UINT64_MAX);
  EXPECT_EQ(worker_timeout(config.budget.max_duration).nanos, 999999999u);
  const Bytes big = subprocess_engine_record(config);
  // The total in nanoseconds does not fit in 64 bits, so the product has to be computed in 128.
  unsigned __int128 want = static_cast<unsigned __int128>(UINT64_MAX) * 1000000000u + 999999999u;
  Bytes want_bytes;
  put_le(want_bytes, want);
  EXPECT_EQ(spaced_hex(ByteView(big).subspan(big.size() - 16)), spaced_hex(want_bytes));
}

TEST(EngineDigest, ProtectedPathsAreNotPartOfIt) {
  const EngineConfig config = EngineConfig::make("/workspace");
  EngineConfig other = config;
  auto p = policy::ProtectedPattern::compile("**/*.secret", 0xFF);
  ASSERT_TRUE(p.ok());
  std::vector<policy::ProtectedPattern> patterns;
  patterns.push_back(std::move(*p));
  // The copy now differs from config in its protected paths alone, so equal digests prove that
  // they are left out.
  other.protected_paths = policy::ProtectedPathSet::from_patterns(std::move(patterns));
  EXPECT_EQ(engine_config_digest(other), engine_config_digest(config));
  EXPECT_EQ(subprocess_engine_digest(other), subprocess_engine_digest(config));
}

// The framing is the domain digest's: b3sum over prefix, tag, length and record agrees.
TEST(EngineDigest, FramingAgreesWithB3sum) {
  if (std::system("b3sum --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum not installed";
  const EngineConfig config = EngineConfig::make("/workspace");
  for (const Bytes& record : {engine_config_record(config), subprocess_engine_record(config)}) {
    // Rebuilds by hand the input that runtime_config_digest hashes: the frame, which includes the
    // record's length, and then the record.
    Bytes all = vfs::domain_frame(vfs::tag::kRuntimeConfig, record.size());
    all.insert(all.end(), record.begin(), record.end());
    // A writable array, because mkstemp replaces the X characters in place with the name it chose.
    char path[] = "/tmp/jeq-digest-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, all.data(), all.size()), static_cast<ssize_t>(all.size()));
    close(fd);
    FILE* p = popen(("b3sum --no-names " + std::string(path)).c_str(), "r");
    // Room for 64 hex digits and a terminating zero, which the initialiser supplies because fread
    // adds none.
    char out[65] = {};
    ASSERT_EQ(fread(out, 1, 64, p), 64u);
    pclose(p);
    unlink(path);
    EXPECT_EQ(std::string(out), hex_of(vfs::runtime_config_digest(record)));
  }
  // Ties the subprocess digest to the same function that was just compared with b3sum.
  EXPECT_EQ(vfs::runtime_config_digest(subprocess_engine_record(config)), subprocess_engine_digest(config));
}

}  // namespace
}  // namespace jeq::engine::testing
