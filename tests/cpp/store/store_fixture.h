/*
 * Helpers and gtest fixtures for tests that run the transaction and blob stores on real files.
 * Both fixtures hold one test directory from which their open and path helpers start, so stores
 * opened in one test share files that the test can also measure, read or alter directly.
 */
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../host/test_dir.h"
#include "store/blob_store.h"
#include "store/transaction_store.h"

namespace jeq::store {

// Filling the whole id with one byte makes ids distinct for distinct `b` and sorts them in the
// order of `b`.
inline TransactionId id_of(uint8_t b) {
  TransactionId id;
  id.fill(b);
  return id;
}

inline TransactionRecord record_of(uint8_t b, TransactionState s = TransactionState::Created) {
  TransactionRecord r;
  r.transaction = id_of(b);
  r.base_snapshot = id_of(0xee);
  r.state = s;
  return r;
}

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// -1 means `stat` failed, which tells a missing file from an empty one (0).
inline long file_size(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

class StoreTest : public ::testing::Test {
 protected:
  SharedDirectory data() {
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return SharedDirectory::make(dir.path(), host::Fd(fd));
  }
  Result<TransactionStore, StoreError> open(uint64_t max_log = 1 << 20, uint64_t max_records = 1000) {
    return TransactionStore::open(data(), max_log, max_records);
  }
  // gtest's fatal assertions need a void function, so a failed open is recorded with ADD_FAILURE.
  TransactionStore must_open(uint64_t max_log = 1 << 20, uint64_t max_records = 1000) {
    auto s = open(max_log, max_records);
    if (!s.ok()) ADD_FAILURE() << s.error().text();
    return std::move(s).value();
  }
  std::string lock_path() { return dir.at("transactions.lock"); }
  std::string log_path(int slot = 0) { return dir.at(slot ? "transactions.alt.jeq" : "transactions.jeq"); }

  jeq::testing::TestDir dir;
};

// A blob store in a fresh directory, and the paths its blobs and temporaries take.
class BlobStoreTest : public ::testing::Test {
 protected:
  BlobStore open_store() {
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto s = BlobStore::open(BlobStore::new_directory(dir.path(), host::Fd(fd)));
    if (!s.ok()) ADD_FAILURE() << s.error().text();
    return std::move(s).value();
  }
  std::string shard_of(const vfs::Digest& d) { return dir.at("blobs/" + vfs::digest_hex(d).substr(0, 2)); }
  // A digest whose hex starts with ab12 has its blob in blobs/ab, under a name that starts with
  // 12.
  std::string blob_of(const vfs::Digest& d) {
    auto h = vfs::digest_hex(d);
    return dir.at("blobs/" + h.substr(0, 2) + "/" + h.substr(2));
  }
  // A shard that cannot be opened gives an empty list, the same as one with no temporaries.
  std::vector<std::string> temporaries(const std::string& shard) {
    std::vector<std::string> out;
    DIR* d = ::opendir(shard.c_str());
    if (d == nullptr) return out;
    while (auto* e = ::readdir(d)) {
      if (std::string(e->d_name).rfind(".jeq-blob-", 0) == 0) out.push_back(e->d_name);
    }
    ::closedir(d);
    return out;
  }
  jeq::testing::TestDir dir;
};

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace jeq::store
