// The blob store and the transaction store shared by the threads of one
// runtime.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "store_fixture.h"

namespace jeq::store {
namespace {

using S = TransactionState;

TEST_F(BlobStoreTest, ConcurrentWritersOfTheSameContent) {
  BlobStore store = open_store();
  Bytes same = bytes_of("written by every thread");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto w = store.write(same);
        if (!w.ok()) {
          ++failures;
          ADD_FAILURE() << w.error().text();
          continue;
        }
        auto r = store.read(*w, same.size());  // may meet another writer's rename
        if (!r.ok()) {
          ++failures;
          ADD_FAILURE() << r.error().text();
        }
        Bytes own = bytes_of("thread " + std::to_string(t) + " item " + std::to_string(i));
        auto d = store.write(own);
        if (!d.ok() || *store.read(*d, own.size()) != own) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  vfs::Digest d = vfs::blake3_digest(same);
  EXPECT_EQ(read_file(blob_of(d)), "written by every thread");
  EXPECT_TRUE(temporaries(shard_of(d)).empty());
}

TEST_F(StoreTest, ThreadsShareOneStore) {
  auto store = must_open(5000, 1000);  // small log: threads also meet compactions
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 10; ++i) {
        uint8_t b = static_cast<uint8_t>(t * 10 + i + 1);
        if (!store.insert(record_of(b)).ok()) ADD_FAILURE() << "insert " << int(b);
        if (!store.transition(id_of(b), S::Created, S::Running).ok()) ADD_FAILURE() << "move " << int(b);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto other = must_open(5000, 1000);
  for (int b = 1; b <= 40; ++b) EXPECT_EQ(other.get(id_of(static_cast<uint8_t>(b)))->state, S::Running) << b;
}

// Stores opened at once, by threads as by processes, over files an earlier
// version left open to others: each takes the lock file and the logs back
// or finds them taken back, and no record any of them or an earlier one
// wrote is lost. A descriptor opened while the files were open writes only
// to files the store no longer uses.
TEST_F(StoreTest, OpensRacingOverFilesOpenToOthersLoseNoRecord) {
  constexpr uint64_t kLog = 8000;
  {
    auto seed = must_open(kLog, 1000);  // small log: compactions fill both logs
    for (uint8_t b = 1; b <= 30; ++b) {
      ASSERT_TRUE(seed.insert(record_of(b)).ok()) << int(b);
      ASSERT_TRUE(seed.transition(id_of(b), S::Created, S::Running).ok()) << int(b);
      ASSERT_TRUE(seed.transition(id_of(b), S::Running, S::VirtualComplete).ok()) << int(b);
    }
  }
  ASSERT_EQ(::access(log_path(1).c_str(), F_OK), 0);
  uint8_t next = 31;
  for (int round = 0; round < 4; ++round) {
    std::vector<host::Fd> kept;
    for (const std::string& p : {lock_path(), log_path(0), log_path(1)}) {
      ASSERT_EQ(::chmod(p.c_str(), round % 2 ? 0666 : 0644), 0);
      kept.emplace_back(::open(p.c_str(), O_RDWR | O_CLOEXEC));
      ASSERT_TRUE(kept.back().valid());
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      const uint8_t first = static_cast<uint8_t>(next + 3 * t);
      threads.emplace_back([this, first] {
        auto s = open(kLog, 1000);
        if (!s.ok()) {
          ADD_FAILURE() << s.error().text();
          return;
        }
        for (uint8_t b = first; b < first + 3; ++b) {
          if (!s->insert(record_of(b)).ok()) ADD_FAILURE() << "insert " << int(b);
        }
      });
    }
    for (auto& th : threads) th.join();
    next = static_cast<uint8_t>(next + 9);
    for (const host::Fd& fd : kept) ASSERT_EQ(::pwrite(fd.get(), "FORGED FORGED FORGED", 20, 0), 20);
    for (const std::string& p : {lock_path(), log_path(0), log_path(1)}) {
      struct stat st;
      ASSERT_EQ(::stat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << p;
      EXPECT_EQ(read_file(p).find("FORGED"), std::string::npos) << p;
    }
  }
  auto after = must_open(kLog, 1000);
  for (uint8_t b = 1; b < next; ++b) {
    auto r = after.get(id_of(b));
    ASSERT_TRUE(r.ok()) << int(b) << ": " << r.error().text();
    EXPECT_EQ(r->state, b <= 30 ? S::VirtualComplete : S::Created) << int(b);
  }
  EXPECT_EQ(::access(dir.at("transactions.lock.taking-back").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace jeq::store
