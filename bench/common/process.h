// Whole programs run as processes, for the benches that time a program
// under tesk-dev against the same file under CPython.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace jeq::bench {

struct ProcessRun {
  bool started = false;
  int status = -1;  // the exit status, -1 when the process did not exit normally
  std::string out;  // standard output
  double seconds = 0;
};

// Runs argv[0] (a path) with the arguments, standard error discarded, and
// reads its standard output; the time is the wall time from start to exit.
inline ProcessRun run_process(const std::vector<std::string>& argv) {
  ProcessRun r;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned == 0) {
    char buf[65536];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.started = true;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(pipe_fds[0]);
  return r;
}

// The Release tesk-dev: $JEQ_TESK_DEV, else the one the build tree holds.
inline std::string tesk_dev_path() {
  if (const char* p = std::getenv("JEQ_TESK_DEV")) return p;
  return JEQ_BUILD_TREE "/tests/cpp/tools/tesk-dev";
}

// What a `tesk-dev run` printed before its closing "ok <result>" line;
// false when the run did not end with one.
inline bool strip_ok_line(std::string& out) {
  if (out.empty() || out.back() != '\n') return false;
  const size_t start = out.rfind('\n', out.size() - 2);
  const size_t line = start == std::string::npos ? 0 : start + 1;
  if (out.compare(line, 3, "ok ") != 0) return false;
  out.resize(line);
  return true;
}

}  // namespace jeq::bench
