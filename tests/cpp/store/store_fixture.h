#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../host/test_dir.h"
#include "store/transaction_store.h"

namespace jeq::store {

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
  TransactionStore must_open(uint64_t max_log = 1 << 20, uint64_t max_records = 1000) {
    auto s = open(max_log, max_records);
    if (!s.ok()) ADD_FAILURE() << s.error().text();
    return std::move(s).value();
  }
  std::string lock_path() { return dir.at("transactions.lock"); }
  std::string log_path(int slot = 0) { return dir.at(slot ? "transactions.alt.jeq" : "transactions.jeq"); }

  jeq::testing::TestDir dir;
};

}  // namespace jeq::store
