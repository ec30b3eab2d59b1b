// The run driver with scripted answers: each kind of pause reaches the
// answer of its kind and the run resumes with it; an answer or the check
// before a pause can stop the run.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/bridge/run_driver.h"
#include "interp/builtins/builtins.h"
#include "interp/compile/program.h"
#include "interp/modules/modules.h"
#include "support/run_harness.h"
#include "support/tesk_render.h"

namespace jeq::engine::testing {
namespace {

using namespace interp;

// Wraps a value as the normal return of a host call, the answer that lets the run go on.
ExternalResult returns(TeskObject value) { return ExternalResult{ExternalResult::Return{std::move(value)}}; }
// Wraps a value as a resolved name; attribute lookups take the same kind of answer.
NameLookupResult found(TeskObject value) { return NameLookupResult{NameLookupResult::Found{std::move(value)}}; }

// Answers every pause from its table and logs it as "<kind> <name>"; a
// pause whose answer the table lacks stops the run.
class ScriptedAnswers final : public PauseAnswers {
 public:
  // Entries are added in the order the driver asks, and before the answer is looked up, so a pause
  // that stops the run is still logged.
  std::vector<std::string> log;
  // Continues by default; a test replaces it to stop the run before a pause is answered.
  std::function<bool()> proceed = [] { return true; };
  // Serves functions, methods and OS calls alike, keyed by the bare name. An empty optional means
  // no answer.
  std::function<std::optional<ExternalResult>(const std::string&)> calls = [](const std::string&) {
    return std::nullopt;
  };
  std::function<std::optional<NameLookupResult>(const std::string&)> lookups = [](const std::string&) {
    return std::nullopt;
  };

  // Logs nothing, so a run stopped here leaves no trace of the pause it had reached.
  bool before_pause() override { return proceed(); }
  std::optional<NameLookupResult> name_lookup(NameLookupPause& p, PausedRun&) override {
    log.push_back("name " + p.name);
    return lookups(p.name);
  }
  std::optional<NameLookupResult> attribute_lookup(NameLookupPause& p, PausedRun&) override {
    // The attribute is dereferenced without a test, so this method relies on the driver to send it
    // only pauses that have one. The type name goes into the log alone; the table is asked for the
    // bare attribute name.
    log.push_back("attribute " + p.attribute->type_name + "." + p.name);
    return lookups(p.name);
  }
  std::optional<ExternalResult> host_call(FunctionCallPause& p, PausedRun&) override {
    log.push_back("call " + p.name);
    return calls(p.name);
  }
  std::optional<ExternalResult> host_method_call(FunctionCallPause& p, PausedRun&) override {
    log.push_back("method " + p.name);
    return calls(p.name);
  }
  std::optional<ExternalResult> os_call(OsCallPause& p, PausedRun&) override {
    log.push_back("os " + std::string(p.request.name()));
    return calls(std::string(p.request.name()));
  }
  // Returns no value, so unlike the other methods it has no result to hand back for resuming. The
  // ids are logged in the order the pause lists them.
  void resolve_futures(ResolveFuturesPause& p, PausedRun&) override {
    std::string ids;
    for (uint32_t id : p.call_ids) ids += " " + std::to_string(id);
    log.push_back("futures" + ids);
  }
};

// A host object of class "H" and a host function "f", the run's inputs.
std::vector<TeskObject> inputs() {
  // The host origin marks the object as belonging to the host, so reading "size" or calling "grow"
  // on it pauses the run instead of being settled inside the interpreter.
  TeskClassInstance h;
  h.type.name = "H";
  h.type.origin = ClassOrigin::Host;
  h.type.id[0] = 1;
  h.instance_id[0] = 2;
  std::vector<TeskObject> out;
  // The order must match the input names given to the compiler in drive(): the function first,
  // then the object.
  out.push_back(TeskObject::function(TeskFunction{"f", std::nullopt}));
  out.push_back(TeskObject::class_instance(std::move(h)));
  return out;
}

class RunDriverTest : public ::testing::Test {
 protected:
  RunDriverTest() {
    install_builtins();
    install_modules();
  }

  // The run's end as "ok <result>", "error <Type>: <message>" or "stopped".
  std::string drive(const std::string& source) {
    // The names pair by position with inputs(). Because "f" and "h" are bound here, using them
    // causes no name lookup, unlike "g" in the tests below.
    auto program = CompiledProgram::compile(source, "t.py", {"f", "h"});
    if (!program.ok()) return "compile failed";
    // The same writer goes to the start and to the driver, so text printed before the first pause
    // and after later ones ends up together. An empty result means that the run was stopped.
    auto ended = drive_run(run_start(std::move(*program), inputs(), ResourceTracker{}, print), answers, print);
    if (!ended) return "stopped";
    if (const auto* done = ended->get<RunComplete>()) return "ok " + interp::testing::render_tesk(done->value);
    // A finished run holds either a completion or an exception, so once the completion is ruled
    // out the pointer can be dereferenced.
    const TeskException& e = *ended->get<TeskException>();
    return "error " + std::string(exc_type_name(e.exc_type)) + ": " + e.message.value_or("");
  }

  interp::testing::RunHarness audit;  // audits the heap of every finished run
  ScriptedAnswers answers;
  PrintWriter print = PrintWriter::collect();
};

TEST_F(RunDriverTest, EachPauseGoesToItsKindsAnswerAndResumesWithIt) {
  answers.lookups = [](const std::string& name) -> std::optional<NameLookupResult> {
    if (name == "g") return found(TeskObject::integer(1));
    if (name == "size") return found(TeskObject::integer(4));
    return std::nullopt;
  };
  answers.calls = [](const std::string& name) -> std::optional<ExternalResult> {
    if (name == "f") return returns(TeskObject::integer(3));
    if (name == "grow") return returns(TeskObject::integer(6));
    if (name == "os.getenv") return returns(TeskObject::string("/home"));
    return std::nullopt;
  };
  // Python evaluates the tuple from left to right, so its five elements cause the five kinds of
  // pause in exactly the order of the log. The prints on both sides fall into different stretches
  // of the run.
  EXPECT_EQ(drive("import os\nprint('a')\nx = (g, f(2), h.size, h.grow(5), os.getenv('HOME'))\nprint('b')\nx"),
            "ok (1, 3, 4, 6, '/home')");
  EXPECT_EQ(answers.log,
            (std::vector<std::string>{"name g", "call f", "attribute H.size", "method grow", "os os.getenv"}));
  // Every stretch of the run printed into the one writer.
  EXPECT_EQ(print.collected(), "a\nb\n");
}

TEST_F(RunDriverTest, AStopEndsTheRunAtItsPause) {
  // Each case lets the run get one step further: no pause answered, then the lookup of "g"
  // refused, then the lookup answered but the call refused. The expected log shows where it
  // stopped.
  const struct {
    const char* name;
    std::function<void(ScriptedAnswers&)> script;
    std::vector<std::string> log;
  } cases[] = {
      {"before the pause", [](ScriptedAnswers& a) { a.proceed = [] { return false; }; }, {}},
      {"a lookup without answer", [](ScriptedAnswers&) {}, {"name g"}},
      {"a call without answer",
       [](ScriptedAnswers& a) { a.lookups = [](const std::string&) { return found(TeskObject::integer(1)); }; },
       {"name g", "call f"}},
  };
  for (const auto& c : cases) {
    // A fresh object clears both the log and the script of the previous case.
    answers = ScriptedAnswers();
    c.script(answers);
    // The last name would appear in the log if the run went on past its stop.
    EXPECT_EQ(drive("x = g\nf(x)\nnever_asked"), "stopped") << c.name;
    EXPECT_EQ(answers.log, c.log) << c.name;
  }
}

TEST_F(RunDriverTest, AWaitForFuturesEndsTheRunAfterItsAnswer) {
  uint32_t next_id = 0;
  answers.calls = [&](const std::string&) -> std::optional<ExternalResult> {
    // Each call is answered with a future instead of a value, numbered 0 and then 1. Both calls
    // are therefore made before the program has to wait, and the wait names both ids.
    return ExternalResult{ExternalResult::Future{next_id++}};
  };
  EXPECT_EQ(drive("import asyncio\nasync def main():\n    return await asyncio.gather(f(1), f(2))\n"
                  "asyncio.run(main())"),
            "stopped");
  EXPECT_EQ(answers.log, (std::vector<std::string>{"call f", "call f", "futures 0 1"}));
}

}  // namespace
}  // namespace jeq::engine::testing
