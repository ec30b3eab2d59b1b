// tesk-dev: developer commands, built with the tests and never installed.
//   tesk-dev dis FILE   prints the disassembly of every code object
//   tesk-dev run FILE [--time-limit-ms N] [--memory-limit N]
//                       runs the script with no host names or functions
//                       (lookups Undefined, calls NotFound) and prints
//                       "ok <result>" or "error <Type>: <message>" with
//                       the traceback
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/fatal.h"
#include "interp/builtins/builtins.h"
#include "interp/compile/program.h"
#include "interp/vm/run.h"
#include "support/tesk_render.h"

namespace {

// Reads a script, compiles it and either prints its code or drives it to completion from the
// command line. main registers the builtins first, then passes the remaining arguments to the
// chosen command with the command name in front. The run command loops over pauses, answering each
// one negatively, until the program completes or raises. Exit code 0 means success, and a wrong
// command line prints the usage text and gives 2.
int usage() {
  std::cerr << "usage: tesk-dev dis FILE\n"
               "       tesk-dev run FILE [--time-limit-ms N] [--memory-limit N]\n";
  return 2;
}

// Accepts text only if the whole of it is a number: for "10ms" the conversion stops after two
// characters and the result is false. Empty and too large values make stoull throw. It also takes
// a leading minus and wraps the value, hence the test of the first character. On false, out may
// already have been written and must not be used.
bool parse_u64(const char* text, uint64_t& out) {
  try {
    size_t used = 0;
    const std::string s(text);
    out = std::stoull(s, &used);
    return used == s.size() && !s.empty() && s[0] != '-';
  } catch (...) {
    return false;
  }
}

int dis_command(int argc, char** argv) {
  if (argc != 2) return usage();
  // Binary mode keeps line endings as they are in the file, so the compiler sees the exact bytes.
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "tesk-dev: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto program = jeq::interp::CompiledProgram::compile(text.str(), argv[1], {});
  if (!program.ok()) {
    const auto& e = program.error();
    std::string report;
    // Errors go to stderr, which leaves stdout with nothing but disassembly.
    for (const auto& frame : e.traceback) jeq::interp::write_traceback_frame(frame, report);
    std::cerr << report << jeq::interp::exc_type_name(e.exc_type) << ": " << e.message.value_or("") << "\n";
    return 1;
  }
  std::cout << jeq::interp::disassemble_program(*program);
  return 0;
}

// argv[0] is the command name; argv[1] the file.
int run_command(int argc, char** argv) {
  using namespace jeq::interp;
  if (argc < 2) return usage();
  ResourceTracker tracker;
  // Options come as flag and value pairs after the file name. The value is parsed before the flag
  // is looked at, so a missing or malformed number leads to the usage text for known and unknown
  // flags alike.
  for (int i = 2; i < argc; i += 2) {
    uint64_t n = 0;
    if (i + 1 >= argc || !parse_u64(argv[i + 1], n)) return usage();
    const std::string flag = argv[i];
    if (flag == "--time-limit-ms") {
      // The option is in milliseconds: 250 becomes 250000000 nanoseconds.
      tracker.time_limit = Duration::from_nanos(n * 1000000);
    } else if (flag == "--memory-limit") {
      tracker.memory_limit = n;
    } else {
      return usage();
    }
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "tesk-dev: cannot read " << argv[1] << "\n";
    // Shares its code with usage mistakes, so 1 is left for scripts that fail to compile or to
    // run.
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  try {
    auto program = CompiledProgram::compile(text.str(), argv[1], {});
    if (!program.ok()) {
      std::cout << "error " << exc_type_name(program.error().exc_type) << ": "
                << program.error().message.value_or("") << "\n";
      return 1;
    }
    RunProgress progress = run_start(std::move(*program), {}, tracker);
    // Every answer consumes the current progress and returns the next one, so pointers obtained
    // from it are good for one pass only.
    while (progress.is_paused()) {
      if (const auto* l = progress.get<NameLookupPause>()) {
        (void)l;
        progress = resume_lookup(std::move(progress), NameLookupResult{NameLookupResult::Undefined{}});
      } else if (const auto* c = progress.get<FunctionCallPause>()) {
        progress = apply_os_call_result(std::move(progress), ExternalResult{ExternalResult::NotFound{c->name}});
      } else if (const auto* o = progress.get<OsCallPause>()) {
        // The name is copied out first, because o points into progress and the next statement
        // moves from it.
        const std::string name(o->request.name());
        progress = apply_os_call_result(std::move(progress), ExternalResult{ExternalResult::NotFound{name}});
      } else {
        // Nothing here can complete a future, so going round the loop again would make no headway.
        std::cout << "error RuntimeError: the run waits for futures the host cannot resolve\n";
        return 1;
      }
    }
    if (const auto* done = progress.get<RunComplete>()) {
      std::cout << "ok " << testing::render_tesk(done->value) << "\n";
      return 0;
    }
    // Neither paused nor complete leaves only the exception, which is why the pointer is
    // dereferenced without a test.
    const auto& e = *progress.get<TeskException>();
    std::string tb;
    for (const StackFrame& f : e.traceback) write_traceback_frame(f, tb);
    if (!tb.empty()) std::cout << "Traceback (most recent call last):\n" << tb;
    std::cout << "error " << exc_type_name(e.exc_type);
    if (e.message) std::cout << ": " << *e.message;
    std::cout << "\n";
    return 1;
  } catch (const jeq::InternalFault& f) {
    // A fault of the interpreter itself gets its own exit code, distinct from an error raised by
    // the script.
    std::cout << "fatal internal error: " << f.text() << "\n";
    return 3;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  // Must come before dispatch, since both commands rely on the builtins being registered.
  jeq::interp::install_builtins();
  const std::string command = argv[1];
  if (command == "dis") return dis_command(argc - 1, argv + 1);
  if (command == "run") return run_command(argc - 1, argv + 1);
  return usage();
}
