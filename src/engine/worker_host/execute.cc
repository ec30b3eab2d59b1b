#include "engine/worker_host/execute.h"

#include "base/result.h"
#include "engine/bridge/run_host.h"
#include "engine/proto/exception_wire.h"
#include "engine/proto/request.h"

namespace jeq::engine {
namespace {

using Kind = WorkerFailureKind;
using interp::OsFunctionCall;

TeskError protocol(std::string_view text) { return worker_failure(Kind::Protocol, text); }

// The state of one turn; dropped with everything in it when the turn fails.
// The run's host answers every event the run itself would ask in-process.
class Turn {
 public:
  Turn(WorkerProcess& worker, RunHost& host, const Deadline& deadline)
      : worker_(worker), host_(host), config_(host.config()), deadline_(deadline) {}

  // The turn's end: the completed run, or the failure that ended it.
  Result<interp::TeskObject, TeskError> serve() {
    for (;;) {
      auto event = worker_.next_event(deadline_);
      JEQ_TRY(event);
      if (answered_ >= kMaxTurnEvents) return err(protocol("worker event limit exceeded"));
      if (!event->kind) return err(protocol("child event has no kind"));
      auto step = answer(std::move(*event->kind));
      JEQ_TRY(step);
      if (*step) return std::move(**step);
      ++answered_;
    }
  }

 private:
  // The result once the turn has completed, none while it continues.
  using Step = Result<std::optional<interp::TeskObject>, TeskError>;
  static Step next() { return std::optional<interp::TeskObject>(); }

  Step answer(ChildEventKind kind) {
    if (auto* p = std::get_if<PrintEvent>(&kind)) return print(*p);
    if (auto* c = std::get_if<FunctionCallEvent>(&kind)) return function_call(*c);
    if (auto* o = std::get_if<OsCallEvent>(&kind)) return os_call(*o);
    if (std::holds_alternative<NameLookupEvent>(kind)) return reply(name_lookup_reply_request());
    if (std::holds_alternative<ResolveFuturesEvent>(kind)) return err(RunHost::futures_unsupported());
    if (auto* c = std::get_if<CompleteEvent>(&kind)) return complete(*c);
    if (auto* e = std::get_if<ErrorEvent>(&kind)) {
      return err(raised_exception_to_error(std::move(*e), config_.budget.max_exception_bytes));
    }
    if (auto* f = std::get_if<FatalErrorEvent>(&kind)) {
      return err(worker_failure_clipped(Kind::Crashed, std::move(f->message)));
    }
    return err(protocol("unexpected child event during execution"));
  }

  Step print(PrintEvent& p) {
    if (p.stream != 1) return err(protocol("child emitted an unsupported print stream"));
    if (auto over = host_.print(p.text)) return err(TeskError::budget(*over));
    return next();
  }

  Step function_call(FunctionCallEvent& c) {
    const bool method = c.object_id.has_value();
    return finish(c.call_id, host_.function_call(std::move(c.name), method, c.args, c.kwargs));
  }

  Step os_call(OsCallEvent& o) {
    if (!o.call) return err(protocol("OS call has no typed arm"));
    auto call = os_call_from_member(std::move(*o.call));
    if (!call.ok()) return err(worker_failure_clipped(Kind::Protocol, call.error().display()));
    return finish(o.call_id, host_.os_call(*call));
  }

  // A value or an exception goes back to the program; a failure ends the run.
  Step finish(uint32_t call_id, FinishedCall finished) {
    if (auto* fail = std::get_if<FinishedCall::Fail>(&finished.variant())) return err(std::move(fail->error));
    return reply(call_reply_request(call_id, std::move(finished)));
  }

  Step reply(const WorkerRequest& request) {
    JEQ_TRY(worker_.write_request(request, deadline_));
    return next();
  }

  Step complete(CompleteEvent& c) {
    if (!c.value.present) return err(protocol("complete event has no value"));
    if (!c.value.object) {
      return err(worker_failure_clipped(Kind::Protocol, ConversionError::missing_field("TeskObject.kind").display()));
    }
    return std::optional<interp::TeskObject>(std::move(*c.value.object));
  }

  WorkerProcess& worker_;
  RunHost& host_;
  const EngineConfig& config_;
  const Deadline& deadline_;
  uint64_t answered_ = 0;
};

bool reusable_after(const RunRecord& run) {
  if (run.completed()) return true;
  const TeskError& e = *run.failure;
  return e.as<TeskError::Interpreter>() != nullptr || e.as<TeskError::Unsupported>() != nullptr;
}

// Why a worker did not take the run, and whether it was found gone before
// it took any byte of the program: then nothing of the run reached it.
struct HandOverFailure {
  TeskError error;
  bool unseen;
};

// Configures the worker for the run and hands it the program.
Result<void, HandOverFailure> hand_over(WorkerProcess& worker, const EngineConfig& config, const WorkerRequest& program,
                                        const Deadline& deadline) {
  using Loss = WorkerProcess::Loss;
  // Every frame of this run is measured against this run's budget.
  worker.limits().store(worker_limits_for(config.budget));
  worker.begin_turn();
  auto configured = worker.write_request(configure_request(config), deadline);
  if (configured.ok()) configured = worker.expect_ack(deadline, "configure");
  // The configuration alone starts nothing: a worker that went away before
  // acknowledging it saw none of the run.
  if (!configured.ok()) return err(HandOverFailure{configured.take_error(), worker.loss() != Loss::None});
  // Of the program, only a request the pipe refused whole is known unread.
  auto sent = worker.write_request(program, deadline);
  if (!sent.ok()) return err(HandOverFailure{sent.take_error(), worker.loss() == Loss::InputClosedBeforeRequest});
  return {};
}

RunRecord serve(WorkerProcess& worker, RunHost& host, const Deadline& deadline) {
  auto result = Turn(worker, host, deadline).serve();
  if (!result.ok()) return host.fail(result.take_error());
  return host.complete(std::move(*result));
}

}  // namespace

RunRecord execute(WorkerProcess& worker, std::string program, vfs::Overlay& overlay, const EngineConfig& config,
                  interp::Duration timeout) {
  RunHost host(overlay, config);
  const SigpipeBlocked writes_of_this_turn;
  auto deadline = Deadline::after(timeout);
  if (!deadline) return host.fail(worker_failure(Kind::Timeout, "worker deadline overflow"));
  auto handed = hand_over(worker, config, execute_request(std::move(program)), *deadline);
  if (!handed.ok()) return host.fail(handed.take_error().error);
  return serve(worker, host, *deadline);
}

RunRecord execute_pooled(WorkerPool& pool, std::string program, vfs::Overlay& overlay, const EngineConfig& config,
                         interp::Duration timeout) {
  RunHost host(overlay, config);
  auto worker = pool.acquire();
  if (!worker.ok()) return host.fail(worker.take_error());
  const SigpipeBlocked writes_of_this_turn;
  auto deadline = Deadline::after(timeout);
  if (!deadline) {
    return dispose_worker(pool, std::move(*worker),
                          host.fail(worker_failure(Kind::Timeout, "worker deadline overflow")), timeout);
  }
  const WorkerRequest request = execute_request(std::move(program));
  auto handed = hand_over(**worker, config, request, *deadline);
  if (!handed.ok() && handed.error().unseen) {
    // The worker died after acquire found it alive (a kill takes a moment to
    // end a process), or while it was being configured; it took none of the
    // program, so a newly started worker runs it in its place, once.
    (*worker)->terminate();
    auto fresh = WorkerProcess::start(pool.worker_path());
    if (!fresh.ok()) return host.fail(fresh.take_error());
    *worker = std::move(*fresh);
    handed = hand_over(**worker, config, request, *deadline);
  }
  RunRecord run = handed.ok() ? serve(**worker, host, *deadline) : host.fail(handed.take_error().error);
  return dispose_worker(pool, std::move(*worker), std::move(run), timeout);
}

Result<OsFunctionCall, ConversionError> os_call_from_member(OsCallMember member) {
  const interp::OsFunction function = os_function_of_member(member.field);
  auto make = [&](OsFunctionCall::Args args) -> Result<OsFunctionCall, ConversionError> {
    return OsFunctionCall::make(function, std::move(args));
  };
  return std::visit(
      [&](auto& p) -> Result<OsFunctionCall, ConversionError> {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return make(interp::OsPathArgs{std::move(p)});
        } else if constexpr (std::is_same_v<T, WireTextWrite>) {
          return make(interp::OsTextWrite{std::move(p.path), std::move(p.data)});
        } else if constexpr (std::is_same_v<T, WireBytesWrite>) {
          return make(interp::OsBytesWrite{std::move(p.path), std::move(p.data)});
        } else if constexpr (std::is_same_v<T, WireOpen>) {
          auto mode = interp::FileMode::parse(p.mode);
          if (!mode.ok()) return err(ConversionError::invalid_file_mode(p.mode));
          return make(interp::OsOpenArgs{std::move(p.path), *mode});
        } else if constexpr (std::is_same_v<T, WireMkdir>) {
          return make(interp::OsMkdirArgs{std::move(p.path), p.parents, p.exist_ok});
        } else if constexpr (std::is_same_v<T, WireRename>) {
          return make(interp::OsRenameArgs{std::move(p.src), std::move(p.dst)});
        } else if constexpr (std::is_same_v<T, WireGetenv>) {
          if (!p.default_value.present) return err(ConversionError::missing_field("Getenv.default"));
          if (!p.default_value.object) return err(ConversionError::missing_field("TeskObject.kind"));
          return make(interp::OsGetenvArgs{std::move(p.key), std::move(*p.default_value.object)});
        } else if constexpr (std::is_same_v<T, WireNoArgs>) {
          return make(interp::OsNoArgs{});
        } else {
          interp::OsZoneArgs zone;
          if (p.tz) zone.zone = interp::OsZoneArgs::Zone{p.tz->offset_seconds, std::move(p.tz->name)};
          return make(std::move(zone));
        }
      },
      member.payload);
}

RunRecord dispose_worker(WorkerPool& pool, std::unique_ptr<WorkerProcess> worker, RunRecord run,
                         interp::Duration timeout) {
  if (!reusable_after(run)) {
    worker->terminate();
    return run;
  }
  if (!worker->reset(timeout).ok()) {
    // The run's own outcome stands; only the worker is lost.
    worker->terminate();
    return run;
  }
  if (auto released = pool.release(std::move(worker)); !released.ok()) run.failure = released.take_error();
  return run;
}

}  // namespace jeq::engine
