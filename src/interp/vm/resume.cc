// Continuing a paused run with the host's answer: to a name or attribute
// lookup, to a function call or an OS call, or an exception raised into it.
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/vm/call_result.h"
#include "interp/vm/exchange.h"
#include "interp/vm/kind_table.h"
#include "interp/vm/run_parts.h"

namespace jeq::interp {
namespace {

// The row of the file a continuation holds.
const KindMachine& file_row(Vm& vm, const OsCallContinuation& c) { return kind_table(vm.heap().get(c.file).kind()); }

// Lets the file a failed OS call's continuation holds put back what the
// continuation recorded.
void undo_continuation(Vm& vm) {
  // The continuation leaves the machine before the undo runs, so it is used up once. The file's
  // reference is dropped last, which keeps the file alive while its row puts things back.
  OsCallContinuation c = std::exchange(vm.continuation, OsCallContinuation{});
  if (!c.holds_file()) return;
  if (const auto undo = file_row(vm, c).file_failed) undo(vm.heap(), c.file, c);
  vm.heap().dec_ref(c.file);
}

// Pushes a value the program receives and runs on.
LoopResult push_and_run(Vm& vm, Value v) {
  vm.push(v);
  return vm.run();
}

// Works in a fixed order: a recorded rewrite changes the host's object first, the result is
// converted to a heap value, and then a file continuation may take that value in before the
// program sees an answer.
LoopResult apply_returned(Vm& vm, TeskObject t) {
  if (vm.continuation.kind == OsCallContinuation::Kind::RewriteAnswer) {
    // Taking the continuation out here means a failed rewrite finds no file to undo, and the
    // switch below does not meet RewriteAnswer again.
    const AnswerRewrite rewrite = std::exchange(vm.continuation, OsCallContinuation{}).rewrite;
    auto rewritten = rewrite(std::move(t));
    if (!rewritten.ok()) return resume_with_exception(vm, rewritten.take_error());
    t = std::move(*rewritten);
  }
  auto converted = host_exchange().from_host(vm, std::move(t));
  if (!converted.ok()) {
    // The program never sees a value it cannot hold: the run ends here.
    IntoValueError e = converted.take_error();
    // A resource error passes through unchanged; other conversion failures become a RuntimeError.
    // Both are returned directly instead of going through resume_with_exception, so the program's
    // handlers get no chance to catch them.
    if (e.resource) return err(std::move(*e.resource));
    return err(exc_error(ExcType::RuntimeError, "invalid return type: " + e.text));
  }
  const Value v = *converted;
  // Emptied before the file cases run: they drop the file's reference themselves, and a later
  // resume_with_exception would otherwise undo the same continuation and drop it a second time.
  OsCallContinuation c = std::exchange(vm.continuation, OsCallContinuation{});
  switch (c.kind) {
    case OsCallContinuation::Kind::None: return push_and_run(vm, v);
    case OsCallContinuation::Kind::WritePosition: {
      const auto written = file_row(vm, c).file_written;
      if (written == nullptr) fatal("a write's continuation holds an object that is not a file");
      // The file takes note of the written count, but the program receives v itself, so v is
      // released here only when the step fails.
      auto r = written(vm, c.file, v);
      vm.heap().dec_ref(c.file);
      if (!r.ok()) {
        vm.heap().release(v);
        return resume_with_exception(vm, r.take_error());
      }
      return push_and_run(vm, v);
    }
    case OsCallContinuation::Kind::BufferStore: {
      const auto loaded = file_row(vm, c).file_loaded;
      if (loaded == nullptr) fatal("a read's continuation holds an object that is not a file");
      // The program receives what the file makes of the loaded data, not v: the result is pushed
      // in its place, and v is not touched here after the call.
      auto r = loaded(vm, c.file, v);
      vm.heap().dec_ref(c.file);
      if (!r.ok()) return resume_with_exception(vm, r.take_error());
      return push_and_run(vm, *r);
    }
    case OsCallContinuation::Kind::RewriteAnswer: break;
  }
  fatal("internal error: entered unreachable code: a rewritten answer is handled before heap conversion");
}

}  // namespace

// Undoes the pending file operation before unwinding, so that a handler in the program finds the
// file already put back. If unwinding itself returns an error, that error is the outcome and
// nothing runs on.
LoopResult resume_with_exception(Vm& vm, RunError error) {
  undo_continuation(vm);
  auto h = vm.unwind_exception(std::move(error), std::nullopt);
  JEQ_TRY(h);
  // A parked frame has nothing to execute now, so the machine reports the stall instead of running
  // it.
  if (vm.frame.parked) return vm.stalled();
  return vm.run();
}

// A returned value may still pass through the continuation; an exception or an unknown name goes
// through resume_with_exception, which undoes it. A future becomes a heap object that the program
// receives at once, before its result is known.
LoopResult apply_external_result(Vm& vm, ExternalResult answer) {
  if (auto* ret = std::get_if<ExternalResult::Return>(&answer.v)) return apply_returned(vm, std::move(ret->value));
  if (auto* e = std::get_if<ExternalResult::Error>(&answer.v)) {
    return resume_with_exception(vm, from_host_exception(std::move(e->exception)));
  }
  if (auto* f = std::get_if<ExternalResult::Future>(&answer.v)) {
    auto made = vm.heap().allocate_object(ExternalFuture{f->call_id, std::nullopt, std::nullopt});
    if (!made.ok()) return resume_with_exception(vm, made.error().into_run_error());
    const HeapId id = *made;
    // The one future object is held in two places, the scheduler and the stack, so it needs a
    // second reference before it is handed to both.
    vm.heap().inc_ref(id);
    vm.scheduler.insert_future(vm.heap(), f->call_id, id);
    return push_and_run(vm, Value::ref(id));
  }
  const std::string& name = std::get<ExternalResult::NotFound>(answer.v).name;
  return resume_with_exception(vm, exc_error(ExcType::NameError, "name '" + name + "' is not defined"));
}

// Accepts only a run paused on a function or OS call; any other pause is fatal, checked before the
// run is taken apart. The outcome is computed while the machine is still in place, and only then
// are the parts moved into finish.
RunProgress apply_os_call_result(RunProgress paused, ExternalResult answer, PrintWriter& print) {
  if (paused.get<FunctionCallPause>() == nullptr && paused.get<OsCallPause>() == nullptr) {
    fatal("apply_os_call_result: the run is not paused on a call");
  }
  Resumed p = resume_parts(paused, print);
  LoopResult r = apply_external_result(*p.vm, std::move(answer));
  return finish(std::move(p.vm), std::move(r), std::move(p.heap), std::move(p.program));
}

RunProgress resume_lookup(RunProgress paused, NameLookupResult answer, PrintWriter& print) {
  const NameLookupPause* target = paused.get<NameLookupPause>();
  if (target == nullptr) fatal("resume_lookup: the run is not paused on a name lookup");
  // Copied because the pause lives inside the paused run, which resume_parts takes apart, while
  // its name and slot are still needed below.
  const NameLookupPause t = *target;
  Resumed p = resume_parts(paused, print);
  Vm& vm = *p.vm;
  // Taken out of the machine before the program runs on, so this lookup's fallback cannot be
  // mistaken for that of a later one.
  FallbackSlot fallback = std::exchange(vm.fallback, FallbackSlot{});
  // Each branch below sets exactly one of these two, which is what makes the final read of r
  // valid.
  std::optional<LoopResult> r;
  std::optional<RunError> failure;
  if (auto* found = std::get_if<NameLookupResult::Found>(&answer.v)) {
    auto v = host_exchange().from_host(vm, std::move(found->value));
    if (!v.ok()) {
      IntoValueError e = v.take_error();
      failure = e.resource ? std::move(*e.resource)
                           : exc_error(ExcType::RuntimeError, "invalid name lookup result: " + e.text);
    } else if (fallback.kind == FallbackSlot::Kind::HasAttr) {
      // The hasattr case needs only the fact that the name exists, so the value is dropped and
      // True pushed.
      vm.heap().release(*v);
      r.emplace(push_and_run(vm, Value::boolean(true)));
    } else {
      if (fallback.kind == FallbackSlot::Kind::Default) release_fallback(vm.heap(), fallback);
      if (!t.attribute) {
        // The answer is kept in the name's slot: the next read does not ask again.
        const size_t at = t.is_global ? t.slot : vm.frame.stack_base + t.slot;
        if (at >= (t.is_global ? vm.globals.size() : vm.stack.size())) fatal("index out of range: lookup slot");
        Value& slot = t.is_global ? vm.globals[at] : vm.stack[at];
        // The slot gets its own reference, apart from the one pushed below. The new value is in
        // place before the old one is released.
        vm.heap().release(std::exchange(slot, clone_ref(*v, vm.heap())));
      }
      r.emplace(push_and_run(vm, *v));
    }
  } else if (std::holds_alternative<NameLookupResult::Undefined>(answer.v)) {
    if (fallback.kind == FallbackSlot::Kind::HasAttr) {
      r.emplace(push_and_run(vm, Value::boolean(false)));
    } else if (fallback.kind == FallbackSlot::Kind::Default) {
      // The default's reference moves to the stack, and the local fallback is emptied so that it
      // no longer names it.
      r.emplace(push_and_run(vm, std::exchange(fallback, FallbackSlot{}).default_value));
    } else if (t.attribute) {
      failure = missing_host_attribute_error(t.attribute->is_type, t.attribute->type_name, t.name);
    } else {
      failure = name_error(t.name);
    }
  } else {
    failure = from_host_exception(std::move(std::get<NameLookupResult::Error>(answer.v).exception));
  }
  // All failures meet here: the unused fallback is released first, then the error is raised inside
  // the program, where it can be caught.
  if (failure) {
    release_fallback(vm.heap(), fallback);
    r.emplace(resume_with_exception(vm, std::move(*failure)));
  }
  return finish(std::move(p.vm), std::move(*r), std::move(p.heap), std::move(p.program));
}

// Turns an exit that would need the host into an error, for a caller that cannot pause. With
// context "f" and an external call to g the text reads "f: external function 'g' is not yet
// supported in this context".
RunError unsupported_frame_exit_error(Vm& vm, std::string_view context, FrameExit exit) {
  const std::string ctx(context);
  // The text arrives as a string of its own, built before the exit it quotes is released.
  auto refuse = [&](std::string text) {
    release_exit(vm.heap(), exit);
    return exc_error(ExcType::NotImplementedError, ctx + ": " + text + " is not yet supported in this context");
  };
  if (auto* call = std::get_if<ExternalCallExit>(&exit)) return refuse("external function '" + call->name + "'");
  if (auto* os = std::get_if<OsCallExit>(&exit)) return refuse("OS function '" + std::string(os->request.name()) + "'");
  if (auto* m = std::get_if<MethodCallExit>(&exit)) return refuse("method call '" + m->name + "'");
  if (std::holds_alternative<ResolveFuturesExit>(exit)) return refuse("resolving async futures");
  if (auto* a = std::get_if<AttributeLookupExit>(&exit)) {
    // Built before the release, since it reads the names held in the exit.
    RunError e = missing_host_attribute_error(a->is_type, a->type_name, a->name);
    release_exit(vm.heap(), exit);
    return e;
  }
  if (auto* lookup = std::get_if<NameLookupExit>(&exit)) return name_error(vm.name_text(lookup->name));
  fatal("internal error: entered unreachable code: return exits are handled above");
}

}  // namespace jeq::interp
