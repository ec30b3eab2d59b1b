// The limits and time accounting of one run, the failures of their checks,
// and the sink of print() output with its optional byte cap.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "interp/value/run_error.h"

namespace jeq::interp {

// A span of time on the steady clock: whole seconds and nanoseconds below one
// second.
struct Duration {
  uint64_t secs = 0;
  uint32_t nanos = 0;

  static Duration from_nanos(uint64_t n) { return {n / 1000000000u, static_cast<uint32_t>(n % 1000000000u)}; }
  static Duration from_steady(std::chrono::steady_clock::duration d);
  friend bool operator==(const Duration&, const Duration&) = default;
  friend bool operator<(const Duration& a, const Duration& b) {
    return a.secs != b.secs ? a.secs < b.secs : a.nanos < b.nanos;
  }
};

// Sum of two durations; an overflow is the fatal "overflow when adding durations".
Duration add_durations(Duration a, Duration b);
// The debug form: "2.5000123s", "250ms", "1.5µs", "800ns".
std::string format_duration(Duration d);

// With no memory limit configured, every size check still compares the
// request with this ceiling: GMP and the containers abort the whole process
// when an allocation fails, so an unbounded request must never reach them.
inline constexpr uint64_t kBuiltinMemoryCeiling = 1073741824;
inline constexpr uint64_t kDefaultCollectionInterval = 100000;
inline constexpr uint64_t kDefaultRecursionLimit = 1000;

class ResourceError {
 public:
  enum class Kind : uint8_t { Time, Memory, Recursion };

  static ResourceError time(Duration limit, Duration used);
  static ResourceError memory(uint64_t limit, uint64_t requested);
  static ResourceError recursion(uint64_t limit, uint64_t depth);

  Kind kind() const { return kind_; }
  Duration time_limit() const { return time_limit_; }
  Duration time_used() const { return time_used_; }
  uint64_t limit() const { return limit_; }    // bytes or depth
  uint64_t amount() const { return amount_; }  // requested bytes or depth reached

  std::string display() const;
  RunError into_run_error() const;

 private:
  Kind kind_ = Kind::Time;
  Duration time_limit_;
  Duration time_used_;
  uint64_t limit_ = 0;
  uint64_t amount_ = 0;
};

// The limits of one run. Fields are public, in the order of the run's
// configuration; the clock fields are maintained by the methods.
struct ResourceTracker {
  std::optional<uint64_t> memory_limit;
  std::optional<uint64_t> collection_interval;
  std::optional<Duration> time_limit;
  uint64_t recursion_limit = kDefaultRecursionLimit;
  Duration time_used_total;
  std::optional<std::chrono::steady_clock::time_point> clock_start;
  std::optional<uint64_t> recursion_limit_override;

  uint64_t effective_recursion_limit() const {
    return recursion_limit_override ? *recursion_limit_override : recursion_limit;
  }
  uint64_t effective_collection_interval() const {
    return collection_interval ? *collection_interval : kDefaultCollectionInterval;
  }

  // Accumulated time plus, while the clock runs, the time since it started.
  Duration time_used() const;
  void start_clock();
  void pause_clock();

  // Fails when a time limit is set and the used time is above it.
  Result<void, ResourceError> check_time() const;
  // The same check run by loops over user data when `counter` has its low six
  // bits set (items 63, 127, ...).
  Result<void, ResourceError> check_time_every_64(uint64_t counter) const {
    if ((counter & 63) != 63) return {};
    return check_time();
  }
  // Fails before an allocation of `requested` bytes above the limit (or the
  // built-in ceiling when none is set).
  Result<void, ResourceError> check_memory(uint64_t requested) const;
  // Fails when the call depth has reached the effective recursion limit.
  Result<void, ResourceError> check_recursion(uint64_t depth) const;
};

// The sink of print() output for one run.
class PrintWriter {
 public:
  struct Chunk {
    uint8_t stream = 0;  // 0 standard output, anything else another stream
    std::string text;
  };
  // The embedder's writer: gets each text (a character as its UTF-8 text).
  using Callback = std::function<Result<void, SimpleException>(std::string_view)>;

  static PrintWriter disabled() { return PrintWriter(Disabled{}); }
  // Never use this sink in the worker process: its standard output carries
  // the protocol frames.
  static PrintWriter stdout_sink() { return PrintWriter(Stdout{}); }
  static PrintWriter collect(std::optional<uint64_t> cap = std::nullopt) { return PrintWriter(Collect{{}, cap}); }
  static PrintWriter chunks(std::optional<uint64_t> cap = std::nullopt) { return PrintWriter(Chunks{{}, cap}); }
  static PrintWriter callback(Callback cb) { return PrintWriter(CallbackSink{std::move(cb)}); }

  Result<void, SimpleException> write_str(std::string text);
  Result<void, SimpleException> write_char(char32_t c);

  // The collected text (Collect), or empty.
  const std::string& collected() const;
  // The chunk list (Chunks); appending another stream's output is for the
  // embedder that shares the list with its own streams.
  std::vector<Chunk>* chunk_list();

 private:
  struct Disabled {};
  struct Stdout {};
  struct Collect {
    std::string text;
    std::optional<uint64_t> cap;
  };
  struct Chunks {
    std::vector<Chunk> list;
    std::optional<uint64_t> cap;
  };
  struct CallbackSink {
    Callback cb;
  };
  template <class S>
  explicit PrintWriter(S s) : sink_(std::move(s)) {}

  std::variant<Disabled, Stdout, Collect, Chunks, CallbackSink> sink_;
};

}  // namespace jeq::interp
