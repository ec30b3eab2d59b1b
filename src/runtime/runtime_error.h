// The one error of every native runtime operation. It either wraps a lower
// layer's error unchanged (and then shows that error's own text) or carries
// the runtime's own data; its kind number (0 to 27) is the index of its
// alternative and is what the binding maps to a Python exception.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "commit/commit_error.h"
#include "engine/bridge/admission.h"
#include "engine/bridge/tesk_error.h"
#include "host/io_error.h"
#include "runtime/recovery_report.h"
#include "store/artifact/artifact_error.h"
#include "store/blob_store.h"
#include "store/state.h"
#include "store/store_error.h"
#include "vfs/digest.h"
#include "vfs/vfs_error.h"

namespace jeq::runtime {

struct RequestEvent;

using store::TransactionId;
using store::TransactionState;

namespace runtime_error {
struct Io {
  std::string step, path;
  host::IoError source;
};
struct ApprovalWindow {
  uint64_t issued_at = 0, expires_at = 0;
};
using Conversion = engine::ResultShapeError;
struct DataDirectoryOverlap {
  std::string data_directory, workspace;
};
struct ArtifactTransactionMismatch {
  TransactionId requested{}, decoded{};
};
struct AmbiguousStartup {
  std::shared_ptr<const RecoveryReport> report;
};
struct NoDurableArtifact {
  TransactionId id{};
};
struct ArtifactExists {
  TransactionId id{};
};
struct PreviewCapacity {
  uint64_t entries = 0, max_entries = 0, bytes = 0, max_bytes = 0;
};
struct LockPoisoned {};
struct HookMustDecide {
  vfs::Digest hook{}, event{};
  TransactionId id{};
  std::shared_ptr<const RequestEvent> request;  // a copy of the event the hook must decide
};
struct HookHandlerFailed {
  std::string message;
};
struct PreparedStateChanged {
  TransactionId id{};
  TransactionState prepared = TransactionState::Created, current = TransactionState::Created;
};
struct HookConfigChanged {
  TransactionId id{};
};
struct HookEventMismatch {
  TransactionId id{};
};
struct HookNotRequested {
  TransactionId id{};
};
struct HookStateRefused {
  TransactionId id{};
  TransactionState state = TransactionState::Created;
};
struct FeedbackTooLong {
  uint64_t used = 0, limit = 0;
};
struct ApprovalWindowInvalid {
  TransactionId id{};
};
struct IncompleteEvidence {
  TransactionId id{};
};
// A data directory that already serves another workspace: its transactions
// are that workspace's, and its recovery would settle them from the wrong tree.
struct DataDirectoryServesAnother {
  // How the workspace's identity disagrees with the one recorded.
  enum class Mismatch : uint8_t { AnotherIdentity, CopiedIdentity, IdentityMissing, IdentityDamaged };
  std::string data_directory, served, workspace;
  Mismatch why = Mismatch::AnotherIdentity;
  // The entries of the workspace's transactions directory, which the refused
  // open leaves unrecovered.
  std::vector<std::string> interrupted;
};
}  // namespace runtime_error

class TransactionRuntimeError {
 public:
  // In kind order: the index of an alternative is its kind.
  using Value =
      std::variant<runtime_error::Io, store::BlobStoreError, commit::CommitError, engine::TeskError, vfs::VfsError,
                   store::StoreError, runtime_error::ApprovalWindow, commit::PlanError, store::ArtifactError,
                   runtime_error::Conversion, runtime_error::DataDirectoryOverlap,
                   runtime_error::ArtifactTransactionMismatch, runtime_error::AmbiguousStartup,
                   runtime_error::NoDurableArtifact, runtime_error::ArtifactExists, runtime_error::PreviewCapacity,
                   runtime_error::LockPoisoned, runtime_error::HookMustDecide, runtime_error::HookHandlerFailed,
                   runtime_error::PreparedStateChanged, runtime_error::HookConfigChanged,
                   runtime_error::HookEventMismatch, runtime_error::HookNotRequested, runtime_error::HookStateRefused,
                   runtime_error::FeedbackTooLong, runtime_error::ApprovalWindowInvalid,
                   runtime_error::IncompleteEvidence, runtime_error::DataDirectoryServesAnother>;

  // Lets Result<T, TransactionRuntimeError> hold its error slot.
  TransactionRuntimeError() = default;
  template <class T, class = std::enable_if_t<std::is_constructible_v<Value, T&&>>>
  TransactionRuntimeError(T&& v) : value_(std::forward<T>(v)) {}  // NOLINT: every alternative converts

  uint8_t kind() const { return static_cast<uint8_t>(value_.index()); }
  const Value& value() const { return value_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value_);
  }
  // The wrapped commit error of kind 2 (its own kind tells a stale commit,
  // one that requires recovery, a recovery conflict and a store failure
  // apart); null for every other kind.
  const commit::CommitError* commit_error() const { return get<commit::CommitError>(); }

  std::string text() const;

 private:
  Value value_;
};

}  // namespace jeq::runtime
