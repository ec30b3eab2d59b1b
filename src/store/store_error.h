// Errors of the transaction store. The store shows only the kind of an
// operating-system error, never its number or a path.
#pragma once

#include <cstdint>
#include <string>

#include "host/io_error.h"
#include "store/state.h"
#include "vfs/digest.h"

namespace jeq::store {

using TransactionId = vfs::Digest;

struct StoreError {
  enum class Kind {
    Duplicate,
    Unknown,
    StateConflict,
    InvalidTransition,
    ApprovalBindingMismatch,
    NoApprovalGrant,
    ApprovalExpired,
    NotReservable,
    Io,
    Corrupt,
    LogCapacity,
    RecordCapacity,
    Poisoned,
  };

  Kind kind = Kind::Io;
  TransactionId id{};
  TransactionId other{};  // ApprovalBindingMismatch: the id the grant covers
  TransactionState expected = TransactionState::Created;
  TransactionState actual = TransactionState::Created;  // also the state of NotReservable
  uint64_t a = 0, b = 0;                                // expires/observed, offset, used/maximum
  std::string text_part;                                // Io step or Corrupt reason
  host::IoErrorKind io_kind = host::IoErrorKind::Other;

  static StoreError duplicate(const TransactionId& id);
  static StoreError unknown(const TransactionId& id);
  static StoreError state_conflict(const TransactionId& id, TransactionState expected, TransactionState actual);
  static StoreError invalid_transition(TransactionState from, TransactionState to);
  static StoreError approval_binding_mismatch(const TransactionId& requested, const TransactionId& covered);
  static StoreError no_approval_grant(const TransactionId& id);
  static StoreError approval_expired(const TransactionId& id, uint64_t expires_at, uint64_t observed);
  static StoreError not_reservable(const TransactionId& id, TransactionState state);
  static StoreError io(std::string step, host::IoErrorKind kind);
  static StoreError io(std::string step, const host::IoError& e) { return io(std::move(step), e.kind()); }
  static StoreError corrupt(uint64_t offset, std::string reason);
  static StoreError log_capacity(uint64_t bytes, uint64_t maximum);
  static StoreError record_capacity(uint64_t records, uint64_t maximum);
  static StoreError poisoned();

  uint64_t offset() const { return a; }
  const std::string& reason() const { return text_part; }
  std::string text() const;
};

}  // namespace jeq::store
