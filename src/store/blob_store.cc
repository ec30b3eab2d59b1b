#include "store/blob_store.h"

#include <blake3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/result.h"
#include "host/beneath.h"
#include "host/fault.h"
#include "host/ownership.h"
#include "host/pin.h"
#include "host/text.h"

namespace jeq::store {

using host::IoError;

namespace {

constexpr int kTemporaryAttempts = 1024;
constexpr size_t kChunk = 16384;
constexpr int kReplacedRetries = 8;

// One counter for the whole process, so threads never pick the same name.
std::atomic<uint64_t> g_temporary_counter{0};

std::string join(const std::string& a, const std::string& b) {
  if (!a.empty() && a.back() == '/') return a + b;
  return a + "/" + b;
}

using Blake3 = vfs::Blake3Hasher;

bool fault(std::string_view step) { return host::fault_injected(step); }
Result<void, IoError> fault_error() { return err(IoError::from_errno(EIO)); }

// Adapts the store to the virtual file system's interface.
class Access final : public vfs::BlobAccess {
 public:
  explicit Access(BlobStore store) : store_(std::move(store)) {}
  Result<Bytes, vfs::BlobError> read(const vfs::Digest& digest, uint64_t max_size) const override {
    auto r = store_.read(digest, max_size);
    if (!r.ok()) return err(vfs::BlobError{r.error().text()});
    return std::move(*r);
  }
  Result<vfs::Digest, vfs::BlobError> write(ByteView bytes) const override {
    auto r = store_.write(bytes);
    if (!r.ok()) return err(vfs::BlobError{r.error().text()});
    return *r;
  }

 private:
  BlobStore store_;
};

}  // namespace

// A writer of the same content may rename its copy over a blob between our
// open and our second look at the name. That replacement is complete and
// holds the same bytes, so the open is retried rather than failed.
// `any_owner`: the caller reads the blob whole and proves the bytes it read
// by their digest, so a blob another user owns (or one with further names)
// may be read; no other use is made of such a handle.
static Result<host::Fd, IoError> open_blob(int shard, const std::string& name, bool any_owner = false) {
  host::OpenOptions o = host::OpenOptions::read_only();
  o.any_owner = any_owner;
  auto fd = host::open_stable_file(shard, name, o);
  for (int attempt = 1; !fd.ok() && attempt < kReplacedRetries; ++attempt) {
    bool replaced = !fd.error().is_os() && fd.error().text() == host::kNotStableFile;
    auto probe = probe_blob(shard, name);
    if (!replaced || !probe.ok() || *probe != BlobProbe::Present) break;
    fd = host::open_stable_file(shard, name, o);
  }
  return fd;
}

// A blob at the name that is not the owner's own: another user's (planted,
// or hard-linked, while an earlier version left the shard open to them) or
// one with a further name elsewhere. Whoever owns or shares it may change
// it at any time, so it says nothing about whether the content is stored:
// the content is stored anew, in a file of the owner's renamed over it.
static bool foreign_blob(int shard, const std::string& name) {
  auto st = host::stat_beneath(shard, name);
  return st.ok() && S_ISREG(st->st_mode) && host::not_own(*st).has_value();
}

BlobStoreError BlobStoreError::io(std::string step, std::string path, IoError source) {
  BlobStoreError e;
  e.kind = Kind::Io;
  e.step = std::move(step);
  e.path = std::move(path);
  e.source = std::move(source);
  return e;
}

BlobStoreError BlobStoreError::too_large(std::string path, uint64_t size, uint64_t maximum) {
  BlobStoreError e;
  e.kind = Kind::TooLarge;
  e.path = std::move(path);
  e.size = size;
  e.maximum = maximum;
  return e;
}

BlobStoreError BlobStoreError::no_unique_temporary(std::string shard) {
  BlobStoreError e;
  e.kind = Kind::NoUniqueTemporary;
  e.path = std::move(shard);
  return e;
}

BlobStoreError BlobStoreError::corruption(std::string path, const vfs::Digest& expected, const vfs::Digest& found) {
  BlobStoreError e;
  e.kind = Kind::Corruption;
  e.path = std::move(path);
  e.expected = expected;
  e.found = found;
  return e;
}

std::string BlobStoreError::text() const {
  const std::string path = host::utf8_lossy(this->path);
  switch (kind) {
    case Kind::Io: return step + " at " + path + ": " + source.text();
    case Kind::TooLarge:
      return "blob at " + path + " is " + std::to_string(size) + " bytes; maximum is " + std::to_string(maximum);
    case Kind::NoUniqueTemporary: return "could not allocate a unique temporary blob in " + path;
    case Kind::Corruption:
      return "blob corruption at " + path + ": expected " + vfs::digest_hex(expected) + ", got " +
             vfs::digest_hex(found);
  }
  return {};
}

BlobPaths blob_paths(const vfs::Digest& digest, const std::string& root) {
  BlobPaths p;
  p.hex = vfs::digest_hex(digest);
  p.shard = join(root, p.hex.substr(0, 2));
  p.blob = join(p.shard, p.hex.substr(2));
  return p;
}

SharedDirectory SharedDirectory::make(std::string path, host::Fd handle) {
  return SharedDirectory{std::make_shared<const std::string>(std::move(path)), host::share(std::move(handle))};
}

Result<BlobProbe, IoError> probe_blob(int shard, const std::string& name) {
  auto st = host::stat_beneath(shard, name);
  if (!st.ok()) {
    if (st.error().os_code() == ENOENT) return BlobProbe::Absent;
    return err(st.error());
  }
  if (!S_ISREG(st->st_mode)) return err(host::invalid_data("immutable blob path is not a real file"));
  return BlobProbe::Present;
}

Result<void, BlobStoreError> verify_stored_blob(const vfs::Digest& digest, int shard, const std::string& name,
                                                const std::string& blob_path) {
  auto fd = open_blob(shard, name);
  if (!fd.ok()) return err(BlobStoreError::io("verify immutable blob", blob_path, fd.error()));
  Blake3 hasher;
  char buf[kChunk];
  for (;;) {
    auto n = host::read_full(fd->get(), buf, sizeof buf);
    if (!n.ok()) return err(BlobStoreError::io("verify immutable blob", blob_path, n.error()));
    hasher.update(buf, *n);
    if (*n < sizeof buf) break;
  }
  vfs::Digest found = hasher.finish();
  if (found != digest) return err(BlobStoreError::corruption(blob_path, digest, found));
  return {};
}

Result<SharedDirectory, IoError> ensure_blob_shard(const std::string& root_path, int root, const std::string& name,
                                                   bool* created) {
  auto made = host::mkdir_beneath(root, name, host::kOwnerOnlyDirectory);
  if (!made.ok() && made.error().os_code() != EEXIST) return err(made.error());
  if (created != nullptr) *created = made.ok();
  auto fd = host::ensure_store_directory(root, name);
  JEQ_TRY(fd);
  // A shard another user owns (made while the root was open to others)
  // could have its blobs replaced by them: nothing is written into it.
  JEQ_TRY(host::prove_own_handle(fd->get()));
  return SharedDirectory::make(join(root_path, name), std::move(*fd));
}

Result<BlobStore, BlobStoreError> BlobStore::open(const SharedDirectory& data_directory) {
  std::string root_path = join(*data_directory.path, kBlobRootName);
  auto root = host::ensure_store_directory(data_directory.handle->get(), kBlobRootName);
  if (!root.ok()) return err(BlobStoreError::io("open capability-rooted blob store", root_path, root.error()));
  // The blob root may have been created just now: its name is durable before
  // a blob is stored below it, or a power loss could take stored blobs along.
  auto synced = host::sync_directory(data_directory.handle->get());
  if (!synced.ok()) return err(BlobStoreError::io("sync blob-store parent", *data_directory.path, synced.error()));
  return BlobStore(SharedDirectory::make(std::move(root_path), std::move(*root)));
}

Result<vfs::Digest, BlobStoreError> BlobStore::write(ByteView bytes) const {
  vfs::Digest digest = vfs::blake3_digest(bytes);
  BlobPaths paths = blob_paths(digest, *root_.path);
  std::string name = paths.hex.substr(2);
  bool new_shard = false;
  auto shard = ensure_blob_shard(*root_.path, root_.handle->get(), paths.hex.substr(0, 2), &new_shard);
  if (!shard.ok()) return err(BlobStoreError::io("open blob shard", paths.shard, shard.error()));
  int sfd = shard->handle->get();
  // A shard made here is only durable once the root holding it is flushed.
  if (new_shard) {
    auto root_synced = fault("sync blob root") ? fault_error() : host::sync_directory(root_.handle->get());
    if (!root_synced.ok()) return err(BlobStoreError::io("sync blob root", *root_.path, root_synced.error()));
  }

  auto probe = probe_blob(sfd, name);
  if (!probe.ok()) return err(BlobStoreError::io("inspect immutable blob", paths.blob, probe.error()));
  if (*probe == BlobProbe::Present && !foreign_blob(sfd, name)) {
    JEQ_TRY(verify_stored_blob(digest, sfd, name, paths.blob));
    return digest;
  }

  host::Fd tmp;
  std::string tmp_name, tmp_path;
  host::OpenOptions create;
  create.write = true;
  create.create_new = true;
  create.mode = host::kOwnerOnlyFile;
  for (int attempt = 0; attempt < kTemporaryAttempts && !tmp.valid(); ++attempt) {
    uint64_t counter = g_temporary_counter.fetch_add(1);
    tmp_name = ".jeq-blob-" + std::to_string(::getpid()) + "-" + std::to_string(counter) + ".tmp";
    tmp_path = join(paths.shard, tmp_name);
    auto fd = host::open_stable_file(sfd, tmp_name, create);
    if (fd.ok()) {
      tmp = std::move(*fd);
    } else if (fd.error().os_code() != EEXIST) {
      return err(BlobStoreError::io("create temporary blob", tmp_path, fd.error()));
    }
  }
  if (!tmp.valid()) return err(BlobStoreError::no_unique_temporary(paths.shard));

  auto remove_tmp = [&] { (void)host::unlink_beneath(sfd, tmp_name); };
  auto wrote = fault("write temporary blob") ? fault_error() : host::write_all(tmp.get(), bytes.data(), bytes.size());
  if (!wrote.ok()) {
    tmp.reset();
    remove_tmp();
    return err(BlobStoreError::io("write temporary blob", tmp_path, wrote.error()));
  }
  // The bytes are durable before the rename installs them: a blob is only
  // ever found under its digest whole, never as a file a power loss emptied.
  auto synced = fault("sync temporary blob") ? fault_error() : host::full_sync(tmp.get());
  tmp.reset();
  if (!synced.ok()) {
    remove_tmp();
    return err(BlobStoreError::io("sync temporary blob", tmp_path, synced.error()));
  }

  auto renamed = fault("install immutable blob") ? fault_error() : host::rename_beneath(sfd, tmp_name, name);
  if (!renamed.ok()) {
    auto again = probe_blob(sfd, name);
    if (!again.ok()) return err(BlobStoreError::io("inspect raced immutable blob", paths.blob, again.error()));
    remove_tmp();
    if (*again == BlobProbe::Present) {
      JEQ_TRY(verify_stored_blob(digest, sfd, name, paths.blob));
      return digest;
    }
    return err(BlobStoreError::io("install immutable blob", paths.blob, renamed.error()));
  }
  // The name is durable before the digest is handed out: a record or a
  // transaction may name the blob from now on, and must find it after a
  // power loss.
  auto dir_synced = fault("sync blob shard") ? fault_error() : host::sync_directory(sfd);
  if (!dir_synced.ok()) return err(BlobStoreError::io("sync blob shard", paths.shard, dir_synced.error()));
  JEQ_TRY(verify_stored_blob(digest, sfd, name, paths.blob));
  return digest;
}

Result<Bytes, BlobStoreError> BlobStore::read(const vfs::Digest& digest, uint64_t max_size) const {
  BlobPaths paths = blob_paths(digest, *root_.path);
  auto shard = host::open_beneath(root_.handle->get(), paths.hex.substr(0, 2), O_RDONLY | O_DIRECTORY);
  if (!shard.ok()) return err(BlobStoreError::io("open blob shard", paths.blob, shard.error()));
  auto fd = open_blob(shard->get(), paths.hex.substr(2), true);
  if (!fd.ok()) return err(BlobStoreError::io("open immutable blob", paths.blob, fd.error()));
  auto st = host::stat_fd(fd->get());
  if (!st.ok()) return err(BlobStoreError::io("inspect immutable blob", paths.blob, st.error()));
  uint64_t size = static_cast<uint64_t>(st->st_size);
  if (size > max_size) return err(BlobStoreError::too_large(paths.blob, size, max_size));

  // Never read past M + 1 bytes: one byte more than allowed proves growth.
  uint64_t limit = max_size == UINT64_MAX ? UINT64_MAX : max_size + 1;
  Bytes out;
  out.reserve(static_cast<size_t>(size) + 1);
  // The first read asks for the whole file and one byte more.
  uint64_t step = size + 1;
  for (;;) {
    if (out.size() >= limit) break;
    uint64_t want = limit - out.size();
    if (want > step) want = step;
    step = kChunk * 4;
    size_t old = out.size();
    out.resize(old + static_cast<size_t>(want));
    auto n = host::read_full(fd->get(), out.data() + old, static_cast<size_t>(want));
    if (!n.ok()) return err(BlobStoreError::io("read immutable blob", paths.blob, n.error()));
    out.resize(old + *n);
    if (*n < want) break;
  }
  if (out.size() > max_size) return err(BlobStoreError::too_large(paths.blob, out.size(), max_size));
  vfs::Digest found = vfs::blake3_digest(out);
  if (found != digest) return err(BlobStoreError::corruption(paths.blob, digest, found));
  // The bytes are proven; a blob that is not the owner's own is replaced by
  // a file of the owner's with them, so that nobody else can change what
  // the next read finds. The read has what it needs even where that fails.
  if (host::not_own(*st)) (void)write(ByteView(out.data(), out.size()));
  return out;
}

std::shared_ptr<const vfs::BlobAccess> BlobStore::access() const { return std::make_shared<const Access>(*this); }

uint64_t testing::peek_temporary_counter() { return g_temporary_counter.load(); }

}  // namespace jeq::store
