#include "interp/vm/run.h"

#include <string>

#include "base/fatal.h"
#include "interp/value/source_map.h"
#include "interp/vm/exchange.h"

namespace jeq::interp {

struct RunParts {
  static std::unique_ptr<Heap> take_heap(PausedRun& p) { return std::move(p.heap_); }
  static std::unique_ptr<CompiledProgram> take_program(PausedRun& p) { return std::move(p.program_); }
};

namespace {

std::function<void(Heap&)>& finished_heap_observer() {
  static std::function<void(Heap&)> observer;
  return observer;
}

// Releases the machine, lets an observer see the heap, then frees it.
void close_run(std::unique_ptr<Vm>& vm, std::unique_ptr<Heap>& heap) {
  vm.reset();
  if (finished_heap_observer()) finished_heap_observer()(*heap);
  heap.reset();
}

void release_snapshot(Heap& heap, VmSnapshot& s) {
  for (const Value& v : s.stack) heap.release(v);
  for (const Value& v : s.globals) heap.release(v);
  for (const Value& v : s.exception_stack) heap.release(v);
  s.stack.clear();
  s.globals.clear();
  s.exception_stack.clear();
  s.scheduler.release(heap);
}

// The exchange form of the error that ended a run, with its traceback
// quoting the program's source.
TeskException exception_of(const RunError& e, const CompiledProgram& program) {
  TeskException out;
  if (e.kind() == RunErrorKind::Internal) {
    out.exc_type = ExcType::RuntimeError;
    out.message = "Internal error in tesk: " + e.internal_text();
    return out;
  }
  const ExceptionRaise& r = e.raise();
  out.exc_type = r.exc.exc_type;
  out.message = r.exc.arg;
  out.data = r.exc.data.clone();
  if (!r.frame) return out;
  SourceMap map(program.source);
  for (const RawStackFrame* f = r.frame.get(); f != nullptr; f = f->parent.get()) {
    StackFrame s;
    s.filename = std::string(program.interns.get_str(f->position.filename));
    if (f->frame_name && *f->frame_name != id_of(StaticString::Module)) {
      s.frame_name = std::string(program.interns.get_str(*f->frame_name));
    }
    Excerpt x = map.excerpt(f->position.start_byte, f->position.end_byte);
    s.start = x.start;
    s.end = x.end;
    s.preview_line = std::move(x.text);
    s.hide_caret = f->hide_caret;
    out.traceback.push_back(std::move(s));
  }
  std::reverse(out.traceback.begin(), out.traceback.end());
  return out;
}

TeskException plain_error(ExcType t, std::string message) {
  TeskException e;
  e.exc_type = t;
  e.message = std::move(message);
  return e;
}

VmSnapshot into_snapshot(Vm& vm) {
  VmSnapshot s;
  if (!vm.frame.parked) {
    for (const Frame& f : vm.frames) {
      if (f.parked) fatal("cannot serialize a parked frame");
      if (f.marked_for_return) fatal("cannot serialize frame marked for return - not yet supported");
      s.frames.push_back(save_frame(f));
    }
    if (vm.frame.marked_for_return) fatal("cannot serialize frame marked for return - not yet supported");
    s.frames.push_back(save_frame(vm.frame));
  }
  s.stack = std::move(vm.stack);
  s.globals = std::move(vm.globals);
  s.exception_stack = std::move(vm.exception_stack);
  vm.stack.clear();
  vm.globals.clear();
  vm.exception_stack.clear();
  s.scheduler = std::move(vm.scheduler);
  vm.scheduler = Scheduler{};
  s.instruction_ip = vm.instruction_ip;
  return s;
}

std::unique_ptr<Vm> restore(VmSnapshot& s, const CompiledProgram& program, Heap& heap) {
  auto vm = std::make_unique<Vm>(program, heap, std::move(s.globals));
  vm->stack = std::move(s.stack);
  vm->exception_stack = std::move(s.exception_stack);
  vm->scheduler = std::move(s.scheduler);
  s.scheduler = Scheduler{};
  vm->instruction_ip = s.instruction_ip;
  std::vector<Frame> frames;
  for (const FrameSnapshot& fs : s.frames) {
    const Code* code = program.module_code.get();
    std::optional<FunctionId> fid;
    if (fs.flags & 1) {
      if (fs.function_id >= program.functions.size()) fatal("Function not found");
      code = program.functions[fs.function_id].code.get();
      fid = fs.function_id;
    }
    Frame f = Frame::for_code(*code, fid);
    if (fs.call_site_flag) f.call_site = fs.call_site;
    f.ip = fs.ip;
    f.stack_base = fs.stack_base;
    f.exc_base = fs.exc_base;
    f.locals_count = fs.locals_count;
    f.init_check = fs.init_check != 0;
    frames.push_back(f);
  }
  if (frames.empty()) {
    vm->frame = Frame::for_code(*program.module_code, std::nullopt);
    vm->frame.parked = true;
  } else {
    vm->frame = frames.back();
    frames.pop_back();
    vm->frames = std::move(frames);
  }
  vm->call_depth = vm->frames.size();
  s.frames.clear();
  return vm;
}

// The closing steps of every start and resume.
RunProgress finish(std::unique_ptr<Vm> vm, LoopResult r, std::unique_ptr<Heap> heap,
                   std::unique_ptr<CompiledProgram> program) {
  if (!r.ok()) {
    TeskException e = exception_of(r.error(), *program);
    close_run(vm, heap);
    return RunProgress(std::move(e), std::nullopt);
  }
  FrameExit& exit = *r;
  std::optional<RunProgress::Kind> kind;
  if (auto* ret = std::get_if<ReturnExit>(&exit)) {
    TeskObject t = value_to_tesk(*vm, ret->value);
    heap->release(ret->value);
    close_run(vm, heap);
    return RunProgress(RunComplete{std::move(t)}, std::nullopt);
  }
  if (auto* call = std::get_if<ExternalCallExit>(&exit)) {
    FunctionCallPause p;
    p.name = call->name;
    p.call_id = call->call_id;
    for (const Value& v : call->args.positional) p.args.push_back(value_to_tesk(*vm, v));
    for (const auto& [k, v] : call->args.keywords) {
      TeskObject key = value_to_tesk(*vm, k);
      TeskObject val = value_to_tesk(*vm, v);
      p.kwargs.push_back(TeskPair{std::move(key), std::move(val)});
    }
    release_exit(*heap, exit);
    kind.emplace(std::move(p));
  } else if (auto* lookup = std::get_if<NameLookupExit>(&exit)) {
    kind.emplace(NameLookupPause{std::string(program->interns.get_str(lookup->name)), lookup->slot,
                                 lookup->kind == NameLookupExit::Kind::GlobalSlot});
  } else if (auto* futures = std::get_if<ResolveFuturesExit>(&exit)) {
    kind.emplace(ResolveFuturesPause{futures->call_ids});
  }
  VmSnapshot snapshot = into_snapshot(*vm);
  vm.reset();
  return RunProgress(std::move(*kind), PausedRun(std::move(heap), std::move(snapshot), std::move(program)));
}

struct Resumed {
  std::unique_ptr<Heap> heap;
  std::unique_ptr<CompiledProgram> program;
  std::unique_ptr<Vm> vm;
};

Resumed resume_parts(RunProgress& progress) {
  std::optional<PausedRun> paused = progress.take_paused();
  if (!paused) fatal("resume of a run that is not paused");
  Resumed r;
  r.heap = RunParts::take_heap(*paused);
  r.program = RunParts::take_program(*paused);
  r.vm = restore(paused->snapshot(), *r.program, *r.heap);
  return r;
}

RunError from_host_exception(TeskException x) {
  x.traceback.clear();
  return RunError::from_exception(std::move(x));
}

}  // namespace

void set_finished_heap_observer(std::function<void(Heap&)> observer) {
  finished_heap_observer() = std::move(observer);
}

PausedRun::~PausedRun() {
  if (heap_) release_snapshot(*heap_, snapshot_);
}

PausedRun& PausedRun::operator=(PausedRun&& other) noexcept {
  if (this != &other) {
    if (heap_) release_snapshot(*heap_, snapshot_);
    heap_ = std::move(other.heap_);
    snapshot_ = std::move(other.snapshot_);
    program_ = std::move(other.program_);
  }
  return *this;
}

LoopResult resume_with_exception(Vm& vm, RunError error) {
  auto h = vm.unwind_exception(std::move(error), std::nullopt);
  if (!h.ok()) return err(h.take_error());
  if (vm.frame.parked) {
    std::vector<uint32_t> ids = vm.scheduler.pending_call_ids();
    if (!ids.empty()) return FrameExit(ResolveFuturesExit{std::move(ids)});
    return err(RunError::internal(
        "asyncio scheduler stalled: exception discarded with no task to run and no pending external calls"));
  }
  return vm.run();
}

RunProgress run_start(CompiledProgram program, std::vector<TeskObject> inputs, ResourceTracker tracker) {
  auto prog = std::make_unique<CompiledProgram>(std::move(program));
  const size_t n = prog->global_count;
  auto heap = std::make_unique<Heap>(std::move(tracker), n);
  if (inputs.size() > n) {
    return RunProgress(plain_error(ExcType::RuntimeError, "too many inputs for namespace"), std::nullopt);
  }
  auto vm = std::make_unique<Vm>(*prog, *heap, std::vector<Value>(n, Value::undefined()));
  vm->stack.reserve(64);
  vm->frames.reserve(16);
  for (size_t i = 0; i < inputs.size(); ++i) {
    auto v = tesk_into_value(*vm, std::move(inputs[i]));
    if (!v.ok()) {
      IntoValueError e = v.take_error();
      close_run(vm, heap);
      if (e.resource) return RunProgress(exception_of(*e.resource, *prog), std::nullopt);
      return RunProgress(plain_error(ExcType::RuntimeError, "invalid input type: " + e.text), std::nullopt);
    }
    vm->globals[i] = *v;
  }
  LoopResult r = vm->run();
  return finish(std::move(vm), std::move(r), std::move(heap), std::move(prog));
}

RunProgress resume_lookup(RunProgress paused, NameLookupResult answer) {
  const NameLookupPause* target = paused.get<NameLookupPause>();
  if (target == nullptr) fatal("resume_lookup: the run is not paused on a name lookup");
  const NameLookupPause t = *target;
  Resumed p = resume_parts(paused);
  Vm& vm = *p.vm;
  std::optional<LoopResult> r;
  if (auto* found = std::get_if<NameLookupResult::Found>(&answer.v)) {
    auto v = tesk_into_value(vm, std::move(found->value));
    if (!v.ok()) {
      IntoValueError e = v.take_error();
      r.emplace(resume_with_exception(
          vm, e.resource ? std::move(*e.resource)
                         : exc_error(ExcType::RuntimeError, "invalid name lookup result: " + e.text)));
    } else {
      const size_t at = t.is_global ? t.slot : vm.frame.stack_base + t.slot;
      if (at >= (t.is_global ? vm.globals.size() : vm.stack.size())) fatal("index out of range: lookup slot");
      Value& slot = t.is_global ? vm.globals[at] : vm.stack[at];
      const Value old = slot;
      slot = clone_ref(*v, vm.heap());
      vm.heap().release(old);
      vm.push(*v);
      r.emplace(vm.run());
    }
  } else if (std::holds_alternative<NameLookupResult::Undefined>(answer.v)) {
    r.emplace(resume_with_exception(vm, name_error(t.name)));
  } else {
    r.emplace(resume_with_exception(vm, from_host_exception(std::move(std::get<NameLookupResult::Error>(answer.v).exception))));
  }
  return finish(std::move(p.vm), std::move(*r), std::move(p.heap), std::move(p.program));
}

RunProgress apply_call_result(RunProgress paused, ExternalResult answer) {
  if (paused.get<FunctionCallPause>() == nullptr) fatal("apply_call_result: the run is not paused on a call");
  Resumed p = resume_parts(paused);
  Vm& vm = *p.vm;
  std::optional<LoopResult> r;
  if (auto* ret = std::get_if<ExternalResult::Return>(&answer.v)) {
    auto v = tesk_into_value(vm, std::move(ret->value));
    if (!v.ok()) {
      IntoValueError e = v.take_error();
      // The program never sees a value it cannot hold: the run ends here.
      r.emplace(err(e.resource ? std::move(*e.resource)
                               : exc_error(ExcType::RuntimeError, "invalid return type: " + e.text)));
    } else {
      vm.push(*v);
      r.emplace(vm.run());
    }
  } else if (auto* e = std::get_if<ExternalResult::Error>(&answer.v)) {
    r.emplace(resume_with_exception(vm, from_host_exception(std::move(e->exception))));
  } else if (auto* f = std::get_if<ExternalResult::Future>(&answer.v)) {
    const HeapId id = vm.heap().allocate_object(ExternalFuture{f->call_id, std::nullopt});
    vm.heap().inc_ref(id);
    vm.scheduler.insert_future(vm.heap(), f->call_id, id);
    vm.push(Value::ref(id));
    r.emplace(vm.run());
  } else {
    const std::string& name = std::get<ExternalResult::NotFound>(answer.v).name;
    r.emplace(resume_with_exception(vm, exc_error(ExcType::NameError, "name '" + name + "' is not defined")));
  }
  return finish(std::move(p.vm), std::move(*r), std::move(p.heap), std::move(p.program));
}

RunError unsupported_frame_exit_error(Vm& vm, std::string_view context, FrameExit exit) {
  const std::string ctx(context);
  if (auto* call = std::get_if<ExternalCallExit>(&exit)) {
    RunError e = exc_error(ExcType::NotImplementedError,
                           ctx + ": external function '" + call->name + "' is not yet supported in this context");
    release_exit(vm.heap(), exit);
    return e;
  }
  if (std::holds_alternative<ResolveFuturesExit>(exit)) {
    return exc_error(ExcType::NotImplementedError,
                     ctx + ": resolving async futures is not yet supported in this context");
  }
  if (auto* lookup = std::get_if<NameLookupExit>(&exit)) return name_error(vm.name_text(lookup->name));
  fatal("internal error: entered unreachable code: return exits are handled above");
}

}  // namespace jeq::interp
