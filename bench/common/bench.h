// What the hand-run benches share: best-of timing, running a command, and
// the host Python's compile() of a text as a baseline.
#pragma once

#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace jeq::bench {

// The best wall time of `runs` calls of `f`, in seconds.
template <class F>
double best_of(int runs, F f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// The command's standard output, trailing white space removed.
inline std::string run_command(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Runs a script under a host interpreter and reads the number it prints;
// negative when the script cannot run.
inline double host_script_number(const std::string& python, const std::string& script) {
  char path[] = "/tmp/jeq-bench-script-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return -1;
  const bool ok = write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
  close(fd);
  const std::string out = ok ? run_command(python + " " + std::string(path)) : "";
  unlink(path);
  return out.empty() ? -1 : std::strtod(out.c_str(), nullptr);
}

// The best time of the host's python3 running a program against the list
// L of 0..n-1 (built outside the timing) over `runs` runs, in milliseconds;
// negative when no such interpreter answers.
inline double host_exec_ms(const std::string& source, size_t n, int runs) {
  const std::string script =
      "import time\nL = list(range(" + std::to_string(n) +
      "))\nbest = 1e30\n"
      "src = compile(" +
      std::string("'''") + source +
      "''', 'b', 'exec')\n"
      "for _ in range(" +
      std::to_string(runs) +
      "):\n"
      "    s = time.perf_counter(); exec(src, {'L': L}); best = min(best, time.perf_counter() - s)\n"
      "print(best * 1000)\n";
  return host_script_number("python3", script);
}

// The best time of the host's compile(text, "<jeq>", "exec") over `runs`
// runs, in milliseconds; negative when no such interpreter answers.
inline double host_compile_ms(const std::string& text, int runs, const std::string& python = "python3") {
  char path[] = "/tmp/jeq-bench-program-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return -1;
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  std::string out;
  if (written) {
    out = run_command(
        python +
        " -c 'import sys, time\n"
        "t = open(sys.argv[1], encoding=\"utf-8\").read()\n"
        "best = 1e30\n"
        "for _ in range(int(sys.argv[2])):\n"
        "    s = time.perf_counter(); compile(t, \"<jeq>\", \"exec\"); best = min(best, time.perf_counter() - s)\n"
        "print(best * 1000)' " +
        path + " " + std::to_string(runs));
  }
  unlink(path);
  return out.empty() ? -1 : std::strtod(out.c_str(), nullptr);
}

// The CPython 3.12 to compare with: $JEQ_CPYTHON, else the pyenv install of
// 3.12, else python3.
inline std::string host_cpython312() {
  if (const char* p = std::getenv("JEQ_CPYTHON")) return p;
  glob_t g;
  std::string found = "python3";
  const std::string pattern =
      std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.pyenv/versions/3.12*/bin/python3";
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
  globfree(&g);
  return found;
}

// host_cpython312(), announced with its version on the first line of the
// bench's output so that every printed ratio names what it was measured against.
inline std::string announce_host_cpython312() {
  const std::string python = host_cpython312();
  const std::string version = run_command(python + " -c 'import sys; print(sys.version.split()[0])'");
  std::printf("host: %s (%s)\n", python.c_str(), version.c_str());
  return python;
}

// The best of `runs` runs of `op` under a host interpreter after `setup`
// (not timed), in the same globals, in milliseconds; negative when the
// script cannot run.
inline double host_best_of_ms(const std::string& python, const std::string& setup, const std::string& op, int runs) {
  std::string body;
  size_t from = 0;
  while (from <= op.size()) {
    const size_t end = std::min(op.find('\n', from), op.size());
    body += "    " + op.substr(from, end - from) + "\n";
    from = end + 1;
  }
  const std::string script = "import time\n" + setup + "\nbest = 1e30\nfor _ in range(" + std::to_string(runs) +
                             "):\n    t0 = time.perf_counter()\n" + body +
                             "    best = min(best, time.perf_counter() - t0)\nprint(best * 1000)\n";
  return host_script_number(python, script);
}

// The best of five runs of a program under a host interpreter after its
// setup (not timed), in milliseconds; each run gets a fresh copy of the
// globals.
inline double host_setup_exec_ms(const std::string& python, const std::string& setup, const std::string& source) {
  const std::string script = "import time\n" + setup + "\nbest = 1e30\nsrc = compile(" + "'''" + source +
                             "''', 'b', 'exec')\nfor _ in range(5):\n    g = dict(globals())\n"
                             "    s = time.perf_counter(); exec(src, g); best = min(best, time.perf_counter() - s)\n"
                             "print(best * 1000)\n";
  return host_script_number(python, script);
}

}  // namespace jeq::bench
