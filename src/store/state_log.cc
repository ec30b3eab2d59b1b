#include "store/state_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "base/result.h"
#include "host/beneath.h"
#include "host/pin.h"
#include "store/file_io.h"

namespace jeq::store {

namespace {

constexpr char kLogMagic[] = "JEQST001";
constexpr size_t kReadChunk = 1 << 20;

using host::IoError;

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The frame of a record at `offset`: validated, sized against the maximum.
Result<Bytes, StoreError> frame_bytes(const TransactionRecord& record, uint64_t offset, uint64_t max_bytes,
                                      uint64_t& new_end) {
  auto payload = encode_transaction_record(record, offset);
  JEQ_TRY(payload);
  new_end = saturating_add(offset, 4 + payload->size() + 32);
  if (new_end > max_bytes) return err(StoreError::log_capacity(new_end, max_bytes));
  Bytes frame;
  frame.reserve(4 + payload->size() + 32);
  put_u32(frame, static_cast<uint32_t>(payload->size()));
  put_bytes(frame, *payload);
  put_bytes(frame, vfs::blake3_digest(*payload));
  return frame;
}

// Reads the log from one offset forward in large pieces.
class TailReader {
 public:
  TailReader(int fd, uint64_t pos, uint64_t end) : fd_(fd), pos_(pos), end_(end) {}
  uint64_t pos() const { return pos_; }
  // Fills `n` bytes; false (with no error) when the file ends first.
  Result<bool, StoreError> take(uint8_t* dst, size_t n) {
    if (end_ - pos_ < n) return false;
    while (n > 0) {
      if (off_ == buf_.size()) {
        uint64_t want = end_ - pos_ < kReadChunk ? end_ - pos_ : kReadChunk;
        buf_.resize(static_cast<size_t>(want));
        off_ = 0;
        size_t got = 0;
        while (got < buf_.size()) {
          ssize_t r = ::pread(fd_, buf_.data() + got, buf_.size() - got, static_cast<off_t>(pos_ + got));
          if (r < 0) {
            if (errno == EINTR) continue;
            return err(StoreError::io("read state frame", host::last_error()));
          }
          if (r == 0) break;
          got += static_cast<size_t>(r);
        }
        buf_.resize(got);
        if (got == 0) return false;
      }
      size_t k = buf_.size() - off_ < n ? buf_.size() - off_ : n;
      std::memcpy(dst, buf_.data() + off_, k);
      off_ += k;
      pos_ += k;
      dst += k;
      n -= k;
    }
    return true;
  }

 private:
  int fd_;
  uint64_t pos_, end_;
  Bytes buf_;
  size_t off_ = 0;
};

Result<void, StoreError> truncate_torn_tail(int log, StoreState& state, uint64_t start) {
  JEQ_TRY(truncate_to(log, start, "truncate torn state tail"));
  // The log durably ends at its last whole frame before a frame is appended
  // there: else a power loss could leave the torn bytes past a shorter new
  // frame, for the next replay to find after it.
  JEQ_TRY(sync(log, "sync repaired state tail"));
  state.known_end = start;
  return {};
}

Result<void, StoreError> check_successor(const TransactionRecord& e, const TransactionRecord& n, uint64_t at) {
  if (n.base_snapshot != e.base_snapshot) return err(StoreError::corrupt(at, "transaction base snapshot changed"));
  if (n.artifact != e.artifact) return err(StoreError::corrupt(at, "transaction artifact binding changed"));
  if (!can_transition_to(e.state, n.state)) {
    return err(StoreError::corrupt(at, "invalid persisted transaction transition"));
  }
  if (e.approval) {
    if (!n.approval || !(*n.approval == *e.approval)) {
      return err(StoreError::corrupt(at, "persisted approval binding changed"));
    }
  } else if (n.approval) {
    if (e.state != TransactionState::PendingApproval || n.state != TransactionState::Approved) {
      return err(StoreError::corrupt(at, "persisted approval binding changed"));
    }
  }
  return {};
}

}  // namespace

Result<host::Fd, StoreError> open_state_log(int data_dir, uint8_t slot) {
  host::OpenOptions o = host::OpenOptions::read_write();
  o.create = true;
  auto fd = host::open_stable_file(data_dir, kLogNames[slot & 1], o);
  if (!fd.ok()) return err(StoreError::io("open state log", fd.error()));
  return std::move(*fd);
}

Result<void, StoreError> check_state_log_header(int log) {
  auto len = file_length(log, "inspect state log");
  JEQ_TRY(len);
  if (*len == 0) {
    JEQ_TRY(pwrite_all(log, kLogMagic, 8, 0, "write state header"));
    // A power loss must not leave the file at a header's length without the
    // header's bytes: the next open would reject the log as corrupt.
    return sync(log, "sync state header");
  }
  if (*len < 8) {
    char partial[8];
    JEQ_TRY(pread_exact(log, partial, static_cast<size_t>(*len), 0, "read partial state header"));
    if (std::memcmp(partial, kLogMagic, static_cast<size_t>(*len)) != 0) {
      return err(StoreError::corrupt(0, "invalid state-log header"));
    }
    JEQ_TRY(truncate_to(log, 0, "repair partial state header"));
    JEQ_TRY(pwrite_all(log, kLogMagic, 8, 0, "write repaired state header"));
    // As for a new log: the whole header is durable before anything follows.
    return sync(log, "sync repaired state header");
  }
  char magic[8];
  JEQ_TRY(pread_exact(log, magic, 8, 0, "read state header"));
  if (std::memcmp(magic, kLogMagic, 8) != 0) return err(StoreError::corrupt(0, "invalid state-log header"));
  return {};
}

Result<void, StoreError> replay_state_log(StoreState& state, int log, uint64_t max_bytes, uint64_t max_records,
                                          const StateControl& control) {
  if (!(state.control == control)) {
    state.index.clear();
    state.known_end = kLogHeaderSize;
    state.control = control;
  }
  auto len = file_length(log, "inspect state log");
  JEQ_TRY(len);
  if (*len > max_bytes) return err(StoreError::log_capacity(*len, max_bytes));
  if (state.known_end > *len || state.known_end < kLogHeaderSize) {
    return err(StoreError::corrupt(state.known_end, "state log moved backwards"));
  }
  TailReader in(log, state.known_end, *len);
  uint8_t head[4];
  uint8_t body[kMaxRecordPayload + 32];
  while (in.pos() < *len) {
    uint64_t start = in.pos();
    auto got = in.take(head, 4);
    JEQ_TRY(got);
    if (!*got) return truncate_torn_tail(log, state, start);
    uint32_t n = static_cast<uint32_t>(head[0]) | static_cast<uint32_t>(head[1]) << 8 |
                 static_cast<uint32_t>(head[2]) << 16 | static_cast<uint32_t>(head[3]) << 24;
    if (n < kMinRecordPayload || n > kMaxRecordPayload) {
      return err(StoreError::corrupt(start, "invalid state-frame length"));
    }
    got = in.take(body, n + 32);
    JEQ_TRY(got);
    if (!*got) return truncate_torn_tail(log, state, start);
    ByteView payload(body, n);
    vfs::Digest sum = vfs::blake3_digest(payload);
    if (std::memcmp(sum.data(), body + n, 32) != 0) {
      return err(StoreError::corrupt(start, "state-frame checksum mismatch"));
    }
    auto rec = decode_transaction_record(payload, start);
    JEQ_TRY(rec);
    auto it = state.index.find(rec->transaction);
    if (it != state.index.end()) {
      JEQ_TRY(check_successor(it->second, *rec, start));
      it->second = std::move(*rec);
    } else {
      if (state.index.size() >= max_records) {
        return err(StoreError::record_capacity(saturating_add(state.index.size(), 1), max_records));
      }
      TransactionId id = rec->transaction;
      state.index.emplace(id, std::move(*rec));
    }
    state.known_end = in.pos();
  }
  return {};
}

Result<uint64_t, StoreError> write_state_frame(int log, const TransactionRecord& record, uint64_t offset,
                                               uint64_t max_bytes) {
  uint64_t new_end = 0;
  auto frame = frame_bytes(record, offset, max_bytes, new_end);
  JEQ_TRY(frame);
  JEQ_TRY(pwrite_all(log, frame->data(), frame->size(), offset, "append state frame"));
  return new_end;
}

Result<void, StoreError> append_state_frame(int log, const TransactionRecord& record, StoreState& state,
                                            uint64_t max_bytes) {
  auto end = write_state_frame(log, record, state.known_end, max_bytes);
  JEQ_TRY(end);
  // The frame is durable before the store answers with its state: a
  // transition a caller was told of survives a power loss.
  JEQ_TRY(sync(log, "sync state frame"));
  state.known_end = *end;
  return {};
}

Result<void, StoreError> compact_state_log(int data_dir, int lock_file, StoreState& state,
                                           const TransactionRecord& record, uint64_t max_bytes) {
  const StateControl current = state.control;
  if (current.generation == std::numeric_limits<uint64_t>::max()) {
    return err(StoreError::corrupt(8, "state-log control generation exhausted"));
  }
  const StateControl next{current.generation + 1, static_cast<uint8_t>(current.slot ^ 1)};
  host::OpenOptions o = host::OpenOptions::read_write();
  o.create = true;
  o.truncate = true;
  auto log = host::open_stable_file(data_dir, kLogNames[next.slot], o);
  if (!log.ok()) return err(StoreError::io("open compacted state log", log.error()));

  // The whole file is built in memory, every frame checked at its own offset.
  Bytes content(kLogMagic, kLogMagic + 8);
  auto add = [&](const TransactionRecord& r) -> Result<void, StoreError> {
    uint64_t end = 0;
    auto frame = frame_bytes(r, content.size(), max_bytes, end);
    JEQ_TRY(frame);
    put_bytes(content, *frame);
    return {};
  };
  bool placed = false;
  for (const auto& [id, existing] : state.index) {
    if (!placed && !(id < record.transaction)) {
      placed = true;
      auto a = add(record);
      JEQ_TRY(a);
      if (id == record.transaction) continue;
    }
    auto a = add(existing);
    JEQ_TRY(a);
  }
  if (!placed) {
    auto a = add(record);
    JEQ_TRY(a);
  }
  JEQ_TRY(pwrite_all(log->get(), content.data(), 8, 0, "write compacted state header"));
  JEQ_TRY(pwrite_all(log->get(), content.data() + 8, content.size() - 8, 8, "append state frame"));
  // The new log's frames, then its name (it may have been created just now),
  // are durable before the control switches to it: a switch that outlived
  // them would make a log current that a power loss had emptied or unnamed.
  JEQ_TRY(sync(log->get(), "sync compacted state log"));
  auto d = host::sync_directory(data_dir);
  if (!d.ok()) return err(StoreError::io("sync compacted state directory", d.error()));
  JEQ_TRY(advance_state_control(lock_file, current, next));

  state.index[record.transaction] = record;
  state.known_end = content.size();
  state.control = next;
  return {};
}

}  // namespace jeq::store
