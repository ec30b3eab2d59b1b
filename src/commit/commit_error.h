// Every failure of the durable commit engine and of the orchestration that
// drives it. Wrapping variants show the wrapped error's text unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commit/dependency_conflict.h"
#include "commit/kept_aside.h"
#include "host/host_error.h"
#include "host/io_error.h"
#include "store/blob_store.h"
#include "store/state.h"
#include "store/store_error.h"
#include "vfs/path.h"

namespace jeq::commit {

struct PlanError {
  enum class Kind {
    DiffDigestMismatch,
    ReadSetDigestMismatch,
    WriteSetDigestMismatch,
    RootMutation,
    ReservedPath,
    MissingWritePrecondition,
    MissingParentMetadata,
    PreconditionMismatch,
    AfterStateNotBlobBacked,
    TooManyOperations,
    PathTooLong,
    CountNotEncodable,
    // Refused before a reservation: committing them would fail after the
    // workspace changed and leave what rollback cannot undo, or fail in
    // staging after the reservation was spent.
    UnwritableNewDirectory,
    BackslashSymlinkTarget,
    EscapingSymlinkTarget,
    UnreadableFile,
    // What the process may not do to the workspace: `subject` names the
    // changed node's kind, `reason` what the commit would need.
    HostAccess,
  };
  Kind kind = Kind::DiffDigestMismatch;
  std::optional<vfs::VPath> path;
  std::optional<vfs::VPath> parent;  // MissingParentMetadata
  uint64_t count = 0;                // TooManyOperations
  uint64_t maximum = 0;              // TooManyOperations, PathTooLong
  uint32_t mode = 0;                 // UnwritableNewDirectory, UnreadableFile
  std::string subject, reason;       // HostAccess

  static PlanError plain(Kind k);
  static PlanError at(Kind k, vfs::VPath path);
  static PlanError missing_parent_metadata(vfs::VPath path, vfs::VPath parent);
  static PlanError too_many_operations(uint64_t count, uint64_t maximum);
  static PlanError path_too_long(vfs::VPath path, uint64_t maximum);
  static PlanError unwritable_new_directory(vfs::VPath path, uint32_t mode);
  static PlanError unreadable_file(vfs::VPath path, uint32_t mode);
  static PlanError host_access(std::string subject, vfs::VPath path, std::string reason);
  std::string text() const;
};

struct JournalError {
  enum class Kind {
    Io,
    UnknownFormat,
    InvalidRecordLength,
    ChecksumMismatch,
    InvalidSequence,
    UnknownRecordTag,
    InvalidCommitMarker,
  };
  Kind kind = Kind::Io;
  std::optional<host::IoError> source;  // Io only; never part of the text
  std::string text() const;
};

enum class PlanDecodeError {
  Truncated,
  ChecksumMismatch,
  UnknownFormat,
  UnknownTag,
  PathNotUtf8,
  InvalidPath,
  InvalidNodeState,
  ExceedsBounds,
  TrailingBytes,
};
std::string_view plan_decode_error_text(PlanDecodeError e);

struct CommitFaultPoint {
  enum class Kind {
    PlanSynced,
    StageSynced,
    Revalidated,
    CommitStatePersisted,
    IntentSynced,
    OperationApplied,
    DoneSynced,
    OwnershipMarkersCleared,
    Verified,
    CommitMarkerSynced,
    CommittedStatePersisted,
  };
  Kind kind = Kind::PlanSynced;
  uint32_t index = 0;  // IntentSynced, OperationApplied, DoneSynced

  bool has_index() const {
    return kind == Kind::IntentSynced || kind == Kind::OperationApplied || kind == Kind::DoneSynced;
  }
  // "PlanSynced", or "OperationApplied(7)" for the indexed ones.
  std::string debug() const;
  friend bool operator==(const CommitFaultPoint& a, const CommitFaultPoint& b) {
    return a.kind == b.kind && (!a.has_index() || a.index == b.index);
  }
};

struct ReservationMismatch {
  store::TransactionId reserved{};
  vfs::Digest plan{};
};
struct BaseSnapshotMismatch {};
struct TooManyDependencies {
  uint64_t count = 0, maximum = 0;
};
struct PlanTooLarge {
  uint64_t size = 0, maximum = 0;
};
struct TransactionWorkspaceExists {
  store::TransactionId id{};
};
struct BlobStoreOverlap {
  std::string blob_store, workspace;
};
struct IoAt {
  std::string step, path;
  host::IoError source;
};
struct IoStep {
  std::string step;
  host::IoError source;
};
struct Stale {
  std::vector<DependencyConflict> conflicts;
  // The originals the commit's take-back could not return to their paths,
  // now at their kept places.
  std::vector<KeptNode> kept = {};
};
struct VerificationFailed {
  NodeConflict conflict;
};
struct InjectedFault {
  CommitFaultPoint point;
};
struct RecoveryRequired {
  store::TransactionId id{};
  std::string reason;
};
struct RecoveryConflict {
  store::TransactionId id{};
  std::string reason;
  std::optional<vfs::VPath> path;  // the node the walk holds back; not part of the text
};
struct InvalidRecoveryState {
  store::TransactionId id{};
  store::TransactionState state = store::TransactionState::Created;
};
// A change the host refused once the commit had started, after which
// recovery put back everything the commit had done: the transaction failed
// and the workspace is as it was.
struct RefusedByHost {
  store::TransactionId id{};
  host::HostError refusal;
};

class CommitError {
 public:
  // In declaration order; the index of each alternative is its Kind.
  using Value =
      std::variant<PlanError, ReservationMismatch, BaseSnapshotMismatch, TooManyDependencies, PlanTooLarge,
                   TransactionWorkspaceExists, BlobStoreOverlap, host::HostError, store::StoreError,
                   store::BlobStoreError, IoAt, JournalError, PlanDecodeError, IoStep, Stale, VerificationFailed,
                   InjectedFault, RecoveryRequired, RecoveryConflict, InvalidRecoveryState, RefusedByHost>;
  enum class Kind {
    Plan,
    ReservationMismatch,
    BaseSnapshotMismatch,
    TooManyDependencies,
    PlanTooLarge,
    TransactionWorkspaceExists,
    BlobStoreOverlap,
    Host,
    Store,
    Blob,
    IoAt,
    Journal,
    PlanDecode,
    IoStep,
    Stale,
    VerificationFailed,
    InjectedFault,
    RecoveryRequired,
    RecoveryConflict,
    InvalidRecoveryState,
    RefusedByHost,
  };

  CommitError() = default;  // lets Result<void, CommitError> hold its error slot
  template <class T, class = std::enable_if_t<std::is_constructible_v<Value, T&&>>>
  CommitError(T&& v) : value_(std::forward<T>(v)) {}  // NOLINT: every alternative converts

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Value& value() const { return value_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value_);
  }
  std::string text() const;

 private:
  Value value_;
};

// Whether an I/O failure is what a host's change of the node shows: the
// node was removed, replaced, renamed, or is of another kind than the step
// expected. Anything else (a flush, the disk, a permission) is no change.
bool host_shaped(const host::IoError& e);

}  // namespace jeq::commit
