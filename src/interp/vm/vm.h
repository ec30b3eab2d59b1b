// The virtual machine of one run: the operand stack shared by every frame,
// the global slots, the frame stack with the current frame held in place,
// the exceptions being handled, and the dispatch loop that runs the code.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "interp/compile/program.h"
#include "interp/heap/context.h"
#include "interp/heap/heap.h"
#include "interp/heap/names.h"
#include "interp/value/os_call.h"
#include "interp/value/run_error.h"
#include "interp/value/value.h"
#include "interp/vm/args.h"
#include "interp/vm/attr_cache.h"

namespace jeq::interp {

class Vm;

// One activation record.
struct Frame {
  std::optional<FunctionId> function_id;  // absent for the module frame
  std::optional<uint32_t> call_site;      // calling instruction in the caller's code
  const Code* code = nullptr;
  const uint8_t* bytecode = nullptr;  // the code's, its end bytes from bytecode_len
  size_t bytecode_len = 0;
  size_t ip = 0;  // never past bytecode_len, where the fetch reads the end byte
  size_t stack_base = 0;
  size_t exc_base = 0;
  uint16_t locals_count = 0;
  bool marked_for_return = false;
  bool parked = false;
  bool init_check = false;
  // Spelled out, so that a copy moves whole words: a record saved at a call
  // and read back at the return is then forwarded from the stores.
  uint8_t unused[3] = {};

  static Frame for_code(const Code& code, std::optional<FunctionId> function_id);
};
static_assert(sizeof(Frame) == 72);

// The 16 bytes by which the host names one of its objects or classes; the
// machine copies them and never interprets them.
using HostIdentity = std::array<uint8_t, 16>;

// What an unanswered attribute lookup on a host object gives: an
// AttributeError (none), False (hasattr) or a default value (the third
// argument of getattr, a counted reference).
struct FallbackSlot {
  enum class Kind : uint8_t { None, HasAttr, Default };
  Kind kind = Kind::None;
  Value default_value;

  static FallbackSlot has_attr() { return FallbackSlot{Kind::HasAttr, Value::none()}; }
  static FallbackSlot with_default(Value v) { return FallbackSlot{Kind::Default, v}; }
};

// A rewrite of the host's answer to an OS call (os.listdir's names), given
// by the module that made the call: the answer as the program sees it, or
// the exception raised into the program instead.
using AnswerRewrite = Result<TeskObject, RunError> (*)(TeskObject answer);

// What to do with the host's answer to an OS call before the program sees
// it. BufferStore and WritePosition hold a counted reference to the open
// file; WritePosition also the file's position and length at the call, put
// back when the call fails. RewriteAnswer runs `rewrite` on the host's tree
// before it becomes a value.
struct OsCallContinuation {
  enum class Kind : uint8_t { BufferStore, WritePosition, RewriteAnswer, None };
  Kind kind = Kind::None;
  HeapId file = 0;
  int64_t position = 0;
  int64_t length = 0;
  AnswerRewrite rewrite = nullptr;

  static OsCallContinuation buffer_store(HeapId file) { return {Kind::BufferStore, file, 0, 0}; }
  static OsCallContinuation write_position(HeapId file, int64_t position, int64_t length) {
    return {Kind::WritePosition, file, position, length};
  }
  static OsCallContinuation rewrite_answer(AnswerRewrite f) { return {Kind::RewriteAnswer, 0, 0, 0, f}; }
  bool holds_file() const { return kind == Kind::BufferStore || kind == Kind::WritePosition; }
};

// Releases what a continuation or fallback holds and leaves none.
void release_continuation(Heap& heap, OsCallContinuation& c);
void release_fallback(Heap& heap, FallbackSlot& f);

// Why the dispatch loop stopped. Dropping an exit never releases heap
// references; its consumer does.
struct ReturnExit {
  Value value;
};
struct ExternalCallExit {
  uint32_t call_id = 0;
  std::string name;
  ArgValues args;
  std::optional<size_t> external_name_ip;
};
struct OsCallExit {
  uint32_t call_id = 0;
  OsFunctionCall request;
  OsCallContinuation continuation;
};
struct MethodCallExit {
  uint32_t call_id = 0;
  HostIdentity identity{};
  ArgValues args;
  std::string name;
};
struct AttributeLookupExit {
  bool is_type = false;
  HostIdentity identity{};
  FallbackSlot fallback;
  std::string name;
  std::string type_name;
};
struct ResolveFuturesExit {
  std::vector<uint32_t> call_ids;
};
struct NameLookupExit {
  enum class Kind : uint8_t { GlobalSlot, LocalSlot };
  Kind kind = Kind::GlobalSlot;
  uint16_t slot = 0;
  StringId name = 0;
};
using FrameExit = std::variant<ReturnExit, ExternalCallExit, OsCallExit, MethodCallExit, AttributeLookupExit,
                               ResolveFuturesExit, NameLookupExit>;

using LoopResult = Result<FrameExit, RunError>;

// Releases the values an exit holds (the loop's consumer owns them) and
// leaves the exit empty, so a second release does nothing.
void release_exit(Heap& heap, FrameExit& exit);

// One frame of a paused run, saved by value; its code is found again by
// function id (or is the module code).
struct FrameSnapshot {
  uint32_t flags = 0;  // bit 0: a function frame
  FunctionId function_id = 0;
  uint32_t call_site_flag = 0;
  uint32_t call_site = 0;
  uint64_t ip = 0;
  uint64_t stack_base = 0;
  uint64_t exc_base = 0;
  uint16_t locals_count = 0;
  uint8_t init_check = 0;
};

// What a task is doing: ready to run (or running), blocked in an await on a
// gather or an external future (a counted reference to it), or failed with
// an error on its way to its awaiter.
struct TaskState {
  enum class Kind : uint8_t { Ready, Blocked, Failed };
  Kind kind = Kind::Ready;
  HeapId blocked_on = 0;
  std::optional<SimpleException> failed;
};

// One task: the main task 0 runs the module code; every other runs one
// coroutine a gather spawned. While it does not run, its frames (whole
// records: a task may block inside a nested run, whose frames are marked for
// return), stacks and instruction offset are saved here.
struct Task {
  std::optional<HeapId> coroutine_id;  // a counted reference; none for the main task
  TaskState state;
  RunVec<Frame> frames;  // outermost first, the task's current frame last
  ValueVec stack;
  ValueVec exception_stack;
  std::optional<Awaiter> awaiter;
  uint64_t instruction_ip = 0;
  // What the record and its entries in the scheduler's maps were charged
  // to the run's memory account when a gather spawned it.
  uint64_t charged_bytes = 0;
};

// Releases the gather reference an awaiter holds.
void release_awaiter(Heap& heap, const Awaiter& a);

// A future the host has yet to resolve, and who waits on it.
struct PendingFuture {
  HeapId future = 0;
  std::optional<Awaiter> awaiter;
};

// The cooperative scheduler of a run, saved whole into a paused run's
// snapshot. Exactly one task runs at a time; control passes only when the
// running task blocks, completes or fails. Every container iterates in a
// fixed order (ids ascending), so no run depends on hash order.
struct Scheduler {
  std::deque<uint32_t> ready;
  std::optional<uint32_t> current_task = 0;
  std::map<uint32_t, Task> tasks = initial_tasks();
  std::map<uint32_t, PendingFuture> pending;
  // The coroutine of each spawned task, by the coroutine's heap id.
  std::map<HeapId, uint32_t> spawned;
  uint32_t next_task_id = 1;
  uint32_t next_call_id = 0;

  // The task map of a new run: the main task 0 with nothing saved.
  static std::map<uint32_t, Task> initial_tasks() {
    std::map<uint32_t, Task> t;
    t.emplace(0, Task{});
    return t;
  }
  // Enters a task under its id; the task it replaces, if any.
  std::optional<Task> insert_task(uint32_t id, Task task);
  // The record of a task that must exist (fatal otherwise).
  Task& task(uint32_t id);
  // Replaces a task's state, releasing what the old one held.
  void set_task_state(Heap& heap, uint32_t id, TaskState state);
  // Moves the machine's frames, stacks and instruction offset into a task.
  void save_current_task(Vm& vm, uint32_t id);
  // Installs a task's frames in the machine (or starts its coroutine); an
  // error is to be unwound in the frames now current.
  Result<void, RunError> switch_to_task(Vm& vm, uint32_t id);
  // Removes a task and the tasks spawned for the gathers it is blocked on,
  // releasing everything they hold.
  void remove_task_tree(Heap& heap, uint32_t id);

  // Ascending call ids of the pending futures.
  std::vector<uint32_t> pending_call_ids() const;
  // Enters a future for a call id (one counted reference, consumed); a
  // future already entered under the id is released.
  void insert_future(Heap& heap, uint32_t call_id, HeapId future);
  // Releases every pending future and the values the tasks hold.
  void release(Heap& heap);
};

// State a library module keeps in the machine for one uninterrupted stretch
// of a run (a matcher, a cache): made by the module on first use, dropped
// with the machine and when the run pauses, never saved in a snapshot.
class ModuleState {
 public:
  ModuleState() = default;
  ~ModuleState() { reset(); }
  ModuleState(const ModuleState&) = delete;
  ModuleState& operator=(const ModuleState&) = delete;

  void* get() const { return state_; }
  // Moves the state out without dropping it: the caller owns it from here
  // and the slot is empty.
  void* take() {
    void* state = state_;
    state_ = nullptr;
    drop_ = nullptr;
    return state;
  }
  // Fills the slot; a state already there is dropped first.
  void set(void* state, void (*drop)(void*)) {
    reset();
    state_ = state;
    drop_ = drop;
  }
  void reset() {
    if (drop_ != nullptr) drop_(state_);
    state_ = nullptr;
    drop_ = nullptr;
  }

 private:
  void* state_ = nullptr;
  void (*drop_)(void*) = nullptr;
};

// The slot a module's state takes in every machine, claimed once per process
// by the module that owns the state (the machine names none of them). More
// claims than the machine has slots is fatal.
class ModuleStateKey {
 public:
  ModuleStateKey();
  ModuleStateKey(const ModuleStateKey&) = delete;
  ModuleStateKey& operator=(const ModuleStateKey&) = delete;
  size_t index() const { return index_; }

 private:
  size_t index_;
};
inline constexpr size_t kModuleStateSlots = 4;

// What a handler tells the loop: go on, or leave with `Vm::outcome`. A
// Stop with no outcome set is the return of a nested run's entry frame,
// its value on top of the stack; no other step stops without one.
enum class Step : uint8_t { Continue, Stop };

class Vm final : public InterpContext {
 public:
  // A machine ready to run the module code from its start; `globals` are
  // the initial global slots (owned from here on).
  Vm(const CompiledProgram& program, Heap& heap, ValueVec globals);
  ~Vm() override;
  Vm(const Vm&) = delete;
  Vm& operator=(const Vm&) = delete;

  // Runs instructions from the current frame until an exit or an error.
  LoopResult dispatch_loop();
  // The loop under the run clock, followed by the due collection and the
  // final time check.
  LoopResult run();

  // Makes a function's frame current, its locals starting at `stack_base`,
  // called from the current instruction, after the recursion check and the
  // charges of the caller's record and the new frame's deepest stack; on
  // failure the values from the new frame's stack base up are released.
  Result<void, RunError> push_function_frame(FunctionId id, const Code& code, size_t stack_base, uint16_t locals_count);
  // The entry of push_function_frame that cannot fail: within the
  // recursion limit, with the record's room and the frame's deepest stack
  // already charged, the frame is made current in place and true returned;
  // otherwise nothing changes. Forced inline: the call paths that use it
  // are themselves out of line, and a call more per entry is a fifth of it.
  [[gnu::always_inline]] bool try_push_function_frame(FunctionId id, const Code& code, size_t stack_base,
                                                      uint16_t locals_count) {
    const size_t deepest = stack_base + locals_count + code.max_stack_depth;
    if (frame.parked || depth() >= heap().tracker().effective_recursion_limit() || frames.size() >= frames.capacity() ||
        deepest > stack.capacity()) [[unlikely]] {
      return false;
    }
    // Not parked (tested above): the site is the instruction's offset
    // where it fits. Read before the record's copy, which the compiler
    // cannot tell apart from the offset, and stored once, by a branch
    // that is the cheaper for the common case.
    const size_t site = instruction_ip;
    set_depth(depth() + 1);
    // Copied in place: a push by value stored the record twice.
    *frames.extend_reserved(1) = frame;
    enter_frame_fields(id, code, stack_base, locals_count);
    if (site <= UINT32_MAX) [[likely]] {
      frame.call_site = static_cast<uint32_t>(site);
    } else {
      frame.call_site = std::nullopt;
    }
    return true;
  }
  // Restores the calling frame and releases the returning frame's stack
  // region; tells whether the returning frame was marked for return.
  bool pop_frame() {
    if (frames.empty()) [[unlikely]]
      no_caller_frame();
    const size_t base = frame.stack_base;
    const bool marked = frame.marked_for_return;
    frame = frames.back();
    frames.pop_back();
    truncate_stack(base);
    instruction_ip = frame.ip;
    if (!frame.parked && depth() > 0) set_depth(depth() - 1);
    return marked;
  }
  // A return from a function's frame to a caller in the same run (neither
  // marked for return nor an __init__): the caller's frame is restored and
  // the value on top takes the returning frame's stack region.
  void return_to_caller();
  Result<void, RunError> check_limits();

  // Stack helpers; an empty stack is the fatal "stack underflow". Each
  // frame reserves its deepest stack when it is pushed (a checked charge),
  // so a push only grows the block when that reservation was short.
  // Forced inline, with the room test first: the dispatch loop is past the
  // compiler's own inlining budget.
  [[gnu::always_inline]] void push(Value v) {
    if (stack.size() < stack.capacity()) [[likely]] {
      stack.push_back_unchecked(v);
    } else {
      stack.push_back_forced(heap().account(), v);
    }
  }
  Value pop() {
    if (stack.empty()) stack_underflow();
    const Value v = stack.back();
    stack.pop_back();
    return v;
  }
  const Value& peek() const {
    if (stack.empty()) stack_underflow();
    return stack.back();
  }
  [[noreturn]] static void stack_underflow();
  // The top `n` values, moved into a new charged vector (bottom first);
  // when the charge is refused they stay on the stack.
  Result<ValueVec, RunError> pop_values(size_t n);
  // A new reference to a value (plain values are copied as they are).
  [[gnu::always_inline]] Value copy(const Value& v) { return v.is(ValueKind::Ref) ? clone_ref(v, heap()) : v; }
  // The entry `depth` places below the top (0 = top); fatal when absent.
  Value& at_depth(size_t depth) {
    if (depth >= stack.size()) [[unlikely]]
      bad_depth(depth);
    return stack[stack.size() - 1 - depth];
  }
  [[noreturn]] static void bad_depth(size_t depth);
  void truncate_stack(size_t len) {
    if (len > stack.size()) [[unlikely]]
      truncate_beyond_stack();
    while (stack.size() > len) {
      const Value v = stack.back();
      stack.pop_back();
      heap().release(v);
    }
  }
  // Room for `extra` more values on the stack, charged first.
  Result<void, RunError> reserve_stack(size_t extra);

  // Operands of the current instruction, read untested: the offset is an
  // instruction's start or within its operand, and every instruction of the
  // code is whole (see Bytecode). Forced inline: every instruction with an
  // operand reads one, and the dispatch loop is past the compiler's own
  // inlining budget.
  [[gnu::always_inline]] uint8_t read_u8() { return frame.bytecode[frame.ip++]; }
  int8_t read_i8() { return static_cast<int8_t>(read_u8()); }
  [[gnu::always_inline]] uint16_t read_u16() {
    const size_t ip = frame.ip;
    frame.ip = ip + 2;
    return code_u16(frame.bytecode + ip);
  }
  // The little-endian operand at `at`, in one load where the machine's own
  // order is the code's.
  [[gnu::always_inline]] static uint16_t code_u16(const uint8_t* at) {
    if constexpr (std::endian::native == std::endian::little) {
      uint16_t v;
      std::memcpy(&v, at, sizeof v);
      return v;
    } else {
      return static_cast<uint16_t>(at[0] | (at[1] << 8));
    }
  }
  [[noreturn]] static void ip_out_of_bounds();
  [[gnu::always_inline]] int16_t read_i16() { return static_cast<int16_t>(read_u16()); }
  // A jump of the current instruction, untested: every jump of the code
  // lands on an instruction's start or on the code's end (see Bytecode).
  [[gnu::always_inline]] void jump(int16_t offset) {
    frame.ip = static_cast<size_t>(static_cast<int64_t>(frame.ip) + offset);
  }

  // The common error path: unwinds `error` (with the exception object when
  // one exists) and tells the loop whether it may go on.
  Step raise(RunError error, std::optional<Value> exc_value = std::nullopt);
  Step stop(LoopResult r) {
    outcome.emplace(std::move(r));
    return Step::Stop;
  }
  // Leaves the loop with an internal error value that is unwound like any other.
  Step internal(std::string text) { return raise(RunError::internal(std::move(text))); }
  Step not_built(std::string_view what);
  // No task can run: the run waits for the pending external futures, or,
  // with none, ends as a stalled scheduler.
  Step stall_exit();
  LoopResult stalled() const;

  struct Handled {};
  Result<Handled, RunError> unwind_exception(RunError error, std::optional<Value> exc_value);
  RunError raise_value(const Value& v);
  Result<void, MemoryExceeded> keep_traceback(const Value& exc, std::unique_ptr<RawStackFrame> chain);

  Result<void, RunError> make_room_for_frame(size_t stack_base, size_t deepest);
  Result<void, RunError> push_function_frame_slow(FunctionId id, const Code& code, size_t stack_base,
                                                  uint16_t locals_count);
  // Written field by field in place: a whole record built aside and copied
  // in would be read back before its parts are stored.
  [[gnu::always_inline]] void enter_function_frame(FunctionId id, const Code& code, size_t stack_base,
                                                   uint16_t locals_count, std::optional<uint32_t> site) {
    enter_frame_fields(id, code, stack_base, locals_count);
    frame.call_site = site;
  }
  // Every field of a new function frame but its call site.
  [[gnu::always_inline]] void enter_frame_fields(FunctionId id, const Code& code, size_t stack_base,
                                                 uint16_t locals_count) {
    frame.function_id = id;
    frame.code = &code;
    frame.bytecode = code.bytecode.data();
    frame.bytecode_len = code.bytecode.size();
    frame.ip = 0;
    frame.stack_base = stack_base;
    frame.exc_base = exception_stack.size();
    frame.locals_count = locals_count;
    frame.marked_for_return = false;
    frame.parked = false;
    frame.init_check = false;
  }
  [[noreturn]] static void no_caller_frame();
  [[noreturn]] static void truncate_beyond_stack();

  // The calling instruction's offset as a new frame records it: none from a
  // parked frame or past 32 bits.
  std::optional<uint32_t> call_site() const {
    if (frame.parked || instruction_ip > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(instruction_ip);
  }

  // The name of the current frame for tracebacks: the function's name or "<module>".
  StringId frame_name(const Frame& f) const;
  // The source range of the last location entry at or before `offset`.
  CodeRange position_at(const Code& code, size_t offset) const;
  // Adds the entry of a caller frame at `call_site` at the outer end of an
  // error's traceback; `outermost` is the entry this unwinding added last
  // (null at its start).
  void add_caller_entry(RunError& error, const Frame& caller, uint32_t call_site, RawStackFrame*& outermost) const;

  // The text of an interned name id of the program.
  std::string_view name_text(StringId id) const { return program.interns.get_str(id); }
  std::string type_name_of(const Value& v) { return value_type_name(v, heap(), interns()); }

  // Python truth of a value.
  Result<bool, RunError> truth(const Value& v) override;

  // InterpContext services.
  Result<std::optional<Value>, RunError> call_instance_dunder(HeapId instance, std::string_view name,
                                                              std::vector<Value> args) override;
  Result<std::optional<Value>, RunError> instance_getattr(HeapId instance, StringId name) override;
  Result<bool, RunError> eq_bool(const Value& left, const Value& right) override;
  bool has_iter_protocol(const Value& v) override;
  Result<Value, RunError> get_iter(const Value& iterable) override;
  Result<std::optional<Value>, RunError> iterator_next(const Value& iterator) override;
  Result<std::optional<Value>, RunError> advance_iterator(HeapId iterator) override;
  uint64_t iterator_length_hint(const Value& iterator) override;
  Result<Value, RunError> get_item(const Value& container, const Value& key) override;

  const CompiledProgram& program;
  ValueVec stack;
  ValueVec globals;
  RunVec<Frame> frames;
  ValueVec exception_stack;
  Frame frame;
  size_t instruction_ip = 0;
  const Code* module_code = nullptr;
  std::optional<size_t> external_name_ip;
  uint32_t nested_call_budget = 12;
  Scheduler scheduler;
  OsCallContinuation continuation;  // of the OS call the run is paused on
  FallbackSlot fallback;            // of the attribute lookup the run is paused on
  std::optional<LoopResult> outcome;
  // The modules' states, one slot per key; dropped last claimed first, as
  // members are destroyed.
  std::array<ModuleState, kModuleStateSlots> module_states;
  ModuleState& module_state(const ModuleStateKey& key) { return module_states[key.index()]; }
  void drop_module_states() {
    for (size_t i = kModuleStateSlots; i > 0; --i) module_states[i - 1].reset();
  }
  // Where the attribute and name instructions last found their answers.
  AttrCache attr_cache;

  // Raises the error a direct entry parked (see DirectAnswer): out of line,
  // so that the caller's frame holds none of the error's temporaries.
  [[gnu::cold, gnu::noinline]] Step raise_parked();

  // The sink of print(): the caller's writer, lent to one start or resume
  // and never kept in a snapshot, so text printed after a pause reaches the
  // writer of the resume. A machine lent none discards what is printed.
  PrintWriter& print_writer() { return print_ != nullptr ? *print_ : discard_; }
  void lend_print_writer(PrintWriter& writer) { print_ = &writer; }

 private:
  PrintWriter* print_ = nullptr;
  PrintWriter discard_ = PrintWriter::disabled();
};

// The NameError for an undefined global, with the import hint for the
// six modules a script most often forgets.
RunError name_error(std::string_view name);
RunError unbound_local_error(std::string_view name);

}  // namespace jeq::interp
