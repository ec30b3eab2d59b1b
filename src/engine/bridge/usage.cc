/*
 * Meters a run's calls, bytes and directory entries against its budget. Each method funnels into
 * charge, which commits the new total only if check_limit accepts it; reads and writes first pass
 * a per-call check.
 */
#include "engine/bridge/usage.h"

#include "interp/value/tesk_object.h"

namespace jeq::engine {
namespace {

// Adds `amount` to `counter` unless the new total passes `max`.
std::optional<LimitExceeded> charge(uint64_t& counter, uint64_t amount, LimitKind kind, uint64_t max) {
  // Saturation keeps a sum near 2^64 from wrapping to a small total that would pass the limit.
  // With counter 90, amount 20 and max 100, the total 110 is reported and the counter stays 90.
  const uint64_t total = interp::saturating_add(counter, amount);
  if (auto over = check_limit(kind, max, total)) return over;
  counter = total;
  return std::nullopt;
}

}  // namespace

std::optional<LimitExceeded> ExecutionUsage::charge_os_call() {
  return charge(os_calls, 1, LimitKind::OsCalls, limits.max_os_calls);
}

std::optional<LimitExceeded> ExecutionUsage::charge_read(uint64_t size) {
  // A single oversized read is refused here without using up any of the run's total.
  if (auto over = check_limit(LimitKind::ReadCallBytes, limits.max_io_call_bytes, size)) return over;
  return charge(read_bytes, size, LimitKind::ReadBytes, limits.max_read_bytes);
}

std::optional<LimitExceeded> ExecutionUsage::charge_write(uint64_t size) {
  if (auto over = check_limit(LimitKind::WriteCallBytes, limits.max_io_call_bytes, size)) return over;
  return charge(write_bytes, size, LimitKind::WriteBytes, limits.max_write_bytes);
}

std::optional<LimitExceeded> ExecutionUsage::charge_directory_entries(uint64_t count) {
  return charge(directory_entries, count, LimitKind::DirectoryEntries, limits.max_directory_entries);
}

std::optional<LimitExceeded> ExecutionUsage::charge_output(uint64_t size) {
  return charge(output_bytes, size, LimitKind::OutputBytes, limits.max_output_bytes);
}

}  // namespace jeq::engine
