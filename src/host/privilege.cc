/*
 * Answers what the process may do from two sources: the capability questions read the calling
 * thread's effective set, and the access question asks the kernel about an open handle. When the
 * kernel cannot take that question, the answer comes from the permission bits in the metadata the
 * caller passed.
 */
#include "host/privilege.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace jeq::host {

namespace {

bool holds_capability(unsigned cap) {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;  // this thread
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // Each word covers 32 capabilities: CAP_FOWNER, number 3, is bit 3 of word 0.
  return (data[cap / 32].effective & (1u << (cap % 32))) != 0;
}

}  // namespace

bool may_override_directory_permissions() { return holds_capability(CAP_DAC_OVERRIDE); }

bool may_override_ownership() { return holds_capability(CAP_FOWNER); }

namespace {

// From the permission bits alone, for kernels without faccessat2.
int bits_access(const struct stat& st) {
  int shift = 0;
  // The first class that matches decides alone: an owner facing mode 0070 gets nothing, even as a
  // member of the group.
  if (st.st_uid == ::geteuid()) {
    shift = 6;
  } else {
    bool member = st.st_gid == ::getegid();
    if (!member) {
      const int n = ::getgroups(0, nullptr);
      std::vector<gid_t> groups(n > 0 ? static_cast<size_t>(n) : 0);
      const int got = n > 0 ? ::getgroups(n, groups.data()) : 0;
      for (int i = 0; i < got && !member; ++i) member = groups[static_cast<size_t>(i)] == st.st_gid;
    }
    shift = member ? 3 : 0;
  }
  const unsigned bits = (static_cast<unsigned>(st.st_mode) >> shift) & 7u;
  return ((bits & 4u) ? R_OK : 0) | ((bits & 2u) ? W_OK : 0) | ((bits & 1u) ? X_OK : 0);
}

}  // namespace

int granted_access(int fd, const struct stat& st) {
  int granted = 0;
  // Asked one bit at a time, since a combined request fails whole when one part is denied.
  for (int bit : {R_OK, W_OK, X_OK}) {
    if (::syscall(SYS_faccessat2, fd, "", bit, AT_EACCESS | AT_EMPTY_PATH) == 0) {
      granted |= bit;
    } else if (errno == ENOSYS || errno == EINVAL) {
      return bits_access(st);
    }
  }
  return granted;
}

}  // namespace jeq::host
