/*
 * Starts a compiled program and carries it across pauses in which the host answers a call or a
 * lookup. run_start builds heap, globals and machine, runs the loop and passes its result to
 * finish, which yields a completed value, an exception or a pause. For a pause, finish moves the
 * machine's state into a snapshot that travels with heap and program in a PausedRun; resume_parts
 * takes that apart and rebuilds a machine on the same heap. Values in a snapshot are counted
 * references into its heap, so they must be released or moved into a machine before the heap goes.
 */
#include "interp/vm/run.h"

#include <algorithm>
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/value/source_map.h"
#include "interp/vm/calls.h"
#include "interp/vm/exchange.h"
#include "interp/vm/run_parts.h"

namespace jeq::interp {

struct RunParts {
  static std::unique_ptr<Heap> take_heap(PausedRun& p) { return std::move(p.heap_); }
  static std::unique_ptr<CompiledProgram> take_program(PausedRun& p) { return std::move(p.program_); }
};

namespace {

// One slot shared by all runs, built on first use. An empty function means nobody is observing,
// which is why callers test it before the call.
std::function<void(Heap&)>& finished_heap_observer() {
  static std::function<void(Heap&)> observer;
  return observer;
}

// Releases the machine, lets an observer see the heap, then frees it.
void close_run(std::unique_ptr<Vm>& vm, std::unique_ptr<Heap>& heap) {
  // The machine was built on a reference to this heap, so it has to go first. The observer then
  // sees the heap as the run left it, without a live machine.
  vm.reset();
  if (finished_heap_observer()) finished_heap_observer()(*heap);
  heap.reset();
}

// Gives back each counted reference the snapshot owns. The lists are cleared and the scheduler,
// continuation and fallback release themselves, so the snapshot no longer names values it has
// given up.
void release_snapshot(Heap& heap, VmSnapshot& s) {
  for (const Value& v : s.stack) heap.release(v);
  for (const Value& v : s.globals) heap.release(v);
  for (const Value& v : s.exception_stack) heap.release(v);
  s.stack.clear();
  s.globals.clear();
  s.exception_stack.clear();
  s.scheduler.release(heap);
  release_continuation(heap, s.continuation);
  release_fallback(heap, s.fallback);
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
  // Without a raise position there is nothing to quote, so the source map is not built at all.
  if (!r.frame) return out;
  SourceMap map(program.source);
  for (const RawStackFrame* f = r.frame.get(); f != nullptr; f = f->parent.get()) {
    StackFrame s;
    s.filename = std::string(program.interns.get_str(f->position.filename));
    // A module-level frame keeps its name unset; other named frames get theirs from the intern
    // table.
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
  // The walk follows parent links from the raising frame outwards, so a chain f, g, module is
  // collected in that order and reversed to module, g, f.
  std::reverse(out.traceback.begin(), out.traceback.end());
  return out;
}

TeskException plain_error(ExcType t, std::string message) {
  TeskException e;
  e.exc_type = t;
  e.message = std::move(message);
  return e;
}

// The saved form of a frame, field by field.
FrameSnapshot save_frame(const Frame& f) {
  FrameSnapshot s;
  // The flag tells function 0 from no function: a frame of function 0 saves flags 1 and id 0, a
  // module frame saves flags 0 and id 0. The call site uses its own flag in the same way.
  s.flags = f.function_id ? 1 : 0;
  s.function_id = f.function_id.value_or(0);
  s.call_site_flag = f.call_site ? 1 : 0;
  s.call_site = f.call_site.value_or(0);
  s.ip = f.ip;
  s.stack_base = f.stack_base;
  s.exc_base = f.exc_base;
  s.locals_count = f.locals_count;
  s.init_check = f.init_check ? 1 : 0;
  return s;
}

// Moves the machine's state out, leaving its stacks, scheduler, continuation and fallback empty so
// that each counted value has one owner. Frames are reduced to numbers that restore resolves
// against the program again. The machine should be dropped afterwards, as finish does.
VmSnapshot into_snapshot(Vm& vm) {
  VmSnapshot s;
  // Nothing of the modules' caches crosses a pause.
  vm.drop_module_states();
  // A parked current frame is recorded by saving no frames; restore reads an empty list as parked.
  // Otherwise the callers go first and the current frame last, an order restore depends on.
  if (!vm.frame.parked) {
    for (const Frame& f : vm.frames) {
      if (f.parked) fatal("cannot serialize a parked frame");
      if (f.marked_for_return) fatal("cannot serialize frame marked for return - not yet supported");
      s.frames.push_back_forced(vm.heap().account(), save_frame(f));
    }
    if (vm.frame.marked_for_return) fatal("cannot serialize frame marked for return - not yet supported");
    // The saved frames replace the machine's own, which go with it.
    s.frames.push_back_forced(vm.heap().account(), save_frame(vm.frame));
  }
  s.stack = std::move(vm.stack);
  s.globals = std::move(vm.globals);
  s.exception_stack = std::move(vm.exception_stack);
  vm.stack.clear();
  vm.globals.clear();
  vm.exception_stack.clear();
  s.scheduler = std::move(vm.scheduler);
  vm.scheduler = Scheduler{};
  s.continuation = std::exchange(vm.continuation, OsCallContinuation{});
  s.fallback = std::exchange(vm.fallback, FallbackSlot{});
  s.instruction_ip = vm.instruction_ip;
  return s;
}

// Reverses into_snapshot on the same heap and program. The snapshot's values move into the machine
// without a change of count, so the emptied snapshot must not be released as if it still owned
// them. The print writer is lent anew because a snapshot carries none.
std::unique_ptr<Vm> restore(VmSnapshot& s, const CompiledProgram& program, Heap& heap, PrintWriter& print) {
  auto vm = std::make_unique<Vm>(program, heap, std::move(s.globals));
  vm->lend_print_writer(print);
  vm->stack = std::move(s.stack);
  vm->exception_stack = std::move(s.exception_stack);
  vm->scheduler = std::move(s.scheduler);
  s.scheduler = Scheduler{};
  vm->instruction_ip = s.instruction_ip;
  vm->continuation = std::exchange(s.continuation, OsCallContinuation{});
  vm->fallback = std::exchange(s.fallback, FallbackSlot{});
  RunVec<Frame> frames;
  for (const FrameSnapshot& fs : s.frames) {
    const Code* code = program.module_code.get();
    std::optional<FunctionId> fid;
    // Code pointers are not saved, so the code is looked up by function id; a clear flag selects
    // the module's code. An id equal to the table size is already out of range.
    if (fs.flags & 1) {
      if (fs.function_id >= program.functions.size()) fatal("Function not found");
      code = program.functions[fs.function_id].code.get();
      fid = fs.function_id;
    }
    Frame f = Frame::for_code(*code, fid);
    if (fs.call_site_flag) f.call_site = fs.call_site;
    f.ip = std::min<uint64_t>(fs.ip, f.bytecode_len);  // past the end: held there
    f.stack_base = fs.stack_base;
    f.exc_base = fs.exc_base;
    f.locals_count = fs.locals_count;
    f.init_check = fs.init_check != 0;
    frames.push_back_forced(heap.account(), f);
  }
  // No saved frames means the machine was parked, so it gets a module frame marked the same way
  // instead of one that would execute.
  if (frames.empty()) {
    vm->frame = Frame::for_code(*program.module_code, std::nullopt);
    vm->frame.parked = true;
  } else {
    // The last saved frame was the running one. Three saved frames give one current frame and two
    // callers, and the depth below becomes 2, since the current frame is not counted.
    vm->frame = frames.back();
    frames.pop_back();
    vm->frames = std::move(frames);
  }
  vm->set_depth(vm->frames.size());
  s.frames.clear();
  return vm;
}

// The arguments of a host call as exchange values; the first failure wins.
struct HostArgs {
  std::vector<TeskObject> positional;
  std::vector<TeskPair> keywords;
};
// Converts positional arguments in order, then each keyword's name before its value. The arguments
// are only read: their references still belong to the exit, on success and failure alike, and the
// caller must release them.
Result<HostArgs, RunError> host_args(Vm& vm, const ArgValues& args) {
  HostArgs out;
  for (size_t i = 0; i < args.positional_count(); ++i) {
    auto t = host_exchange().to_host(vm, args.positional_at(i));
    JEQ_TRY(t);
    out.positional.push_back(std::move(*t));
  }
  for (size_t i = 0; i < args.keywords.size(); ++i) {
    auto key = host_exchange().to_host(vm, args.keywords.name(i));
    JEQ_TRY(key);
    auto val = host_exchange().to_host(vm, args.keywords.value(i));
    JEQ_TRY(val);
    out.keywords.push_back(TeskPair{std::move(*key), std::move(*val)});
  }
  return out;
}

}  // namespace

void release_continuation(Heap& heap, OsCallContinuation& c) {
  if (c.holds_file()) heap.dec_ref(c.file);
  c = OsCallContinuation{};
}

void release_fallback(Heap& heap, FallbackSlot& f) {
  if (f.kind == FallbackSlot::Kind::Default) heap.release(f.default_value);
  f = FallbackSlot{};
}

// Releases what an exit still owns, whatever its kind. Name lookups and future waits have no
// branch, as finish reads only ids, a slot and a kind from them. Parts that finish has moved into
// the machine were exchanged for empty ones, so they are not released twice here.
void release_exit(Heap& heap, FrameExit& exit) {
  if (auto* r = std::get_if<ReturnExit>(&exit)) {
    heap.release(r->value);
    r->value = Value::none();
  } else if (auto* c = std::get_if<ExternalCallExit>(&exit)) {
    release_args(heap, c->args);
  } else if (auto* o = std::get_if<OsCallExit>(&exit)) {
    release_continuation(heap, o->continuation);
  } else if (auto* m = std::get_if<MethodCallExit>(&exit)) {
    release_args(heap, m->args);
  } else if (auto* a = std::get_if<AttributeLookupExit>(&exit)) {
    release_fallback(heap, a->fallback);
  }
}

RunProgress finish(std::unique_ptr<Vm> vm, LoopResult r, std::unique_ptr<Heap> heap,
                   std::unique_ptr<CompiledProgram> program) {
  // What the previous pause installed is spent; this exit installs its own.
  release_continuation(*heap, vm->continuation);
  // This must come before the branches below store a new continuation or fallback, which would
  // otherwise overwrite references still held.
  release_fallback(*heap, vm->fallback);
  if (!r.ok()) {
    TeskException e = exception_of(r.error(), *program);
    close_run(vm, heap);
    return RunProgress(std::move(e), std::nullopt);
  }
  FrameExit& exit = *r;
  std::optional<RunProgress::Kind> kind;
  // A value or an argument whose exchange tree would pass the memory bound
  // ends the run instead.
  auto refused = [&](RunError e) {
    // The exit's values live on the heap, so they are released before close_run frees it and
    // before the observer looks.
    TeskException x = exception_of(e, *program);
    release_exit(*heap, exit);
    close_run(vm, heap);
    return RunProgress(std::move(x), std::nullopt);
  };
  if (auto* ret = std::get_if<ReturnExit>(&exit)) {
    // The value is converted while the exit still holds its reference; releasing first could free
    // the object being read.
    auto t = host_exchange().to_host(*vm, ret->value);
    if (!t.ok()) return refused(t.take_error());
    release_exit(*heap, exit);
    close_run(vm, heap);
    return RunProgress(RunComplete{std::move(*t)}, std::nullopt);
  }
  if (auto* call = std::get_if<ExternalCallExit>(&exit)) {
    auto args = host_args(*vm, call->args);
    if (!args.ok()) return refused(args.take_error());
    kind.emplace(FunctionCallPause{call->name, std::move(args->positional), std::move(args->keywords), call->call_id,
                                   std::nullopt});
  } else if (auto* m = std::get_if<MethodCallExit>(&exit)) {
    auto args = host_args(*vm, m->args);
    if (!args.ok()) return refused(args.take_error());
    kind.emplace(
        FunctionCallPause{m->name, std::move(args->positional), std::move(args->keywords), m->call_id, m->identity});
  } else if (auto* os = std::get_if<OsCallExit>(&exit)) {
    // Ownership moves from the exit to the machine, and into_snapshot then carries it into the
    // pause. The fallback of an attribute lookup takes the same route.
    vm->continuation = std::exchange(os->continuation, OsCallContinuation{});
    kind.emplace(OsCallPause{std::move(os->request), os->call_id});
  } else if (auto* a = std::get_if<AttributeLookupExit>(&exit)) {
    vm->fallback = std::exchange(a->fallback, FallbackSlot{});
    // Slot 0 and the false global flag are only fillers here: the attribute target being present
    // tells the host's answer where to go.
    kind.emplace(NameLookupPause{a->name, 0, false, AttributeTarget{a->type_name, a->identity, a->is_type}});
  } else if (auto* lookup = std::get_if<NameLookupExit>(&exit)) {
    kind.emplace(NameLookupPause{std::string(program->interns.get_str(lookup->name)), lookup->slot,
                                 lookup->kind == NameLookupExit::Kind::GlobalSlot, std::nullopt});
  } else if (auto* futures = std::get_if<ResolveFuturesExit>(&exit)) {
    kind.emplace(ResolveFuturesPause{futures->call_ids});
  }
  // The pause now has its own exchange copies of the arguments, so the program's values can be
  // released.
  release_exit(*heap, exit);
  VmSnapshot snapshot = into_snapshot(*vm);
  // The machine refers to heap and program, so it is dropped before both move into the PausedRun.
  vm.reset();
  return RunProgress(std::move(*kind), PausedRun(std::move(heap), std::move(snapshot), std::move(program)));
}

Resumed resume_parts(RunProgress& progress, PrintWriter& print) {
  std::optional<PausedRun> paused = progress.take_paused();
  if (!paused) fatal("resume of a run that is not paused");
  Resumed r;
  // Taking the heap leaves a null pointer behind, so the PausedRun's destructor skips
  // release_snapshot and does not touch values that restore moved into the machine. Heap and
  // program stay at the same addresses when Resumed is returned, so the machine's references
  // remain valid.
  r.heap = RunParts::take_heap(*paused);
  r.program = RunParts::take_program(*paused);
  r.vm = restore(paused->snapshot(), *r.program, *r.heap, print);
  return r;
}

RunError from_host_exception(TeskException x) {
  x.traceback.clear();
  return RunError::from_exception(std::move(x));
}

void set_finished_heap_observer(std::function<void(Heap&)> observer) { finished_heap_observer() = std::move(observer); }

PausedRun::~PausedRun() {
  // The body runs before the members are destroyed, so the heap is still there to take the
  // references back. A moved-from PausedRun has a null heap and releases nothing.
  if (heap_) release_snapshot(*heap_, snapshot_);
}

PausedRun& PausedRun::operator=(PausedRun&& other) noexcept {
  if (this != &other) {
    // The old snapshot belongs to the old heap and must be released into it before either is
    // replaced.
    if (heap_) release_snapshot(*heap_, snapshot_);
    heap_ = std::move(other.heap_);
    snapshot_ = std::move(other.snapshot_);
    program_ = std::move(other.program_);
  }
  return *this;
}

RunProgress run_start(CompiledProgram program, std::vector<TeskObject> inputs, ResourceTracker tracker,
                      PrintWriter& print) {
  auto prog = std::make_unique<CompiledProgram>(std::move(program));
  fill_call_shapes(prog->functions);
  const size_t n = prog->global_count;
  auto heap = std::make_unique<Heap>(std::move(tracker), n);
  // Inputs fill the globals from slot 0. With 3 globals, 2 inputs set slots 0 and 1 and leave slot
  // 2 undefined, 3 inputs fill all, and a fourth is refused.
  if (inputs.size() > n) {
    return RunProgress(plain_error(ExcType::RuntimeError, "too many inputs for namespace"), std::nullopt);
  }
  ValueVec globals;
  if (auto room = globals.resize(heap->account(), n, Value::undefined()); !room.ok()) {
    TeskException e = exception_of(room.error().into_run_error(), *prog);
    // No machine exists yet, so the observer is called directly instead of through close_run.
    if (finished_heap_observer()) finished_heap_observer()(*heap);
    return RunProgress(std::move(e), std::nullopt);
  }
  auto vm = std::make_unique<Vm>(*prog, *heap, std::move(globals));
  vm->lend_print_writer(print);
  for (size_t i = 0; i < inputs.size(); ++i) {
    auto v = host_exchange().from_host(*vm, std::move(inputs[i]));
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

}  // namespace jeq::interp
