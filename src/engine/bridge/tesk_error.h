// The one error of the engine bridge: everything that ends the execution of
// a program (the program's own failure, a violated host limit, an internal
// failure of the virtual file system, a request the host does not serve, a
// failure of the worker process) is a TeskError. Its text is exactly what the
// Python caller reads as the message of the execution error, so every text
// here is part of the system's surface.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "interp/value/run_error.h"
#include "vfs/vfs_error.h"

namespace jeq::engine {

// Whether the program failed to compile or raised while running.
enum class TeskPhase : uint8_t { Compile = 0, Runtime = 1 };
std::string_view tesk_phase_name(TeskPhase p);  // "Compile", "Runtime"

enum class WorkerFailureKind : uint8_t { Spawn = 0, Transport = 1, Protocol = 2, Crashed = 3, Timeout = 4 };
std::string_view worker_failure_kind_name(WorkerFailureKind k);  // "Spawn" .. "Timeout"

// The budget limits the host enforces, in code order.
enum class LimitKind : uint8_t {
  ProgramBytes,
  OsCalls,
  ReadBytes,
  WriteBytes,
  ReadCallBytes,
  WriteCallBytes,
  PathBytes,
  DirectoryEntries,
  OutputBytes,
  ResultBytes,
  ExceptionBytes,
};
inline constexpr uint8_t kLimitKindCount = 11;
// The display name messages use: "program bytes", "OS calls", ...
std::string_view limit_kind_name(LimitKind k);

// A violated limit. A value equal to the limit never violates it.
struct LimitExceeded {
  LimitKind kind = LimitKind::ProgramBytes;
  uint64_t max = 0;
  uint64_t observed = 0;

  // "{name} limit exceeded: {observed} > {max}".
  std::string text() const;
  friend bool operator==(const LimitExceeded&, const LimitExceeded&) = default;
};

// The violation of `max` by `observed`, if any.
inline std::optional<LimitExceeded> check_limit(LimitKind kind, uint64_t max, uint64_t observed) {
  if (observed > max) return LimitExceeded{kind, max, observed};
  return std::nullopt;
}

// Feature texts of the Unsupported failures the run paths produce.
inline constexpr std::string_view kUnsupportedExternalCall = "external function call";
inline constexpr std::string_view kUnsupportedFutureResolution = "future resolution";

class TeskError {
 public:
  struct Interpreter {
    TeskPhase phase = TeskPhase::Runtime;
    interp::TeskException exception;
  };
  struct Budget {
    LimitExceeded limit;
  };
  struct Vfs {
    vfs::VfsError error;
  };
  struct Unsupported {
    std::string_view feature;  // a static text
    std::optional<std::string> detail;
  };
  struct Worker {
    std::string message;
    WorkerFailureKind kind = WorkerFailureKind::Spawn;
  };
  // Variants in their numbered order.
  using Variant = std::variant<Interpreter, Budget, Vfs, Unsupported, Worker>;

  static TeskError interpreter(TeskPhase phase, interp::TeskException exception);
  static TeskError budget(LimitExceeded limit);
  static TeskError vfs(vfs::VfsError error);
  static TeskError unsupported(std::string_view feature, std::optional<std::string> detail = std::nullopt);
  static TeskError worker(WorkerFailureKind kind, std::string message);

  const Variant& variant() const { return v_; }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&v_);
  }

  // The text the caller reads:
  //   "Tesk {phase} failure: {traceback}", "execution budget failure: {limit}",
  //   "internal VFS failure: {error}", "unsupported Tesk {feature}[: {detail}]",
  //   "Tesk worker {kind} failure: {message}".
  std::string text() const;

 private:
  explicit TeskError(Variant v) : v_(std::move(v)) {}
  Variant v_;
};

std::ostream& operator<<(std::ostream& os, const TeskError& e);

// Appends the traceback text of a raised exception: the header and the
// frames (runs of four or more frames on the same line shortened to three
// and a repetition note) when there are frames, then "{Type}" or
// "{Type}: {message}" without a final newline.
void render_traceback(const interp::TeskException& exception, std::string& out);

}  // namespace jeq::engine
