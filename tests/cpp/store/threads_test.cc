// The blob store and the transaction store shared by the threads of one
// runtime.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace jeq::store
