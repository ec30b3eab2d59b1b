/*
 * Serves the host's requests one at a time: serve() reads a request, hands it on by kind and turns
 * the returned Flow into the next read or an exit code. A run's pauses come back as callbacks, and
 * each lookup, call or wait for futures passes through exchange(), which sends the event and reads
 * the reply. A callback can only answer or return nothing, so when a run has to stop, the next
 * step is left in after_stop_ and run() calls it once drive_run() has returned. The configuration
 * must precede the first execute and serves later runs until another configure replaces it.
 */
#include "worker/session.h"

#include <variant>
#include <vector>

#include "base/fatal.h"
#include "base/result.h"
#include "engine/proto/conversion_error.h"
#include "interp/builtins/builtins.h"
#include "interp/compile/program.h"
#include "interp/heap/account.h"
#include "interp/modules/modules.h"

namespace jeq::worker {
namespace {

using engine::ChildEvent;
using engine::WorkerRequest;
using interp::RunProgress;
using interp::TeskException;

// The last return stands for every kind not tested above, so a kind added to the variant needs its
// own line here, or error texts will call it a reset.
std::string_view request_name(const engine::WorkerRequestKind& kind) {
  if (std::holds_alternative<engine::ConfigureRequest>(kind)) return "configure";
  if (std::holds_alternative<engine::ExecuteRequest>(kind)) return "execute";
  if (std::holds_alternative<engine::CallReply>(kind)) return "call reply";
  if (std::holds_alternative<engine::NameLookupReply>(kind)) return "name lookup reply";
  return "reset";
}

// Splits microseconds into whole seconds and nanoseconds: 2500000 gives 2 and 500000 * 1000 =
// 500000000. The remainder is below 1000000, so the product stays below 10^9 and fits 32 bits.
interp::Duration micros(uint64_t us) { return {us / 1000000, static_cast<uint32_t>(us % 1000000 * 1000)}; }

TeskException memory_error(const interp::MemoryExceeded& over) {
  TeskException e;
  e.exc_type = interp::ExcType::MemoryError;
  e.message = over.into_resource_error().display();
  return e;
}

// Saturates so that a huge part pins the total at the top of the range; a wrapped total could be
// small and pass the comparison with the memory bound.
uint64_t sum(std::initializer_list<uint64_t> parts) {
  uint64_t total = 0;
  for (uint64_t p : parts) total = interp::saturating_add(total, p);
  return total;
}

uint64_t trees_size(const std::vector<interp::TeskObject>& args, const std::vector<interp::TeskPair>& kwargs) {
  uint64_t total = 0;
  for (const auto& a : args) total = interp::saturating_add(total, interp::tree_estimated_size(a));
  for (const auto& kw : kwargs) {
    total = sum({total, interp::tree_estimated_size(kw.key), interp::tree_estimated_size(kw.value)});
  }
  return total;
}

}  // namespace

// The callback captures this and the writer writes into print_, so a Session must stay at one
// address. The callback drops send()'s result: after a failed write, output_broken_ makes the next
// send() return false, and the run ends there.
Session::Session(int requests_fd, int events_fd)
    : requests_(requests_fd),
      events_fd_(events_fd),
      print_([this](std::string chunk) { send(engine::print_event(std::move(chunk))); }),
      print_writer_(print_.writer()) {
  // Programs call functions and read attributes through the builtins' table.
  interp::install_builtins();
  interp::install_modules();
}

int Session::serve() {
  for (;;) {
    // A run's requests follow each other closely (configure, execute, and
    // reset after the run's last event): polling briefly spares the wake-up.
    auto request = next_request(&request_spin_);
    if (!request.ok()) {
      fail(request.take_error());
      return 1;
    }
    if (!*request) return 0;
    auto& kind = *(*request)->kind;
    Flow flow = Flow::Serving;
    if (auto* c = std::get_if<engine::ConfigureRequest>(&kind)) {
      flow = configure(*c);
    } else if (std::holds_alternative<engine::ResetRequest>(kind)) {
      // No run is paused here, so there is nothing to drop; a reset that arrives during a pause is
      // taken in exchange().
      flow = send(engine::ack_event()) ? Flow::Serving : Flow::Failed;
    } else if (auto* e = std::get_if<engine::ExecuteRequest>(&kind)) {
      flow = run(std::move(*e));
    } else {
      // Replies are valid only while a pause waits for them, and exchange() reads them there. One
      // that arrives here has no run to answer and ends the worker.
      flow = fail("unexpected " + std::string(request_name(kind)) + " request");
    }
    if (flow == Flow::InputEnded) return 0;
    if (flow == Flow::Failed) return 1;
  }
}

Session::Flow Session::configure(const engine::ConfigureRequest& c) {
  // Built afresh, so that limits the request leaves out fall back to the tracker's defaults
  // instead of keeping those of an earlier configure.
  Configuration config;
  config.script_name = c.script_name;
  if (c.limits) {
    // The host counts OS calls itself; the worker enforces the rest.
    if (c.limits->max_duration_micros) config.tracker.time_limit = micros(*c.limits->max_duration_micros);
    config.tracker.memory_limit = c.limits->max_memory_bytes;
    if (c.limits->max_recursion_depth) config.tracker.recursion_limit = *c.limits->max_recursion_depth;
  }
  config_ = std::move(config);
  return send(engine::ack_event()) ? Flow::Serving : Flow::Failed;
}

// Names and values are filled in step, so that one index means the same input in both. An input
// without a value ends the worker, while source that does not compile ends only the run, with an
// Error event.
Session::Flow Session::run(engine::ExecuteRequest e) {
  if (!config_) return fail("execute request before configure");
  std::vector<std::string> names;
  std::vector<interp::TeskObject> values;
  for (engine::NamedValue& input : e.inputs) {
    if (!input.value.present) return fail(engine::ConversionError::missing_field("NamedValue.value").display());
    if (!input.value.object) return fail(engine::ConversionError::missing_field("TeskObject.kind").display());
    names.push_back(std::move(input.name));
    values.push_back(std::move(*input.value.object));
  }
  auto program = interp::CompiledProgram::compile(std::move(e.source), config_->script_name, std::move(names));
  if (!program.ok()) return end_with(program.take_error());
  // A reason left by an earlier run would otherwise hide a stop without one from the check below.
  after_stop_ = nullptr;
  std::optional<RunProgress> ended =
      engine::drive_run(interp::run_start(std::move(*program), std::move(values), config_->tracker, print_writer_),
                        *this, print_writer_);
  if (!ended) {
    if (!after_stop_) fatal("a run stopped at a pause without a reason");
    return after_stop_();
  }
  return finish(std::move(*ended));
}

// Printed text must reach the host ahead of the pause's event. The answer is true even when the
// write failed, because the send() in exchange() then fails and stops the run.
bool Session::before_pause() {
  print_.flush();
  return true;
}

std::optional<interp::NameLookupResult> Session::name_lookup(interp::NameLookupPause& pause, interp::PausedRun& run) {
  // The resume reads the lookup's own record: it is copied, not moved.
  return lookup_reply(engine::name_lookup_event(pause), run);
}

std::optional<interp::NameLookupResult> Session::attribute_lookup(interp::NameLookupPause& pause,
                                                                  interp::PausedRun& run) {
  return lookup_reply(engine::name_lookup_event(pause), run);
}

std::optional<interp::ExternalResult> Session::host_call(interp::FunctionCallPause& pause, interp::PausedRun& run) {
  for (interp::TeskObject& a : pause.args) engine::cut_to_wire_depth(a);
  for (interp::TeskPair& kw : pause.kwargs) engine::cut_to_wire_depth(kw.value);
  // Measured after the cut, so it counts the values as they are sent, and before the move below
  // takes them out of the pause.
  const uint64_t trees = trees_size(pause.args, pause.kwargs);
  const uint32_t call_id = pause.call_id;
  return call_reply(engine::function_call_event(std::move(pause)), trees, call_id, run);
}

std::optional<interp::ExternalResult> Session::host_method_call(interp::FunctionCallPause& pause,
                                                                interp::PausedRun& run) {
  return host_call(pause, run);
}

std::optional<interp::ExternalResult> Session::os_call(interp::OsCallPause& pause, interp::PausedRun& run) {
  // Read before the pause is moved into the event.
  const uint32_t call_id = pause.call_id;
  return call_reply(engine::os_call_event(std::move(pause)), 0, call_id, run);
}

void Session::resolve_futures(interp::ResolveFuturesPause& pause, interp::PausedRun& run) {
  // No reply resumes a wait for futures: the host resets the run.
  if (auto request = exchange(engine::resolve_futures_event(pause), 0, run)) stop_unexpected(*request);
}

// While call 7 waits, a reply for call 6 is refused, and so is a reply of another kind or one that
// does not convert. Each of these ends the worker, not just the run.
std::optional<interp::ExternalResult> Session::call_reply(const ChildEvent& event, uint64_t trees, uint32_t call_id,
                                                          interp::PausedRun& run) {
  auto request = exchange(event, trees, run);
  if (!request) return std::nullopt;
  auto* reply = std::get_if<engine::CallReply>(&*request->kind);
  if (!reply) return stop_unexpected(*request);
  if (reply->call_id != call_id) {
    return stop([this, message = "call reply for call " + std::to_string(reply->call_id) + " while call " +
                                 std::to_string(call_id) + " waits"] { return fail(message); });
  }
  auto answer = engine::call_reply_to_result(std::move(*reply));
  if (!answer.ok()) return stop([this, message = answer.take_error()] { return fail(message); });
  return std::move(*answer);
}

std::optional<interp::NameLookupResult> Session::lookup_reply(const ChildEvent& event, interp::PausedRun& run) {
  auto request = exchange(event, 0, run);
  if (!request) return std::nullopt;
  auto* reply = std::get_if<engine::NameLookupReply>(&*request->kind);
  if (!reply) return stop_unexpected(*request);
  auto answer = engine::name_lookup_reply_to_result(std::move(*reply));
  if (!answer.ok()) return stop([this, message = answer.take_error()] { return fail(message); });
  return std::move(*answer);
}

std::optional<WorkerRequest> Session::exchange(const ChildEvent& event, uint64_t trees, interp::PausedRun& run) {
  const interp::MemoryAccount& account = run.heap().account();
  const uint64_t bound = account.bound();
  // With 900 bytes live, trees of 60 and an encoded length of 50, held is 900 + 60 + 4 + 50 = 1014
  // and passes a bound of 1000; a total equal to the bound is allowed. The length is computed
  // before send() builds the frame, so an event that is too large is refused first.
  const uint64_t held = sum({account.live(), trees, 4, engine::encoded_len(event)});
  // Dropping the paused run frees its heap before the error is sent.
  if (held > bound) return stop([this, held, bound] { return end_with(memory_error({held, bound})); });
  // send() has already reported an event it could not encode, and a broken output can carry no
  // report, so only the Flow remains.
  if (!send(event)) return stop([] { return Flow::Failed; });
  auto request = next_request(&reply_spin_);
  if (!request.ok()) return stop([this, message = request.take_error()] { return fail(message); });
  if (!*request) return stop([] { return Flow::InputEnded; });
  if (std::holds_alternative<engine::ResetRequest>(*(*request)->kind)) {
    return stop([this] { return send(engine::ack_event()) ? Flow::Serving : Flow::Failed; });
  }
  return std::move(**request);
}

// The nullopt lets callers write "return stop(...)" whichever optional they return. The step runs
// after the callback's locals are gone, so it must capture what it needs by value.
std::nullopt_t Session::stop(std::function<Flow()> then) {
  after_stop_ = std::move(then);
  return std::nullopt;
}

std::nullopt_t Session::stop_unexpected(const WorkerRequest& request) {
  return stop([this, message = "unexpected " + std::string(request_name(*request.kind)) + " request"] {
    return fail(message);
  });
}

Session::Flow Session::finish(RunProgress progress) {
  print_.flush();
  if (auto* raised = progress.get<TeskException>()) return end_with(std::move(*raised));
  interp::TeskObject& value = progress.get<interp::RunComplete>()->value;
  // A result deeper than the wire carries reaches the host one level past
  // the depth limit, which refuses it.
  engine::cut_to_wire_depth(value);
  // Measured before the value is moved into the event.
  const uint64_t tree = interp::tree_estimated_size(value);
  const ChildEvent event = engine::complete_event(std::move(value));
  // The run's heap is gone: the result's tree and its frame are what is held.
  const uint64_t held = sum({tree, 4, engine::encoded_len(event)});
  if (held > memory_bound()) return end_with(memory_error({held, memory_bound()}));
  return send(event) ? Flow::Serving : Flow::Failed;
}

// An exception ends the run, not the session: once the Error event is sent, serving goes on.
Session::Flow Session::end_with(TeskException exception) {
  print_.flush();
  return send(engine::error_event(std::move(exception))) ? Flow::Serving : Flow::Failed;
}

Result<std::optional<WorkerRequest>, std::string> Session::next_request(BriefPoll* spin) {
  auto body = requests_.next(spin);
  JEQ_TRY(body);
  if (!*body) return std::optional<WorkerRequest>();
  auto request = engine::accept_worker_request(**body);
  JEQ_TRY(request);
  return std::optional<WorkerRequest>(std::move(*request));
}

bool Session::send(const ChildEvent& event) {
  if (output_broken_) return false;
  auto frame = engine::encode_event_frame(event);
  if (!frame.ok()) {
    report_fatal(frame.error().text());
    return false;
  }
  if (!write_all(events_fd_, *frame)) {
    // A failed write may leave part of a frame behind, and the host could not tell where the next
    // one starts. Nothing clears the flag, so later events are dropped at once.
    output_broken_ = true;
    return false;
  }
  return true;
}

void Session::report_fatal(std::string message) { send(engine::fatal_error_event(std::move(message))); }

Session::Flow Session::fail(std::string message) {
  report_fatal(std::move(message));
  return Flow::Failed;
}

// Needs config_ to be set, which run() has checked before finish() asks. Without a configured
// limit the built-in ceiling applies.
uint64_t Session::memory_bound() const {
  const auto& limit = config_->tracker.memory_limit;
  return limit ? *limit : interp::kBuiltinMemoryCeiling;
}

}  // namespace jeq::worker
