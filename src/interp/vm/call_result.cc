/*
 * Turns the outcome of a call into the machine's next step, and carries the errors of direct
 * entries beside their answers. A CallResult owns its payload, which meets one of three ends here:
 * handle_call_result moves it to the stack or into a run exit, unsupported_call_result_error
 * refuses it where the run cannot pause, and release_call_result gives up its references. An error
 * of a direct entry goes through a per-thread slot instead: park_error fills it and answers
 * failed, and raise_parked empties it and raises. A parked error must be taken before the next one
 * is parked.
 */
#include "interp/vm/call_result.h"

#include <optional>
#include <string>

#include "base/fatal.h"
#include "interp/heap/names.h"
#include "interp/vm/async_exec.h"

namespace jeq::interp {

// FramePushed and OsCall match no branch, so nothing is released for them. A released value is
// overwritten with None so that the result no longer names a reference it gave up.
void release_call_result(Heap& heap, CallResult& r) {
  if (auto* v = std::get_if<call::Value>(&r)) {
    heap.release(v->value);
    v->value = Value::none();
  } else if (auto* e = std::get_if<call::ExternalCall>(&r)) {
    release_args(heap, e->args);
  } else if (auto* m = std::get_if<call::HostMethodCall>(&r)) {
    release_args(heap, m->args);
  } else if (auto* a = std::get_if<call::AttributeLookup>(&r)) {
    release_fallback(heap, a->fallback);
  } else if (auto* w = std::get_if<call::AwaitValue>(&r)) {
    heap.release(w->value);
    w->value = Value::none();
  } else if (auto* o = std::get_if<call::OsCallWithContinuation>(&r)) {
    release_continuation(heap, o->continuation);
  }
}

namespace {
thread_local std::optional<RunError> t_parked_error;
}  // namespace

DirectAnswer park_error(RunError error) {
  if (t_parked_error) fatal("a direct entry's error was left untaken");
  t_parked_error.emplace(std::move(error));
  return DirectAnswer::failed();
}

RunError take_parked_error() {
  if (!t_parked_error) fatal("a direct entry failed without parking its error");
  RunError e = std::move(*t_parked_error);
  // Moving the error out leaves the optional engaged, so without the reset the next park_error
  // would end in fatal.
  t_parked_error.reset();
  return e;
}

Step Vm::raise_parked() { return raise(take_parked_error()); }

Step handle_call_result(Vm& vm, Result<CallResult, RunError> r) {
  if (!r.ok()) return vm.raise(r.take_error());
  CallResult& result = *r;
  if (auto* v = std::get_if<call::Value>(&result)) {
    vm.push(v->value);
    return Step::Continue;
  }
  if (std::holds_alternative<call::FramePushed>(result)) return Step::Continue;
  if (auto* e = std::get_if<call::ExternalCall>(&result)) {
    // The id is read before the increment: with next_call_id at 7, this exit carries 7 and the
    // next request gets 8.
    ExternalCallExit exit{vm.scheduler.next_call_id++, std::move(e->name), std::move(e->args), vm.external_name_ip};
    vm.external_name_ip.reset();
    return vm.stop(FrameExit(std::move(exit)));
  }
  if (auto* o = std::get_if<call::OsCall>(&result)) {
    return vm.stop(FrameExit(OsCallExit{vm.scheduler.next_call_id++, std::move(o->request), {}}));
  }
  if (auto* o = std::get_if<call::OsCallWithContinuation>(&result)) {
    OsCallExit exit{vm.scheduler.next_call_id++, std::move(o->request), o->continuation};
    // The exit has taken over the continuation, and emptying the source leaves it one owner.
    o->continuation = OsCallContinuation{};
    return vm.stop(FrameExit(std::move(exit)));
  }
  if (auto* m = std::get_if<call::HostMethodCall>(&result)) {
    return vm.stop(
        FrameExit(MethodCallExit{vm.scheduler.next_call_id++, m->identity, std::move(m->args), std::move(m->name)}));
  }
  if (auto* a = std::get_if<call::AttributeLookup>(&result)) {
    // Unlike the other host requests, an attribute lookup draws no call id.
    AttributeLookupExit exit{a->is_class, a->identity, a->fallback, std::move(a->name), std::move(a->type_name)};
    a->fallback = FallbackSlot{};
    return vm.stop(FrameExit(std::move(exit)));
  }
  if (auto* w = std::get_if<call::AwaitValue>(&result)) {
    vm.push(w->value);
    return await_top_of_stack(vm);
  }
  fatal("internal error: entered unreachable code: every call result is handled above");
}

RunError missing_host_attribute_error(bool is_type, std::string_view type_name, std::string_view name) {
  if (!is_type) return no_attribute_error(type_name, name);
  return exc_error(ExcType::AttributeError,
                   "type object '" + std::string(type_name) + "' has no attribute '" + std::string(name) + "'");
}

RunError unsupported_call_result_error(Vm& vm, std::string_view context, CallResult r) {
  const std::string ctx(context);
  // The text is complete before r is released, since the names in it come from r's own payload.
  auto refuse = [&](std::string text) {
    release_call_result(vm.heap(), r);
    return exc_error(ExcType::NotImplementedError, ctx + ": " + text + " is not yet supported in this context");
  };
  if (auto* e = std::get_if<call::ExternalCall>(&r)) return refuse("external function '" + e->name + "'");
  if (auto* o = std::get_if<call::OsCall>(&r)) return refuse("OS function '" + std::string(o->request.name()) + "'");
  if (auto* o = std::get_if<call::OsCallWithContinuation>(&r)) {
    return refuse("OS function '" + std::string(o->request.name()) + "'");
  }
  if (auto* m = std::get_if<call::HostMethodCall>(&r)) return refuse("method call '" + m->name + "'");
  if (std::holds_alternative<call::AwaitValue>(r)) return refuse("awaiting a value");
  if (auto* a = std::get_if<call::AttributeLookup>(&r)) {
    RunError e = missing_host_attribute_error(a->is_class, a->type_name, a->name);
    release_call_result(vm.heap(), r);
    return e;
  }
  // A Value or FramePushed ends here, so callers must consume those before asking for a refusal.
  fatal("internal error: entered unreachable code: completed calls are handled above");
}

}  // namespace jeq::interp
