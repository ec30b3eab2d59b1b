/*
 * Turns each OS call of the interpreted program into an outcome computed against the run's
 * overlay, without touching the host's file system directly. The dispatcher picks a handler by
 * function; path handlers resolve the program's text to a virtual path, ask the protected-path
 * questions and only then use the overlay. Handlers share the overlay, the configuration and the
 * usage counters through one CallHost. Failures travel back as outcomes: an exception for the
 * program, a denial or an exceeded limit. The counted entry wraps the dispatcher and yields the
 * finished call.
 */
#include "engine/bridge/os_bridge.h"

#include <cstdint>
#include <limits>

#include "engine/bridge/call_host.h"
#include "engine/bridge/paths.h"
#include "unicode/utf8.h"

namespace jeq::engine {
namespace {

using interp::ExcType;
using interp::OsFunction;
using interp::TeskObject;
using policy::AccessKind;
using vfs::NodeKind;
using vfs::VPath;

// The largest integer that fits int64_t; a larger unsigned count cast directly would turn
// negative.
constexpr uint64_t kMaxInt = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Counts above the signed range are clamped: 2^63 becomes 2^63 - 1.
TeskObject int_value(uint64_t n) { return TeskObject::integer(static_cast<int64_t>(std::min(n, kMaxInt))); }

// The view borrows the bytes, so their owner must outlive it.
std::string_view text_of(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// exists, is_file, is_dir, is_symlink: a refused path is simply not there.
OsCallOutcome predicate(CallHost& h, OsFunction f, std::string_view text) {
  // The length is checked apart from resolution, because a failed resolution answers False below
  // while an overlong path must come back as a limit.
  if (auto over = check_limit(LimitKind::PathBytes, h.config.budget.max_path_bytes, text.size()))
    return OsCallOutcome::limit(*over);
  auto path = resolve_virtual_path(h.config.virtual_root, text);
  if (!path.ok()) return OsCallOutcome::value(TeskObject::boolean(false));
  // A protected path returns its denial, so the program does not get a plain False for it.
  if (auto d = protected_denial(h.config, *path, AccessKind::Metadata)) return std::move(*d);
  auto node = h.overlay.stat(*path);
  if (!node.ok()) {
    // Only a missing node means False; other overlay errors are raised, since they leave the
    // question unanswered.
    if (node.error().as<vfs::vfs_error::NotFound>()) return OsCallOutcome::value(TeskObject::boolean(false));
    return vfs_error_to_exception(node.error(), text);
  }
  // For exists the answer stays true whatever the node's kind. A node reported as a symlink gives
  // True for is_symlink but False for is_file and is_dir, as its target is not consulted.
  bool answer = true;
  if (f == OsFunction::PathIsFile) answer = node->kind == NodeKind::File;
  if (f == OsFunction::PathIsDir) answer = node->kind == NodeKind::Directory;
  if (f == OsFunction::PathIsSymlink) answer = node->kind == NodeKind::Symlink;
  return OsCallOutcome::value(TeskObject::boolean(answer));
}

// Path checks and read charges happen in read_guarded_file, so text that then fails to decode has
// still been charged. Bytes are returned unchecked; text must be valid UTF-8 throughout, and no
// partial text is returned.
OsCallOutcome read_call(CallHost& h, OsFunction f, std::string_view text) {
  auto bytes = read_guarded_file(f, text, h.overlay, h.config, h.usage);
  if (!bytes.ok()) return bytes.take_error();
  const std::string_view content = text_of(*bytes);
  if (f == OsFunction::PathReadBytes) return OsCallOutcome::value(TeskObject::bytes(std::string(content)));
  const unicode::Utf8Check check = unicode::check_utf8(content);
  if (check.ok()) return OsCallOutcome::value(TeskObject::string(std::string(content)));
  // The error range is half-open and counted in bytes. For "ab" followed by a stray 0xFF, the
  // valid length is 2 and the error length 1, so start is 2, end is 3 and the message names byte
  // 0xff.
  const size_t start = check.valid_length;
  const size_t end = start + check.error_length;
  const std::string_view reason = check.reason(content);
  interp::TeskException e;
  e.exc_type = ExcType::UnicodeDecodeError;
  e.message = interp::unicode_decode_error_message("utf-8", static_cast<uint8_t>(content[start]), start, end, reason);
  e.data = interp::ExceptionData::decode_error("utf-8", content, start, end, reason);
  return OsCallOutcome::raise(std::move(e));
}

// Seconds since the epoch of the host stamp's modification time; 0.0 for a
// node without a stamp or with a time outside 0 .. 2^64 - 1 nanoseconds.
double modification_seconds(const vfs::NodeObservation& obs) {
  const auto* stamp = std::get_if<vfs::FileStamp>(&obs.content);
  // The time is compared as a 128-bit value before it is narrowed, so the cast below cannot wrap.
  if (stamp == nullptr || stamp->mtime_ns < 0 || stamp->mtime_ns > static_cast<__int128>(UINT64_MAX)) return 0.0;
  const auto ns = static_cast<uint64_t>(stamp->mtime_ns);
  // Whole seconds and the remainder are separated in integer arithmetic before conversion to
  // double: 1500000000 ns gives 1 + 0.5 = 1.5.
  return static_cast<double>(ns / 1000000000u) + static_cast<double>(ns % 1000000000u) / 1e9;
}

// The result mixes what the overlay observed (mode, file size, modification time) with fixed
// values for what it does not supply here.
OsCallOutcome stat_call(CallHost& h, std::string_view text) {
  auto path = prepare_os_path(OsFunction::PathStat, text, false, h.config);
  if (!path.ok()) return path.take_error();
  if (auto d = protected_denial(h.config, *path, AccessKind::Metadata)) return std::move(*d);
  auto node = h.overlay.stat(*path);
  if (!node.ok()) return vfs_error_to_exception(node.error(), text);
  // The POSIX file type bits in octal: regular file, directory, and symbolic link for the
  // remaining kind.
  const uint32_t type_bits = node->kind == NodeKind::File        ? 0100000
                             : node->kind == NodeKind::Directory ? 0040000
                                                                 : 0120000;
  // A mode of 512 or more has bits above the nine permission bits and is passed on unchanged. A
  // smaller one gets the type bits: a file's 0644 becomes 0100644.
  const int64_t mode = node->mode >= 512 ? node->mode : (node->mode | type_bits);
  const int64_t nlink = node->kind == NodeKind::Directory ? 2 : 1;
  // Directories report a constant 4096 and links 0; only a file's size is real, clamped so that it
  // stays non-negative as a signed integer.
  const int64_t size = node->kind == NodeKind::File        ? static_cast<int64_t>(std::min(node->size, kMaxInt))
                       : node->kind == NodeKind::Directory ? 4096
                                                           : 0;
  // One modification time fills all three time fields of the result.
  const double t = modification_seconds(*node);
  return OsCallOutcome::value(interp::stat_result_value(mode, nlink, size, t, t, t));
}

OsCallOutcome iterdir_call(CallHost& h, std::string_view text) {
  auto path = prepare_os_path(OsFunction::PathIterdir, text, false, h.config);
  if (!path.ok()) return path.take_error();
  if (auto d = protected_denial(h.config, *path, AccessKind::List)) return std::move(*d);
  auto children = h.overlay.list_dir(*path);
  if (!children.ok()) return vfs_error_to_exception(children.error(), text);
  // The number of entries is known only after listing. The whole directory is charged at once, so
  // a listing that passes the budget returns no items at all.
  if (auto over = h.usage.charge_directory_entries(children->size())) return OsCallOutcome::limit(*over);
  std::vector<TeskObject> items;
  items.reserve(children->size());
  for (const VPath& child : *children) {
    // A protected child is left out silently; it was still charged.
    if (h.config.protected_paths.find_match(child, AccessKind::Metadata)) continue;
    items.push_back(h.path_value(child));
  }
  return OsCallOutcome::value(TeskObject::list(std::move(items)));
}

// Serves both resolve and absolute by working on the path text alone. The overlay is not
// consulted, so links are not followed and a missing path succeeds; no protected-path question is
// asked either.
OsCallOutcome absolute_call(CallHost& h, OsFunction f, std::string_view text) {
  auto path = prepare_os_path(f, text, false, h.config);
  if (!path.ok()) return path.take_error();
  return OsCallOutcome::value(h.path_value(*path));
}

OsCallOutcome write_call(CallHost& h, OsFunction f, std::string_view text, std::string_view data) {
  // The charge is in UTF-8 bytes for text too, and comes before the path is even resolved.
  if (auto over = h.usage.charge_write(data.size())) return OsCallOutcome::limit(*over);
  // Only appending takes the usage counters further, because it also has to charge the old content
  // as read.
  const bool append = f == OsFunction::PathAppendText || f == OsFunction::PathAppendBytes;
  auto done = append ? append_guarded_file(f, text, as_bytes(data), h.overlay, h.config, h.usage)
                     : write_guarded_file(f, text, as_bytes(data), h.overlay, h.config);
  if (!done.ok()) return done.take_error();
  const bool is_text = f == OsFunction::PathWriteText || f == OsFunction::PathAppendText;
  // Text calls report the length in characters, byte calls in bytes: "é" is charged as 2, and
  // returns 1 from write_text but 2 from write_bytes.
  return OsCallOutcome::value(int_value(is_text ? unicode::utf8_length(data) : data.size()));
}

// Checks access once for the whole mode, brings the file into the state the mode requires, and
// returns a handle.
OsCallOutcome open_call(CallHost& h, const interp::OsOpenArgs& args) {
  using interp::FileAccess;
  const std::string_view text = args.path;
  auto path = prepare_os_path(OsFunction::Open, text, false, h.config);
  if (!path.ok()) return path.take_error();
  const FileAccess access = args.mode.access;
  // An update mode counts as reading and writing, so it must pass both sets of questions. Both are
  // settled before the overlay changes; otherwise a denied open could already have emptied the
  // file.
  const bool reads = access == FileAccess::Read || args.mode.is_update();
  const bool writes = access != FileAccess::Read;
  if (reads) {
    if (auto d = protected_denial(h.config, *path, AccessKind::Read)) return std::move(*d);
  }
  if (writes) {
    if (auto d = protected_write_denial(h.config, *path)) return std::move(*d);
  }
  if (access == FileAccess::Write || access == FileAccess::WriteUpdate) {
    // Opening for writing truncates at once.
    auto written = h.overlay.write_file(*path, {});
    if (!written.ok()) return vfs_error_to_exception(written.error(), text);
  } else {
    // Reading and appending keep existing content. A missing file is created only for the append
    // modes; for the others NotFound is raised.
    auto node = h.overlay.stat(*path);
    const bool appends = access == FileAccess::Append || access == FileAccess::AppendUpdate;
    if (!node.ok()) {
      if (!appends || !node.error().as<vfs::vfs_error::NotFound>()) return vfs_error_to_exception(node.error(), text);
      auto created = h.overlay.write_file(*path, {});
      if (!created.ok()) return vfs_error_to_exception(created.error(), text);
    } else if (auto e = file_expected(node->kind, text)) {
      return std::move(*e);
    }
  }
  // The handle carries the virtual path and the mode, not a reference to the overlay's node.
  interp::TeskFileHandle handle{virtual_path_text(h.config.virtual_root, *path), args.mode, 0};
  return OsCallOutcome::value(TeskObject::file_handle(std::move(handle)));
}

// Works in three stages: all denials first, then the state of the target and its ancestors, then
// creation. A denial or a wrong ancestor is thus found before any directory is made.
OsCallOutcome mkdir_call(CallHost& h, const interp::OsMkdirArgs& args) {
  const std::string_view text = args.path;
  auto path = prepare_os_path(OsFunction::PathMkdir, text, false, h.config);
  if (!path.ok()) return path.take_error();
  if (auto d = protected_write_denial(h.config, *path)) return std::move(*d);
  if (args.parents) {
    // Every ancestor below the root is asked about, even one that already exists, since the
    // overlay has not been consulted yet.
    for (auto a = path->parent(); a && !a->is_root(); a = a->parent()) {
      if (auto d = protected_write_denial(h.config, *a)) return std::move(*d);
    }
  }
  auto node = h.overlay.stat_kind(*path);
  if (node.ok()) {
    // exist_ok forgives an existing directory only; a file or link at the path still raises
    // FileExists.
    if (args.exist_ok && node->kind == NodeKind::Directory) return OsCallOutcome::value(TeskObject::none());
    return errno_error(Errno::FileExists, text);
  }
  if (!node.error().as<vfs::vfs_error::NotFound>()) return vfs_error_to_exception(node.error(), text);

  // Holds the directories to create, deepest first. Without parents it is just the target, and the
  // state of its parent is not examined here.
  std::vector<VPath> missing{*path};
  if (args.parents) {
    // Climbs until an existing ancestor is found. With only /a present, a request for /a/b/c
    // collects c, then b, and stops at /a. An existing ancestor of another kind ends the call.
    for (auto a = path->parent(); a; a = a->parent()) {
      auto up = h.overlay.stat_kind(*a);
      if (up.ok()) {
        if (up->kind != NodeKind::Directory) return errno_error(Errno::NotADirectory, text);
        break;
      }
      if (!up.error().as<vfs::vfs_error::NotFound>()) return vfs_error_to_exception(up.error(), text);
      missing.push_back(*a);
    }
  }
  // Reverse order creates each parent before its child: b before c in the example above.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto made = h.overlay.create_dir(*it, 0755);
    if (!made.ok()) return vfs_error_to_exception(made.error(), text);
  }
  return OsCallOutcome::value(TeskObject::none());
}

// Unlink and rmdir share the Delete question and differ only in the overlay operation.
OsCallOutcome remove_call(CallHost& h, OsFunction f, std::string_view text) {
  auto path = prepare_os_path(f, text, false, h.config);
  if (!path.ok()) return path.take_error();
  if (auto d = protected_denial(h.config, *path, AccessKind::Delete)) return std::move(*d);
  auto done = f == OsFunction::PathUnlink ? h.overlay.remove_file(*path) : h.overlay.remove_dir(*path);
  if (!done.ok()) return vfs_error_to_exception(done.error(), text);
  return OsCallOutcome::value(TeskObject::none());
}

// The source is resolved and checked before the destination, so when both are unacceptable the
// source's outcome is the one returned.
OsCallOutcome rename_call(CallHost& h, const interp::OsRenameArgs& args) {
  auto from = prepare_os_path(OsFunction::PathRename, args.path, false, h.config);
  if (!from.ok()) return from.take_error();
  if (auto d = protected_denial(h.config, *from, AccessKind::RenameFrom)) return std::move(*d);
  auto to = prepare_os_path(OsFunction::PathRename, args.target, true, h.config);
  if (!to.ok()) return to.take_error();
  if (auto d = protected_denial(h.config, *to, AccessKind::RenameTo)) return std::move(*d);
  auto moved = h.overlay.rename(*from, *to);
  if (!moved.ok()) {
    // Too long a name is the destination's; the host's message names both paths.
    if (moved.error().as<vfs::vfs_error::NameTooLong>()) return errno_error(Errno::NameTooLong, args.path, args.target);
    return vfs_error_to_exception(moved.error(), args.path);
  }
  return OsCallOutcome::value(TeskObject::none());
}

// Looks only in the configured environment. A key set to an empty string counts as found; the
// default, cloned because the arguments are read-only, is used only for an absent key.
OsCallOutcome getenv_call(CallHost& h, const interp::OsGetenvArgs& args) {
  auto it = h.config.environ.find(args.key);
  if (it != h.config.environ.end()) return OsCallOutcome::value(TeskObject::string(it->second));
  return OsCallOutcome::value(args.default_value.clone());
}

// Builds a new dict from copies on each call, in the map's key order, so the program's changes to
// it do not reach the configuration.
OsCallOutcome environ_call(CallHost& h) {
  std::vector<interp::TeskPair> pairs;
  pairs.reserve(h.config.environ.size());
  for (const auto& [key, value] : h.config.environ)
    pairs.push_back({TeskObject::string(key), TeskObject::string(value)});
  return OsCallOutcome::value(TeskObject::dict(std::move(pairs)));
}

// Valid only for functions whose arguments are a lone path; std::get throws for any other
// alternative. The reference points into the call, which must outlive it.
const std::string& path_arg(const interp::OsFunctionCall& call) {
  return std::get<interp::OsPathArgs>(call.args()).path;
}

}  // namespace

// Each case must read the argument alternative that belongs to its function, because std::get
// throws on a mismatch. A new function therefore needs both its case and the right argument type.
OsCallOutcome execute_os_call(const interp::OsFunctionCall& call, vfs::Overlay& overlay, const EngineConfig& config,
                              ExecutionUsage& usage) {
  CallHost h{overlay, config, usage};
  const OsFunction f = call.function();
  switch (f) {
    case OsFunction::PathExists:
    case OsFunction::PathIsFile:
    case OsFunction::PathIsDir:
    case OsFunction::PathIsSymlink: return predicate(h, f, path_arg(call));
    case OsFunction::PathReadText:
    case OsFunction::PathReadBytes: return read_call(h, f, path_arg(call));
    case OsFunction::PathStat: return stat_call(h, path_arg(call));
    case OsFunction::PathIterdir: return iterdir_call(h, path_arg(call));
    case OsFunction::PathResolve:
    case OsFunction::PathAbsolute: return absolute_call(h, f, path_arg(call));
    case OsFunction::PathWriteText:
    case OsFunction::PathAppendText: {
      const auto& a = std::get<interp::OsTextWrite>(call.args());
      return write_call(h, f, a.path, a.data);
    }
    case OsFunction::PathWriteBytes:
    case OsFunction::PathAppendBytes: {
      const auto& a = std::get<interp::OsBytesWrite>(call.args());
      return write_call(h, f, a.path, a.data);
    }
    case OsFunction::Open: return open_call(h, std::get<interp::OsOpenArgs>(call.args()));
    case OsFunction::PathMkdir: return mkdir_call(h, std::get<interp::OsMkdirArgs>(call.args()));
    case OsFunction::PathUnlink:
    case OsFunction::PathRmdir: return remove_call(h, f, path_arg(call));
    case OsFunction::PathRename: return rename_call(h, std::get<interp::OsRenameArgs>(call.args()));
    case OsFunction::OsGetenv: return getenv_call(h, std::get<interp::OsGetenvArgs>(call.args()));
    case OsFunction::OsEnviron: return environ_call(h);
    // Clock calls raise an ordinary exception in the program instead of returning the host's time.
    case OsFunction::DateToday:
    case OsFunction::DateTimeNow:
      return OsCallOutcome::raise(ExcType::RuntimeError,
                                  "'" + std::string(call.name()) + "' is not supported in this environment");
  }
  // Every case above returns, so this is reached only by a value outside the listed functions.
  fatal("OS function out of range");
}

FinishedCall serve_os_call(const interp::OsFunctionCall& call, vfs::Overlay& overlay, const EngineConfig& config,
                           ExecutionUsage& usage, std::vector<DeniedAccess>& denials) {
  // The lambda captures its arguments by reference, so it must run before this function returns.
  return serve_counted(overlay, vfs::EffectOrigin::TeskOsCall, usage, denials,
                       [&] { return execute_os_call(call, overlay, config, usage); });
}

}  // namespace jeq::engine
