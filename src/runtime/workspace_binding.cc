#include "runtime/workspace_binding.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "commit/durable_file.h"
#include "host/beneath.h"
#include "host/ownership.h"
#include "host/pin.h"
#include "host/take_back.h"
#include "runtime/dir_stream.h"

namespace jeq::runtime {

namespace {

namespace re = runtime_error;
using host::IoError;
using Mismatch = re::DataDirectoryServesAnother::Mismatch;

constexpr std::string_view kIdMagic = "JEQWSID1";
// A record of the identity alone, as written before records named the
// runtime directory; still read, and rewritten in the newer form.
constexpr std::string_view kServedMagicBare = "JEQSRV01";
constexpr std::string_view kServedMagic = "JEQSRV02";
constexpr size_t kIdBytes = 32;
constexpr size_t kIdFileBytes = kIdMagic.size() + kIdBytes;
// The path is only shown; one longer than this is cut when it is recorded.
constexpr size_t kMaxShownPath = 16384;
constexpr size_t kStampBytes = 16;
constexpr size_t kMaxServedBytes = kServedMagic.size() + kIdBytes + kStampBytes + kMaxShownPath;
constexpr std::string_view kReplacementSuffix = ".next";

// The runtime directory that holds the identity, as only that directory can
// show it: the birth time is 0 where the file system does not report one.
struct DirectoryStamp {
  uint64_t inode = 0, birth_ns = 0;
};

bool same_directory(const DirectoryStamp& a, const DirectoryStamp& b) {
  return a.inode == b.inode && (a.birth_ns == 0 || b.birth_ns == 0 || a.birth_ns == b.birth_ns);
}

struct Served {
  Bytes token;
  std::optional<DirectoryStamp> stamp;  // none in a bare record
  std::string path;
};

enum class Found { Missing, Damaged, Whole };

struct Read {
  Found found = Found::Missing;
  Bytes bytes;
};

bool starts_with(const Bytes& b, std::string_view magic) {
  return b.size() >= magic.size() && std::memcmp(b.data(), magic.data(), magic.size()) == 0;
}

uint64_t le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// A small internal file whole. A link, a FIFO or another node that is no
// regular file at the name is damage, as a file of the wrong form is;
// another user's is refused.
Result<Read, IoError> read_small(int dir, const char* name, size_t max) {
  auto fd = host::pin_internal_file(dir, name, host::OpenOptions::read_only());
  if (!fd.ok()) {
    if (fd.error().os_code() == ENOENT) return Read{};
    if (host::is_not_own_error(fd.error())) return err(fd.take_error());
    if (fd.error().os_code() == ELOOP || !fd.error().is_os()) return Read{Found::Damaged, {}};
    return err(fd.take_error());
  }
  Bytes bytes(max + 1);
  auto n = host::read_full(fd->get(), bytes.data(), bytes.size());
  if (!n.ok()) return err(n.take_error());
  bytes.resize(*n);
  return Read{Found::Whole, std::move(bytes)};
}

// The identity's 32 bytes, or none where the file is damaged.
std::optional<Bytes> identity_token(const Bytes& file) {
  if (file.size() != kIdFileBytes || !starts_with(file, kIdMagic)) return std::nullopt;
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(kIdMagic.size()), file.end());
}

std::optional<Served> parse_served(const Bytes& b) {
  if (b.size() > kMaxServedBytes) return std::nullopt;
  const bool bare = starts_with(b, kServedMagicBare);
  if (!bare && !starts_with(b, kServedMagic)) return std::nullopt;
  const size_t head = kServedMagic.size() + kIdBytes + (bare ? 0 : kStampBytes);
  if (b.size() < head) return std::nullopt;
  const uint8_t* token = b.data() + kServedMagic.size();
  Served s{Bytes(token, token + kIdBytes), std::nullopt,
           std::string(reinterpret_cast<const char*>(b.data()) + head, b.size() - head)};
  if (!bare) s.stamp = DirectoryStamp{le64(token + kIdBytes), le64(token + kIdBytes + 8)};
  return s;
}

Bytes served_bytes(const Bytes& token, const DirectoryStamp& stamp, const std::string& workspace_path) {
  Bytes out(kServedMagic.begin(), kServedMagic.end());
  out.insert(out.end(), token.begin(), token.end());
  put_u64(out, stamp.inode);
  put_u64(out, stamp.birth_ns);
  out.insert(out.end(), workspace_path.begin(),
             workspace_path.begin() + static_cast<std::ptrdiff_t>(std::min(workspace_path.size(), kMaxShownPath)));
  return out;
}

Result<DirectoryStamp, IoError> stamp_of(int dir) {
  struct statx stx {};
  if (::statx(dir, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &stx) != 0) return err(host::last_error());
  DirectoryStamp s{stx.stx_ino, 0};
  if (stx.stx_mask & STATX_BTIME)
    s.birth_ns = static_cast<uint64_t>(stx.stx_btime.tv_sec) * 1000000000u + stx.stx_btime.tv_nsec;
  return s;
}

Result<Bytes, IoError> fresh_identity() {
  Bytes out(kIdMagic.begin(), kIdMagic.end());
  out.resize(kIdFileBytes);
  size_t filled = kIdMagic.size();
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(host::last_error());
    }
    filled += static_cast<size_t>(n);
  }
  return out;
}

// The file's bytes: the ones found, or `fresh`, placed whole when nobody
// placed the file first.
Result<Bytes, IoError> read_or_place(int dir, const char* name, size_t max, const Bytes& fresh) {
  for (int attempt = 0;; ++attempt) {
    auto found = read_small(dir, name, max);
    if (!found.ok()) return err(found.take_error());
    if (found->found == Found::Whole) return std::move(found->bytes);
    if (found->found == Found::Damaged) return Bytes();
    auto placed = commit::write_durable_file(dir, name, ByteView(fresh.data(), fresh.size()));
    if (placed.ok()) return fresh;
    const bool lost_race =
        placed.error().step == commit::DurableFileError::Step::Install && placed.error().error.os_code() == EEXIST;
    if (!lost_race || attempt > 0) return err(placed.error().error);
  }
}

// A node at `name` that is no regular file (a directory, a link, a FIFO)
// cannot be the file and may hold what the host put there: it is moved
// aside within the directory, never deleted, to "<name>.displaced", or
// "<name>.displaced.1", ".2" and on where that is taken, without bound. The
// open that needs the name goes on; the name it moved the node to is fixed
// by this rule, so the host finds what it kept by it.
Result<void, IoError> move_aside(int dir, const std::string& name) {
  auto found = host::stat_beneath(dir, name);
  if (!found.ok()) {
    if (found.error().os_code() == ENOENT) return {};
    return err(found.take_error());
  }
  if (S_ISREG(found->st_mode)) return {};
  return host::set_aside(dir, name, *found);
}

// Puts `bytes` whole in place of whatever the name holds (a regular file is
// replaced; any other node is moved aside first, a link never followed);
// the directory is flushed.
Result<void, IoError> replace_file(int dir, const char* name, const Bytes& bytes) {
  const std::string staged = std::string(name) + std::string(kReplacementSuffix);
  if (auto gone = host::unlink_beneath(dir, staged); !gone.ok() && gone.error().os_code() != ENOENT) {
    if (gone.error().os_code() != EISDIR) return err(gone.take_error());
    JEQ_TRY(move_aside(dir, staged));
  }
  JEQ_TRY(move_aside(dir, name));
  auto placed = commit::place_durable_file(dir, staged, ByteView(bytes.data(), bytes.size()));
  if (!placed.ok()) return err(placed.error().error);
  if (auto moved = host::rename_beneath(dir, staged, name); !moved.ok()) return err(moved.take_error());
  return host::sync_directory(dir);
}

// The identity or the record is used only as a file of the caller's with
// one name. Another user's is set aside (or, where `keep_foreign` is false,
// refused); one of the caller's that another name shares keeps its bytes in
// a file of its own put in its place, so the other name is left as it was.
Result<void, IoError> settle_small(int dir, const char* name, size_t max, bool set_aside_foreign) {
  auto found = host::stat_beneath(dir, name);
  if (!found.ok()) {
    if (found.error().os_code() == ENOENT) return {};
    return err(found.take_error());
  }
  // One found open to others is copied whole into an owner-only file put in
  // its place: a descriptor opened while it was open could write it still.
  if (host::open_to_others(*found)) {
    JEQ_TRY(host::take_back_file(dir, name));
    return {};
  }
  if (!host::not_own(*found)) return {};
  if (found->st_uid != ::geteuid()) {
    if (!set_aside_foreign) return err(host::not_own_error(*found));
    return host::set_aside(dir, name, *found);
  }
  auto bytes = read_small(dir, name, max);
  JEQ_TRY(bytes);
  if (bytes->found != Found::Whole) return err(host::not_own_error(*found));
  return replace_file(dir, name, bytes->bytes);
}

// The entries of the workspace's transactions directory, each an
// interrupted commit (or what is left of one), sorted.
std::vector<std::string> interrupted_commits(int transactions) {
  std::vector<std::string> names = names_below(transactions);
  std::sort(names.begin(), names.end());
  return names;
}

// Binders of one data directory, in this process or another, take turns.
// The lock is taken on a file of its own, owner-only and opened for
// writing: a lock on the directory, or on any descriptor opened only for
// reading, could be taken and held for ever by another user who can merely
// read the data directory.
class BindingLock {
 public:
  static Result<BindingLock, IoError> take(int data_dir) {
    // Only on a file of the caller's own that nobody else can have open (one
    // found open to others is replaced first), kept while the name holds it.
    auto fd = host::lock_own_file(data_dir, kBindingLockName, true);
    if (!fd.ok()) return err(fd.take_error());
    return BindingLock(std::move(*fd));
  }

 private:
  explicit BindingLock(host::Fd fd) : fd_(std::move(fd)) {}
  host::Fd fd_;  // closing it lets the lock go
};

struct Paths {
  std::string id, served;
};

// The identity's 32 bytes: the ones read, or fresh ones placed where there
// were none (or those another open placed first), or put in place of a
// damaged identity, which serves nothing.
Result<Bytes, TransactionRuntimeError> usable_identity(int runtime, Read id, const Paths& paths) {
  if (id.found == Found::Whole)
    if (auto token = identity_token(id.bytes)) return std::move(*token);
  auto fresh = fresh_identity();
  if (!fresh.ok()) return err(re::Io{"draw workspace identity", paths.id, fresh.take_error()});
  if (id.found == Found::Missing) {
    auto placed = read_or_place(runtime, kWorkspaceIdName, kIdFileBytes, *fresh);
    if (!placed.ok()) return err(re::Io{"create workspace identity", paths.id, placed.take_error()});
    if (auto token = identity_token(*placed)) return std::move(*token);
  }
  if (auto replaced = replace_file(runtime, kWorkspaceIdName, *fresh); !replaced.ok())
    return err(re::Io{"replace workspace identity", paths.id, replaced.take_error()});
  return std::move(*identity_token(*fresh));
}

Result<void, TransactionRuntimeError> record_served(int data_dir, const Bytes& token, const DirectoryStamp& stamp,
                                                    const std::string& workspace_path, const Paths& paths) {
  if (auto replaced = replace_file(data_dir, kServedWorkspaceName, served_bytes(token, stamp, workspace_path));
      !replaced.ok())
    return err(re::Io{"record served workspace", paths.served, replaced.take_error()});
  return {};
}

Result<void, TransactionRuntimeError> follow_workspace(const commit::RuntimeDirectory& directory,
                                                       const std::string& workspace_path, int data_dir,
                                                       const Paths& paths) {
  const int runtime = directory.runtime->get();
  auto id = read_small(runtime, kWorkspaceIdName, kIdFileBytes);
  if (!id.ok()) return err(re::Io{"open workspace identity", paths.id, id.take_error()});
  auto token = usable_identity(runtime, std::move(*id), paths);
  JEQ_TRY(token);
  auto stamp = stamp_of(runtime);
  if (!stamp.ok()) return err(re::Io{"inspect runtime directory", paths.id, stamp.take_error()});
  auto recorded = read_small(data_dir, kServedWorkspaceName, kMaxServedBytes);
  if (recorded.ok() && recorded->found == Found::Whole) {
    auto served = parse_served(recorded->bytes);
    if (served && served->token == *token && served->stamp && same_directory(*served->stamp, *stamp)) return {};
  }
  return record_served(data_dir, *token, *stamp, workspace_path, paths);
}

Result<void, TransactionRuntimeError> match_workspace(const commit::RuntimeDirectory& directory,
                                                      const std::string& workspace_path, int data_dir,
                                                      const std::string& data_path, const Paths& paths) {
  const int runtime = directory.runtime->get();
  auto recorded = read_small(data_dir, kServedWorkspaceName, kMaxServedBytes);
  if (!recorded.ok()) return err(re::Io{"open served workspace", paths.served, recorded.take_error()});
  auto id = read_small(runtime, kWorkspaceIdName, kIdFileBytes);
  if (!id.ok()) return err(re::Io{"open workspace identity", paths.id, id.take_error()});
  auto stamp = stamp_of(runtime);
  if (!stamp.ok()) return err(re::Io{"inspect runtime directory", paths.id, stamp.take_error()});

  if (recorded->found == Found::Missing) {
    // The first open: the data directory takes this workspace.
    auto token = usable_identity(runtime, std::move(*id), paths);
    JEQ_TRY(token);
    return record_served(data_dir, *token, *stamp, workspace_path, paths);
  }
  std::optional<Served> served =
      recorded->found == Found::Whole ? parse_served(recorded->bytes) : std::optional<Served>();
  if (!served)
    return err(re::Io{"read served workspace", paths.served, host::invalid_data("served-workspace record is damaged")});
  auto refuse = [&](Mismatch why) {
    return err(re::DataDirectoryServesAnother{data_path, served->path, workspace_path, why,
                                              interrupted_commits(directory.transactions->get())});
  };
  // An identity lost from the runtime directory the record names is told
  // as such; one never drawn in another runtime directory is drawn there,
  // and that workspace is another.
  const bool recorded_directory = !served->stamp || same_directory(*served->stamp, *stamp);
  if (id->found == Found::Missing && recorded_directory) return refuse(Mismatch::IdentityMissing);
  std::optional<Bytes> token = id->found == Found::Whole ? identity_token(id->bytes) : std::nullopt;
  if (id->found == Found::Missing) {
    auto drawn = usable_identity(runtime, std::move(*id), paths);
    JEQ_TRY(drawn);
    token = std::move(*drawn);
  }
  if (!token) return refuse(Mismatch::IdentityDamaged);
  if (*token != served->token) return refuse(Mismatch::AnotherIdentity);
  if (!recorded_directory) return refuse(Mismatch::CopiedIdentity);
  // A bare record, from before records named the runtime directory, is
  // completed by the first open that matches it.
  if (!served->stamp) return record_served(data_dir, *token, *stamp, served->path, paths);
  return {};
}

}  // namespace

Result<void, TransactionRuntimeError> bind_data_directory(const commit::RuntimeDirectory& directory,
                                                          const std::string& workspace_path, int data_dir,
                                                          const std::string& data_path, DataDirectoryPlace place) {
  const Paths paths{workspace_path + "/" + commit::kRuntimeDirectoryName + "/" + kWorkspaceIdName,
                    data_path + "/" + kServedWorkspaceName};
  auto lock = BindingLock::take(data_dir);
  if (!lock.ok()) return err(re::Io{"lock served workspace", data_path, lock.take_error()});
  if (auto settled = settle_small(directory.runtime->get(), kWorkspaceIdName, kIdFileBytes, true); !settled.ok())
    return err(re::Io{"verify workspace identity owner", paths.id, settled.take_error()});
  // A trusted data directory's record of another user's says nothing this
  // open can trust or replace: which workspace the records serve is unknown.
  if (auto settled =
          settle_small(data_dir, kServedWorkspaceName, kMaxServedBytes, place == DataDirectoryPlace::InsideWorkspace);
      !settled.ok())
    return err(re::Io{"verify served workspace owner", paths.served, settled.take_error()});
  if (place == DataDirectoryPlace::InsideWorkspace) return follow_workspace(directory, workspace_path, data_dir, paths);
  return match_workspace(directory, workspace_path, data_dir, data_path, paths);
}

}  // namespace jeq::runtime
