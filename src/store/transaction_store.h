// The durable home of every transaction's state, shared by the threads of a
// runtime (one mutex) and by processes and other store instances on the same
// data directory (an exclusive flock on "transactions.lock", an owner-only
// file locked only through a description opened for writing, so that no
// user who could merely read it can hold the lock, and kept only while the
// name holds the locked file; one found open to others is replaced, with
// the logs, by owner-only copies when the store opens). Every operation
// first catches up with the log, then decides one step, and appends a changed
// record durably before the in-memory index changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "store/blob_store.h"
#include "store/record.h"
#include "store/state_log.h"
#include "store/store_error.h"

namespace jeq::store {

// What one step decides.
struct RecordUpdate {
  enum class Action { Write, Keep, Fail };
  Action action = Action::Keep;
  TransactionRecord record;                 // Write: the record to store
  std::optional<TransactionRecord> result;  // Write, Keep: the operation's result
  std::optional<StoreError> error;          // Fail; or, with Write, the error after storing

  static RecordUpdate write(TransactionRecord r, std::optional<TransactionRecord> result) {
    RecordUpdate u;
    u.action = Action::Write;
    u.record = std::move(r);
    u.result = std::move(result);
    return u;
  }
  static RecordUpdate keep(std::optional<TransactionRecord> result) {
    RecordUpdate u;
    u.result = std::move(result);
    return u;
  }
  static RecordUpdate fail(StoreError e) {
    RecordUpdate u;
    u.action = Action::Fail;
    u.error = std::move(e);
    return u;
  }
};

// A step sees the indexed record of the id, if any.
using UpdateStep = std::function<RecordUpdate(const TransactionRecord* stored)>;

class TransactionStore {
 public:
  static Result<TransactionStore, StoreError> open(const SharedDirectory& data_directory, uint64_t max_log_bytes,
                                                   uint64_t max_records);

  Result<TransactionRecord, StoreError> get(const TransactionId& id) const;
  Result<void, StoreError> insert(const TransactionRecord& record) const;
  Result<TransactionRecord, StoreError> transition(const TransactionId& id, TransactionState expected,
                                                   TransactionState next) const;
  Result<TransactionRecord, StoreError> approve(const TransactionId& id, const ApprovalGrant& grant) const;
  Result<TransactionRecord, StoreError> reserve(const TransactionId& id, uint64_t now_unix_ms) const;

  // The ids whose record is in `state` now, ascending.
  Result<std::vector<TransactionId>, StoreError> in_state(TransactionState state) const;

  // The one update path behind every operation above.
  Result<std::optional<TransactionRecord>, StoreError> update(const TransactionId& id, const UpdateStep& step) const;

 private:
  struct Shared;
  // Reads what other instances appended to the log since; the caller holds
  // the mutex and the file lock. Returns the log, open.
  static Result<host::Fd, StoreError> catch_up(Shared& s);
  explicit TransactionStore(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  std::shared_ptr<Shared> s_;
};

}  // namespace jeq::store
