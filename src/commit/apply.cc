#include "commit/apply.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "commit/observe.h"
#include "commit/seam.h"
#include "host/beneath.h"
#include "host/stamp.h"
#include "host/text.h"

namespace jeq::commit {

using host::HostError;
using host::IoError;
using host::IoErrorKind;
using vfs::NodeKind;
using vfs::NodeObservation;

namespace {

CommitError at(const char* context, const vfs::VPath& path, IoError e) {
  return HostError::io(context, path.text(), std::move(e));
}

CommitError mismatch(const vfs::VPath& path, const std::optional<NodeObservation>& expected,
                     std::optional<NodeObservation> observed) {
  return VerificationFailed{NodeConflict{path, expected, std::move(observed)}};
}

Result<void, IoError> set_mode(int fd, uint32_t mode) {
  while (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) {
    if (errno != EINTR) return err(host::last_error());
  }
  return {};
}

CommitError vanished() {
  return IoStep{"stamp applied node", IoError::own(IoErrorKind::NotFound, "applied node disappeared")};
}

Result<FileStamp, CommitError> stamp_present(int dir, std::string_view name) {
  auto st = host::stamp_at(dir, name);
  if (!st.ok()) return err(st.error());
  if (!st->has_value()) return err(vanished());
  return **st;
}

// The stamp observation of a node, or absent; what a failed precondition shows.
Result<std::optional<NodeObservation>, CommitError> stamped(int dir, std::string_view name) {
  auto st = host::stamp_at(dir, name);
  if (!st.ok()) return err(st.error());
  if (!st->has_value()) return std::optional<NodeObservation>();
  return std::optional<NodeObservation>(stamp_observation(**st));
}

Result<AppliedOperation, CommitError> quarantine(const PlanOperation& op, const PathParts& pp, int parent,
                                                 int quarantine_dir) {
  auto seen = observe_host_node(parent, pp.leaf, op.node);
  if (!seen.ok()) return err(seen.error());
  if (!seen->matches) {
    auto now = stamped(parent, pp.leaf);
    if (!now.ok()) return err(now.error());
    return err(mismatch(op.path, op.node, *now));
  }
  std::string slot = slot_name(op.parameter);
  seam::reach("before-quarantine-rename");
  auto moved = rename_noreplace(parent, pp.leaf, quarantine_dir, slot);
  if (!moved.ok()) return err(at("move old node to quarantine", op.path, moved.error()));
  auto same = check_quarantine_witness(quarantine_dir, slot, op.node);
  if (!same.ok()) return err(same.error());
  if (!*same) {
    auto now = stamped(quarantine_dir, slot);
    if (!now.ok()) return err(now.error());
    return err(mismatch(op.path, op.node, *now));
  }
  auto sp = host::sync_directory(parent);
  if (!sp.ok()) return err(at("sync committed parent directory", op.path, sp.error()));
  auto sq = host::sync_directory(quarantine_dir);
  if (!sq.ok()) return err(IoStep{"sync quarantine directory", sq.error()});
  auto st = stamp_present(quarantine_dir, slot);
  if (!st.ok()) return err(st.error());
  return AppliedOperation{witness_of(*st), {}};
}

Result<AppliedOperation, CommitError> create_directory(const vfs::Digest& tx, uint32_t index, const PlanOperation& op,
                                                       const PathParts& pp, int parent) {
  if (::mkdirat(parent, pp.leaf.c_str(), 0777) != 0) {
    return err(at("create committed directory", op.path, host::last_error()));
  }
  auto fd = host::open_beneath(parent, pp.leaf, O_RDONLY | O_DIRECTORY);
  if (!fd.ok()) return err(at("open committed directory", op.path, fd.error()));
  auto m = set_mode(fd->get(), op.node.mode);
  if (!m.ok()) return err(at("set committed directory mode", op.path, m.error()));
  auto s = host::full_sync(fd->get());
  if (!s.ok()) return err(at("sync committed directory", op.path, s.error()));
  auto w = write_ownership_marker(fd->get(), tx, index);
  if (!w.ok()) return err(at("write directory ownership marker", op.path, w.error()));
  auto sp = host::sync_directory(parent);
  if (!sp.ok()) return err(at("sync committed parent directory", op.path, sp.error()));
  auto st = host::stamp_open_directory(fd->get(), op.path.view());
  if (!st.ok()) return err(st.error());
  return AppliedOperation{witness_of(*st), std::move(*fd)};
}

Result<AppliedOperation, CommitError> install_file(const PlanOperation& op, const PathParts& pp, int parent,
                                                   int stage) {
  std::string slot = slot_name(op.parameter);
  if (::linkat(stage, slot.c_str(), parent, pp.leaf.c_str(), 0) != 0) {
    return err(at("install committed file", op.path, host::last_error()));
  }
  auto seen = observe_host_node(parent, pp.leaf, op.node);
  if (!seen.ok()) return err(seen.error());
  if (!seen->matches) return err(mismatch(op.path, op.node, seen->observed));
  auto fd = host::open_beneath(parent, pp.leaf, O_RDONLY | O_NONBLOCK);
  if (!fd.ok()) return err(at("open committed file", op.path, fd.error()));
  auto s = host::full_sync(fd->get());
  if (!s.ok()) return err(at("sync committed file", op.path, s.error()));
  auto sp = host::sync_directory(parent);
  if (!sp.ok()) return err(at("sync committed parent directory", op.path, sp.error()));
  auto st = host::stamp_open_file(fd->get(), op.path.view());
  if (!st.ok()) return err(st.error());
  return AppliedOperation{witness_of(*st), {}};
}

Result<AppliedOperation, CommitError> install_symlink(const PlanOperation& op, const PathParts& pp, int parent,
                                                      int stage) {
  seam::reach("before-install-symlink");
  auto moved = rename_noreplace(stage, staged_link_name(op.parameter), parent, pp.leaf);
  if (!moved.ok()) return err(at("install committed symbolic link", op.path, moved.error()));
  auto seen = observe_host_node(parent, pp.leaf, op.node);
  if (!seen.ok()) return err(seen.error());
  if (!seen->matches) return err(mismatch(op.path, op.node, seen->observed));
  auto sp = host::sync_directory(parent);
  if (!sp.ok()) return err(at("sync committed parent directory", op.path, sp.error()));
  auto st = stamp_present(parent, pp.leaf);
  if (!st.ok()) return err(st.error());
  return AppliedOperation{witness_of(*st), {}};
}

Result<AppliedOperation, CommitError> set_directory_mode(const PlanOperation& op, const PathParts& pp, int parent) {
  auto seen = observe_host_node(parent, pp.leaf, op.node);
  if (!seen.ok()) return err(seen.error());
  if (!seen->matches) return err(mismatch(op.path, op.node, seen->observed));
  auto fd = host::open_beneath(parent, pp.leaf, O_RDONLY | O_DIRECTORY);
  if (!fd.ok()) return err(at("open directory for metadata commit", op.path, fd.error()));
  auto m = set_mode(fd->get(), op.parameter);
  if (!m.ok()) return err(at("set committed directory mode", op.path, m.error()));
  auto s = host::full_sync(fd->get());
  if (!s.ok()) return err(at("sync committed directory mode", op.path, s.error()));
  auto sp = host::sync_directory(parent);
  if (!sp.ok()) return err(at("sync committed parent directory", op.path, sp.error()));
  auto st = host::stamp_open_directory(fd->get(), op.path.view());
  if (!st.ok()) return err(st.error());
  return AppliedOperation{witness_of(*st), {}};
}

Result<void, CommitError> stage_one(const store::BlobStore& blobs, const PlanOperation& op, int stage) {
  const auto* digest = std::get_if<vfs::ContentDigest>(&op.node.content);
  if (digest == nullptr) return err(PlanError::at(PlanError::Kind::AfterStateNotBlobBacked, op.path));
  auto bytes = blobs.read(*digest, vfs::kNoBlobLimit);
  if (!bytes.ok()) return err(bytes.error());
  if (bytes->size() != op.node.size) {
    return err(store::BlobStoreError::corruption(blobs.root_path(), *digest, vfs::blake3_digest(*bytes)));
  }
  std::string slot = slot_name(op.parameter);
  int raw = ::openat(stage, slot.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (raw < 0) return err(IoStep{"create staged content", host::last_error()});
  host::Fd fd(raw);
  auto w = host::write_all(fd.get(), bytes->data(), bytes->size());
  if (!w.ok()) return err(IoStep{"write staged content", w.error()});
  if (op.node.kind == NodeKind::File) {
    auto m = set_mode(fd.get(), op.node.mode);
    if (!m.ok()) return err(IoStep{"set staged file mode", m.error()});
  }
  auto s = host::full_sync(fd.get());
  if (!s.ok()) return err(IoStep{"sync staged content", s.error()});
  if (op.node.kind != NodeKind::Symlink) return {};
  std::string target(bytes->begin(), bytes->end());
  if (host::utf8_lossy(target) != target) return err(HostError::non_portable_symlink_target(op.path.text()));
  if (target.empty()) {
    return err(at("validate symlink target", op.path, IoError::own(IoErrorKind::InvalidInput, "symlink target is empty")));
  }
  for (char& c : target) {
    if (c == '\\') c = '/';
  }
  auto joined = vfs::VPath::join(split_path(op.path).parent, target);
  if (!joined.ok()) {
    return err(at("validate symlink target", op.path,
                  IoError::own(IoErrorKind::Other, std::string(vfs::vpath_error_text(joined.error())))));
  }
  std::string link = staged_link_name(op.parameter);
  if (::symlinkat(target.c_str(), stage, link.c_str()) != 0) {
    return err(at("create symbolic link", op.path, host::last_error()));
  }
  return {};
}

}  // namespace

std::string slot_name(uint32_t slot) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", slot);
  return buf;
}

PathParts split_path(const vfs::VPath& path) {
  PathParts pp;
  const std::string& t = path.text();
  size_t cut = t.rfind('/');
  if (cut == std::string::npos) {
    pp.leaf = t;
  } else {
    pp.parent = path.parent().value_or(vfs::VPath::root());
    pp.leaf = t.substr(cut + 1);
  }
  return pp;
}

Result<void, IoError> rename_noreplace(int from_dir, std::string_view from, int to_dir, std::string_view to) {
  std::string f(from), t(to);
  if (::renameat2(from_dir, f.c_str(), to_dir, t.c_str(), RENAME_NOREPLACE) != 0) return err(host::last_error());
  return {};
}

Result<void, CommitError> write_durable_plan(int transaction_dir, ByteView bytes) {
  int raw = ::openat(transaction_dir, kPlanName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (raw < 0) return err(IoStep{"create durable commit plan", host::last_error()});
  host::Fd fd(raw);
  auto w = host::write_all(fd.get(), bytes.data(), bytes.size());
  if (!w.ok()) return err(IoStep{"write durable commit plan", w.error()});
  auto s = host::full_sync(fd.get());
  if (!s.ok()) return err(IoStep{"sync durable commit plan", s.error()});
  fd.reset();
  auto d = host::sync_directory(transaction_dir);
  if (!d.ok()) return err(IoStep{"sync durable commit-plan directory", d.error()});
  return {};
}

Result<void, CommitError> stage_commit_contents(const store::BlobStore& blobs,
                                                const std::vector<PlanOperation>& operations, int stage) {
  for (const auto& op : operations) {
    if (op.kind != PlanOperationKind::InstallFile && op.kind != PlanOperationKind::InstallSymlink) continue;
    auto r = stage_one(blobs, op, stage);
    if (!r.ok()) return err(r.error());
  }
  return {};
}

Result<std::optional<NodeWitness>, HostError> check_staged_symlink(const PlanOperation& op, int stage) {
  if (op.kind != PlanOperationKind::InstallSymlink) return std::optional<NodeWitness>();
  auto st = host::stamp_at(stage, staged_link_name(op.parameter));
  if (!st.ok()) return err(st.error());
  if (!st->has_value()) {
    return err(HostError::io("inspect staged symbolic link", op.path.text(),
                             IoError::own(IoErrorKind::NotFound, "staged symbolic link is missing")));
  }
  return std::optional<NodeWitness>(witness_of(**st));
}

Result<AppliedOperation, CommitError> apply_plan_operation(const vfs::Digest& transaction, uint32_t index,
                                                           const PlanOperation& op, int parent, int stage,
                                                           int quarantine_dir) {
  PathParts pp = split_path(op.path);
  switch (op.kind) {
    case PlanOperationKind::Quarantine: return quarantine(op, pp, parent, quarantine_dir);
    case PlanOperationKind::CreateDirectory: return create_directory(transaction, index, op, pp, parent);
    case PlanOperationKind::InstallFile: return install_file(op, pp, parent, stage);
    case PlanOperationKind::InstallSymlink: return install_symlink(op, pp, parent, stage);
    case PlanOperationKind::SetDirectoryMode: return set_directory_mode(op, pp, parent);
  }
  return err(IoStep{"apply plan operation", IoError::own(IoErrorKind::InvalidData, "unknown plan operation kind")});
}

Bytes ownership_marker_bytes(const vfs::Digest& transaction, uint32_t index) {
  Bytes m;
  put_bytes(m, kOwnerMagic);
  put_bytes(m, ByteView(transaction.data(), transaction.size()));
  put_u32(m, index);
  return m;
}

Result<void, IoError> write_ownership_marker(int dir, const vfs::Digest& transaction, uint32_t index) {
  int raw = ::openat(dir, kOwnerMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (raw < 0) return err(host::last_error());
  host::Fd fd(raw);
  Bytes m = ownership_marker_bytes(transaction, index);
  auto w = host::write_all(fd.get(), m.data(), m.size());
  if (!w.ok()) return err(w.error());
  auto s = host::full_sync(fd.get());
  if (!s.ok()) return err(s.error());
  return host::sync_directory(dir);
}

Result<bool, HostError> check_quarantine_witness(int quarantine_dir, std::string_view slot,
                                                 const NodeObservation& expected) {
  auto st = host::stamp_at(quarantine_dir, slot);
  if (!st.ok()) return err(st.error());
  if (!st->has_value()) return false;
  const auto* want = std::get_if<vfs::FileStamp>(&expected.content);
  if (want == nullptr) {
    auto seen = observe_host_node(quarantine_dir, slot, expected);
    if (!seen.ok()) return err(seen.error());
    return seen->matches;
  }
  const vfs::FileStamp& s = **st;
  return s.kind == want->kind && s.size == want->size && s.mode == want->mode && s.mtime_ns == want->mtime_ns &&
         s.file_id == want->file_id;
}

Result<void, CommitError> verify_committed_state(int root, const std::vector<ExpectedState>& states) {
  for (const auto& s : states) {
    auto seen = observe_host_node(root, s.path.view(), s.state);
    if (!seen.ok()) return err(seen.error());
    if (!seen->matches) return err(mismatch(s.path, s.state, seen->observed));
  }
  return {};
}

}  // namespace jeq::commit
