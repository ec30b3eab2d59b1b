// A transaction runtime over a real temporary workspace, for tests: the
// open configuration is the one the binding assembles (balanced, protected
// data directory, no hook), every field settable before `open`; runs take
// a program and an intent and default to an in-process PREVIEW with the
// default budget. Host helpers make the workspace's files and count what
// the data directory holds.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "../host/test_dir.h"
#include "runtime/runtime.h"
#include "support/host_tree.h"

namespace jeq::runtime::testing {

using RunResult = Result<store::TransactionReceipt, TransactionRuntimeError>;

// The number of regular files below `path`, at any depth.
inline size_t count_files(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return 0;
  size_t n = 0;
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    const std::string child = path + "/" + name;
    if (::lstat(child.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) n += count_files(child);
    if (S_ISREG(st.st_mode)) ++n;
  }
  ::closedir(d);
  return n;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The size of a file, or -1.
inline long long file_size(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

class RuntimeFixture {
 public:
  RuntimeFixture()
      : config(assemble_runtime_config(ws.path(), std::nullopt, policy::PolicyProfile::Balanced, std::nullopt,
                                       std::nullopt)) {}

  // Opens a runtime with `config`; a failure fails the test.
  TransactionRuntime& open() {
    auto opened = TransactionRuntime::open(config);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().text());
    if (opened.ok()) runtime = std::move(*opened);
    return *runtime;
  }

  RunResult run(std::string_view code, std::optional<std::string_view> intent = std::nullopt,
                RunMode mode = RunMode::Preview, ReceiptDetail detail = ReceiptDetail::Compact) const {
    RunRequest request;
    request.code = code;
    request.intent = intent;
    request.mode = mode;
    request.detail = detail;
    request.budget = budget;
    return runtime->run(request);
  }

  void file(const std::string& path, const std::string& content, mode_t mode = 0644) const {
    const int fd = ::open(ws.at(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  }
  void dir(const std::string& path) const { ASSERT_EQ(::mkdir(ws.at(path).c_str(), 0755), 0) << path; }

  // Whether a fresh description of "commit.lock" takes the lock exclusively
  // at once (and lets it go again).
  bool lock_is_free() const {
    const int fd = ::open(ws.at(".jeq-runtime/commit.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return taken;
  }

  std::string data_at(const std::string& rel) const { return ws.at(".jeq-runtime/data/" + rel); }
  size_t blob_count() const { return count_files(data_at("blobs")); }
  bool stored(const store::TransactionId& id) const { return runtime->store().get(id).ok(); }
  uint64_t previews() const { return runtime->previews().len().value(); }

  jeq::testing::TestDir ws;
  RuntimeConfig config;
  engine::EngineBudget budget;
  std::shared_ptr<TransactionRuntime> runtime;
};

}  // namespace jeq::runtime::testing
