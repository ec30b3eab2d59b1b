// Runs programs against a scripted host: input names with values, limits,
// answers to name lookups by name (default Undefined) and host calls by
// per-name handlers (default NotFound). Records every pause and the outcome,
// and audits the heap of every finished run for leaks.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interp/builtins/builtins.h"
#include "interp/compile/program.h"
#include "interp/modules/modules.h"
#include "interp/vm/run.h"
#include "support/tesk_render.h"

namespace jeq::interp::testing {

struct PauseRecord {
  std::string kind;  // "lookup", "call" or "futures"
  std::string name;
  std::vector<std::string> args;  // rendered positional arguments, or an OS request's fields
  std::vector<std::pair<std::string, std::string>> kwargs;
  std::optional<uint32_t> call_id;
  std::string target;  // "global 3", "local 0", or the futures' ids
  bool has_host_id = false;
};

// The fields of an OS request as texts: paths, data and targets as they
// are, flags as True or False, a file mode as its mode text, a default
// rendered.
inline std::vector<std::string> os_request_fields(const OsFunctionCall& r) {
  auto flag = [](bool b) { return std::string(b ? "True" : "False"); };
  const OsFunctionCall::Args& a = r.args();
  if (const auto* p = std::get_if<OsPathArgs>(&a)) return {p->path};
  if (const auto* t = std::get_if<OsTextWrite>(&a)) return {t->path, t->data};
  if (const auto* b = std::get_if<OsBytesWrite>(&a)) return {b->path, b->data};
  if (const auto* o = std::get_if<OsOpenArgs>(&a)) {
    static constexpr const char* kModes[] = {"r", "r+", "w", "w+", "a", "a+"};
    return {o->path, kModes[static_cast<size_t>(o->mode.access)] + std::string(o->mode.binary ? "b" : "")};
  }
  if (const auto* m = std::get_if<OsMkdirArgs>(&a)) return {m->path, flag(m->parents), flag(m->exist_ok)};
  if (const auto* n = std::get_if<OsRenameArgs>(&a)) return {n->path, n->target};
  if (const auto* g = std::get_if<OsGetenvArgs>(&a)) return {g->key, render_tesk(g->default_value)};
  return {};
}

// A pause as one line: "name: field, field".
inline std::string pause_line(const PauseRecord& p) {
  std::string out = p.name + ":";
  for (size_t i = 0; i < p.args.size(); ++i) out += (i == 0 ? " " : ", ") + p.args[i];
  return out;
}

struct RunOutcome {
  bool ok = false;
  std::string result;                       // the rendered value of a completed run
  std::shared_ptr<const TeskObject> value;  // the value itself
  std::string type;                         // the exception's type name of a failed run
  std::optional<std::string> message;
  std::vector<StackFrame> frames;
  std::string traceback;  // the frames as text
  std::vector<PauseRecord> pauses;
  std::string compile_error;
  std::string printed;  // everything the program printed
  // What each start and resume printed, one writer each, in order.
  std::vector<std::string> printed_stretches;

  // "ValueError: x" (or just the type without a message).
  std::string error_text() const { return message ? type + ": " + *message : type; }
  // "ok <result>" for a completed run, else the error text.
  std::string summary() const { return ok ? "ok " + result : error_text(); }
  // Every pause as its line, in order.
  std::vector<std::string> pause_lines() const {
    std::vector<std::string> lines;
    for (const PauseRecord& p : pauses) lines.push_back(pause_line(p));
    return lines;
  }
};

// Counts the heap slots alive in a finished run after a collection: only
// the shared empty tuple may remain.
inline void audit_finished_heap(Heap& heap) {
  heap.collect_cycles();
  std::vector<uint64_t> alive;
  for (uint64_t id = 1; id < heap.next_id(); ++id) {
    if (heap.is_live(id)) alive.push_back(id);
  }
  EXPECT_TRUE(alive.empty()) << alive.size() << " heap objects leaked, first "
                             << heap_kind_name(heap.get(alive.front()).kind());
  EXPECT_TRUE(heap.is_live(Heap::kEmptyTuple));
  // Every charge of the run was given back: the account reads as an empty heap.
  EXPECT_EQ(heap.account().live(), 0u);
}

// A print writer that drops what it is given, for runs whose printed text
// does not matter; it keeps no state, so every run may share it.
inline PrintWriter& discarded_print() {
  static PrintWriter writer = PrintWriter::disabled();
  return writer;
}

class RunHarness {
 public:
  using CallHandler = std::function<ExternalResult(const FunctionCallPause&)>;
  using LookupHandler = std::function<NameLookupResult()>;
  using OsCallHandler = std::function<ExternalResult(const OsCallPause&)>;

  RunHarness() {
    install_builtins();
    install_modules();
    set_finished_heap_observer(audit_finished_heap);
  }
  ~RunHarness() { set_finished_heap_observer(nullptr); }

  RunHarness& input(std::string name, TeskObject value) {
    input_names_.push_back(std::move(name));
    inputs_.push_back(std::move(value));
    return *this;
  }
  RunHarness& time_limit_ms(uint64_t ms) {
    tracker_.time_limit = Duration::from_nanos(ms * 1000000);
    return *this;
  }
  RunHarness& memory_limit(uint64_t bytes) {
    tracker_.memory_limit = bytes;
    return *this;
  }
  RunHarness& recursion_limit(uint64_t depth) {
    tracker_.recursion_limit = depth;
    return *this;
  }
  RunHarness& time_used(Duration d) {
    tracker_.time_used_total = d;
    return *this;
  }
  // The byte cap of each start's or resume's print writer.
  RunHarness& print_cap(uint64_t bytes) {
    print_cap_ = bytes;
    return *this;
  }
  RunHarness& on_lookup(std::string name, LookupHandler h) {
    lookups_[std::move(name)] = std::move(h);
    return *this;
  }
  RunHarness& on_call(std::string name, CallHandler h) {
    calls_[std::move(name)] = std::move(h);
    return *this;
  }
  RunHarness& on_os_call(std::string function_name, OsCallHandler h) {
    os_calls_[std::move(function_name)] = std::move(h);
    return *this;
  }
  // A call handler answering the same value every time.
  RunHarness& on_call_return(std::string name, std::function<TeskObject()> make) {
    return on_call(std::move(name),
                   [make](const FunctionCallPause&) { return ExternalResult{ExternalResult::Return{make()}}; });
  }

  RunOutcome run(const std::string& source) {
    RunOutcome out;
    std::vector<TeskObject> inputs;
    for (const TeskObject& t : inputs_) inputs.push_back(t.clone());
    auto program = CompiledProgram::compile(source, "test.py", input_names_);
    if (!program.ok()) {
      out.compile_error =
          std::string(exc_type_name(program.error().exc_type)) + ": " + program.error().message.value_or("");
      ADD_FAILURE() << "compile failed: " << out.compile_error;
      return out;
    }
    PrintWriter print = PrintWriter::collect(print_cap_);
    RunProgress progress = run_start(std::move(*program), std::move(inputs), tracker_, print);
    keep_printed(print, out);
    while (progress.is_paused() && progress.get<ResolveFuturesPause>() == nullptr) {
      print = PrintWriter::collect(print_cap_);
      progress = answer(std::move(progress), out, print);
      keep_printed(print, out);
    }
    if (const auto* c = progress.get<RunComplete>()) {
      out.ok = true;
      out.result = render_tesk(c->value);
      out.value = std::make_shared<const TeskObject>(c->value.clone());
    } else if (const auto* e = progress.get<TeskException>()) {
      out.type = std::string(exc_type_name(e->exc_type));
      out.message = e->message;
      for (const StackFrame& f : e->traceback) {
        out.frames.push_back(f);
        write_traceback_frame(f, out.traceback);
      }
    } else if (const auto* f = progress.get<ResolveFuturesPause>()) {
      PauseRecord p;
      p.kind = "futures";
      for (uint32_t id : f->call_ids) p.target += (p.target.empty() ? "" : " ") + std::to_string(id);
      out.pauses.push_back(std::move(p));
    }
    return out;
  }

 private:
  static void keep_printed(const PrintWriter& print, RunOutcome& out) {
    out.printed += print.collected();
    out.printed_stretches.push_back(print.collected());
  }

  RunProgress answer(RunProgress progress, RunOutcome& out, PrintWriter& print) {
    if (const auto* l = progress.get<NameLookupPause>()) {
      PauseRecord p;
      p.kind = "lookup";
      p.name = l->name;
      p.target = (l->is_global ? "global " : "local ") + std::to_string(l->slot);
      out.pauses.push_back(p);
      auto it = lookups_.find(l->name);
      NameLookupResult a = it == lookups_.end() ? NameLookupResult{NameLookupResult::Undefined{}} : it->second();
      return resume_lookup(std::move(progress), std::move(a), print);
    }
    if (const auto* c = progress.get<FunctionCallPause>()) {
      PauseRecord p;
      p.kind = "call";
      p.name = c->name;
      for (const TeskObject& a : c->args) p.args.push_back(render_tesk(a));
      for (const TeskPair& kv : c->kwargs) p.kwargs.emplace_back(render_tesk(kv.key), render_tesk(kv.value));
      p.call_id = c->call_id;
      p.has_host_id = c->host_id.has_value();
      out.pauses.push_back(p);
      auto it = calls_.find(c->name);
      ExternalResult a = it == calls_.end() ? ExternalResult{ExternalResult::NotFound{c->name}} : it->second(*c);
      return apply_os_call_result(std::move(progress), std::move(a), print);
    }
    if (const auto* o = progress.get<OsCallPause>()) {
      // OS calls are answered by the handler of the function's name
      // ("Path.read_text"), which sees the request's arguments.
      PauseRecord p;
      p.kind = "os";
      p.name = std::string(o->request.name());
      p.args = os_request_fields(o->request);
      p.call_id = o->call_id;
      out.pauses.push_back(p);
      auto it = os_calls_.find(p.name);
      ExternalResult a = it == os_calls_.end() ? ExternalResult{ExternalResult::NotFound{p.name}} : it->second(*o);
      return apply_os_call_result(std::move(progress), std::move(a), print);
    }
    return progress;
  }

  std::vector<std::string> input_names_;
  std::vector<TeskObject> inputs_;
  ResourceTracker tracker_;
  std::optional<uint64_t> print_cap_;
  std::map<std::string, LookupHandler> lookups_;
  std::map<std::string, CallHandler> calls_;
  std::map<std::string, OsCallHandler> os_calls_;
};

// A program and the summary its run must give.
struct ProgramCase {
  std::string source;
  std::string expected;  // "ok <result>" or "<Type>: <message>"
};

// Runs each program in a fresh harness (under a memory limit when given).
inline void expect_programs(const std::vector<ProgramCase>& cases,
                            std::optional<uint64_t> memory_limit = std::nullopt) {
  for (const ProgramCase& c : cases) {
    RunHarness h;
    if (memory_limit) h.memory_limit(*memory_limit);
    EXPECT_EQ(h.run(c.source).summary(), c.expected) << c.source;
  }
}

inline TeskException host_exception(ExcType t, std::optional<std::string> message) {
  TeskException e;
  e.exc_type = t;
  e.message = std::move(message);
  return e;
}

}  // namespace jeq::interp::testing
