// Scratch space for benches on the real file system: temporary directories
// under /tmp, removed with everything inside, small files written into them,
// and a check that ends the bench with the error's text when a step it
// relies on fails.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/result.h"

namespace jeq::bench {

inline std::string temp_dir(const char* tag) {
  std::string t = std::string("/tmp/jeq-bench-") + tag + "-XXXXXX";
  char* p = ::mkdtemp(t.data());
  if (p == nullptr) std::abort();
  ::chmod(p, 0755);
  return p;
}

inline void remove_tree(const std::string& path) {
  ::nftw(
      path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 64,
      FTW_DEPTH | FTW_PHYS);
}

// Creates or replaces the file at `path` with `bytes`.
inline void touch(const std::string& path, const std::string& bytes = "x") {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
}

template <class T, class E>
T must(Result<T, E> r, const char* what) {
  if (!r.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().text().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

}  // namespace jeq::bench
