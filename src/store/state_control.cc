// The control area inside "transactions.lock": which log is current, in two
// checksummed slots of which a switch only ever overwrites the older one.
#include <cstring>
#include <limits>

#include "base/result.h"
#include "store/file_io.h"
#include "store/state_log.h"

namespace jeq::store {

namespace {

constexpr char kControlMagic[] = "JEQCT001";

void slot_bytes(const StateControl& c, uint8_t out[kSlotSize]) {
  Bytes b;
  put_u64(b, c.generation);
  put_u8(b, c.slot);
  vfs::Digest sum = vfs::blake3_digest(b);
  std::memcpy(out, b.data(), 9);
  std::memcpy(out + 9, sum.data(), 32);
}

}  // namespace

Result<StateControl, StoreError> read_state_control(int lock_file) {
  auto len = file_length(lock_file, "inspect state control file");
  JEQ_TRY(len);
  if (*len != kControlSize) return err(StoreError::corrupt(0, "invalid state-control file length"));
  char magic[8];
  JEQ_TRY(pread_exact(lock_file, magic, 8, 0, "read state control header"));
  if (std::memcmp(magic, kControlMagic, 8) != 0) return err(StoreError::corrupt(0, "invalid state-control header"));

  std::optional<StateControl> valid[2];
  for (uint8_t i = 0; i < 2; ++i) {
    uint64_t at = 8 + kSlotSize * i;
    uint8_t slot[kSlotSize];
    JEQ_TRY(pread_exact(lock_file, slot, kSlotSize, at, "read state control slot"));
    vfs::Digest sum = vfs::blake3_digest(ByteView(slot, 9));
    if (std::memcmp(sum.data(), slot + 9, 32) != 0) continue;
    StateControl c;
    for (int k = 0; k < 8; ++k) c.generation |= static_cast<uint64_t>(slot[k]) << (8 * k);
    c.slot = slot[8];
    if (c.slot != i) return err(StoreError::corrupt(at, "invalid state-control slot"));
    if (c.generation % 2 != i) return err(StoreError::corrupt(at, "state-control generation is in the wrong slot"));
    valid[i] = c;
  }
  if (!valid[0] && !valid[1]) return err(StoreError::corrupt(8, "state-control file has no valid slot"));
  if (valid[0] && valid[1]) {
    const StateControl& lo = valid[0]->generation < valid[1]->generation ? *valid[0] : *valid[1];
    const StateControl& hi = valid[0]->generation < valid[1]->generation ? *valid[1] : *valid[0];
    if (lo.generation == std::numeric_limits<uint64_t>::max() || hi.generation != lo.generation + 1) {
      return err(StoreError::corrupt(8, "state-control generations are not consecutive"));
    }
    return hi;
  }
  return valid[0] ? *valid[0] : *valid[1];
}

Result<void, StoreError> advance_state_control(int lock_file, const StateControl& current, const StateControl& next) {
  if (current.generation == std::numeric_limits<uint64_t>::max() || next.generation != current.generation + 1 ||
      next.slot != (current.slot ^ 1) || next.slot > 1) {
    return err(StoreError::corrupt(8, "invalid state-control append"));
  }
  auto now = read_state_control(lock_file);
  JEQ_TRY(now);
  if (!(*now == current)) return err(StoreError::corrupt(8, "state-control changed while exclusively locked"));
  uint8_t slot[kSlotSize];
  slot_bytes(next, slot);
  JEQ_TRY(pwrite_all(lock_file, slot, kSlotSize, 8 + kSlotSize * next.slot, "write state control record"));
  // The switch is durable before a frame goes to the log it names: a power
  // loss that lost this slot would leave the older log current, and every
  // record appended to the new one unread.
  return sync(lock_file, "sync state control record");
}

Result<void, StoreError> reset_state_control(int lock_file) {
  JEQ_TRY(truncate_to(lock_file, 0, "reset state control file"));
  JEQ_TRY(pwrite_all(lock_file, kControlMagic, 8, 0, "write state control header"));
  uint8_t slot[kSlotSize];
  slot_bytes(StateControl{0, 0}, slot);
  JEQ_TRY(pwrite_all(lock_file, slot, kSlotSize, 8, "write state control record"));
  uint8_t zeros[kSlotSize] = {};
  JEQ_TRY(pwrite_all(lock_file, zeros, kSlotSize, 8 + kSlotSize, "clear alternate state control slot"));
  // Durable before the first log is opened under it: a power loss must not
  // leave records in a log beside a control file whose header or slots
  // never reached the disk, which the next open would reject as corrupt.
  return sync(lock_file, "sync initial state control slots");
}

Result<StateControl, StoreError> prepare_state_control(int lock_file) {
  auto len = file_length(lock_file, "inspect state control file");
  JEQ_TRY(len);
  if (*len >= 8) {
    char magic[8];
    JEQ_TRY(pread_exact(lock_file, magic, 8, 0, "read state control header"));
    if (std::memcmp(magic, kControlMagic, 8) != 0) return err(StoreError::corrupt(0, "invalid state-control header"));
    if (*len != kControlSize) {
      JEQ_TRY(truncate_to(lock_file, kControlSize, "repair state control length"));
      // The repair is durable before the slots are trusted and written: a
      // power loss must not bring the stray length back beside a later switch.
      JEQ_TRY(sync(lock_file, "sync repaired state control length"));
    }
    auto c = read_state_control(lock_file);
    if (!c.ok() && *len < kControlSize && c.error().kind == StoreError::Kind::Corrupt &&
        c.error().reason() == "state-control file has no valid slot") {
      JEQ_TRY(reset_state_control(lock_file));
      return read_state_control(lock_file);
    }
    return c;
  }
  char partial[8];
  JEQ_TRY(pread_exact(lock_file, partial, static_cast<size_t>(*len), 0, "read partial state control header"));
  if (std::memcmp(partial, kControlMagic, static_cast<size_t>(*len)) != 0) {
    return err(StoreError::corrupt(0, "invalid state-control header"));
  }
  JEQ_TRY(reset_state_control(lock_file));
  return read_state_control(lock_file);
}

}  // namespace jeq::store
