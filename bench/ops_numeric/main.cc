// The native share of the operators side by side with the host Python: big
// products, powers and divisions, concatenating and repeating lists and
// strings of a million items, and == of two long lists. Operands are built before the clock starts on
// both sides, so each row times the one operation.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bench.h"
#include "interp/builtins/builtins.h"
#include "interp/compile/program.h"
#include "interp/heap/context.h"
#include "interp/ops/compare.h"
#include "interp/ops/long_int.h"
#include "interp/ops/numeric.h"
#include "interp/ops/repeat.h"
#include "interp/ops/seq.h"
#include "interp/vm/run.h"

namespace {

using jeq::interp::BigInt;
using jeq::interp::Heap;
using jeq::interp::StepResult;
using jeq::interp::Value;

struct Case {
  const char* name;
  const char* python_setup;  // builds the operands
  const char* python_expr;   // the timed operation
  std::function<StepResult(Heap&)> jeq;
};

// The host's best time of `expr` after `setup`, in seconds; negative when no
// interpreter answers.
double host_seconds(const std::string& python, const Case& c, int runs) {
  const std::string prog = std::string("import sys, time\nsys.set_int_max_str_digits(0)\n") + c.python_setup +
                           "\nbest = 1e30\nfor _ in range(" + std::to_string(runs) +
                           "):\n    t0_ = time.perf_counter(); r = " + c.python_expr +
                           "; best = min(best, time.perf_counter() - t0_); del r\nprint(best)\n";
  const std::string out = jeq::bench::run_command(python + " -c '" + prog + "'");
  return out.empty() ? -1 : std::strtod(out.c_str(), nullptr);
}

// The services that run interpreted code; the rows call none of them.
class BenchContext : public jeq::interp::InterpContext {
 public:
  using InterpContext::InterpContext;
  jeq::Result<std::optional<Value>, jeq::interp::RunError> call_instance_dunder(jeq::interp::HeapId, std::string_view,
                                                                                std::vector<Value>) override {
    return std::optional<Value>();
  }
  jeq::Result<std::optional<Value>, jeq::interp::RunError> instance_getattr(jeq::interp::HeapId,
                                                                            jeq::interp::StringId) override {
    return std::optional<Value>();
  }
  jeq::Result<bool, jeq::interp::RunError> eq_bool(const Value& l, const Value& r) override {
    return jeq::interp::value_eq_bool(*this, l, r);
  }
};

// Best of five whole runs of a program in the machine, in seconds.
double program_seconds(const std::string& source) {
  return jeq::bench::best_of(5, [&] {
    auto program = jeq::interp::CompiledProgram::compile(source, "bench.py", {});
    if (!program.ok()) std::abort();
    jeq::interp::PrintWriter print = jeq::interp::PrintWriter::disabled();
    jeq::interp::RunProgress p = jeq::interp::run_start(std::move(*program), {}, jeq::interp::ResourceTracker{}, print);
    if (!p.get<jeq::interp::RunComplete>()) std::abort();
  });
}

// The host's best of five runs of the same program text.
double host_program_seconds(const std::string& python, const std::string& source) {
  std::string quoted;
  for (char c : source) quoted += c == '\n' ? std::string("\\n") : std::string(1, c);
  const std::string prog = "import time\nsrc = compile(\"" + quoted +
                           "\", \"b\", \"exec\")\nbest = 1e30\nfor _ in range(5):\n"
                           "    t0_ = time.perf_counter(); exec(src, {}); best = min(best, time.perf_counter() - t0_)\n"
                           "print(best)\n";
  const std::string out = jeq::bench::run_command(python + " -c '" + prog + "'");
  return out.empty() ? -1 : std::strtod(out.c_str(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // A finished run hands its result to the host exchange, which the builtins
  // install, as every embedder does before its first run.
  jeq::interp::install_builtins();
  const std::string python = argc > 1 ? argv[1] : "python3";
  Heap heap;
  // Operands shared by the rows, made once.
  const Value a = jeq::interp::int_lshift(heap, 0x5deece66dLL, 999967).value();  // about 10^6 bits
  const Value b = jeq::interp::int_lshift(heap, 0x2545f4914f6cdd1dLL, 999937).value();
  const Value ten_big = jeq::interp::numeric_pow(heap, Value::integer(10), Value::integer(100000)).value();
  std::vector<Value> zeros(1000000, Value::integer(0));
  auto run_items = [&](const std::vector<Value>& items) {
    return jeq::interp::ValueVec::copy_of(heap.account(), items.data(), items.size()).value();
  };
  const Value list = Value::ref(heap.allocate_object(jeq::interp::List{run_items(zeros), false}).value());
  const Value small_list =
      Value::ref(heap.allocate_object(jeq::interp::List{run_items({Value::integer(0)}), false}).value());
  const std::string text(1000000, 'x');
  jeq::interp::Interns interns;
  BenchContext ctx(heap, interns);
  std::vector<Value> counted;
  for (int64_t i = 0; i < 100000; ++i) counted.push_back(Value::integer(i));
  const Value counted_a = Value::ref(heap.allocate_object(jeq::interp::List{run_items(counted), false}).value());
  const Value counted_b = Value::ref(heap.allocate_object(jeq::interp::List{run_items(counted), false}).value());

  auto big_of = [&](const Value& v) -> const BigInt& {
    return heap.get(v.as_ref()).get<jeq::interp::LongInt>()->value;
  };

  const Case cases[] = {
      {"product of two 10^6-bit ints", "a = 0x5deece66d << 999967\nb = 0x2545f4914f6cdd1d << 999937", "a * b",
       [&](Heap& h) { return jeq::interp::long_int_mul(h, big_of(a), b); }},
      {"3 ** 200000", "e = 200000", "3 ** e",
       [&](Heap& h) { return jeq::interp::numeric_pow(h, Value::integer(3), Value::integer(200000)); }},
      {"10**100000 // 7", "t = 10 ** 100000", "t // 7",
       [&](Heap& h) { return jeq::interp::long_int_floordiv(h, big_of(ten_big), Value::integer(7)); }},
      {"list + list, 10^6 items", "l = [0] * 1000000", "l + l",
       [&](Heap& h) { return jeq::interp::list_add(h, list.as_ref(), list); }},
      {"[0] * 10^6", "l = [0]\nn = 1000000", "l * n",
       [&](Heap& h) { return jeq::interp::list_mul(h, small_list.as_ref(), Value::integer(1000000)); }},
      {"str + str, 10^6 chars", "s = \"x\" * 1000000", "s + s",
       [&](Heap& h) { return jeq::interp::str_concat(h, text, text); }},
      {"str * 10^6", "s = \"x\"\nn = 1000000", "s * n",
       [&](Heap& h) { return jeq::interp::str_repeat_value(h, "x", 1000000); }},
      {"== of two equal 10^5-item lists", "l = list(range(100000))\nm = list(range(100000))", "l == m",
       [&](Heap&) -> StepResult {
         auto r = jeq::interp::value_eq(ctx, counted_a, counted_b);
         if (!r.ok() || !r->as_bool()) return StepResult::not_handled();
         return *r;
       }},
  };

  std::printf("%-30s %12s %12s %8s\n", "case", "jeq ms", "python ms", "ratio");
  for (const Case& c : cases) {
    const int runs = 5;
    // The result is released outside the clock, as the host's is.
    double ours = 1e30;
    for (int i = 0; i < runs; ++i) {
      Value result;
      ours = std::min(ours, jeq::bench::best_of(1, [&] {
                        StepResult r = c.jeq(heap);
                        if (!r.is_value()) std::abort();
                        result = r.value();
                      }));
      heap.release(result);
    }
    const double theirs = host_seconds(python, c, runs);
    if (theirs <= 0) {
      std::printf("%-30s %12.3f %12s %8s\n", c.name, ours * 1e3, "-", "-");
    } else {
      std::printf("%-30s %12.3f %12.3f %8.2f\n", c.name, ours * 1e3, theirs * 1e3, ours / theirs);
    }
  }
  for (const Value& v : {a, b, ten_big, list, small_list, counted_a, counted_b}) heap.release(v);

  // Whole loops through the machine's operator opcodes (compile time included
  // on both sides; it is well below a millisecond).
  const std::pair<const char*, const char*> loops[] = {
      {"while i < n: i += 1, n = 10^7", "i = 0\nwhile i < 10000000:\n    i += 1\n"},
      {"float accumulation, 10^6 steps", "x = 0.0\ni = 0\nwhile i < 1000000:\n    x += 1.5\n    i += 1\n"},
  };
  for (const auto& [name, source] : loops) {
    const double ours = program_seconds(source);
    const double theirs = host_program_seconds(python, source);
    if (theirs <= 0) {
      std::printf("%-30s %12.3f %12s %8s\n", name, ours * 1e3, "-", "-");
    } else {
      std::printf("%-30s %12.3f %12.3f %8.2f\n", name, ours * 1e3, theirs * 1e3, ours / theirs);
    }
  }
  return 0;
}
