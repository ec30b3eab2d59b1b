/*
 * Builds the plan errors of the commit engine and turns its errors into one-line messages. The
 * PlanError factories set a kind together with the fields which that kind's message prints, and
 * PlanError::text() later picks the wording by kind alone. CommitError::text() visits the
 * alternative it holds and either passes on that alternative's own text or composes one from its
 * fields, so a nested error keeps its wording behind the outer prefix. Separately from the
 * messages, host_shaped() sorts host I/O errors into those that tell of the names and node types
 * found on disk and the rest.
 */
#include "commit/commit_error.h"

#include <cerrno>
#include <cstdio>

namespace jeq::commit {

namespace {

std::string hex(const vfs::Digest& d) { return vfs::digest_hex(d); }
std::string num(uint64_t v) { return std::to_string(v); }
// An absent path becomes empty text, so a message whose error was built without one still prints,
// with a gap where the path would stand.
std::string path_text(const std::optional<vfs::VPath>& p) { return p ? p->text() : std::string(); }
// The mask keeps the twelve permission bits and drops the file type, so a raw st_mode of 0100644
// prints as "0o644". The longest result, "0o7777", fits the buffer with room to spare.
std::string mode_text(uint32_t mode) {
  char octal[16];
  std::snprintf(octal, sizeof octal, "0o%o", mode & 07777u);
  return octal;
}

// Merges the call operators of several lambdas into one overload set, from which std::visit picks
// by the alternative's type. Without the using-declaration a call would be ambiguous between the
// bases. An alternative that no lambda accepts fails to compile, so a new error type needs its
// message here.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Deduces the bases from the braced lambdas, whose types have no name to write out.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// For kinds whose message prints nothing but fixed text; the other fields keep their defaults.
PlanError PlanError::plain(Kind k) {
  PlanError e;
  e.kind = k;
  return e;
}

PlanError PlanError::at(Kind k, vfs::VPath path) {
  PlanError e;
  e.kind = k;
  e.path = std::move(path);
  return e;
}

PlanError PlanError::missing_parent_metadata(vfs::VPath path, vfs::VPath parent) {
  PlanError e = at(Kind::MissingParentMetadata, std::move(path));
  e.parent = std::move(parent);
  return e;
}

// The limit concerns the plan as a whole, so no path is set; the message prints both numbers.
PlanError PlanError::too_many_operations(uint64_t count, uint64_t maximum) {
  PlanError e;
  e.kind = Kind::TooManyOperations;
  e.count = count;
  e.maximum = maximum;
  return e;
}

// `maximum` is in bytes. The message prints the whole path beside it, however long the path is.
PlanError PlanError::path_too_long(vfs::VPath path, uint64_t maximum) {
  PlanError e = at(Kind::PathTooLong, std::move(path));
  e.maximum = maximum;
  return e;
}

PlanError PlanError::unwritable_new_directory(vfs::VPath path, uint32_t mode) {
  PlanError e = at(Kind::UnwritableNewDirectory, std::move(path));
  e.mode = mode;
  return e;
}

PlanError PlanError::unreadable_file(vfs::VPath path, uint32_t mode) {
  PlanError e = at(Kind::UnreadableFile, std::move(path));
  e.mode = mode;
  return e;
}

// `subject` is a noun set between "cannot commit" and the path, and `reason` follows a colon:
// "file", "a/b" and "busy" give "cannot commit file a/b: busy".
PlanError PlanError::host_access(std::string subject, vfs::VPath path, std::string reason) {
  PlanError e = at(Kind::HostAccess, std::move(path));
  e.subject = std::move(subject);
  e.reason = std::move(reason);
  return e;
}

std::string PlanError::text() const {
  switch (kind) {
    case Kind::DiffDigestMismatch: return "commit diff digest does not match its transaction binding";
    case Kind::ReadSetDigestMismatch: return "commit read-set digest does not match its transaction binding";
    case Kind::WriteSetDigestMismatch: return "commit write-set digest does not match its transaction binding";
    case Kind::RootMutation: return "the workspace root cannot be mutated";
    case Kind::ReservedPath: return "commit targets reserved JEQ path " + path_text(path);
    case Kind::MissingWritePrecondition: return "diff path " + path_text(path) + " has no write precondition";
    case Kind::MissingParentMetadata:
      return "diff path " + path_text(path) + " has no metadata dependency for parent " + path_text(parent);
    case Kind::PreconditionMismatch: return "diff before-state and write precondition disagree at " + path_text(path);
    case Kind::AfterStateNotBlobBacked: return "commit after-state at " + path_text(path) + " is not blob-backed";
    case Kind::TooManyOperations: return "commit has " + num(count) + " operations; maximum is " + num(maximum);
    case Kind::PathTooLong: return "commit path " + path_text(path) + " exceeds the " + num(maximum) + "-byte limit";
    case Kind::CountNotEncodable: return "commit operation count cannot be encoded";
    case Kind::UnwritableNewDirectory:
      return "cannot commit new directory " + path_text(path) + " with mode " + mode_text(mode) +
             ": the commit needs owner read, write and search access to it";
    case Kind::BackslashSymlinkTarget:
      return "cannot commit symbolic link " + path_text(path) + ": its target holds a backslash";
    case Kind::EscapingSymlinkTarget:
      return "cannot commit symbolic link " + path_text(path) + ": its target leads out of the workspace";
    case Kind::UnreadableFile:
      return "cannot commit file " + path_text(path) + " with mode " + mode_text(mode) +
             ": the commit needs owner read access to verify it";
    case Kind::HostAccess: return "cannot commit " + subject + " " + path_text(path) + ": " + reason;
  }
  // Reached when `kind` holds a value that no case names; the empty text avoids running off the
  // end of the function, which would be undefined behaviour.
  return {};
}

// The Io message names no cause, so a caller that needs the underlying host error must report it
// separately.
std::string JournalError::text() const {
  switch (kind) {
    case Kind::Io: return "commit journal I/O failed";
    case Kind::UnknownFormat: return "commit journal has an unknown format";
    case Kind::InvalidRecordLength: return "commit journal record length is invalid";
    case Kind::ChecksumMismatch: return "commit journal checksum mismatch";
    case Kind::InvalidSequence: return "commit journal operation sequence is invalid";
    case Kind::UnknownRecordTag: return "commit journal contains an unknown record tag";
    case Kind::InvalidCommitMarker: return "commit-complete marker is invalid";
  }
  return {};
}

// The views point at string literals and stay valid for the life of the program.
std::string_view plan_decode_error_text(PlanDecodeError e) {
  switch (e) {
    case PlanDecodeError::Truncated: return "commit plan is truncated";
    case PlanDecodeError::ChecksumMismatch: return "commit plan checksum mismatch";
    case PlanDecodeError::UnknownFormat: return "commit plan has an unknown format";
    case PlanDecodeError::UnknownTag: return "commit plan contains an unknown tag";
    case PlanDecodeError::PathNotUtf8: return "commit plan path is not UTF-8";
    case PlanDecodeError::InvalidPath: return "commit plan path is invalid";
    case PlanDecodeError::InvalidNodeState: return "commit plan node state is invalid";
    case PlanDecodeError::ExceedsBounds: return "commit plan exceeds configured bounds";
    case PlanDecodeError::TrailingBytes: return "commit plan contains trailing bytes";
  }
  return {};
}

// The table is indexed by the numeric value of `kind`, so its order must follow the enumerators:
// one inserted in the middle of the enum alone would shift every later name. A value past the
// table gives "Unknown". An index of 3 turns "IntentSynced" into "IntentSynced(3)" when
// has_index() holds.
std::string CommitFaultPoint::debug() const {
  static constexpr std::string_view kNames[] = {
      "PlanSynced",
      "StageSynced",
      "Revalidated",
      "CommitStatePersisted",
      "IntentSynced",
      "OperationApplied",
      "DoneSynced",
      "OwnershipMarkersCleared",
      "Verified",
      "CommitMarkerSynced",
      "CommittedStatePersisted",
  };
  auto i = static_cast<size_t>(kind);
  std::string out(i < std::size(kNames) ? kNames[i] : "Unknown");
  if (has_index()) out += "(" + std::to_string(index) + ")";
  return out;
}

// std::visit requires the same return type from every lambda, here std::string, which is why
// literals and views are converted explicitly.
std::string CommitError::text() const {
  return std::visit(
      Overload{
          [](const PlanError& e) { return e.text(); },
          [](const ReservationMismatch& e) {
            return "commit reservation " + hex(e.reserved) + " does not bind plan " + hex(e.plan);
          },
          [](const BaseSnapshotMismatch&) {
            // A bare literal would make this lambda return a const char* and break the visit.
            return std::string("commit reservation and plan bind different base snapshots");
          },
          [](const TooManyDependencies& e) {
            return "commit has " + num(e.count) + " dependencies; maximum is " + num(e.maximum);
          },
          [](const PlanTooLarge& e) {
            return "commit plan is " + num(e.size) + " bytes; maximum is " + num(e.maximum);
          },
          [](const TransactionWorkspaceExists& e) {
            return "transaction workspace already exists for " + hex(e.id) + "; recovery is required";
          },
          [](const BlobStoreOverlap& e) {
            return "blob store " + e.blob_store + " must be disjoint from workspace " + e.workspace;
          },
          [](const host::HostError& e) { return e.text(); },
          [](const store::StoreError& e) { return e.text(); },
          [](const store::BlobStoreError& e) { return e.text(); },
          [](const IoAt& e) { return e.step + " at " + e.path + ": " + e.source.text(); },
          [](const JournalError& e) { return e.text(); },
          [](const PlanDecodeError& e) { return std::string(plan_decode_error_text(e)); },
          [](const IoStep& e) { return e.step + ": " + e.source.text(); },
          [](const Stale& e) { return "commit dependencies are stale (" + num(e.conflicts.size()) + " conflict(s))"; },
          [](const VerificationFailed& e) { return "post-commit verification failed at " + e.conflict.path.text(); },
          [](const InjectedFault& e) { return "injected fault at " + e.point.debug(); },
          [](const RecoveryRequired& e) { return "transaction " + hex(e.id) + " requires recovery: " + e.reason; },
          [](const RecoveryConflict& e) { return "transaction " + hex(e.id) + " recovery conflict: " + e.reason; },
          [](const InvalidRecoveryState& e) {
            return "transaction " + hex(e.id) + " has invalid recovery state " +
                   std::string(store::state_name(e.state));
          },
          [](const RefusedByHost& e) {
            return "transaction " + hex(e.id) + " was refused by the host, and nothing changed: " + e.refusal.text();
          },
      },
      value_);
}

// True when the error tells of what stands at a name: missing, already there, not a directory, not
// empty, or a link in the way. Errors such as EIO, ENOSPC or EACCES give false.
bool host_shaped(const host::IoError& e) {
  const int code = e.os_code();
  // With no errno behind the error its kind is all there is to go by, and NotFound alone counts.
  if (code == 0) return e.kind() == host::IoErrorKind::NotFound;
  // ELOOP belongs here because an open with O_NOFOLLOW reports it on meeting a symbolic link, not
  // just for a cycle of links.
  return code == ENOENT || code == EEXIST || code == ENOTDIR || code == ENOTEMPTY || code == ELOOP;
}

}  // namespace jeq::commit
