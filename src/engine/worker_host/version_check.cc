// The check a runtime makes of its worker executable when it opens.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/os_error.h"
#include "base/result.h"
#include "engine/bridge/quote.h"
#include "engine/proto/request.h"
#include "engine/worker_host/worker_pool.h"
#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace jeq::engine {
namespace {

using Kind = WorkerFailureKind;

constexpr interp::Duration kVersionTimeout{10, 0};
constexpr size_t kMaxVersionOutput = 4096;

// Every failure of the check goes through here, so each is reported as a spawn failure with
// clipped text.
TeskError spawn_failure(std::string text) { return worker_failure_clipped(Kind::Spawn, std::move(text)); }
TeskError timed_out() { return spawn_failure("worker version check exceeded 10 seconds"); }

// Reads until the end of the output or one byte past the maximum, within
// the deadline: a process the worker left behind may hold the pipe open.
Result<std::string, TeskError> read_version_output(int fd, const Deadline& deadline) {
  std::string out;
  char buf[kMaxVersionOutput + 1];
  // The bound lies one byte past the maximum so that the caller can tell 4096 bytes, which pass,
  // from 4097, which it refuses. Each read asks only for what is left, so the text cannot outgrow
  // that.
  while (out.size() <= kMaxVersionOutput) {
    const ssize_t n = ::read(fd, buf, kMaxVersionOutput + 1 - out.size());
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return err(spawn_failure("cannot read worker version: " + os_error_text(errno)));
    // An empty pipe gives EAGAIN because the caller made the descriptor non-blocking; the waiting
    // is done here, where the deadline can end it.
    const Readiness r = wait_for_fd(fd, POLLIN, &deadline);
    if (r == Readiness::TimedOut) return err(timed_out());
    if (r == Readiness::Failed) return err(spawn_failure("cannot read worker version: " + os_error_text(errno)));
  }
  return out;
}

// The words of a text, split at Unicode white space.
std::vector<std::string_view> words(std::string_view text) {
  // The words are views into `text`, which must outlive them. `start` is npos between words: for
  // "ab 1.2" it is 0, then npos at the space, which closes "ab", then 3, and the word still open
  // at the end is added after the loop.
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = pos;
    char32_t cp = 0;
    // Decoding moves `pos` past the code point, so `at` keeps the place where it began. The caller
    // has already checked the encoding.
    if (!unicode::utf8_decode(text, pos, cp)) fatal("version output was checked as UTF-8");
    if (unicode::is_white_space(cp)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// Spans from the start of the first word to the end of the last, keeping the white space between
// them. The pointer subtraction is valid because both words point into the same `text`.
std::string_view trimmed(std::string_view text) {
  const auto w = words(text);
  if (w.empty()) return {};
  const char* first = w.front().data();
  return {first, static_cast<size_t>(w.back().data() + w.back().size() - first)};
}

}  // namespace

// Runs the executable with --version, waits for it to exit, then reads and judges its output; a
// pool for the path is made only when all of that succeeds.
Result<std::unique_ptr<WorkerPool>, TeskError> check_worker_version(const std::string& path) {
  auto spawned = spawn_isolated(path, "--version", ChildInput::DevNull);
  if (!spawned.ok()) return err(spawn_failure("cannot inspect " + path + ": " + os_error_text(spawned.error())));
  ChildProcess& child = spawned->process;
  // One deadline covers both the wait for the exit and the reading of the output, so the two
  // together share the 10 seconds.
  auto deadline = Deadline::after(kVersionTimeout);
  if (!deadline) return err(spawn_failure("version deadline overflow"));
  for (;;) {
    auto exited = child.poll_exit();
    if (!exited.ok()) {
      child.kill_and_reap();
      return err(spawn_failure("cannot wait for worker version: " + os_error_text(exited.error())));
    }
    if (*exited) break;
    if (deadline->passed()) {
      child.kill_and_reap();
      return err(timed_out());
    }
    sleep_5ms();
  }
  if (!spawned->stdout_pipe.valid()) return err(spawn_failure("version worker has no stdout pipe"));
  Fd pipe = std::move(spawned->stdout_pipe);
  // Must come before the read: on a blocking descriptor, a pipe still held open elsewhere would
  // stall read() beyond the deadline.
  set_nonblocking(pipe.get());
  auto output = read_version_output(pipe.get(), *deadline);
  pipe.reset();
  JEQ_TRY(output);
  // The size is checked before the encoding, since output cut off at 4097 bytes may end inside a
  // character and would then be reported as not UTF-8.
  if (output->size() > kMaxVersionOutput) return err(spawn_failure("worker version output exceeds 4096 bytes"));
  if (!unicode::check_utf8(*output).ok()) return err(spawn_failure("worker version output is not UTF-8"));
  const auto w = words(*output);
  // Only the last word is compared, and as a whole, so text before the version is accepted but a
  // suffix joined to it is not. The empty test must precede back().
  if (!child.exited_successfully() || w.empty() || w.back() != kInterpreterVersion) {
    return err(spawn_failure("worker must report exact Tesk " + std::string(kInterpreterVersion) + "; got " +
                             quoted(trimmed(*output))));
  }
  return std::make_unique<WorkerPool>(path);
}

}  // namespace jeq::engine
