// The state logs and their control area. Records are appended as checksummed
// frames to the current log; when it would grow past its maximum, every live
// record is rewritten into the other log, which the control area then names.
// Every function here runs under the store's mutex and its exclusive flock.
#pragma once

#include <cstdint>
#include <map>

#include "base/result.h"
#include "host/fd.h"
#include "store/record.h"
#include "store/store_error.h"

namespace jeq::store {

inline constexpr const char* kLockFileName = "transactions.lock";
inline constexpr const char* kLogNames[2] = {"transactions.jeq", "transactions.alt.jeq"};
inline constexpr uint64_t kControlSize = 90;
inline constexpr uint64_t kSlotSize = 41;
inline constexpr uint64_t kLogHeaderSize = 8;

struct StateControl {
  uint64_t generation = 0;
  uint8_t slot = 0;
  friend bool operator==(const StateControl&, const StateControl&) = default;
};

struct StoreState {
  std::map<TransactionId, TransactionRecord> index;
  uint64_t known_end = kLogHeaderSize;
  StateControl control;
};

Result<StateControl, StoreError> read_state_control(int lock_file);
Result<host::Fd, StoreError> open_state_log(int data_dir, uint8_t slot);
Result<void, StoreError> check_state_log_header(int log);
Result<void, StoreError> replay_state_log(StoreState& state, int log, uint64_t max_bytes, uint64_t max_records,
                                          const StateControl& control);
// Writes one frame at `offset`; returns the new end. Nothing is written when
// the record is refused or the frame would pass `max_bytes`.
Result<uint64_t, StoreError> write_state_frame(int log, const TransactionRecord& record, uint64_t offset,
                                               uint64_t max_bytes);
// Writes and flushes a frame at the known end, then advances it.
Result<void, StoreError> append_state_frame(int log, const TransactionRecord& record, StoreState& state,
                                            uint64_t max_bytes);
// Rewrites every live record (with `record` in its place) into the other
// log and switches to it; memory changes only once the control is durable.
Result<void, StoreError> compact_state_log(int data_dir, int lock_file, StoreState& state,
                                           const TransactionRecord& record, uint64_t max_bytes);
Result<void, StoreError> advance_state_control(int lock_file, const StateControl& current, const StateControl& next);
Result<void, StoreError> reset_state_control(int lock_file);
// The open-time repair of the control area.
Result<StateControl, StoreError> prepare_state_control(int lock_file);

}  // namespace jeq::store
