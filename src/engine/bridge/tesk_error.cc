/*
 * Turns the failures that end a run into the text the caller reads. The factories wrap each kind
 * of failure in the matching variant alternative, and nothing is formatted until text() is called.
 * It then picks the wording by alternative and hands the details on: a budget failure to
 * LimitExceeded::text, an interpreter failure to render_traceback. The enum name functions stop
 * the process on a value outside their range rather than print a made-up name.
 */
#include "engine/bridge/tesk_error.h"

#include <algorithm>
#include <array>

#include "base/fatal.h"
#include "interp/value/kinds.h"

namespace jeq::engine {
namespace {

// Indexed by the numeric value of LimitKind, so the order must follow the enum. A kind added with
// a higher count but no name here would still compile and print as an empty name.
constexpr std::array<std::string_view, kLimitKindCount> kLimitNames = {
    "program bytes", "OS calls",          "read bytes",   "write bytes",  "read call bytes", "write call bytes",
    "path bytes",    "directory entries", "output bytes", "result bytes", "exception bytes",
};

// Frames on "the same line" for the repetition rule: columns, previews and
// flags do not count.
bool same_line(const interp::StackFrame& a, const interp::StackFrame& b) {
  return a.filename == b.filename && a.start.line == b.start.line && a.frame_name == b.frame_name;
}

}  // namespace

std::string_view tesk_phase_name(TeskPhase p) { return p == TeskPhase::Compile ? "Compile" : "Runtime"; }

std::string_view worker_failure_kind_name(WorkerFailureKind k) {
  switch (k) {
    case WorkerFailureKind::Spawn: return "Spawn";
    case WorkerFailureKind::Transport: return "Transport";
    case WorkerFailureKind::Protocol: return "Protocol";
    case WorkerFailureKind::Crashed: return "Crashed";
    case WorkerFailureKind::Timeout: return "Timeout";
  }
  // Reached only by a value that is none of the enumerators. With no default case above, a
  // compiler can warn when a new kind is left out.
  fatal("worker failure kind out of range");
}

std::string_view limit_kind_name(LimitKind k) {
  const auto i = static_cast<size_t>(k);
  if (i >= kLimitNames.size()) fatal("limit kind out of range");
  return kLimitNames[i];
}

// With kind ReadBytes, max 10 and observed 12 this gives "read bytes limit exceeded: 12 > 10".
std::string LimitExceeded::text() const {
  std::string out(limit_kind_name(kind));
  out += " limit exceeded: ";
  out += std::to_string(observed);
  out += " > ";
  out += std::to_string(max);
  return out;
}

TeskError TeskError::interpreter(TeskPhase phase, interp::TeskException exception) {
  return TeskError(Interpreter{phase, std::move(exception)});
}
TeskError TeskError::budget(LimitExceeded limit) { return TeskError(Budget{limit}); }
TeskError TeskError::vfs(vfs::VfsError error) { return TeskError(Vfs{std::move(error)}); }
// The feature is kept as a view, so its characters must outlive the error; the detail is owned.
TeskError TeskError::unsupported(std::string_view feature, std::optional<std::string> detail) {
  return TeskError(Unsupported{feature, std::move(detail)});
}
TeskError TeskError::worker(WorkerFailureKind kind, std::string message) {
  return TeskError(Worker{std::move(message), kind});
}

std::string TeskError::text() const {
  std::string out;
  if (const auto* i = as<Interpreter>()) {
    out = "Tesk ";
    out += tesk_phase_name(i->phase);
    out += " failure: ";
    render_traceback(i->exception, out);
  } else if (const auto* b = as<Budget>()) {
    out = "execution budget failure: " + b->limit.text();
  } else if (const auto* v = as<Vfs>()) {
    out = "internal VFS failure: " + v->error.text();
  } else if (const auto* u = as<Unsupported>()) {
    out = "unsupported Tesk ";
    out += u->feature;
    if (u->detail) {
      out += ": ";
      out += *u->detail;
    }
  } else {
    // The last alternative is taken without a test: a new alternative needs its own branch above,
    // or std::get throws here.
    const auto& w = std::get<Worker>(v_);
    out = "Tesk worker ";
    out += worker_failure_kind_name(w.kind);
    out += " failure: ";
    out += w.message;
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const TeskError& e) { return os << e.text(); }

void render_traceback(const interp::TeskException& exception, std::string& out) {
  const auto& frames = exception.traceback;
  if (!frames.empty()) out += "Traceback (most recent call last):\n";
  for (size_t start = 0; start < frames.size();) {
    // Frames are grouped in runs of neighbours equal to the run's first frame. A run of 10 prints
    // three frames and "repeated 7 more times"; a run of 3 prints in full with no note.
    size_t end = start + 1;
    while (end < frames.size() && same_line(frames[start], frames[end])) ++end;
    const size_t run = end - start;
    for (size_t i = start; i < start + std::min<size_t>(run, 3); ++i) interp::write_traceback_frame(frames[i], out);
    if (run > 3) out += "  [Previous line repeated " + std::to_string(run - 3) + " more times]\n";
    start = end;
  }
  out += interp::exc_type_name(exception.exc_type);
  if (exception.message) {
    out += ": ";
    out += *exception.message;
  }
}

}  // namespace jeq::engine
