// Raising and unwinding: traceback entries, the exception tables of the
// frames, and the conversion of raised values into run errors.
#include <algorithm>
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/vm/async_exec.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

StringId Vm::frame_name(const Frame& f) const {
  if (!f.function_id) return id_of(StaticString::Module);
  if (*f.function_id >= program.functions.size()) fatal("Function not found");
  return program.functions[*f.function_id].name.name;
}

CodeRange Vm::position_at(const Code& code, size_t offset) const {
  if (offset > UINT32_MAX) return {};
  const auto& table = code.location_table;
  for (size_t i = table.size(); i > 0; --i) {
    if (table[i - 1].offset <= offset) return table[i - 1].range;
  }
  return {};
}

void Vm::add_caller_entry(RunError& error, const Frame& caller, uint32_t call_site, RawStackFrame*& outermost) const {
  if (error.kind() == RunErrorKind::Internal) return;
  ExceptionRaise& r = error.raise();
  const CodeRange pos = position_at(*caller.code, call_site);
  const StringId name = frame_name(caller);
  if (!r.frame) {
    r.frame = std::make_unique<RawStackFrame>(pos, name, nullptr, false);
    outermost = r.frame.get();
    return;
  }
  if (!r.frame->frame_name) {
    r.frame->frame_name = name;
    r.frame->hide_caret = false;
    return;
  }
  // The walk starts at the entry added last, so that a chain as deep as the
  // recursion limit is built in linear time.
  RawStackFrame* outer = outermost != nullptr ? outermost : r.frame.get();
  while (outer->parent) outer = outer->parent.get();
  outer->parent = std::make_unique<RawStackFrame>(pos, name, nullptr, false);
  outermost = outer->parent.get();
}

Step Vm::raise(RunError error, std::optional<Value> exc_value) {
  auto r = unwind_exception(std::move(error), exc_value);
  if (!r.ok()) return stop(err(r.take_error()));
  if (frame.parked) return stall_exit();
  return Step::Continue;
}

Step Vm::stall_exit() { return stop(stalled()); }

LoopResult Vm::stalled() const {
  std::vector<uint32_t> ids = scheduler.pending_call_ids();
  if (!ids.empty()) return FrameExit(ResolveFuturesExit{std::move(ids)});
  return err(RunError::internal(
      "asyncio scheduler stalled: exception discarded with no task to run and no pending external calls"));
}

namespace {

uint64_t traceback_bytes(const RawStackFrame* chain) {
  return chain == nullptr ? 0 : block_charge(chain->depth(), sizeof(RawStackFrame));
}

}  // namespace

// A caught exception keeps the traceback it collected on its way here: the
// re-raise at the end of its handler (a bare `raise`, an unmatched except
// clause, a finally or with body left by the error) goes on with it, so
// the frames it passed through before it was caught are not lost.
Result<void, MemoryExceeded> Vm::keep_traceback(const Value& exc, std::unique_ptr<RawStackFrame> chain) {
  if (!exc.is(ValueKind::Ref)) return {};
  ExceptionObject* object = heap().get(exc.as_ref()).get<ExceptionObject>();
  if (object == nullptr) return {};
  JEQ_TRY(heap().charge_to(exc.as_ref(), traceback_bytes(chain.get())));
  heap().credit_from(exc.as_ref(), traceback_bytes(object->traceback.get()));
  object->traceback = std::move(chain);
  return {};
}

Result<Vm::Handled, RunError> Vm::unwind_exception(RunError error, std::optional<Value> exc_value) {
  std::optional<Value> exc_object = exc_value;
  if (error.kind() == RunErrorKind::Exc && !exc_object) {
    // An exception object the memory limit refuses ends the run with the
    // uncatchable MemoryError instead.
    auto made = heap().new_object(ExceptionObject{
        SimpleException{error.raise().exc.exc_type, error.raise().exc.arg, error.raise().exc.data.clone()}});
    if (made.ok()) {
      exc_object = *made;
    } else {
      error = made.take_error();
    }
  }
  if (error.kind() != RunErrorKind::Internal && !error.raise().frame) {
    ExceptionRaise& r = error.raise();
    r.frame = std::make_unique<RawStackFrame>(position_at(*frame.code, instruction_ip), frame_name(frame), nullptr,
                                              r.hide_caret);
  }
  // The outermost entry of the error's chain while this unwinding adds to it.
  RawStackFrame* outermost = nullptr;
  if (error.kind() != RunErrorKind::Exc) {
    if (exc_object) heap().release(*exc_object);
    while (!frames.empty()) {
      const std::optional<uint32_t> site = frame.call_site;
      const bool nested_end = pop_frame();
      if (error.kind() == RunErrorKind::UncatchableExc && site) add_caller_entry(error, frame, *site, outermost);
      // A nested run ends at the frame it started with: its native caller
      // raises the error on in the frames below.
      if (nested_end) break;
    }
    return err(std::move(error));
  }
  const Value exc = *exc_object;
  for (;;) {
    if (instruction_ip > UINT32_MAX) fatal("instruction IP exceeds u32");
    for (const ExceptionTableEntry& e : frame.code->exception_table) {
      if (e.start <= instruction_ip && instruction_ip < e.end) {
        if (auto kept = keep_traceback(exc, std::move(error.raise().frame)); !kept.ok()) {
          heap().release(exc);
          return unwind_exception(kept.error().into_run_error(), std::nullopt);
        }
        const size_t depth = frame.stack_base + frame.locals_count + e.stack_depth;
        if (depth > stack.size()) fatal("exception handler stack depth beyond the stack");
        truncate_stack(depth);
        const size_t exc_depth = frame.exc_base + e.exc_stack_depth;
        while (exception_stack.size() > exc_depth) {
          const Value v = exception_stack.back();
          exception_stack.pop_back();
          heap().release(v);
        }
        if (e.finally_flag == 0) push(clone_ref(exc, heap()));
        // Handlers nest no deeper than the code's blocks: forced.
        exception_stack.push_back_forced(heap().account(), exc);
        frame.ip = std::min<size_t>(e.handler, frame.bytecode_len);  // a start or the end: see check_handlers
        return Handled{};
      }
    }
    if (frames.empty()) {
      heap().release(exc);
      // A spawned task's failure goes to whoever awaits the task; raised
      // there, it is unwound in that task's frames.
      if (scheduler.current_task.value_or(0) == 0) return err(std::move(error));
      auto handed = handle_task_failure(*this, std::move(error));
      if (handed.ok()) return Handled{};
      return unwind_exception(handed.take_error(), std::nullopt);
    }
    const std::optional<uint32_t> site = frame.call_site;
    const bool nested_end = pop_frame();
    // The frame whose instruction started a nested run gets its entry at
    // that instruction here, as a caller gets it at its call: when the
    // error then comes back through the native operation it already
    // carries entries, and the frame would otherwise be left out.
    if (site) add_caller_entry(error, frame, *site, outermost);
    if (nested_end) {
      heap().release(exc);
      return err(std::move(error));
    }
  }
}

RunError Vm::raise_value(const Value& v) {
  std::optional<SimpleException> exc;
  if (v.is(ValueKind::Builtin) && v.as_builtin().variant == BuiltinVariant::ExcType) {
    exc = SimpleException{v.as_builtin().exc, std::nullopt, {}};
  } else if (v.is(ValueKind::Ref)) {
    if (const auto* e = heap().get(v.as_ref()).get<ExceptionObject>()) {
      exc = SimpleException{e->exc.exc_type, e->exc.arg, e->exc.data.clone()};
    }
  }
  if (!exc) return exc_error(ExcType::TypeError, "exceptions must derive from BaseException");
  ExceptionRaise r;
  r.exc = std::move(*exc);
  r.frame = std::make_unique<RawStackFrame>(position_at(*frame.code, instruction_ip), frame_name(frame), nullptr, true);
  return RunError::exc(std::move(r));
}

}  // namespace jeq::interp
