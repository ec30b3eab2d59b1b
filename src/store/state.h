// The sixteen transaction states, their one-byte codes on disk and the one
// table of allowed moves.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

namespace jeq::store {

enum class TransactionState : uint8_t {
  Created,
  Running,
  VirtualComplete,
  Denied,
  AutoApproved,
  PendingApproval,
  Rejected,
  Approved,
  Reserved,
  Revalidating,
  Committing,
  Committed,
  Stale,
  Expired,
  RecoveryRequired,
  Failed,
};

inline constexpr int kStateCount = 16;

std::string_view state_name(TransactionState s);
bool can_transition_to(TransactionState from, TransactionState to);
uint8_t persisted_code(TransactionState s);
std::optional<TransactionState> from_persisted_code(uint8_t code);
// Created through PendingApproval: no grant may exist yet.
inline bool before_approved(TransactionState s) { return static_cast<uint8_t>(s) <= 5; }

std::ostream& operator<<(std::ostream& os, TransactionState s);

}  // namespace jeq::store
