#include "store/transaction_store.h"

#include <sys/file.h>

#include <cerrno>
#include <exception>
#include <mutex>

#include "base/result.h"
#include "host/beneath.h"
#include "host/ownership.h"
#include "host/pin.h"
#include "host/take_back.h"

namespace jeq::store {

struct TransactionStore::Shared {
  std::mutex mu;
  bool poisoned = false;  // guarded by mu
  StoreState state;       // guarded by mu
  host::Fd lock_file;
  SharedDirectory data;
  uint64_t max_log_bytes = 0;
  uint64_t max_records = 0;
};

namespace {

// Holds the store mutex; a thread leaving by an exception (a fault, never a
// refusal) marks the store poisoned for good.
class PoisonGuard {
 public:
  PoisonGuard(std::mutex& mu, bool& poisoned) : lock_(mu), poisoned_(poisoned), depth_(std::uncaught_exceptions()) {}
  ~PoisonGuard() {
    if (std::uncaught_exceptions() > depth_) poisoned_ = true;
  }
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
  bool& poisoned_;
  int depth_;
};

// The exclusive flock on the lock file; released (errors ignored) on exit.
class FileLock {
 public:
  // Locks `lock_file`, kept only while the lock file's name still holds it;
  // where another file took its place (one found open to others is taken
  // back so, its control area copied), that file is opened, locked and kept
  // instead.
  static Result<FileLock, StoreError> take(host::Fd& lock_file, int dir) {
    while (::flock(lock_file.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return err(StoreError::io("acquire lock", host::last_error()));
    }
    if (host::name_holds(dir, kLockFileName, lock_file.get())) return FileLock(lock_file.get());
    ::flock(lock_file.get(), LOCK_UN);
    auto now = host::lock_own_file(dir, kLockFileName, false);
    if (!now.ok()) return err(StoreError::io("acquire lock", now.error()));
    lock_file = std::move(*now);
    return FileLock(lock_file.get());
  }
  // A lock host::lock_own_file took.
  static FileLock adopt(int fd) { return FileLock(fd); }
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// The state logs are written only under the lock: one found open to others
// is replaced by an owner-only copy there, before anything reads it, so that
// no descriptor opened while it was open can write a record the store reads
// or read one it writes.
Result<void, StoreError> take_back_logs(int dir) {
  for (const char* name : kLogNames) {
    if (auto taken = host::take_back_file(dir, name); !taken.ok())
      return err(StoreError::io("take back state log", taken.error()));
  }
  return {};
}

// A log another user owns could be rewritten by them, and one with a
// further name would be written through it too: neither is read or written.
Result<void, StoreError> own_log(int fd) {
  if (auto own = host::prove_own_handle(fd); !own.ok()) return err(StoreError::io("open state log", own.error()));
  return {};
}

uint64_t plus_one(size_t n) { return n >= UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(n) + 1; }

}  // namespace

Result<TransactionStore, StoreError> TransactionStore::open(const SharedDirectory& data_directory,
                                                            uint64_t max_log_bytes, uint64_t max_records) {
  if (max_log_bytes < kLogHeaderSize) return err(StoreError::log_capacity(kLogHeaderSize, max_log_bytes));
  if (max_records == 0) return err(StoreError::record_capacity(1, 0));
  int dir = data_directory.handle->get();
  // Locked only when the caller's own with one name: another user who owns
  // the file could hold its lock for ever, and one found open to others is
  // taken back first, its control area copied, as a descriptor opened while
  // it was open keeps its lock and may write it.
  auto lock_file = host::lock_own_file(dir, kLockFileName, true);
  if (!lock_file.ok()) return err(StoreError::io("open lock file", lock_file.error()));

  auto shared = std::make_shared<Shared>();
  shared->data = data_directory;
  shared->max_log_bytes = max_log_bytes;
  shared->max_records = max_records;
  {
    FileLock locked = FileLock::adopt(lock_file->get());
    JEQ_TRY(take_back_logs(dir));
    auto control = prepare_state_control(lock_file->get());
    JEQ_TRY(control);
    auto log = open_state_log(dir, control->slot);
    JEQ_TRY(log);
    JEQ_TRY(own_log(log->get()));
    JEQ_TRY(check_state_log_header(log->get()));
    shared->state.control = *control;
    JEQ_TRY(replay_state_log(shared->state, log->get(), max_log_bytes, max_records, *control));
    // The lock file and the current log may have been created just now: their
    // names are durable before a state is recorded in them, or a power loss
    // could unname a log holding states the store had answered with.
    auto synced = host::sync_directory(dir);
    if (!synced.ok()) return err(StoreError::io("sync data directory", synced.error()));
  }
  shared->lock_file = std::move(*lock_file);
  return TransactionStore(std::move(shared));
}

Result<std::optional<TransactionRecord>, StoreError> TransactionStore::update(const TransactionId& id,
                                                                              const UpdateStep& step) const {
  Shared& s = *s_;
  PoisonGuard guard(s.mu, s.poisoned);
  if (s.poisoned) return err(StoreError::poisoned());
  int dir = s.data.handle->get();
  auto locked = FileLock::take(s.lock_file, dir);
  JEQ_TRY(locked);
  auto log = catch_up(s);
  JEQ_TRY(log);

  auto it = s.state.index.find(id);
  RecordUpdate u = step(it == s.state.index.end() ? nullptr : &it->second);
  if (u.action == RecordUpdate::Action::Fail) return err(*u.error);
  if (u.action == RecordUpdate::Action::Keep) return u.result;

  const TransactionId& target = u.record.transaction;
  bool known = s.state.index.count(target) != 0;
  if (!known && s.state.index.size() >= s.max_records) {
    return err(StoreError::record_capacity(plus_one(s.state.index.size()), s.max_records));
  }
  auto appended = append_state_frame(log->get(), u.record, s.state, s.max_log_bytes);
  if (!appended.ok()) {
    if (appended.error().kind != StoreError::Kind::LogCapacity) return err(appended.error());
    JEQ_TRY(compact_state_log(dir, s.lock_file.get(), s.state, u.record, s.max_log_bytes));
  } else {
    s.state.index[target] = u.record;
  }
  if (u.error) return err(*u.error);
  return u.result;
}

Result<host::Fd, StoreError> TransactionStore::catch_up(Shared& s) {
  auto control = read_state_control(s.lock_file.get());
  JEQ_TRY(control);
  auto log = open_state_log(s.data.handle->get(), control->slot);
  JEQ_TRY(log);
  JEQ_TRY(own_log(log->get()));
  JEQ_TRY(check_state_log_header(log->get()));
  JEQ_TRY(replay_state_log(s.state, log->get(), s.max_log_bytes, s.max_records, *control));
  return std::move(*log);
}

Result<std::vector<TransactionId>, StoreError> TransactionStore::in_state(TransactionState state) const {
  Shared& s = *s_;
  PoisonGuard guard(s.mu, s.poisoned);
  if (s.poisoned) return err(StoreError::poisoned());
  auto locked = FileLock::take(s.lock_file, s.data.handle->get());
  JEQ_TRY(locked);
  auto log = catch_up(s);
  JEQ_TRY(log);
  std::vector<TransactionId> ids;
  for (const auto& [id, record] : s.state.index) {
    if (record.state == state) ids.push_back(id);
  }
  return ids;
}

Result<TransactionRecord, StoreError> TransactionStore::get(const TransactionId& id) const {
  auto r = update(id, [&](const TransactionRecord* stored) {
    if (stored == nullptr) return RecordUpdate::fail(StoreError::unknown(id));
    return RecordUpdate::keep(*stored);
  });
  JEQ_TRY(r);
  return **r;
}

Result<void, StoreError> TransactionStore::insert(const TransactionRecord& record) const {
  JEQ_TRY(validate_record_approval(record, 0));
  auto r = update(record.transaction, [&](const TransactionRecord* stored) {
    if (stored != nullptr) return RecordUpdate::fail(StoreError::duplicate(record.transaction));
    return RecordUpdate::write(record, std::nullopt);
  });
  JEQ_TRY(r);
  return {};
}

Result<TransactionRecord, StoreError> TransactionStore::transition(const TransactionId& id, TransactionState expected,
                                                                   TransactionState next) const {
  auto r = update(id, [&](const TransactionRecord* stored) {
    if (stored == nullptr) return RecordUpdate::fail(StoreError::unknown(id));
    if (stored->state != expected) return RecordUpdate::fail(StoreError::state_conflict(id, expected, stored->state));
    if (!can_transition_to(stored->state, next)) {
      return RecordUpdate::fail(StoreError::invalid_transition(stored->state, next));
    }
    TransactionRecord updated = *stored;
    updated.state = next;
    return RecordUpdate::write(updated, updated);
  });
  JEQ_TRY(r);
  return **r;
}

Result<TransactionRecord, StoreError> TransactionStore::approve(const TransactionId& id,
                                                                const ApprovalGrant& grant) const {
  auto r = update(id, [&](const TransactionRecord* stored) {
    if (stored == nullptr) return RecordUpdate::fail(StoreError::unknown(id));
    if (stored->state != TransactionState::PendingApproval) {
      return RecordUpdate::fail(StoreError::state_conflict(id, TransactionState::PendingApproval, stored->state));
    }
    TransactionRecord updated = *stored;
    updated.approval = grant;
    updated.state = TransactionState::Approved;
    return RecordUpdate::write(updated, updated);
  });
  JEQ_TRY(r);
  return **r;
}

Result<TransactionRecord, StoreError> TransactionStore::reserve(const TransactionId& id, uint64_t now) const {
  auto r = update(id, [&](const TransactionRecord* stored) {
    if (stored == nullptr) return RecordUpdate::fail(StoreError::unknown(id));
    TransactionRecord updated = *stored;
    switch (stored->state) {
      case TransactionState::AutoApproved:
        updated.state = TransactionState::Reserved;
        return RecordUpdate::write(updated, updated);
      case TransactionState::Approved: {
        if (!stored->approval) return RecordUpdate::fail(StoreError::no_approval_grant(id));
        uint64_t expires = stored->approval->expires_at_unix_ms;
        if (expires <= now) {
          updated.state = TransactionState::Expired;
          RecordUpdate u = RecordUpdate::write(updated, std::nullopt);
          u.error = StoreError::approval_expired(id, expires, now);
          return u;
        }
        updated.state = TransactionState::Reserved;
        return RecordUpdate::write(updated, updated);
      }
      default: return RecordUpdate::fail(StoreError::not_reservable(id, stored->state));
    }
  });
  JEQ_TRY(r);
  return **r;
}

}  // namespace jeq::store
