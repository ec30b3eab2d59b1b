// Who holds a reservation. A commit takes an exclusive lock on a file named
// by its transaction in the data directory's "reservations" before it
// reserves the transaction and keeps it until the commit ends; the kernel
// lets the lock go when the holder dies, whatever kills it. So a Reserved
// record whose lock anyone can take has no live commit behind it, and a
// later commit of the transaction may take the reservation over, while a
// record whose lock is held belongs to a commit still running.
//
// A holder removes its file before it lets the lock go; whoever waited on
// the old file finds the name gone or another file there and starts again,
// so that two holders never lock two files of one name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "host/fd.h"
#include "host/io_error.h"
#include "store/store_error.h"

namespace jeq::runtime {

inline constexpr const char* kReservationsName = "reservations";

class ReservationHold {
 public:
  ReservationHold() = default;
  ReservationHold(ReservationHold&&) = default;
  ReservationHold& operator=(ReservationHold&&) = delete;
  ~ReservationHold();

  // Waits for the transaction's lock and takes it; `reservations` stays open
  // for as long as the hold lives.
  static Result<ReservationHold, host::IoError> take(int reservations, const store::TransactionId& id);
  // Takes the lock only when nobody holds it; empty when somebody does.
  static Result<std::optional<ReservationHold>, host::IoError> try_take(int reservations,
                                                                        const store::TransactionId& id);

 private:
  ReservationHold(int dir, std::string name, host::Fd fd) : dir_(dir), name_(std::move(name)), fd_(std::move(fd)) {}
  static Result<std::optional<ReservationHold>, host::IoError> acquire(int reservations, const store::TransactionId& id,
                                                                       bool wait);

  int dir_ = -1;
  std::string name_;
  host::Fd fd_;
};

// The transactions that have a file in "reservations", a holder alive or
// gone; names that spell no transaction are skipped.
Result<std::vector<store::TransactionId>, host::IoError> list_holds(int reservations);

}  // namespace jeq::runtime
