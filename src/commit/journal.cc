/*
 * Writes and reads back the log that tells how far a commit came. An append wraps its payload in a
 * frame: a 4-byte length, the payload, a 32-byte checksum; `sync` then makes it durable. Going the
 * other way, `read` limits the size, pins the file and hands its bytes to `parse_journal`, which
 * accepts one order of records: intent 0, done 0, intent 1 and so on. The payload builders and the
 * parser share one byte layout, so a change to one needs the same change in the other. The
 * completion marker is a separate file, compared as a whole.
 */
#include "commit/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "base/result.h"
#include "commit/checksum.h"
#include "commit/durable_file.h"
#include "host/beneath.h"
#include "host/pin.h"

namespace jeq::commit {

using host::IoError;
using host::IoErrorKind;
using JK = JournalError::Kind;

namespace {

// A witness takes 17 bytes: the kind, then both halves of the file id. The kind is stored plus
// one, so a zero byte is no kind and `witness_at` refuses it.
void put_witness(Bytes& out, const NodeWitness& w) {
  put_u8(out, static_cast<uint8_t>(w.kind) + 1);
  put_u64(out, w.file_id.high);
  put_u64(out, w.file_id.low);
}

// Low byte first: 2a 00 00 00 gives 42. The range is not checked here, so the caller must know
// that four bytes follow `at`.
uint32_t u32_at(ByteView b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

uint64_t u64_at(ByteView b, size_t at) {
  uint64_t v = 0;
  for (size_t i = 8; i-- > 0;) v = (v << 8) | b[at + i];
  return v;
}

// Needs 17 readable bytes from `at`; `parse_journal` settles that by the payload's size before it
// calls.
Result<NodeWitness, JK> witness_at(ByteView b, size_t at) {
  uint8_t k = b[at];
  if (k < 1 || k > 3) return err(JK::UnknownRecordTag);
  return NodeWitness{static_cast<vfs::NodeKind>(k - 1), {u64_at(b, at + 1), u64_at(b, at + 9)}};
}

JournalError jerr(JK k) { return JournalError{k, std::nullopt}; }
JournalError jio(IoError e) { return JournalError{JK::Io, std::move(e)}; }

// Reads at most `cap` bytes from the start.
Result<Bytes, IoError> read_capped(int fd, uint64_t cap) {
  Bytes out;
  uint8_t chunk[16384];
  while (out.size() < cap) {
    // Never asks for more than the cap leaves: with a cap of 20000, a full first chunk of 16384
    // bytes is followed by a request for 3616.
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, cap - out.size()));
    ssize_t n = ::read(fd, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(host::last_error());
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

}  // namespace

vfs::Digest journal_frame_checksum(ByteView payload) {
  static constexpr char kPrefix[] = "jeq\0commit-journal-record-v1";
  // The length is given because the prefix holds a NUL after "jeq", where a plain C string would
  // end. `sizeof` also counts the closing NUL, so all 29 bytes are part of the checksum's input,
  // and dropping one would make existing journals unreadable.
  return record_checksum(std::string_view(kPrefix, sizeof kPrefix), payload, true);
}

Bytes intent_payload(uint32_t index, const std::optional<NodeWitness>& source, const NodeWitness& parent) {
  Bytes p;
  put_u8(p, 1);
  put_u32(p, index);
  // A mask of the witnesses that follow: 2 for the parent, which is always there, plus 1 for a
  // source. The payload is 1 + 4 + 1 + 17 = 23 bytes without a source and 40 with one.
  put_u8(p, source ? 3 : 2);
  if (source) put_witness(p, *source);
  put_witness(p, parent);
  return p;
}

Bytes done_payload(uint32_t index, const NodeWitness& witness) {
  Bytes p;
  put_u8(p, 2);
  put_u32(p, index);
  put_witness(p, witness);
  return p;
}

Result<CommitJournal, IoError> CommitJournal::create(int transaction_dir) {
  auto fd = write_durable_file(transaction_dir, kJournalName, as_bytes(kJournalMagic));
  if (!fd.ok()) return err(fd.error().error);
  return CommitJournal(std::move(*fd));
}

Result<void, IoError> CommitJournal::append(const Bytes& payload) {
  if (payload.size() > std::numeric_limits<uint32_t>::max()) {
    return err(IoError::own(IoErrorKind::InvalidInput, "journal record too large"));
  }
  Bytes frame;
  put_u32(frame, static_cast<uint32_t>(payload.size()));
  put_bytes(frame, payload);
  vfs::Digest sum = journal_frame_checksum(payload);
  put_bytes(frame, ByteView(sum.data(), sum.size()));
  auto written = host::write_all(fd_.get(), frame.data(), frame.size());
  JEQ_TRY(written);
  // Counted only once the whole frame is written. After a failed write `size_` still marks the end
  // of the last whole frame, so a cut to it drops any partial bytes.
  size_ += frame.size();
  return {};
}

// `size` must be a value that `size()` returned earlier: the check keeps the magic and refuses
// growth, but does not look for a frame boundary.
Result<void, IoError> CommitJournal::cut(uint64_t size) {
  if (size < kJournalMagic.size() || size > size_) {
    return err(IoError::own(IoErrorKind::InvalidInput, "journal cut outside its records"));
  }
  if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) return err(host::last_error());
  // Truncating does not move the file offset, which would still stand past the new end; the next
  // frame has to follow the last one kept.
  if (::lseek(fd_.get(), static_cast<off_t>(size), SEEK_SET) < 0) return err(host::last_error());
  size_ = size;
  // Durable before the next operation down is taken back: after a power
  // loss the journal names at most one operation already taken back, the
  // last one it names.
  return host::full_sync(fd_.get());
}

Result<void, IoError> CommitJournal::sync() {
  // The records written since the last flush are durable before the caller
  // acts on them: an intent before its operation touches the workspace, a
  // done record before the next operation does.
  return host::full_sync(fd_.get());
}

Result<void, IoError> CommitJournal::append_intent(uint32_t index, const std::optional<NodeWitness>& source,
                                                   const NodeWitness& parent) {
  return append(intent_payload(index, source, parent));
}

Result<void, IoError> CommitJournal::append_done(uint32_t index, const NodeWitness& witness) {
  return append(done_payload(index, witness));
}

// Ends with `pending` set where the last intent has no done record, which means that operation may
// or may not have happened. A journal of the magic alone is valid and gives an empty state.
Result<JournalState, JournalError> parse_journal(ByteView b) {
  if (b.size() < 8 || std::memcmp(b.data(), kJournalMagic.data(), 8) != 0) return err(jerr(JK::UnknownFormat));
  JournalState st;
  uint64_t next = 0;
  size_t at = 8;
  while (at < b.size()) {
    if (b.size() - at < 4) {
      // A frame cut short at the end is what an interrupted append leaves. It is no error: the
      // records before it stand, and the flag tells the caller of the tail.
      st.torn_tail = true;
      break;
    }
    uint32_t len = u32_at(b, at);
    // Checked before the length is used, so a damaged length is an error and not taken for a torn
    // tail. The largest payload built here is 40 bytes, within the limit of 64.
    if (len > kMaxJournalPayload) return err(jerr(JK::InvalidRecordLength));
    if (b.size() - at - 4 < static_cast<size_t>(len) + 32) {
      st.torn_tail = true;
      break;
    }
    ByteView p = b.subspan(at + 4, len);
    vfs::Digest sum = journal_frame_checksum(p);
    // The frame is complete here, so a mismatch means altered bytes and fails the whole journal,
    // even in the last frame.
    if (std::memcmp(sum.data(), b.data() + at + 4 + len, 32) != 0) return err(jerr(JK::ChecksumMismatch));
    at += 4 + static_cast<size_t>(len) + 32;
    if (p.empty()) return err(jerr(JK::UnknownRecordTag));
    if (p[0] == 2) {
      if (p.size() != 22) return err(jerr(JK::UnknownRecordTag));
      uint32_t index = u32_at(p, 1);
      // A done record must answer the one open intent, by the same index; a second done, or one
      // without its intent, is refused.
      if (!st.pending || *st.pending != index || index != next) return err(jerr(JK::InvalidSequence));
      auto w = witness_at(p, 5);
      if (!w.ok()) return err(jerr(w.error()));
      st.dones[index] = *w;
      st.pending.reset();
      ++next;
      // `next` has 64 bits so that it can pass the largest 32-bit index without wrapping to 0 and
      // accepting index 0 again.
      if (next > std::numeric_limits<uint32_t>::max()) return err(jerr(JK::InvalidSequence));
    } else if (p[0] == 1) {
      // Four intent layouts are read: 5 bytes have no witness, 22 have a source without a mask,
      // and 23 or 40 have a mask, as `intent_payload` writes them.
      if (p.size() != 5 && p.size() != 22 && p.size() != 23 && p.size() != 40) return err(jerr(JK::UnknownRecordTag));
      uint32_t index = u32_at(p, 1);
      if (st.pending || index != next) return err(jerr(JK::InvalidSequence));
      IntentRecord rec;
      if (p.size() == 22) {
        auto w = witness_at(p, 5);
        if (!w.ok()) return err(jerr(w.error()));
        rec.source = *w;
      } else if (p.size() != 5) {
        uint8_t mask = p[5];
        if ((mask & 0xfe) != 2) return err(jerr(JK::UnknownRecordTag));
        // The mask must account for every byte: 6 + 17 = 23 for mask 2, 6 + 17 + 17 = 40 for mask
        // 3. A 40-byte payload with mask 2 is refused.
        size_t used = 6 + ((mask & 1) ? 17 : 0) + 17;
        if (used != p.size()) return err(jerr(JK::InvalidRecordLength));
        size_t w_at = 6;
        if (mask & 1) {
          auto s = witness_at(p, w_at);
          if (!s.ok()) return err(jerr(s.error()));
          rec.source = *s;
          w_at += 17;
        }
        auto parent = witness_at(p, w_at);
        if (!parent.ok()) return err(jerr(parent.error()));
        rec.parent = *parent;
      }
      st.intents[index] = rec;
      st.pending = index;
    } else {
      return err(jerr(JK::UnknownRecordTag));
    }
  }
  return st;
}

namespace {
// Rollback weighs these only as evidence that the tree was moved or
// restored, and does without them, so a host that cannot answer is no error.
std::optional<JournalTimes> journal_times(int fd) {
  struct statx stx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MTIME | STATX_BTIME, &stx) != 0 || (stx.stx_mask & STATX_MTIME) == 0) {
    return std::nullopt;
  }
  auto ns = [](const struct statx_timestamp& t) {
    // Widened before multiplying: nanoseconds in 64 signed bits reach only about 292 years from
    // 1970.
    return static_cast<__int128>(t.tv_sec) * 1000000000 + static_cast<__int128>(t.tv_nsec);
  };
  JournalTimes times{ns(stx.stx_mtime), std::nullopt};
  if ((stx.stx_mask & STATX_BTIME) != 0) times.born_ns = ns(stx.stx_btime);
  return times;
}
}  // namespace

Result<JournalState, CommitError> CommitJournal::read(int transaction_dir, uint64_t max_journal_bytes) {
  struct stat meta;
  if (::fstatat(transaction_dir, kJournalName, &meta, AT_SYMLINK_NOFOLLOW) != 0) {
    return err(IoStep{"inspect commit journal", host::last_error()});
  }
  uint64_t size = static_cast<uint64_t>(meta.st_size);
  if (size > max_journal_bytes) {
    return err(
        IoStep{"inspect commit journal",
               IoError::own(IoErrorKind::InvalidData, "commit journal is " + std::to_string(size) +
                                                          " bytes; maximum is " + std::to_string(max_journal_bytes))});
  }
  auto fd = host::pin_internal_file(transaction_dir, kJournalName, host::OpenOptions::read_only());
  if (!fd.ok()) return err(jio(fd.error()));
  // One byte past the limit is enough to notice a file that grew after the size check above. The
  // largest limit is left as it is, since adding one would wrap to 0 and read nothing.
  uint64_t cap = max_journal_bytes == std::numeric_limits<uint64_t>::max() ? max_journal_bytes : max_journal_bytes + 1;
  auto bytes = read_capped(fd->get(), cap);
  if (!bytes.ok()) return err(jio(bytes.error()));
  if (bytes->size() > max_journal_bytes) return err(jerr(JK::InvalidRecordLength));
  auto st = parse_journal(*bytes);
  JEQ_TRY(st);
  // Taken from the handle the bytes were read from, so times and records belong to the same file.
  st->times = journal_times(fd->get());
  return std::move(*st);
}

Bytes commit_marker_bytes(const vfs::Digest& transaction) {
  static constexpr char kPrefix[] = "jeq\0commit-marker-v1";
  Bytes m;
  put_bytes(m, kMarkerMagic);
  put_bytes(m, ByteView(transaction.data(), transaction.size()));
  // Covers the magic and the id, 8 + 32 bytes; the 32 bytes of the sum bring the marker to 72.
  vfs::Digest sum = record_checksum(std::string_view(kPrefix, sizeof kPrefix), m, false);
  put_bytes(m, ByteView(sum.data(), sum.size()));
  return m;
}

Result<void, IoError> write_commit_marker(int transaction_dir, const vfs::Digest& transaction) {
  auto fd = write_durable_file(transaction_dir, kMarkerName, commit_marker_bytes(transaction));
  if (!fd.ok()) return err(fd.error().error);
  return {};
}

Result<bool, CommitError> read_commit_marker(int transaction_dir, const vfs::Digest& transaction) {
  auto fd = host::pin_internal_file(transaction_dir, kMarkerName, host::OpenOptions::read_only());
  if (!fd.ok()) {
    if (fd.error().os_code() == ENOENT) return false;
    return err(jio(fd.error()));
  }
  // The extra byte makes a marker with anything after its 72 bytes compare unequal.
  auto bytes = read_capped(fd->get(), kMarkerSize + 1);
  if (!bytes.ok()) return err(jio(bytes.error()));
  // Rebuilding the expected marker checks magic, transaction and checksum at once; a short or
  // foreign marker is an error, never "no marker".
  if (*bytes != commit_marker_bytes(transaction)) return err(jerr(JK::InvalidCommitMarker));
  return true;
}

}  // namespace jeq::commit
