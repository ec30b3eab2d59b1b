/*
 * Builds a file under a temporary name and renames it into place once its bytes are synced;
 * write_durable_file adds the directory flush to what place_durable_file does. Errors carry the
 * step that failed, which also tells whether the final name may already exist.
 */
#include "commit/durable_file.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "base/result.h"
#include "host/beneath.h"
#include "host/pin.h"

namespace jeq::commit {

namespace {

constexpr std::string_view kTemporaryPrefix = ".jeq-commit-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr int kTemporaryAttempts = 1024;

// Separates names made within one process, as the pid does between processes; a leftover from an
// earlier process with the same pid can still collide.
std::atomic<uint64_t> g_temporary_counter{0};

using Step = DurableFileError::Step;

DurableFileError failed(Step step, host::IoError e) { return DurableFileError{step, std::move(e)}; }

}  // namespace

bool is_temporary_name(std::string_view name) {
  // The strict comparison demands at least 17 characters, so the bare 16 of ".jeq-commit-.tmp" do
  // not match.
  return name.size() > kTemporaryPrefix.size() + kTemporarySuffix.size() && name.starts_with(kTemporaryPrefix) &&
         name.ends_with(kTemporarySuffix);
}

Result<host::Fd, DurableFileError> place_durable_file(int dir, std::string_view name, ByteView bytes) {
  std::string temporary;
  host::Fd fd;
  for (int attempt = 0; attempt < kTemporaryAttempts && !fd.valid(); ++attempt) {
    temporary = std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-" +
                std::to_string(g_temporary_counter.fetch_add(1)) + std::string(kTemporarySuffix);
    auto made = host::create_file_beneath(dir, temporary, host::kOwnerOnlyFile);
    if (made.ok()) {
      // A valid handle ends the loop; only EEXIST leads to another name.
      fd = std::move(*made);
    } else if (made.error().os_code() != EEXIST) {
      return err(failed(Step::Create, made.error()));
    }
  }
  if (!fd.valid()) return err(failed(Step::Create, host::IoError::from_errno(EEXIST)));
  // From here the temporary exists, so later failures remove it; the unlink's own result is
  // dropped to keep the first error.
  auto fail = [&](Step step, host::IoError e) -> Result<host::Fd, DurableFileError> {
    (void)host::unlink_beneath(dir, temporary);
    return err(failed(step, std::move(e)));
  };
  auto w = host::write_all(fd.get(), bytes.data(), bytes.size());
  if (!w.ok()) return fail(Step::Write, w.error());
  // The bytes are durable before the name can be: the name never shows a
  // file whose content a power loss cut short.
  auto s = host::full_sync(fd.get());
  if (!s.ok()) return fail(Step::Sync, s.error());
  auto moved = host::rename_noreplace(dir, temporary, dir, name);
  if (!moved.ok()) return fail(Step::Install, moved.error());
  return fd;
}

Result<host::Fd, DurableFileError> write_durable_file(int dir, std::string_view name, ByteView bytes) {
  auto fd = place_durable_file(dir, name, bytes);
  JEQ_TRY(fd);
  // The name is durable before the caller goes on relying on the file.
  auto d = host::sync_directory(dir);
  // Here the file already stands under its name and stays, so repeating the call would fail at
  // Install.
  if (!d.ok()) return err(failed(Step::SyncDirectory, d.error()));
  return fd;
}

}  // namespace jeq::commit
