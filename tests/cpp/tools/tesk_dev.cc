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
//   tesk-dev run FILE --workspace DIR --worker PATH [--time-limit-ms N] [--memory-limit N]
//                       the same run in a worker process started from PATH
//                       (version-checked, taken from a pool, reset and
//                       released): prints the program's printed text, then
//                       "ok <result>" or "failed <text>" for every failure,
//                       and the denied and diff lines
//   tesk-dev preview WORKSPACE FILE [--policy NAME] [--intent TEXT] [--full] [--auto]
//                       opens a runtime on WORKSPACE (in-process, protected
//                       data directory) and previews the script (with
//                       --auto, runs it in AUTO mode: an automatically
//                       approved transaction is committed at once): prints
//                       "<decision> state=<State> changed_paths=<n>" (the
//                       decision's name, then its deny reason or risk
//                       flags), with --full one "<kind> <path>" line per diff
//                       entry, then what the program printed, then
//                       "result <literal>"; a failure prints
//                       "error <kind>: <text>" and exits 1
//   tesk-dev recover WORKSPACE
//                       opens a runtime on WORKSPACE (whose startup
//                       recovery settles what interrupted commits left) and
//                       recovers once more; prints the counts of both
//                       passes together, "finalized=<n> rolled_back=<n>
//                       cleaned=<n> orphaned=<n>", then "<id> <path or ->
//                       <reason>" per conflict (exit 1 when there is one);
//                       a failure prints "error <kind>: <text>", exit 1
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "base/fatal.h"
#include "engine/bridge/run_driver.h"
#include "engine/proto/engine_digest.h"
#include "engine/worker_host/execute.h"
#include "interp/builtins/builtins.h"
#include "interp/compile/program.h"
#include "interp/modules/modules.h"
#include "interp/vm/run.h"
#include "policy/decision.h"
#include "runtime/runtime.h"
#include "support/engine_fixture.h"
#include "support/engine_run.h"
#include "support/tesk_render.h"

namespace {

int usage() {
  std::cerr << "usage: tesk-dev dis FILE\n"
               "       tesk-dev run FILE [--workspace DIR [--worker PATH]] [--time-limit-ms N] [--memory-limit N]\n"
               "       tesk-dev preview WORKSPACE FILE [--policy NAME] [--intent TEXT] [--full] [--auto]\n"
               "       tesk-dev recover WORKSPACE\n";
  return 2;
}

bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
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

// Runs the program against a snapshot of `dir` with the bridge serving it;
// the flags set the budget's duration and memory limit.
int run_in_workspace(const std::string& source, const std::string& dir, std::optional<uint64_t> time_limit_ms,
                     std::optional<uint64_t> memory_limit) {
  using namespace jeq::engine;
  using namespace jeq::engine::testing;
  EngineConfig config = EngineConfig::make("/workspace");
  if (time_limit_ms) config.budget.max_duration = jeq::interp::Duration::from_nanos(*time_limit_ms * 1000000);
  if (memory_limit) config.budget.max_memory_bytes = *memory_limit;
  auto blobs = std::make_shared<jeq::vfs::testing::MemoryBlobs>();
  jeq::vfs::Overlay overlay(FixtureTree::from_directory(dir).snapshot(blobs));
  const EngineRun run = execute_in_process(source, overlay, config);
  std::cout << run.printed << engine_outcome_text(run) << engine_denial_lines(run) << engine_diff_lines(overlay);
  return run.completed() ? 0 : 1;
}

// Runs the program in a worker process against a snapshot of `dir`.
int run_in_worker(const std::string& source, const std::string& dir, const std::string& worker,
                  const jeq::engine::EngineConfig& config) {
  using namespace jeq::engine;
  using namespace jeq::engine::testing;
  auto blobs = std::make_shared<jeq::vfs::testing::MemoryBlobs>();
  jeq::vfs::Overlay overlay(FixtureTree::from_directory(dir).snapshot(blobs));
  auto pool = check_worker_version(worker);
  if (!pool.ok()) {
    std::cout << "failed " << pool.error().text() << "\n";
    return 1;
  }
  const jeq::interp::Duration timeout = worker_timeout(config.budget.max_duration);
  auto acquired = (*pool)->acquire();
  if (!acquired.ok()) {
    std::cout << "failed " << acquired.error().text() << "\n";
    return 1;
  }
  EngineRun run = execute(**acquired, source, overlay, config, timeout);
  run = dispose_worker(**pool, std::move(*acquired), std::move(run), timeout);
  if (!run.completed()) {
    std::cout << "failed " << run.failure->text() << "\n" << engine_diff_lines(overlay);
    return 1;
  }
  std::cout << run.printed << "ok " << jeq::interp::testing::render_tesk(run.result) << "\n"
            << engine_denial_lines(run) << engine_diff_lines(overlay);
  return 0;
}

// The answers of a run without a host: no name is defined and no function
// exists.
class NoHostAnswers final : public jeq::engine::PauseAnswers {
 public:
  using NameLookupResult = jeq::interp::NameLookupResult;
  using ExternalResult = jeq::interp::ExternalResult;
  using PausedRun = jeq::interp::PausedRun;

  std::optional<NameLookupResult> name_lookup(jeq::interp::NameLookupPause&, PausedRun&) override {
    return NameLookupResult{NameLookupResult::Undefined{}};
  }
  std::optional<NameLookupResult> attribute_lookup(jeq::interp::NameLookupPause&, PausedRun&) override {
    return NameLookupResult{NameLookupResult::Undefined{}};
  }
  std::optional<ExternalResult> host_call(jeq::interp::FunctionCallPause& c, PausedRun&) override {
    return ExternalResult{ExternalResult::NotFound{c.name}};
  }
  std::optional<ExternalResult> host_method_call(jeq::interp::FunctionCallPause& c, PausedRun&) override {
    return ExternalResult{ExternalResult::NotFound{c.name}};
  }
  std::optional<ExternalResult> os_call(jeq::interp::OsCallPause& o, PausedRun&) override {
    return ExternalResult{ExternalResult::NotFound{std::string(o.request.name())}};
  }
  void resolve_futures(jeq::interp::ResolveFuturesPause&, PausedRun&) override {}
};

// argv[0] is the command name; argv[1] the file.
int run_command(int argc, char** argv) {
  using namespace jeq::interp;
  if (argc < 2) return usage();
  std::optional<uint64_t> time_limit_ms;
  std::optional<uint64_t> memory_limit;
  std::optional<std::string> workspace;
  std::optional<std::string> worker;
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    const std::string flag = argv[i];
    if (flag == "--workspace") {
      workspace = argv[i + 1];
      continue;
    }
    if (flag == "--worker") {
      worker = argv[i + 1];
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
  if (worker && !workspace) return usage();
  if (workspace && !std::filesystem::is_directory(*workspace)) {
    std::cerr << "tesk-dev: not a directory: " << *workspace << "\n";
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  ResourceTracker tracker;
  if (time_limit_ms) tracker.time_limit = Duration::from_nanos(*time_limit_ms * 1000000);
  if (memory_limit) tracker.memory_limit = *memory_limit;
  try {
    if (worker) {
      jeq::engine::EngineConfig config = jeq::engine::EngineConfig::make("/workspace");
      if (time_limit_ms) config.budget.max_duration = Duration::from_nanos(*time_limit_ms * 1000000);
      if (memory_limit) config.budget.max_memory_bytes = *memory_limit;
      return run_in_worker(text.str(), *workspace, *worker, config);
    }
    if (workspace) return run_in_workspace(text.str(), *workspace, time_limit_ms, memory_limit);
    auto program = CompiledProgram::compile(text.str(), argv[1], {});
    if (!program.ok()) {
      std::cout << "error " << exc_type_name(program.error().exc_type) << ": " << program.error().message.value_or("")
                << "\n";
      return 1;
    }
    // Printed text goes straight out, ahead of the result line.
    PrintWriter print = PrintWriter::stdout_sink();
    NoHostAnswers answers;
    std::optional<RunProgress> ended =
        jeq::engine::drive_run(run_start(std::move(*program), {}, tracker, print), answers, print);
    if (!ended) {
      std::cout << "error RuntimeError: the run waits for futures the host cannot resolve\n";
      return 1;
    }
    RunProgress& progress = *ended;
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

// "<decision> [<reason or flags>] state=<State> changed_paths=<n>".
std::string decision_line(const jeq::store::TransactionReceipt& receipt) {
  const jeq::policy::RuntimeDecision& d = receipt.decision;
  std::string line(jeq::policy::decision_kind_name(d.code()).value_or("unknown"));
  if (auto reason = jeq::policy::deny_reason_name(d.code())) line += " " + std::string(*reason);
  for (jeq::policy::RiskFlag flag : d.risk_flags()) line += " " + std::string(jeq::policy::risk_flag_name(flag));
  line += " state=" + std::string(jeq::store::state_name(receipt.state));
  line += " changed_paths=" + std::to_string(receipt.changed_paths);
  return line;
}

// argv[0] is the command name; argv[1] the workspace and argv[2] the file.
int preview_command(int argc, char** argv) {
  using namespace jeq::runtime;
  if (argc < 3) return usage();
  jeq::policy::PolicyProfile profile = jeq::policy::PolicyProfile::Balanced;
  std::optional<std::string> intent;
  ReceiptDetail detail = ReceiptDetail::Compact;
  RunMode mode = RunMode::Preview;
  for (int i = 3; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--full") {
      detail = ReceiptDetail::Full;
    } else if (flag == "--auto") {
      mode = RunMode::Auto;
    } else if ((flag == "--policy" || flag == "--intent") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (flag == "--intent") {
        intent = value;
      } else if (auto p = jeq::policy::profile_from_name(value)) {
        profile = *p;
      } else {
        return usage();
      }
    } else {
      return usage();
    }
  }
  std::string code;
  if (!read_file(argv[2], code)) {
    std::cerr << "tesk-dev: cannot read " << argv[2] << "\n";
    return 2;
  }
  try {
    auto runtime =
        TransactionRuntime::open(assemble_runtime_config(argv[1], std::nullopt, profile, std::nullopt, std::nullopt));
    if (!runtime.ok()) {
      std::cout << "error " << int(runtime.error().kind()) << ": " << runtime.error().text() << "\n";
      return 1;
    }
    RunRequest request;
    request.code = code;
    if (intent) request.intent = *intent;
    request.detail = detail;
    request.mode = mode;
    auto receipt = (*runtime)->run(request);
    if (!receipt.ok()) {
      std::cout << "error " << int(receipt.error().kind()) << ": " << receipt.error().text() << "\n";
      return 1;
    }
    std::cout << decision_line(*receipt) << "\n";
    for (const jeq::vfs::DiffEntry& e : receipt->changes)
      std::cout << jeq::vfs::diff_kind_text(e.kind) << " " << e.path.text() << "\n";
    std::cout << receipt->stdout_text << "result " << jeq::interp::testing::render_tesk(receipt->result) << "\n";
    return 0;
  } catch (const jeq::InternalFault& f) {
    std::cout << "fatal internal error: " << f.text() << "\n";
    return 3;
  }
}
// argv[0] is the command name; argv[1] the workspace.
int recover_command(int argc, char** argv) {
  using namespace jeq::runtime;
  if (argc != 2) return usage();
  const auto print = [](const RecoveryReport& r) {
    std::cout << "finalized=" << r.finalized_commits << " rolled_back=" << r.rolled_back << " cleaned=" << r.cleaned
              << " orphaned=" << r.orphaned << "\n";
    for (const auto& c : r.conflicts)
      std::cout << jeq::vfs::digest_hex(c.id) << " " << (c.path ? c.path->text() : "-") << " " << c.reason << "\n";
    return r.conflicts.empty() ? 0 : 1;
  };
  try {
    auto runtime =
        TransactionRuntime::open(assemble_runtime_config(argv[1], std::nullopt, jeq::policy::PolicyProfile::Balanced,
                                                         std::nullopt, std::nullopt));
    if (!runtime.ok()) {
      if (const auto* ambiguous = runtime.error().get<runtime_error::AmbiguousStartup>())
        return print(*ambiguous->report);
      std::cout << "error " << int(runtime.error().kind()) << ": " << runtime.error().text() << "\n";
      return 1;
    }
    auto again = (*runtime)->recover();
    if (!again.ok()) {
      std::cout << "error " << int(again.error().kind()) << ": " << again.error().text() << "\n";
      return 1;
    }
    RecoveryReport total = (*runtime)->startup_report();
    total.finalized_commits += again->finalized_commits;
    total.rolled_back += again->rolled_back;
    total.cleaned += again->cleaned;
    total.orphaned += again->orphaned;
    total.conflicts = std::move(again->conflicts);
    return print(total);
  } catch (const jeq::InternalFault& f) {
    std::cout << "fatal internal error: " << f.text() << "\n";
    return 3;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  jeq::interp::install_builtins();
  jeq::interp::install_modules();
  const std::string command = argv[1];
  if (command == "dis") return dis_command(argc - 1, argv + 1);
  if (command == "run") return run_command(argc - 1, argv + 1);
  if (command == "preview") return preview_command(argc - 1, argv + 1);
  if (command == "recover") return recover_command(argc - 1, argv + 1);
  return usage();
}
