// tesk-dev: developer commands, built with the tests and never installed.
//   tesk-dev dis FILE   prints the disassembly of every code object
//   tesk-dev run FILE [--time-limit-ms N] [--memory-limit N]
//                       runs the script with no host names or functions
//                       (lookups Undefined, calls NotFound) and prints
//                       "ok <result>" or "error <Type>: <message>" with
//                       the traceback
//   tesk-dev run FILE --workspace DIR [--time-limit-ms N] [--memory-limit N]
//                       runs the script against a snapshot of DIR under
//                       "/workspace" with the ten tools, every OS call and
//                       tool call served by the bridge, under the default
//                       engine configuration (the flags override its time
//                       and memory limits); prints the line above, or
//                       "failed <text>" when the run is ended by the host,
//                       then "denied <path> <pattern> <access>" for each
//                       protected-path denial and "diff <kind> <path>" for
//                       each entry of the canonical diff
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "base/fatal.h"
#include "interp/builtins/builtins.h"
#include "interp/compile/program.h"
#include "interp/vm/run.h"
#include "support/engine_fixture.h"
#include "support/engine_run.h"
#include "support/tesk_render.h"

namespace {

int usage() {
  std::cerr << "usage: tesk-dev dis FILE\n"
               "       tesk-dev run FILE [--workspace DIR] [--time-limit-ms N] [--memory-limit N]\n";
  return 2;
}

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
    for (const auto& frame : e.traceback) jeq::interp::write_traceback_frame(frame, report);
    std::cerr << report << jeq::interp::exc_type_name(e.exc_type) << ": " << e.message.value_or("") << "\n";
    return 1;
  }
  std::cout << jeq::interp::disassemble_program(*program);
  return 0;
}

// Runs the program against a snapshot of `dir` with the bridge serving it.
int run_in_workspace(const std::string& source, const std::string& dir, const jeq::interp::ResourceTracker& limits) {
  using namespace jeq::engine;
  using namespace jeq::engine::testing;
  const EngineConfig config = EngineConfig::make("/workspace");
  auto blobs = std::make_shared<jeq::vfs::testing::MemoryBlobs>();
  jeq::vfs::Overlay overlay(FixtureTree::from_directory(dir).snapshot(blobs));
  const EngineRun run = run_engine_program(source, overlay, config, limits);
  std::cout << engine_outcome_text(run) << engine_denial_lines(run) << engine_diff_lines(overlay);
  return run.result ? 0 : 1;
}

// argv[0] is the command name; argv[1] the file.
int run_command(int argc, char** argv) {
  using namespace jeq::interp;
  if (argc < 2) return usage();
  std::optional<uint64_t> time_limit_ms;
  std::optional<uint64_t> memory_limit;
  std::optional<std::string> workspace;
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    const std::string flag = argv[i];
    if (flag == "--workspace") {
      workspace = argv[i + 1];
      continue;
    }
    uint64_t n = 0;
    if (!parse_u64(argv[i + 1], n)) return usage();
    if (flag == "--time-limit-ms") {
      time_limit_ms = n;
    } else if (flag == "--memory-limit") {
      memory_limit = n;
    } else {
      return usage();
    }
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "tesk-dev: cannot read " << argv[1] << "\n";
    return 2;
  }
  if (workspace && !std::filesystem::is_directory(*workspace)) {
    std::cerr << "tesk-dev: not a directory: " << *workspace << "\n";
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  ResourceTracker tracker =
      workspace ? jeq::engine::testing::tracker_for(jeq::engine::EngineConfig::make("/workspace").budget)
                : ResourceTracker{};
  if (time_limit_ms) tracker.time_limit = Duration::from_nanos(*time_limit_ms * 1000000);
  if (memory_limit) tracker.memory_limit = *memory_limit;
  try {
    if (workspace) return run_in_workspace(text.str(), *workspace, tracker);
    auto program = CompiledProgram::compile(text.str(), argv[1], {});
    if (!program.ok()) {
      std::cout << "error " << exc_type_name(program.error().exc_type) << ": "
                << program.error().message.value_or("") << "\n";
      return 1;
    }
    RunProgress progress = run_start(std::move(*program), {}, tracker);
    while (progress.is_paused()) {
      if (const auto* l = progress.get<NameLookupPause>()) {
        (void)l;
        progress = resume_lookup(std::move(progress), NameLookupResult{NameLookupResult::Undefined{}});
      } else if (const auto* c = progress.get<FunctionCallPause>()) {
        progress = apply_os_call_result(std::move(progress), ExternalResult{ExternalResult::NotFound{c->name}});
      } else if (const auto* o = progress.get<OsCallPause>()) {
        const std::string name(o->request.name());
        progress = apply_os_call_result(std::move(progress), ExternalResult{ExternalResult::NotFound{name}});
      } else {
        std::cout << "error RuntimeError: the run waits for futures the host cannot resolve\n";
        return 1;
      }
    }
    if (const auto* done = progress.get<RunComplete>()) {
      std::cout << "ok " << testing::render_tesk(done->value) << "\n";
      return 0;
    }
    std::cout << jeq::engine::testing::exception_report(*progress.get<TeskException>());
    return 1;
  } catch (const jeq::InternalFault& f) {
    std::cout << "fatal internal error: " << f.text() << "\n";
    return 3;
  } catch (const std::exception& e) {
    std::cerr << "tesk-dev: " << e.what() << "\n";
    return 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  jeq::interp::install_builtins();
  const std::string command = argv[1];
  if (command == "dis") return dis_command(argc - 1, argv + 1);
  if (command == "run") return run_command(argc - 1, argv + 1);
  return usage();
}
