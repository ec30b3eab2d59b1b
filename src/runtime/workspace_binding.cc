#include "runtime/workspace_binding.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "commit/durable_file.h"
#include "host/beneath.h"
#include "host/pin.h"

namespace jeq::runtime {

namespace {

namespace re = runtime_error;
using host::IoError;

constexpr std::string_view kIdMagic = "JEQWSID1";
constexpr std::string_view kServedMagic = "JEQSRV01";
constexpr size_t kIdBytes = 32;
constexpr size_t kIdFileBytes = kIdMagic.size() + kIdBytes;
// The path is only shown; one longer than this is cut when it is recorded.
constexpr size_t kMaxShownPath = 16384;
constexpr size_t kMaxServedBytes = kServedMagic.size() + kIdBytes + kMaxShownPath;

// A small internal file whole, or none when it does not exist.
Result<std::optional<Bytes>, IoError> read_small(int dir, const char* name, size_t max) {
  auto fd = host::pin_internal_file(dir, name, host::OpenOptions::read_only());
  if (!fd.ok()) {
    if (fd.error().os_code() == ENOENT) return std::optional<Bytes>();
    return err(fd.take_error());
  }
  Bytes bytes(max + 1);
  auto n = host::read_full(fd->get(), bytes.data(), bytes.size());
  if (!n.ok()) return err(n.take_error());
  bytes.resize(*n);
  return std::optional<Bytes>(std::move(bytes));
}

// The file's bytes: the ones found, or `fresh`, placed whole when nobody
// placed the file first.
Result<Bytes, IoError> read_or_place(int dir, const char* name, size_t max, const Bytes& fresh) {
  for (int attempt = 0;; ++attempt) {
    auto found = read_small(dir, name, max);
    if (!found.ok()) return err(found.take_error());
    if (*found) return std::move(**found);
    auto placed = commit::write_durable_file(dir, name, ByteView(fresh.data(), fresh.size()));
    if (placed.ok()) return fresh;
    const bool lost_race =
        placed.error().step == commit::DurableFileError::Step::Install && placed.error().error.os_code() == EEXIST;
    if (!lost_race || attempt > 0) return err(placed.error().error);
  }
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

bool starts_with(const Bytes& b, std::string_view magic) {
  return b.size() >= magic.size() && std::memcmp(b.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

Result<void, TransactionRuntimeError> bind_data_directory(int runtime_dir, const std::string& workspace_path,
                                                          int data_dir, const std::string& data_path) {
  const std::string id_path = workspace_path + "/.jeq-runtime/" + kWorkspaceIdName;
  auto fresh = fresh_identity();
  if (!fresh.ok()) return err(re::Io{"draw workspace identity", id_path, fresh.take_error()});
  auto id = read_or_place(runtime_dir, kWorkspaceIdName, kIdFileBytes, *fresh);
  if (!id.ok()) return err(re::Io{"open workspace identity", id_path, id.take_error()});
  if (id->size() != kIdFileBytes || !starts_with(*id, kIdMagic))
    return err(re::Io{"read workspace identity", id_path, host::invalid_data("workspace identity is damaged")});
  const ByteView token(id->data() + kIdMagic.size(), kIdBytes);

  Bytes served(kServedMagic.begin(), kServedMagic.end());
  served.insert(served.end(), token.begin(), token.end());
  served.insert(served.end(), workspace_path.begin(),
                workspace_path.begin() + static_cast<std::ptrdiff_t>(std::min(workspace_path.size(), kMaxShownPath)));
  const std::string served_path = data_path + "/" + kServedWorkspaceName;
  auto recorded = read_or_place(data_dir, kServedWorkspaceName, kMaxServedBytes, served);
  if (!recorded.ok()) return err(re::Io{"open served workspace", served_path, recorded.take_error()});
  const size_t head = kServedMagic.size() + kIdBytes;
  if (recorded->size() < head || recorded->size() > kMaxServedBytes || !starts_with(*recorded, kServedMagic))
    return err(re::Io{"read served workspace", served_path, host::invalid_data("served-workspace record is damaged")});
  if (std::memcmp(recorded->data() + kServedMagic.size(), token.data(), kIdBytes) != 0) {
    std::string other(reinterpret_cast<const char*>(recorded->data()) + head, recorded->size() - head);
    return err(re::DataDirectoryServesAnother{data_path, std::move(other), workspace_path});
  }
  return {};
}

}  // namespace jeq::runtime
