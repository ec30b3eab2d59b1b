// Scratch space for benches on the real file system: temporary directories
// under /tmp, removed with everything inside, and a check that ends the
// bench with the error's text when a step it relies on fails.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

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
  ::nftw(path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 64,
         FTW_DEPTH | FTW_PHYS);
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
