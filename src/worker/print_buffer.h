// The program's printed text on its way to the host. Text waits here and
// leaves as Print events (stream 1): before every pause and at the end of
// the run (flush), and whenever 65520 bytes wait. A chunk is cut at a
// character boundary, so each Print event's body stays within 65536 bytes,
// the smallest Print cap any budget gives, and 16384 print() calls cannot
// use up the host's event limit. One run's thread uses it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/heap/resource.h"

namespace jeq::worker {

inline constexpr size_t kPrintChunkBytes = 65520;

class PrintBuffer {
 public:
  // Sends one chunk of text as a Print event.
  using Emit = std::function<void(std::string chunk)>;

  explicit PrintBuffer(Emit emit) : emit_(std::move(emit)) {}

  void write(std::string_view text);
  // Sends everything that waits.
  void flush();
  size_t pending() const { return pending_.size(); }

  // The run's print() sink, writing into this buffer; the buffer must
  // outlive it.
  interp::PrintWriter writer();

 private:
  std::string pending_;
  Emit emit_;
};

}  // namespace jeq::worker
