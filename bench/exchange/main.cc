// Values crossing the boundary: a round trip (heap value to exchange tree and
// back) of a 10^6-int list and of a 10^5-entry str->int dict next to a plain
// deep copy of the same tree; with --doubled, the 65 doubled lists returned
// without a memory limit, which must fail at the built-in ceiling.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/bench.h"
#include "common/vm_program.h"
#include "interp/builtins/builtins.h"
#include "interp/modules/modules.h"
#include "interp/types/exchange/exchange.h"
#include "interp/vm/calls.h"

using namespace jeq::interp;

namespace {

// Linux reports ru_maxrss in KiB, so dividing by 1024 gives MiB. It is a high-water mark of the
// whole process and never falls, so a later case also shows the peak of an earlier one.
double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The index makes the keys distinct, "key-0", "key-1" and so on, so the dict really has n entries.
TeskObject str_int_dict(size_t n) {
  std::vector<TeskPair> pairs;
  for (size_t i = 0; i < n; ++i) {
    pairs.push_back(
        TeskPair{TeskObject::string("key-" + std::to_string(i)), TeskObject::integer(static_cast<int64_t>(i))});
  }
  return TeskObject::dict(std::move(pairs));
}

// The Vm needs a program to be built on, so a trivial one is compiled; it is never run here. The
// tree is turned into a heap value once, outside the timing, and each timed run then converts that
// value to a tree and back.
void round_trip(const char* name, const TeskObject& tree) {
  auto program = CompiledProgram::compile("pass\n", "bench.py", {});
  if (!program.ok()) std::exit(1);
  fill_call_shapes(program->functions);
  Heap heap;
  Vm vm(*program, heap, ValueVec{});
  // Works on a clone, because the tree itself is still needed for the copy baseline and the size
  // column.
  auto value = tesk_into_value(vm, tree.clone());
  if (!value.ok()) std::exit(1);
  // The copy is destroyed inside the timed function, so the baseline includes freeing the tree as
  // well as building it.
  const double copy_ms = jeq::bench::best_of(5, [&] { TeskObject c = tree.clone(); }) * 1000;
  const double trip_ms = jeq::bench::best_of(5,
                                             [&] {
                                               auto out = value_to_tesk(vm, *value);
                                               if (!out.ok()) std::exit(1);
                                               auto back = tesk_into_value(vm, std::move(*out));
                                               if (!back.ok()) std::exit(1);
                                               // Each run releases the value it made, or five round
                                               // trips would leave five copies in the heap and
                                               // raise the reported peak. The original value stays
                                               // for the next run and is released after the timing.
                                               heap.release(*back);
                                             }) *
                         1000;
  heap.release(*value);
  std::printf("%-10s %10.2f %10.2f %8.2f %8.1f %12.1f %10.1f\n", name, trip_ms, copy_ms, trip_ms / copy_ms, 3.0,
              static_cast<double>(tree_estimated_size(tree)) / (1 << 20), peak_rss_mib());
}

// Each pass wraps the same list twice, so the heap gains one small list while the number of paths
// to the innermost [1] doubles. After 64 passes, 65 lists stand for 2^64 copies of it, far more
// than a tree without sharing could hold.
void doubled() {
  const char* source = "a = [1]\ni = 0\nwhile i < 64:\n    a = [a, a]\n    i += 1\na\n";
  auto program = CompiledProgram::compile(source, "bench.py", {});
  if (!program.ok()) std::exit(1);
  PrintWriter print = PrintWriter::disabled();
  const auto t0 = std::chrono::steady_clock::now();
  RunProgress p = run_start(std::move(*program), {}, ResourceTracker{}, print);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // With no exception this pointer is null and the outcome reads "completed". The message is
  // optional too, so it is tested before use.
  const auto* e = p.get<TeskException>();
  std::printf("outcome: %s: %s\n", e ? std::string(exc_type_name(e->exc_type)).c_str() : "completed",
              e && e->message ? e->message->c_str() : "");
  std::printf("time to failure: %.2f s, peak resident memory: %.1f MiB (must stay below 2048)\n", secs, peak_rss_mib());
}

}  // namespace

int main(int argc, char** argv) {
  install_builtins();
  install_modules();
  // Returns before the table, so the peak memory printed by doubled() includes none of the round
  // trips.
  if (argc > 1 && std::strcmp(argv[1], "--doubled") == 0) {
    doubled();
    return 0;
  }
  std::printf("%-10s %10s %10s %8s %8s %12s %10s\n", "case", "trip ms", "copy ms", "ratio", "target", "tree MiB",
              "peak MiB");
  // Another argument runs only the cases whose name contains it.
  const std::string only = argc > 1 ? argv[1] : "";
  // An empty filter is found at position 0 and matches both names. Passing "dict" skips the int
  // list and so gives the dict a peak of its own.
  if (std::string("int list").find(only) != std::string::npos) round_trip("int list", jeq::bench::int_list(1000000));
  if (std::string("str dict").find(only) != std::string::npos) round_trip("str dict", str_int_dict(100000));
  return 0;
}
