// The entries of an open directory, one name at a time, "." and ".." left
// out; the stream owns the handle it was given.
#pragma once

#include <dirent.h>
#include <fcntl.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "host/beneath.h"
#include "host/fd.h"
#include "host/io_error.h"

namespace jeq::runtime {

class DirStream {
 public:
  static Result<DirStream, host::IoError> open(host::Fd directory) {
    DIR* stream = ::fdopendir(directory.get());
    if (stream == nullptr) return err(host::last_error());
    directory.release();
    return DirStream(stream);
  }

  // The next name, or null at the end.
  Result<const char*, host::IoError> next() {
    for (;;) {
      errno = 0;
      const struct dirent* e = ::readdir(stream_.get());
      if (e == nullptr) {
        if (errno != 0) return err(host::last_error());
        return static_cast<const char*>(nullptr);
      }
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      return n;
    }
  }

  // The handle, for lookups relative to the directory.
  int fd() const { return ::dirfd(stream_.get()); }

 private:
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  explicit DirStream(DIR* stream) : stream_(stream) {}
  std::unique_ptr<DIR, Closer> stream_;
};

// The names right below the directory `dir`, in the order read, as far as
// they can be read: for callers to whom a listing is only a courtesy.
inline std::vector<std::string> names_below(int dir) {
  std::vector<std::string> names;
  auto listing = host::open_beneath(dir, ".", O_RDONLY | O_DIRECTORY);
  if (!listing.ok()) return names;
  auto stream = DirStream::open(std::move(*listing));
  if (!stream.ok()) return names;
  for (;;) {
    auto next = stream->next();
    if (!next.ok() || *next == nullptr) break;
    names.emplace_back(*next);
  }
  return names;
}

}  // namespace jeq::runtime
