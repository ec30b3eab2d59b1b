// The write-ahead journal of one commit (an intent record before each
// operation, a done record after it) and the completion marker written once
// everything is applied and verified. Records are flushed by `sync`: an
// intent before its operation touches the workspace, a done record before the
// next operation does (one flush may carry a done record and the next
// intent). The journal and the marker appear under their names only whole
// (commit/durable_file.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "base/bytes.h"
#include "base/result.h"
#include "commit/commit_error.h"
#include "host/fd.h"
#include "host/io_error.h"
#include "vfs/digest.h"
#include "vfs/observation.h"

namespace jeq::commit {

inline constexpr std::string_view kJournalMagic = "JEQLOG01";
inline constexpr std::string_view kMarkerMagic = "JEQDONE1";
inline constexpr const char* kJournalName = "journal";
inline constexpr const char* kMarkerName = "commit-complete";
inline constexpr size_t kMarkerSize = 72;
inline constexpr uint32_t kMaxJournalPayload = 64;

struct NodeWitness {
  vfs::NodeKind kind = vfs::NodeKind::File;
  vfs::PlatformFileId file_id;
  friend bool operator==(const NodeWitness&, const NodeWitness&) = default;
};

inline NodeWitness witness_of(const vfs::FileStamp& s) { return NodeWitness{s.kind, s.file_id}; }
inline bool witness_matches(const NodeWitness& w, const vfs::FileStamp& s) {
  return w.kind == s.kind && w.file_id == s.file_id;
}

struct IntentRecord {
  std::optional<NodeWitness> source;
  std::optional<NodeWitness> parent;
  friend bool operator==(const IntentRecord&, const IntentRecord&) = default;
};

// The journal file's own times, read with it: when its last record was
// written (its modification time, which a copy or an archive carries over)
// and when the file came to be (its birth time, which none can carry),
// where the file system reports one.
struct JournalTimes {
  __int128 written_ns = 0;
  std::optional<__int128> born_ns;
};

struct JournalState {
  std::optional<uint32_t> pending;
  std::map<uint32_t, IntentRecord> intents;
  std::map<uint32_t, NodeWitness> dones;
  bool torn_tail = false;
  // Filled by CommitJournal::read where the host answers; never stored.
  std::optional<JournalTimes> times;
};

// The checksum that closes each frame.
vfs::Digest journal_frame_checksum(ByteView payload);
Bytes intent_payload(uint32_t index, const std::optional<NodeWitness>& source, const NodeWitness& parent);
Bytes done_payload(uint32_t index, const NodeWitness& witness);

class CommitJournal {
 public:
  // The journal holding its magic, durable under its name.
  static Result<CommitJournal, host::IoError> create(int transaction_dir);
  // Both write one whole frame; neither flushes.
  Result<void, host::IoError> append_intent(uint32_t index, const std::optional<NodeWitness>& source,
                                            const NodeWitness& parent);
  Result<void, host::IoError> append_done(uint32_t index, const NodeWitness& witness);
  Result<void, host::IoError> sync();
  // The journal's length, its magic and every frame appended so far.
  uint64_t size() const { return size_; }
  // Drops every frame from `size` on and makes the shorter journal durable:
  // a commit that took back its last operations leaves no record of them.
  Result<void, host::IoError> cut(uint64_t size);
  static Result<JournalState, CommitError> read(int transaction_dir, uint64_t max_journal_bytes);

  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

 private:
  explicit CommitJournal(host::Fd fd) : fd_(std::move(fd)) {}
  Result<void, host::IoError> append(const Bytes& payload);
  host::Fd fd_;
  uint64_t size_ = kJournalMagic.size();
};

// The 72 bytes: magic, transaction id, checksum of both.
Bytes commit_marker_bytes(const vfs::Digest& transaction);
Result<void, host::IoError> write_commit_marker(int transaction_dir, const vfs::Digest& transaction);
// False when there is no marker; a marker that is not exactly the one for
// `transaction` is InvalidCommitMarker.
Result<bool, CommitError> read_commit_marker(int transaction_dir, const vfs::Digest& transaction);

// The state of a journal's bytes, as read() decides it after its size and
// pinning checks.
Result<JournalState, JournalError> parse_journal(ByteView bytes);

}  // namespace jeq::commit
