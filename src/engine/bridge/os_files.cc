// The steps that read and write file contents, shared by the OS functions
// and the tools.
#include "base/result.h"
#include "engine/bridge/os_bridge.h"
#include "engine/bridge/paths.h"

namespace jeq::engine {

using policy::AccessKind;

// Checks the path text, the protected paths, the node's kind and the read charge before any
// content is fetched, and returns at the first refusal. The protected check precedes stat, so a
// protected path gives the same denial whether or not it exists.
Result<Bytes, OsCallOutcome> read_guarded_file(interp::OsFunction function, std::string_view text,
                                               vfs::Overlay& overlay, const EngineConfig& config,
                                               ExecutionUsage& usage) {
  auto path = prepare_os_path(function, text, false, config);
  JEQ_TRY(path);
  if (auto d = protected_denial(config, *path, AccessKind::Read)) return err(std::move(*d));
  auto node = overlay.stat(*path);
  if (!node.ok()) return err(vfs_error_to_exception(node.error(), text));
  if (auto e = file_expected(node->kind, text)) return err(std::move(*e));
  // The charge uses the size reported by stat, so a file over the limit is refused before its
  // bytes are read.
  if (auto over = usage.charge_read(node->size)) return err(OsCallOutcome::limit(*over));
  auto bytes = overlay.read_file(*path);
  if (!bytes.ok()) return err(vfs_error_to_exception(bytes.error(), text));
  return std::move(*bytes);
}

// Takes no usage counters and does no stat: the bytes written are not charged here, and a target
// of the wrong kind shows up as the overlay's own error, worded with the program's text.
Result<void, OsCallOutcome> write_guarded_file(interp::OsFunction function, std::string_view text, ByteView data,
                                               vfs::Overlay& overlay, const EngineConfig& config) {
  auto path = prepare_os_path(function, text, false, config);
  JEQ_TRY(path);
  if (auto d = protected_write_denial(config, *path)) return err(std::move(*d));
  auto written = overlay.write_file(*path, data);
  if (!written.ok()) return err(vfs_error_to_exception(written.error(), text));
  return {};
}

// Appending to an existing file charges its current size as a read, while a missing file is
// created with `data` and charges nothing.
Result<void, OsCallOutcome> append_guarded_file(interp::OsFunction function, std::string_view text, ByteView data,
                                                vfs::Overlay& overlay, const EngineConfig& config,
                                                ExecutionUsage& usage) {
  auto path = prepare_os_path(function, text, false, config);
  JEQ_TRY(path);
  if (auto d = protected_write_denial(config, *path)) return err(std::move(*d));
  auto node = overlay.stat(*path);
  Result<void, vfs::VfsError> done;
  if (!node.ok()) {
    // NotFound alone means "create it"; every other stat error is raised, so a failed lookup does
    // not turn into a write.
    if (!node.error().as<vfs::vfs_error::NotFound>()) return err(vfs_error_to_exception(node.error(), text));
    done = overlay.write_file(*path, data);
  } else {
    if (auto e = file_expected(node->kind, text)) return err(std::move(*e));
    if (auto over = usage.charge_read(node->size)) return err(OsCallOutcome::limit(*over));
    done = overlay.append_file(*path, data);
  }
  if (!done.ok()) return err(vfs_error_to_exception(done.error(), text));
  return {};
}

}  // namespace jeq::engine
