#include "engine/worker_host/execute.h"

#include "engine/bridge/admission.h"
#include "engine/bridge/os_bridge.h"
#include "engine/bridge/tools.h"
#include "engine/proto/exception_wire.h"
#include "engine/proto/request.h"

namespace jeq::engine {
namespace {

using Kind = WorkerFailureKind;
using interp::OsFunctionCall;

TeskError protocol(std::string_view text) { return worker_failure(Kind::Protocol, text); }

// The state of one turn; dropped with everything in it when the turn fails.
class Turn {
 public:
  Turn(WorkerProcess& worker, vfs::Overlay& overlay, const EngineConfig& config, const Deadline& deadline)
      : worker_(worker), overlay_(overlay), config_(config), deadline_(deadline), usage_(config.budget) {}

  ExecutionOutcome serve() {
    for (;;) {
      auto event = worker_.next_event(deadline_);
      if (!event.ok()) return err(event.take_error());
      if (answered_ >= kMaxTurnEvents) return err(protocol("worker event limit exceeded"));
      if (!event->kind) return err(protocol("child event has no kind"));
      auto step = answer(std::move(*event->kind));
      if (!step.ok()) return err(step.take_error());
      if (auto* done = std::get_if<ExecutionOutput>(&*step)) return std::move(*done);
      ++answered_;
    }
  }

 private:
  struct Continue {};
  using Progress = std::variant<Continue, ExecutionOutput>;
  using Step = Result<Progress, TeskError>;

  Step answer(ChildEventKind kind) {
    if (auto* p = std::get_if<PrintEvent>(&kind)) return print(*p);
    if (auto* c = std::get_if<FunctionCallEvent>(&kind)) return function_call(*c);
    if (auto* o = std::get_if<OsCallEvent>(&kind)) return os_call(*o);
    if (std::holds_alternative<NameLookupEvent>(kind)) return reply(name_lookup_reply_request());
    if (std::holds_alternative<ResolveFuturesEvent>(kind)) {
      return err(TeskError::unsupported(kUnsupportedFutureResolution));
    }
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
    uint64_t total = 0;
    if (__builtin_add_overflow(output_bytes_, p.text.size(), &total)) total = UINT64_MAX;
    if (auto over = check_limit(LimitKind::OutputBytes, config_.budget.max_output_bytes, total)) {
      return err(TeskError::budget(*over));
    }
    printed_ += p.text;
    output_bytes_ = total;
    return Progress{Continue{}};
  }

  Step function_call(FunctionCallEvent& c) {
    if (c.object_id || !is_tool_name(c.name)) {
      return err(TeskError::unsupported(kUnsupportedExternalCall, std::move(c.name)));
    }
    return finish(c.call_id,
                  serve_tool_call(c.name, c.args, c.kwargs, overlay_, config_, usage_, denials_));
  }

  Step os_call(OsCallEvent& o) {
    if (!o.call) return err(protocol("OS call has no typed arm"));
    auto call = os_call_from_member(std::move(*o.call));
    if (!call.ok()) return err(worker_failure_clipped(Kind::Protocol, call.error().display()));
    return finish(o.call_id, serve_os_call(*call, overlay_, config_, usage_, denials_));
  }

  // A value or an exception goes back to the program; a failure ends the run.
  Step finish(uint32_t call_id, FinishedCall finished) {
    if (auto* fail = std::get_if<FinishedCall::Fail>(&finished.variant())) return err(std::move(fail->error));
    return reply(call_reply_request(call_id, std::move(finished)));
  }

  Step reply(const WorkerRequest& request) {
    if (auto written = worker_.write_request(request, deadline_); !written.ok()) return err(written.take_error());
    return Progress{Continue{}};
  }

  Step complete(CompleteEvent& c) {
    if (!c.value.present) return err(protocol("complete event has no value"));
    if (!c.value.object) {
      return err(worker_failure_clipped(Kind::Protocol, ConversionError::missing_field("TeskObject.kind").display()));
    }
    auto size = check_result_size(*c.value.object, config_.budget.max_result_bytes);
    if (!size.ok()) return err(TeskError::budget(size.error()));
    ExecutionOutput out;
    out.printed = std::move(printed_);
    out.denials = std::move(denials_);
    out.result = std::move(*c.value.object);
    out.os_calls = usage_.os_calls;
    out.read_bytes = usage_.read_bytes;
    out.write_bytes = usage_.write_bytes;
    out.directory_entries = usage_.directory_entries;
    out.output_bytes = output_bytes_;
    out.denied_accesses = usage_.denied_accesses;
    out.result_bytes = *size;
    return Progress{std::move(out)};
  }

  WorkerProcess& worker_;
  vfs::Overlay& overlay_;
  const EngineConfig& config_;
  const Deadline& deadline_;
  ExecutionUsage usage_;
  std::vector<DeniedAccess> denials_;
  std::string printed_;
  uint64_t output_bytes_ = 0;
  uint64_t answered_ = 0;
};

bool reusable_after(const ExecutionOutcome& outcome) {
  if (outcome.ok()) return true;
  const TeskError& e = outcome.error();
  return e.as<TeskError::Interpreter>() != nullptr || e.as<TeskError::Unsupported>() != nullptr;
}

}  // namespace

ExecutionOutcome execute(WorkerProcess& worker, std::string program, vfs::Overlay& overlay,
                         const EngineConfig& config, interp::Duration timeout) {
  // Every frame of this run is measured against this run's budget.
  worker.limits().store(worker_limits_for(config.budget));
  worker.begin_turn();
  const SigpipeBlocked writes_of_this_turn;
  auto deadline = Deadline::after(timeout);
  if (!deadline) return err(worker_failure(Kind::Timeout, "worker deadline overflow"));
  if (auto w = worker.write_request(configure_request(config), *deadline); !w.ok()) return err(w.take_error());
  if (auto ack = worker.expect_ack(*deadline, "configure"); !ack.ok()) return err(ack.take_error());
  if (auto w = worker.write_request(execute_request(std::move(program)), *deadline); !w.ok()) {
    return err(w.take_error());
  }
  return Turn(worker, overlay, config, *deadline).serve();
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

ExecutionOutcome dispose_worker(WorkerPool& pool, std::unique_ptr<WorkerProcess> worker, ExecutionOutcome outcome,
                                interp::Duration timeout) {
  if (!reusable_after(outcome)) {
    worker->terminate();
    return outcome;
  }
  if (!worker->reset(timeout).ok()) {
    // The run's own outcome stands; only the worker is lost.
    worker->terminate();
    return outcome;
  }
  if (auto released = pool.release(std::move(worker)); !released.ok()) return err(released.take_error());
  return outcome;
}

}  // namespace jeq::engine
