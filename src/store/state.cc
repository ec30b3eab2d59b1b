/*
 * Keeps the transition rules and the disk codes of the transaction states. Each state's enum value
 * serves as its row in the tables and its bit in a transition mask, so reordering the enumerators
 * means reordering both tables and revisiting the code mapping. Functions that take a state go
 * through index_of before using it.
 */
#include "store/state.h"

#include "base/fatal.h"

namespace jeq::store {

namespace {

using S = TransactionState;

// Sixteen states just fill the 16 bits of a mask.
constexpr uint16_t bit(S s) { return static_cast<uint16_t>(1u << static_cast<unsigned>(s)); }

// Row i: the states that may follow state i.
constexpr uint16_t kNext[kStateCount] = {
    bit(S::Running),
    bit(S::VirtualComplete) | bit(S::Failed),
    bit(S::Denied) | bit(S::AutoApproved) | bit(S::PendingApproval) | bit(S::Failed),
    0,
    bit(S::PendingApproval) | bit(S::Rejected) | bit(S::Reserved),
    bit(S::Denied) | bit(S::Rejected) | bit(S::Approved) | bit(S::Expired) | bit(S::Failed),
    0,
    bit(S::Reserved) | bit(S::Expired),
    bit(S::Revalidating) | bit(S::Failed),
    bit(S::Committing) | bit(S::Stale) | bit(S::Failed),
    bit(S::Committed) | bit(S::RecoveryRequired),
    0,
    0,
    0,
    bit(S::Committed) | bit(S::Failed),
    0,
};

// Same order as the enumerators.
constexpr std::string_view kNames[kStateCount] = {
    "Created",  "Running",  "VirtualComplete",  "Denied",       "AutoApproved", "PendingApproval",
    "Rejected", "Approved", "Reserved",         "Revalidating", "Committing",   "Committed",
    "Stale",    "Expired",  "RecoveryRequired", "Failed",
};

// A cast can put any byte in the enum, so this stops before a table is read out of range.
unsigned index_of(S s) {
  auto i = static_cast<unsigned>(s);
  if (i >= kStateCount) fatal("invalid transaction state value");
  return i;
}

}  // namespace

std::string_view state_name(TransactionState s) { return kNames[index_of(s)]; }

// No row holds its own bit, so staying in a state is refused. Running allows bits 2 and 15,
// VirtualComplete and Failed.
bool can_transition_to(TransactionState from, TransactionState to) {
  unsigned t = index_of(to);
  return ((kNext[index_of(from)] >> t) & 1u) != 0;
}

// Codes differ from enum values: 0 to 5 become 1 to 6, Rejected (6) becomes 16, and 7 to 15 stay.
// Code 0 is never written, and from_persisted_code refuses it.
uint8_t persisted_code(TransactionState s) {
  unsigned i = index_of(s);
  if (s == S::Rejected) return 16;
  return static_cast<uint8_t>(i <= 5 ? i + 1 : i);
}

std::optional<TransactionState> from_persisted_code(uint8_t code) {
  if (code >= 1 && code <= 6) return static_cast<S>(code - 1);
  if (code >= 7 && code <= 15) return static_cast<S>(code);
  if (code == 16) return S::Rejected;
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, TransactionState s) { return os << state_name(s); }

}  // namespace jeq::store
