// Opening a runtime: the data directory (a protected one inside the
// workspace's runtime directory, or a trusted one outside the workspace),
// the blob store, the runtime directory with its coordination lock, the
// transaction store, the worker check and startup recovery, each step
// failing with its own text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/result.h"
#include "commit/revalidate.h"
#include "host/beneath.h"
#include "host/ownership.h"
#include "host/paths.h"
#include "host/pin.h"
#include "host/trusted_path.h"
#include "runtime/host_paths.h"
#include "runtime/owner_only.h"
#include "runtime/recovery.h"
#include "runtime/reservation_hold.h"
#include "runtime/runtime.h"
#include "runtime/workspace_binding.h"

namespace jeq::runtime {

namespace {

namespace re = runtime_error;
using host::IoError;

// What either kind of data directory leaves for the common tail.
struct OpenedDirectories {
  commit::RuntimeDirectory directory;
  commit::WorkspaceCapability workspace;
  store::SharedDirectory data;
  std::optional<store::BlobStore> blobs;
};

Result<struct stat, IoError> lstat_path(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return err(host::last_error());
  return st;
}

re::Io io(const char* step, std::string path, IoError source) {
  return re::Io{step, std::move(path), std::move(source)};
}

commit::WorkspaceCapability capability_of(const commit::RuntimeDirectory& directory, std::string canonical,
                                          const RuntimeLimits& limits) {
  commit::WorkspaceCapability cap;
  cap.path = std::move(canonical);
  cap.root = directory.workspace;
  cap.runtime = directory.runtime;
  cap.workspace_identity = directory.workspace_identity;
  cap.runtime_identity = directory.runtime_identity;
  cap.limits = limits.commit_limits();
  return cap;
}

// The workspace as the open uses it: opened once, and proven on that very
// handle, beneath which everything the open makes there is made. A
// workspace whose path did not resolve carries why, for the open's own
// steps to tell.
struct OpenedWorkspace {
  std::string canonical;
  host::Fd fd;
  std::optional<IoError> unresolved;
};

// The runtime directory of the workspace, and the workspace capability
// pinned over it.
Result<void, commit::CommitError> pin_runtime_directory(OpenedWorkspace& ws, const RuntimeLimits& limits,
                                                        OpenedDirectories& out) {
  const std::string canonical = ws.canonical;
  auto directory = commit::open_runtime_directory(std::move(ws.fd), canonical);
  JEQ_TRY(directory);
  out.directory = std::move(*directory);
  out.workspace = capability_of(out.directory, canonical, limits);
  return commit::pin_workspace_root(out.workspace);
}

// Before anything is made for the workspace: root opens only a workspace
// of its own, as what it made there (a runtime directory, blob shards)
// would be root's and of no use to the workspace's owner; and a runtime
// directory another user owns is refused, naming that user. Both are proven
// on the handle the open then makes everything beneath: a workspace proven
// by its path and opened again by it could be another by then (a user who
// owns its parent swaps a directory of theirs in between). The canonical
// path is opened one component at a time, following no link, so a link put
// in its place meanwhile is not followed either. The runtime directory's
// own open proves it again by its handle.
Result<OpenedWorkspace, TransactionRuntimeError> open_workspace(const std::string& workspace) {
  OpenedWorkspace out;
  auto canonical = canonicalize(workspace);
  if (!canonical.ok()) {
    out.unresolved = canonical.take_error();
    return out;
  }
  out.canonical = std::move(*canonical);
  auto fd = host::open_directory_by_components(out.canonical);
  if (!fd.ok()) return err(commit::CommitError(commit::IoStep{"open workspace capability", fd.take_error()}));
  out.fd = std::move(*fd);
  auto root = host::stat_fd(out.fd.get());
  if (!root.ok()) return err(io("inspect workspace capability", out.canonical, root.take_error()));
  if (::geteuid() == 0 && root->st_uid != 0) {
    return err(io("verify workspace owner", out.canonical,
                  IoError::own(host::IoErrorKind::PermissionDenied,
                               "owned by uid " + host::describe_user(root->st_uid) +
                                   ", and root opens only a workspace of its own, so that it leaves nothing there "
                                   "its owner cannot use: open it as uid " +
                                   host::describe_user(root->st_uid))));
  }
  auto found = host::stat_beneath(out.fd.get(), commit::kRuntimeDirectoryName);
  if (found.ok() && found->st_uid != ::geteuid())
    return err(io("verify JEQ runtime directory owner", join_path(out.canonical, commit::kRuntimeDirectoryName),
                  host::not_own_error(*found)));
  return out;
}

re::Io refused_path(host::PathRefusal r) { return io(r.step.c_str(), std::move(r.path), std::move(r.source)); }

// Either form missing, or one a prefix of the other by whole components.
bool overlapping(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return !a || !b || host::paths_overlap(*a, *b);
}

std::optional<std::string> canonical_or_none(std::string_view path) {
  auto c = canonicalize(path);
  if (!c.ok()) return std::nullopt;
  return std::move(*c);
}

// Steps 2 to 12 of the trusted open: the directory created when missing,
// opened, and proven to be one real directory by every name it has.
struct PinnedData {
  std::string resolved, canonical;
  host::Fd handle;
};

Result<PinnedData, TransactionRuntimeError> pin_trusted_directory(const std::string& passed) {
  auto resolved_or = make_absolute(passed);
  if (!resolved_or.ok()) return err(io("resolve trusted data directory", passed, resolved_or.take_error()));
  const std::string resolved = std::move(*resolved_or);
  if (auto made = create_directory_all(resolved); !made.ok())
    return err(io("create trusted data directory", resolved, made.take_error()));
  auto first = lstat_path(resolved);
  if (!first.ok()) return err(io("inspect trusted data directory", resolved, first.take_error()));
  if (!S_ISDIR(first->st_mode))
    return err(io(host::kVerifyDataDirectoryStep.data(), resolved, host::not_real_directory_io_error()));
  const int raw = ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return err(io("open trusted data directory", resolved, host::last_error()));
  host::Fd handle(raw);
  auto opened = host::stat_fd(handle.get());
  if (!opened.ok()) return err(io("inspect opened data directory", resolved, opened.take_error()));
  const auto dev = static_cast<uint64_t>(opened->st_dev);
  const auto ino = static_cast<uint64_t>(opened->st_ino);
  auto changed = [&] {
    return err(io(host::kVerifyDataDirectoryStep.data(), resolved, host::directory_changed_io_error()));
  };
  auto second = lstat_path(resolved);
  if (!second.ok()) return err(io("reinspect trusted data directory", resolved, second.take_error()));
  if (!S_ISDIR(second->st_mode) || !host::same_file_identity(dev, ino, resolved)) return changed();
  auto canonical = canonicalize(resolved);
  if (!canonical.ok()) return err(io("canonicalize trusted data directory", resolved, canonical.take_error()));
  auto by_canonical = lstat_path(*canonical);
  if (!by_canonical.ok())
    return err(io("inspect canonical trusted data directory", *canonical, by_canonical.take_error()));
  auto third = lstat_path(resolved);
  if (!third.ok()) return err(io("finalize trusted data directory", resolved, third.take_error()));
  if (!S_ISDIR(by_canonical->st_mode) || !S_ISDIR(third->st_mode) || !host::same_file_identity(dev, ino, *canonical) ||
      !host::same_file_identity(dev, ino, resolved))
    return changed();
  if (auto synced = host::sync_directory(handle.get()); !synced.ok())
    return err(io("sync trusted data directory", resolved, synced.take_error()));
  return PinnedData{resolved, std::move(*canonical), std::move(handle)};
}

// The path of the directory as pinned, walked from "/" and proven
// changeable by nobody but the caller and root, must end at the pinned
// directory.
Result<void, TransactionRuntimeError> prove_trusted_path(const PinnedData& pinned) {
  auto walked = host::walk_trusted_path(pinned.resolved, false);
  if (!walked.ok()) return err(refused_path(walked.take_error()));
  auto at_end = host::stat_fd((*walked)->get());
  if (!at_end.ok()) return err(io("inspect trusted data directory", pinned.resolved, at_end.take_error()));
  auto held = host::stat_fd(pinned.handle.get());
  if (!held.ok()) return err(io("inspect opened data directory", pinned.resolved, held.take_error()));
  if (at_end->st_dev != held->st_dev || at_end->st_ino != held->st_ino)
    return err(io(host::kVerifyDataDirectoryStep.data(), pinned.resolved, host::directory_changed_io_error()));
  return {};
}

Result<OpenedDirectories, TransactionRuntimeError> open_trusted(const RuntimeConfig& config, OpenedWorkspace& ws) {
  const std::string& w = config.workspace_path;
  const std::string& d = config.data_directory;
  // Nothing is created before the paths are known to be apart, by their
  // text and through every link that exists so far.
  const auto absolute_d = absolute_form(d);
  const auto canonical_d = absolute_d ? canonical_through_ancestor(*absolute_d) : std::nullopt;
  if (overlapping(absolute_form(w), absolute_d) || overlapping(canonical_or_none(w), canonical_d))
    return err(re::DataDirectoryOverlap{d, w});
  // What exists of the path so far, before anything is made on it. Where
  // it cannot be walked (a file at a name, a name it may not search) the
  // open's own steps tell why.
  if (auto resolved = make_absolute(d); resolved.ok()) {
    auto walked = host::walk_trusted_path(*resolved, true);
    if (!walked.ok() && walked.error().step != host::kWalkDataPathStep) return err(refused_path(walked.take_error()));
  }

  auto pinned = pin_trusted_directory(d);
  JEQ_TRY(pinned);
  JEQ_TRY(prove_trusted_path(*pinned));
  const std::string canonical = std::move(pinned->canonical);
  host::Fd handle = std::move(pinned->handle);
  if (auto settled = settle_data_directory(handle.get(), canonical); !settled.ok())
    return err(io(settled.error().step.c_str(), settled.error().path, settled.error().source));
  OpenedDirectories out;
  out.data = store::BlobStore::new_directory(canonical, std::move(handle));
  // Once more on the directory as pinned: the first check saw only names.
  if (overlapping(canonical_or_none(w), canonical_or_none(canonical)))
    return err(re::DataDirectoryOverlap{canonical, w});
  auto blobs = store::BlobStore::open(out.data);
  JEQ_TRY(blobs);
  out.blobs = std::move(*blobs);

  if (ws.unresolved)
    return err(commit::CommitError(commit::IoStep{"canonicalize workspace capability", *ws.unresolved}));
  if (host::paths_overlap(ws.canonical, *out.data.path))
    return err(commit::CommitError(commit::BlobStoreOverlap{*out.data.path, ws.canonical}));
  JEQ_TRY(pin_runtime_directory(ws, config.limits, out));
  return out;
}

Result<OpenedDirectories, commit::CommitError> open_protected(const RuntimeConfig& config, OpenedWorkspace& ws) {
  using commit::IoAt;
  using commit::IoStep;
  if (ws.unresolved) return err(IoStep{"canonicalize workspace capability", *ws.unresolved});
  const std::string* workspace = &ws.canonical;
  OpenedDirectories out;
  auto directory = commit::open_runtime_directory(std::move(ws.fd), *workspace);
  JEQ_TRY(directory);
  out.directory = std::move(*directory);

  auto absolute = make_absolute(*workspace);
  if (!absolute.ok()) return err(IoAt{"resolve protected data directory", *workspace, absolute.take_error()});
  const std::string runtime_path = join_path(*absolute, commit::kRuntimeDirectoryName);
  const std::string data_path = join_path(runtime_path, "data");
  const int runtime = out.directory.runtime->get();
  // Another user's "data" may hold the owner's records: it is set aside
  // only while empty.
  if (auto settled = host::settle_own(runtime, "data", host::ForeignNode::SetAsideWhenEmpty); !settled.ok())
    return err(IoAt{"verify data directory owner", data_path, settled.take_error()});
  auto data = host::ensure_store_directory(runtime, "data");
  if (!data.ok()) return err(IoAt{"open protected data directory", data_path, data.take_error()});
  if (auto settled = settle_data_directory(data->get(), data_path); !settled.ok())
    return err(IoAt{settled.error().step, settled.error().path, settled.error().source});
  // "data" and its entry in ".jeq-runtime" must be durable before anything
  // is stored below them.
  if (auto synced = host::sync_directory(data->get()); !synced.ok())
    return err(IoAt{"sync protected data directory", data_path, synced.take_error()});
  if (auto synced = host::sync_directory(runtime); !synced.ok())
    return err(IoAt{"sync protected data-directory parent", runtime_path, synced.take_error()});
  out.data = store::BlobStore::new_directory(data_path, std::move(*data));
  auto blobs = store::BlobStore::open(out.data);
  JEQ_TRY(blobs);
  out.blobs = std::move(*blobs);
  // And the runtime directory's own entry in the workspace.
  if (auto synced = host::sync_directory(runtime); !synced.ok())
    return err(IoStep{"sync JEQ runtime data directory", synced.take_error()});
  if (auto synced = host::sync_directory(out.directory.workspace->get()); !synced.ok())
    return err(IoStep{"sync workspace data parent", synced.take_error()});

  out.workspace = capability_of(out.directory, *workspace, config.limits);
  JEQ_TRY(commit::pin_workspace_root(out.workspace));
  return out;
}

// What the workspace's file system holds, as the host reports it. Every
// commit names a node by its path below the workspace handle, which the host
// takes with its terminating NUL within the path limit.
vfs::NameLimits host_name_limits(int root) {
  vfs::NameLimits limits;
  const long name = ::fpathconf(root, _PC_NAME_MAX);
  if (name > 0) limits.max_name_bytes = static_cast<uint64_t>(name);
  const long path = ::fpathconf(root, _PC_PATH_MAX);
  if (path > 1) limits.max_path_bytes = static_cast<uint64_t>(path) - 1;
  return limits;
}

}  // namespace

struct TransactionRuntime::Parts {
  RuntimeConfig config;
  OpenedDirectories opened;
  host::SharedFd reservations;
  RecoveryReport startup_report;
  store::TransactionStore store;
  std::unique_ptr<engine::WorkerPool> worker_pool;
  vfs::NameLimits name_limits;
};

TransactionRuntime::TransactionRuntime(Parts parts)
    : config_(std::move(parts.config)),
      workspace_(std::move(parts.opened.workspace)),
      directory_(std::move(parts.opened.directory)),
      data_directory_(std::move(parts.opened.data)),
      reservations_(std::move(parts.reservations)),
      blobs_(std::move(*parts.opened.blobs)),
      blob_access_(blobs_.access()),
      startup_report_(std::move(parts.startup_report)),
      store_(std::move(parts.store)),
      worker_pool_(std::move(parts.worker_pool)),
      name_limits_(parts.name_limits),
      previews_(config_.limits.preview_max_entries, config_.limits.preview_max_bytes),
      engine_base_(engine::EngineConfig::make(config_.virtual_root)),
      config_record_tail_(encode_config_record_tail(config_)) {
  engine_base_.protected_paths = config_.policy.protected_paths();
  default_config_digest_ = vfs::runtime_config_digest(record_for(engine_base_));
}

Result<std::shared_ptr<TransactionRuntime>, TransactionRuntimeError> TransactionRuntime::open(RuntimeConfig config) {
  auto ws = open_workspace(config.workspace_path);
  JEQ_TRY(ws);
  OpenedDirectories opened;
  if (config.trusted_data_directory) {
    auto o = open_trusted(config, *ws);
    JEQ_TRY(o);
    opened = std::move(*o);
  } else {
    auto o = open_protected(config, *ws);
    JEQ_TRY(o);
    opened = std::move(*o);
  }
  narrow_runtime_entries(opened.directory, opened.data.handle->get());
  // Before the store is read: its records are the served workspace's.
  JEQ_TRY(bind_data_directory(opened.directory, opened.workspace.path, opened.data.handle->get(), *opened.data.path,
                              config.trusted_data_directory ? DataDirectoryPlace::Trusted
                                                            : DataDirectoryPlace::InsideWorkspace));
  auto reservations = host::ensure_store_directory(opened.data.handle->get(), kReservationsName);
  if (!reservations.ok())
    return err(re::Io{"open reservations directory", join_path(*opened.data.path, kReservationsName),
                      reservations.take_error()});
  host::SharedFd held = host::share(std::move(*reservations));

  auto store =
      store::TransactionStore::open(opened.data, config.limits.store_max_log_bytes, config.limits.store_max_records);
  JEQ_TRY(store);
  std::unique_ptr<engine::WorkerPool> pool;
  if (config.worker_path) {
    auto checked = engine::check_worker_version(*config.worker_path);
    JEQ_TRY(checked);
    pool = std::move(*checked);
  }
  auto report = recover_transactions(opened.directory, opened.workspace, *store, held->get());
  JEQ_TRY(report);
  if (!report->conflicts.empty())
    return err(re::AmbiguousStartup{std::make_shared<const RecoveryReport>(std::move(*report))});
  const vfs::NameLimits name_limits = host_name_limits(opened.workspace.root->get());
  Parts parts{std::move(config), std::move(opened), std::move(held), std::move(*report),
              std::move(*store), std::move(pool),   name_limits};
  return std::shared_ptr<TransactionRuntime>(new TransactionRuntime(std::move(parts)));
}

engine::EngineConfig TransactionRuntime::engine_config(const engine::EngineBudget& budget) const {
  engine::EngineConfig c = engine_base_;
  c.budget = budget;
  return c;
}

}  // namespace jeq::runtime
