/*
 * Builds the store's error values and turns them into one-line messages. Each factory that carries
 * details starts from make(), which sets only the kind, then fills the fields that kind needs and
 * leaves the rest at their defaults. Kinds share fields, so a factory and its case in text() must
 * agree on what a, b, expected, actual and text_part hold. The kind also steers control:
 * TransactionStore::update compacts the log when an append fails with LogCapacity and returns
 * other append errors to its caller.
 */
#include "store/store_error.h"

namespace jeq::store {

namespace {

StoreError make(StoreError::Kind k) {
  StoreError e;
  e.kind = k;
  return e;
}

std::string hex(const TransactionId& id) { return vfs::digest_hex(id); }
std::string name(TransactionState s) { return std::string(state_name(s)); }

}  // namespace

StoreError StoreError::duplicate(const TransactionId& id) {
  auto e = make(Kind::Duplicate);
  e.id = id;
  return e;
}

StoreError StoreError::unknown(const TransactionId& id) {
  auto e = make(Kind::Unknown);
  e.id = id;
  return e;
}

StoreError StoreError::state_conflict(const TransactionId& id, TransactionState expected, TransactionState actual) {
  auto e = make(Kind::StateConflict);
  e.id = id;
  e.expected = expected;
  e.actual = actual;
  return e;
}

// The two ends of the move travel in expected and actual, so text() prints expected before the
// arrow.
StoreError StoreError::invalid_transition(TransactionState from, TransactionState to) {
  auto e = make(Kind::InvalidTransition);
  e.expected = from;
  e.actual = to;
  return e;
}

StoreError StoreError::approval_binding_mismatch(const TransactionId& requested, const TransactionId& covered) {
  auto e = make(Kind::ApprovalBindingMismatch);
  e.id = requested;
  e.other = covered;
  return e;
}

StoreError StoreError::no_approval_grant(const TransactionId& id) {
  auto e = make(Kind::NoApprovalGrant);
  e.id = id;
  return e;
}

// Both times can be equal, since reserve() treats expires <= now as expired: 1000 and 1000 give
// "expired at 1000; observed 1000".
StoreError StoreError::approval_expired(const TransactionId& id, uint64_t expires_at, uint64_t observed) {
  auto e = make(Kind::ApprovalExpired);
  e.id = id;
  e.a = expires_at;
  e.b = observed;
  return e;
}

StoreError StoreError::not_reservable(const TransactionId& id, TransactionState state) {
  auto e = make(Kind::NotReservable);
  e.id = id;
  e.actual = state;
  return e;
}

// The step lands in the middle of a sentence, so it is a short phrase: "acquire lock" reads
// "persistent transaction store acquire lock failed: ...".
StoreError StoreError::io(std::string step, host::IoErrorKind kind) {
  auto e = make(Kind::Io);
  e.text_part = std::move(step);
  e.io_kind = kind;
  return e;
}

// The offset shares field a with times and sizes, so offset() means a byte position only for this
// kind.
StoreError StoreError::corrupt(uint64_t offset, std::string reason) {
  auto e = make(Kind::Corrupt);
  e.a = offset;
  e.text_part = std::move(reason);
  return e;
}

// Takes the size the log would need, not its present size: open() with a maximum of 4 reports 8
// bytes, the header alone.
StoreError StoreError::log_capacity(uint64_t bytes, uint64_t maximum) {
  auto e = make(Kind::LogCapacity);
  e.a = bytes;
  e.b = maximum;
  return e;
}

// Counts the refused record too: with 5 of 5 held, update() passes 6 and 5.
StoreError StoreError::record_capacity(uint64_t records, uint64_t maximum) {
  auto e = make(Kind::RecordCapacity);
  e.a = records;
  e.b = maximum;
  return e;
}

StoreError StoreError::poisoned() { return make(Kind::Poisoned); }

std::string StoreError::text() const {
  switch (kind) {
    case Kind::Duplicate: return "duplicate transaction: " + hex(id);
    case Kind::Unknown: return "unknown transaction: " + hex(id);
    case Kind::StateConflict:
      return "transaction " + hex(id) + " state conflict: expected " + name(expected) + ", got " + name(actual);
    case Kind::InvalidTransition: return "invalid transaction transition: " + name(expected) + " -> " + name(actual);
    case Kind::ApprovalBindingMismatch:
      return "approval binding mismatch: requested " + hex(id) + ", grant covers " + hex(other);
    case Kind::NoApprovalGrant: return "transaction " + hex(id) + " has no bound approval grant";
    case Kind::ApprovalExpired:
      return "transaction " + hex(id) + " approval expired at " + std::to_string(a) + "; observed " + std::to_string(b);
    case Kind::NotReservable: return "transaction " + hex(id) + " is not reservable from " + name(actual);
    case Kind::Io:
      return "persistent transaction store " + text_part + " failed: " + std::string(host::io_error_kind_text(io_kind));
    case Kind::Corrupt:
      return "persistent transaction store is corrupt at byte " + std::to_string(a) + ": " + text_part;
    case Kind::LogCapacity:
      return "persistent transaction log would use " + std::to_string(a) + " bytes; maximum is " + std::to_string(b);
    case Kind::RecordCapacity:
      return "persistent transaction store would retain " + std::to_string(a) + " records; maximum is " +
             std::to_string(b);
    case Kind::Poisoned: return "transaction store lock is poisoned";
  }
  // Reached only when kind holds no named enumerator, as each one returns above.
  return {};
}

}  // namespace jeq::store
