/*
 * Pins the exact wording and the kind tags of commit errors, together with the debug text and
 * equality of fault points. A table pairs errors built from the commit layer's own variants with
 * the full text each must produce. A second test wraps errors of the host, store, blob and plan
 * layers and checks that their text passes through with no prefix and that kind() still tells them
 * apart. The tests share no state and only build values in memory, so they can run in any order.
 */
#include "commit/commit_error.h"

#include <gtest/gtest.h>

namespace jeq::commit {
namespace {

// The parse result is dereferenced unchecked, so s must be a valid workspace path.
vfs::VPath vp(const char* s) { return *vfs::VPath::parse(s); }

// Repeats one byte through the whole digest, which makes its hex text predictable: filled(0)
// prints as 64 zeros, and filled(0xab) as "ab" 32 times.
vfs::Digest filled(uint8_t b) {
  vfs::Digest d;
  d.fill(b);
  return d;
}

TEST(CommitErrorText, OwnVariants) {
  std::string id_hex = vfs::digest_hex(filled(0xab));
  // Each row converts implicitly from a variant to CommitError. Some rows fix what the text leaves
  // out: a journal I/O error does not show its errno, while IoAt and IoStep append theirs, as in
  // "(os error 2)" for ENOENT. An injected fault shows its index for OperationApplied(7) but not
  // for PlanSynced, and an empty Stale still prints a count of 0.
  struct Case {
    CommitError error;
    std::string text;
  } cases[] = {
      {PlanError::too_many_operations(10, 8), "commit has 10 operations; maximum is 8"},
      {PlanError::path_too_long(vp("a/b"), 16384), "commit path a/b exceeds the 16384-byte limit"},
      {PlanError::missing_parent_metadata(vp("a/b"), vp("a")), "diff path a/b has no metadata dependency for parent a"},
      {PlanError::at(PlanError::Kind::ReservedPath, vp(".jeq-runtime")),
       "commit targets reserved JEQ path .jeq-runtime"},
      {PlanError::plain(PlanError::Kind::RootMutation), "the workspace root cannot be mutated"},
      {PlanError::plain(PlanError::Kind::CountNotEncodable), "commit operation count cannot be encoded"},
      {InjectedFault{{CommitFaultPoint::Kind::PlanSynced, 0}}, "injected fault at PlanSynced"},
      {InjectedFault{{CommitFaultPoint::Kind::OperationApplied, 7}}, "injected fault at OperationApplied(7)"},
      {Stale{{ContentConflict{vp("x"), filled(1), filled(2)}}}, "commit dependencies are stale (1 conflict(s))"},
      {Stale{}, "commit dependencies are stale (0 conflict(s))"},
      {InvalidRecoveryState{filled(0xab), store::TransactionState::Approved},
       "transaction " + id_hex + " has invalid recovery state Approved"},
      {JournalError{JournalError::Kind::Io, host::IoError::from_errno(EIO)}, "commit journal I/O failed"},
      {JournalError{JournalError::Kind::InvalidCommitMarker, std::nullopt}, "commit-complete marker is invalid"},
      {PlanDecodeError::TrailingBytes, "commit plan contains trailing bytes"},
      {ReservationMismatch{filled(0xab), filled(0)},
       "commit reservation " + id_hex + " does not bind plan " + std::string(64, '0')},
      {BaseSnapshotMismatch{}, "commit reservation and plan bind different base snapshots"},
      {TooManyDependencies{5, 4}, "commit has 5 dependencies; maximum is 4"},
      {PlanTooLarge{9, 8}, "commit plan is 9 bytes; maximum is 8"},
      {TransactionWorkspaceExists{filled(0xab)},
       "transaction workspace already exists for " + id_hex + "; recovery is required"},
      {BlobStoreOverlap{"/w/blobs", "/w"}, "blob store /w/blobs must be disjoint from workspace /w"},
      {IoAt{"install node", "/w/a", host::IoError::from_errno(ENOENT)},
       "install node at /w/a: No such file or directory (os error 2)"},
      {IoStep{"acquire exclusive workspace lock", host::IoError::from_errno(EINTR)},
       "acquire exclusive workspace lock: Interrupted system call (os error 4)"},
      {VerificationFailed{NodeConflict{vp("d/f"), std::nullopt, std::nullopt}},
       "post-commit verification failed at d/f"},
      {RecoveryRequired{filled(0xab), "journal unreadable"},
       "transaction " + id_hex + " requires recovery: journal unreadable"},
      {RecoveryConflict{filled(0xab), "stage missing", std::nullopt},
       "transaction " + id_hex + " recovery conflict: stage missing"},
      {RefusedByHost{filled(0xab),
                     host::HostError::io("move old node to quarantine", "d/f", host::IoError::from_errno(EPERM))},
       "transaction " + id_hex +
           " was refused by the host, and nothing changed: move old node to quarantine at d/f: Operation not "
           "permitted (os error 1)"},
  };
  // Whole strings are compared, so a change of punctuation fails too. EXPECT lets the remaining
  // rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(CommitErrorText, WrappedErrorsUnprefixed) {
  auto host_error = host::HostError::unsupported_node("p");
  auto store_error = store::StoreError::poisoned();
  auto blob_error = store::BlobStoreError::no_unique_temporary("/d/blobs/ab");
  PlanError plan = PlanError::plain(PlanError::Kind::DiffDigestMismatch);
  // Compared with the wrapped error's own text, so this holds even if the host wording changes;
  // the three checks after it spell the wording out.
  EXPECT_EQ(CommitError(host_error).text(), host_error.text());
  EXPECT_EQ(CommitError(store_error).text(), "transaction store lock is poisoned");
  EXPECT_EQ(CommitError(blob_error).text(), "could not allocate a unique temporary blob in /d/blobs/ab");
  EXPECT_EQ(CommitError(plan).text(), "commit diff digest does not match its transaction binding");
  EXPECT_EQ(CommitError(host_error).kind(), CommitError::Kind::Host);
  EXPECT_EQ(CommitError(store_error).kind(), CommitError::Kind::Store);
  EXPECT_EQ(CommitError(blob_error).kind(), CommitError::Kind::Blob);
  EXPECT_EQ(CommitError(PlanDecodeError::Truncated).kind(), CommitError::Kind::PlanDecode);
  // A default-constructed value is enough, because the kind follows from the type held and not
  // from its contents.
  EXPECT_EQ(CommitError(InvalidRecoveryState{}).kind(), CommitError::Kind::InvalidRecoveryState);
}

TEST(CommitFaultPoints, DebugForms) {
  using K = CommitFaultPoint::Kind;
  // Index 0 is still printed for a kind that carries an index; zero does not mean "no index".
  EXPECT_EQ((CommitFaultPoint{K::IntentSynced, 0}).debug(), "IntentSynced(0)");
  // The largest 32-bit unsigned value, 2^32 - 1, must print as such and not as -1.
  EXPECT_EQ((CommitFaultPoint{K::DoneSynced, 4294967295u}).debug(), "DoneSynced(4294967295)");
  // This kind has no index in its debug form, so the 3 is dropped.
  EXPECT_EQ((CommitFaultPoint{K::CommittedStatePersisted, 3}).debug(), "CommittedStatePersisted");
  EXPECT_EQ((CommitFaultPoint{K::OwnershipMarkersCleared, 0}).debug(), "OwnershipMarkersCleared");
  // Equality follows the same split: the index is ignored for Verified, so 1 and 2 compare equal,
  // but it counts for DoneSynced, where they differ.
  EXPECT_EQ((CommitFaultPoint{K::Verified, 1}), (CommitFaultPoint{K::Verified, 2}));
  EXPECT_FALSE((CommitFaultPoint{K::DoneSynced, 1}) == (CommitFaultPoint{K::DoneSynced, 2}));
}

}  // namespace
}  // namespace jeq::commit
