// Reading a file line by line in the virtual machine next to CPython 3.12
// reading the same content from io.StringIO, and the cost of the path
// normalisation every path value passes through.
//
// Each readline case runs a program that opens the file and reads it line
// by line, and the same program that only loads it; the difference is the
// time of the line reads alone, on both sides.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bench.h"
#include "interp/builtins/builtins.h"
#include "interp/compile/program.h"
#include "interp/modules/modules.h"
#include "interp/value/posix_path.h"
#include "interp/vm/run.h"
#include "support/count_allocations.h"

namespace {

using namespace jeq::interp;

constexpr int kLines = 100000;

// Lines of ASCII and of Greek text by turns, each `width` bytes and a line
// feed: 10^5 lines of 104 bytes make 10 MiB.
std::string content(size_t width) {
  std::string out;
  out.reserve(kLines * (width + 1));
  for (int i = 0; i < kLines; ++i) {
    std::string line = std::to_string(i) + (i % 2 ? " " : " plain ");
    while (line.size() + 2 <= width) line += i % 2 ? "\xce\xbb" : "a";
    while (line.size() < width) line += ' ';
    out += line;
    out += '\n';
  }
  return out;
}

// Runs a program whose file reads are answered from `text`; any failure
// ends the bench.
void run(const std::string& source, const std::string& text) {
  auto program = CompiledProgram::compile(source, "bench.py", {});
  if (!program.ok()) {
    std::fprintf(stderr, "compile failed\n");
    std::exit(1);
  }
  PrintWriter print = PrintWriter::disabled();
  RunProgress p = run_start(std::move(*program), {}, ResourceTracker{}, print);
  while (const OsCallPause* o = p.get<OsCallPause>()) {
    TeskObject answer = TeskObject::none();
    if (o->request.function() == OsFunction::Open) {
      answer = TeskObject::file_handle(TeskFileHandle{"f", FileMode{}, 0});
    } else if (o->request.function() == OsFunction::PathReadText) {
      answer = TeskObject::string(text);
    }
    p = apply_os_call_result(std::move(p), ExternalResult{ExternalResult::Return{std::move(answer)}}, print);
  }
  if (!p.get<RunComplete>()) {
    std::fprintf(stderr, "run failed\n");
    std::exit(1);
  }
}

struct Timing {
  double jeq_ms;
  double python_ms;
};

const char* const kReadLines = "n = 0\nfor _ in range(100000):\n    n += len(f.readline())\n";
const char* const kLoopOnly = "n = 0\nfor _ in range(100000):\n    n += 1\n";

Timing readline_case(const std::string& python, const std::string& text) {
  const std::string open = "f = open('f')\nf.read(1)\nf.seek(0)\n";
  const double with = jeq::bench::best_of(5, [&] { run(open + kReadLines, text); }) * 1000;
  const double without = jeq::bench::best_of(5, [&] { run(open + kLoopOnly, text); }) * 1000;
  char path[] = "/tmp/jeq-bench-files-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::exit(1);
  close(fd);
  const std::string setup =
      "import io\nC = open('" + std::string(path) + "', encoding='utf-8').read()\nf = io.StringIO(C)";
  const double py_with = jeq::bench::host_setup_exec_ms(python, setup, std::string("f.seek(0)\n") + kReadLines);
  const double py_without = jeq::bench::host_setup_exec_ms(python, setup, std::string("f.seek(0)\n") + kLoopOnly);
  unlink(path);
  return {with - without, py_with - py_without};
}

}  // namespace

int main() {
  install_builtins();
  install_modules();
  const std::string python = jeq::bench::announce_host_cpython312();

  const std::string ten = content(104);
  const std::string twenty = content(209);
  const Timing t10 = readline_case(python, ten);
  const Timing t20 = readline_case(python, twenty);
  std::printf("%-34s %10s %12s %8s %8s\n", "case", "jeq ms", "python ms", "ratio", "target");
  std::printf("%-34s %10.2f %12.2f %8.2f %8.1f\n", "10^5 readline, 10 MiB", t10.jeq_ms, t10.python_ms,
              t10.jeq_ms / t10.python_ms, 2.0);
  std::printf("%-34s %10.2f %12.2f %8.2f %8.1f\n", "10^5 readline, 20 MiB", t20.jeq_ms, t20.python_ms,
              t20.jeq_ms / t20.python_ms, 2.0);
  std::printf("%-34s %10.2f %12s %8.2f %8.1f\n", "20 MiB time / 10 MiB time", t20.jeq_ms, "", t20.jeq_ms / t10.jeq_ms,
              2.2);

  // A normal 60-byte path moved in and out of the routine: no allocation.
  std::string path = "workspace/src/module/deep/nested/file_name_that_is_long.py";
  path.resize(60, 'x');
  constexpr int kCalls = 10000000;
  const size_t before = jeq::testing::allocation_counts().count;
  const double secs = jeq::bench::best_of(3, [&] {
    for (int i = 0; i < kCalls; ++i) path = normalize_posix_path(std::move(path));
  });
  const size_t allocations = jeq::testing::allocation_counts().count - before;
  std::printf("%-34s %10.2f ns/call, %zu allocations (%zu bytes)\n", "normalize_posix_path, 60 bytes",
              secs * 1e9 / kCalls, allocations, path.size());
  return 0;
}
