// The machine's bookkeeping on states the tests build: pending futures,
// raising into parked runs, refusals of nested pauses, exception matching
// and the limit check.
#include <gtest/gtest.h>

#include <memory>

#include "interp/builtins/builtins.h"
#include "interp/heap/test_util.h"
#include "interp/modules/os_results.h"
#include "interp/types/tasks/gather.h"
#include "interp/types/tasks/tasks.h"
#include "interp/vm/attr_cache.h"
#include "interp/vm/operators.h"
#include "interp/vm/run.h"
#include "support/expect_fatal.h"

namespace jeq::interp {
namespace {

// Gives each test a compiled one-line program, a heap and a machine over both. After the test it
// audits the heap: a reference taken and not given back fails the test, so tests here need no leak
// checks of their own.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { make("x = 1\n"); }
  void TearDown() override {
    // The machine goes first, because it holds references to heap objects and has to give them
    // back while the heap still exists. Only then can the collector free what is left in cycles,
    // and a slot still live after that is a leak.
    vm.reset();
    // The heap is null when compiling failed in make(), since the assertion there returns before
    // the heap is built.
    if (heap) {
      heap->collect_cycles();
      for (uint64_t id = 1; id < heap->next_id(); ++id) EXPECT_FALSE(heap->is_live(id)) << "leaked slot " << id;
    }
  }

  // Builds program, heap and machine again, for tests that need other source or limits. The old
  // machine is dropped first because it refers to the program and the heap replaced below it. A
  // failed assertion leaves only this function, not the test that called it.
  void make(const std::string& source, ResourceTracker tracker = {}) {
    vm.reset();
    auto p = CompiledProgram::compile(source, "m.py", {});
    ASSERT_TRUE(p.ok());
    program = std::make_unique<CompiledProgram>(std::move(*p));
    heap = std::make_unique<Heap>(tracker);
    install_builtins();
    // The machine gets one default value per global of the program, so the list's length has to
    // come from the program just compiled.
    vm = std::make_unique<Vm>(*program, *heap, testing::values(*heap, std::vector<Value>(program->global_count)));
  }

  // Makes a future with neither value nor exception, which is what makes it pending. The caller
  // owns the one reference and either hands it to insert_future or drops it with dec_ref.
  HeapId new_future(uint32_t call_id) {
    return heap->allocate_object(ExternalFuture{call_id, std::nullopt, std::nullopt}).value();
  }

  // Members are destroyed in reverse order, so the machine goes before the heap and the program it
  // was built on.
  std::unique_ptr<CompiledProgram> program;
  std::unique_ptr<Heap> heap;
  std::unique_ptr<Vm> vm;
};

TEST_F(MachineTest, PendingIdsAscendAndARepeatedIdReleasesTheOldFuture) {
  // Inserted as 7, 2, 5 so that the ascending list below can't come from insertion order.
  for (uint32_t id : {7u, 2u, 5u}) vm->scheduler.insert_future(*heap, id, new_future(id));
  EXPECT_EQ(vm->scheduler.pending_call_ids(), (std::vector<uint32_t>{2, 5, 7}));
  const HeapId first = vm->scheduler.pending.at(5).future;
  const HeapId second = new_future(5);
  // The scheduler owns the reference it was given for the first future. Replacing the entry under
  // id 5 has to drop it, and as it was the only one, the slot dies.
  vm->scheduler.insert_future(*heap, 5, second);
  EXPECT_FALSE(heap->is_live(first));
  EXPECT_EQ(vm->scheduler.pending.at(5).future, second);
  EXPECT_EQ(vm->scheduler.pending_call_ids(), (std::vector<uint32_t>{2, 5, 7}));
}

TEST_F(MachineTest, AwaitingAPendingFutureTwiceFails) {
  const HeapId f = new_future(3);
  vm->scheduler.insert_future(*heap, 3, f);
  // Success with an empty optional means the awaiter has to wait. The future now has its one
  // awaiter, so the second await is refused even though it comes from another task.
  auto first = external_future_await(*vm, f, Awaiter::for_task(0));
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->has_value());
  auto second = external_future_await(*vm, f, Awaiter::for_task(1));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().raise().exc.exc_type, ExcType::RuntimeError);
  EXPECT_EQ(*second.error().raise().exc.arg, "cannot reuse already awaited future");
}

TEST_F(MachineTest, ResolvedFutureGivesItsValue) {
  // This future never goes to the scheduler, so the test keeps the reference and drops it itself
  // at the end.
  const HeapId f = heap->allocate_object(ExternalFuture{1, Value::integer(9), std::nullopt}).value();
  auto r = external_future_await(*vm, f, Awaiter::for_task(0));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->as_int(), 9);
  heap->dec_ref(f);
}

TEST_F(MachineTest, FailedFutureRaisesItsExceptionEveryTime) {
  const HeapId f =
      heap->allocate_object(ExternalFuture{4, std::nullopt, SimpleException{ExcType::KeyError, std::string("k"), {}}})
          .value();
  // Awaiting a failed future doesn't use it up: the exception stays in it, and the second round
  // gets the same type and argument. Only a pending future refuses a second await.
  for (int i = 0; i < 2; ++i) {
    auto r = external_future_await(*vm, f, Awaiter::for_task(0));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_catchable());
    EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::KeyError);
    EXPECT_EQ(*r.error().raise().exc.arg, "k");
  }
  heap->dec_ref(f);
}

// A gather slot that waits holds a reference to the gather; one that is
// answered at once, or refused, gives it back.
TEST_F(MachineTest, GatherSlotAwaitersKeepTheirGatherAlive) {
  // Each gather below is held only by the awaiter handed over.
  const HeapId answered = heap->allocate_object(GatherFuture{}).value();
  const HeapId done = heap->allocate_object(ExternalFuture{1, Value::integer(2), std::nullopt}).value();
  // The value is already there, so nothing is recorded, and the awaiter's reference to the gather
  // is dropped before the call returns.
  ASSERT_TRUE(external_future_await(*vm, done, Awaiter::gather_slot(answered, 0)).ok());
  EXPECT_FALSE(heap->is_live(answered));
  heap->dec_ref(done);

  const HeapId waiting = new_future(2);
  vm->scheduler.insert_future(*heap, 2, waiting);
  const HeapId first = heap->allocate_object(GatherFuture{}).value();
  ASSERT_TRUE(external_future_await(*vm, waiting, Awaiter::gather_slot(first, 1)).ok());
  EXPECT_TRUE(heap->is_live(first));
  const HeapId second = heap->allocate_object(GatherFuture{}).value();
  // The future already has the awaiter for `first`, so this one is refused. The error path also
  // consumes the awaiter's reference, so a caller must not drop it again after a failure.
  EXPECT_FALSE(external_future_await(*vm, waiting, Awaiter::gather_slot(second, 2)).ok());
  EXPECT_FALSE(heap->is_live(second));
  // Releasing the machine gives back the recorded awaiter's reference (the
  // fixture checks that nothing is left).
}

TEST_F(MachineTest, GatherCommitFrameSlotsAndChildren) {
  GatherFuture g;
  // Three awaitables, so the frame made below must have three slots. The gather takes over the
  // references to the futures.
  g.awaitables = testing::run_vec<HeapId>(*heap, {new_future(1), new_future(2), new_future(3)});
  const HeapId gather = heap->allocate_object(std::move(g)).value();
  const HeapId outer = heap->allocate_object(GatherFuture{}).value();
  auto made = GatherCommitFrame::make(*heap, gather, Awaiter::gather_slot(outer, gather), 2);
  ASSERT_TRUE(made.ok());
  GatherCommitFrame frame = std::move(*made);
  EXPECT_EQ(frame.slots.size(), 3u);
  EXPECT_EQ(frame.gather, gather);
  EXPECT_EQ(frame.parent_slot, 2u);
  EXPECT_TRUE(frame.slots[0].is(ValueKind::Undefined));
  // Puts a counted reference into a slot, so that release() has one to drop; if it were forgotten,
  // the fixture would report the list as leaked.
  frame.slots[1] = Value::ref(heap->allocate_object(List{}).value());
  ASSERT_TRUE(frame.add_child(*heap, 5, 0).ok());
  ASSERT_EQ(frame.children.size(), 1u);
  EXPECT_EQ(frame.children[0].key, 5u);
  // Releasing gives back the slot values, the children and the parent awaiter's reference. The
  // test's own reference to the gather is separate and is dropped below.
  frame.release(*heap);
  EXPECT_TRUE(frame.children.empty());
  EXPECT_FALSE(heap->is_live(outer));  // the parent slot held its only reference
  heap->dec_ref(gather);
  // An object of the wrong type is a broken internal rule, not a program error: make() ends
  // fatally here instead of returning a failed result.
  const HeapId not_gather = new_future(1);
  EXPECT_FATAL((void)GatherCommitFrame::make(*heap, not_gather, std::nullopt, 0),
               "gather commit frame id is not a GatherFuture");
  heap->dec_ref(not_gather);
}

// A handler takes the exception, but the frame it runs in is parked: no
// task is left to run.
TEST_F(MachineTest, RaisingIntoAParkedRun) {
  make("try:\n    x = 1\nexcept ValueError:\n    pass\n");
  ASSERT_FALSE(program->module_code->exception_table.empty());
  // Nothing has run yet, so the test places the machine by hand on the first instruction the try
  // block covers; the handler is looked up from this address.
  vm->instruction_ip = program->module_code->exception_table[0].start;
  vm->frame.parked = true;
  // Inserted as 4, then 1; the exit below must still list the ids in ascending order.
  vm->scheduler.insert_future(*heap, 4, new_future(4));
  vm->scheduler.insert_future(*heap, 1, new_future(1));
  LoopResult r = resume_with_exception(*vm, exc_error(ExcType::ValueError, "x"));
  ASSERT_TRUE(r.ok());
  const auto* futures = std::get_if<ResolveFuturesExit>(&*r);
  ASSERT_NE(futures, nullptr);
  EXPECT_EQ(futures->call_ids, (std::vector<uint32_t>{1, 4}));

  // Drops the pending futures. With the frame parked and nothing left to wait for, the same raise
  // can neither run on nor pause, so it has to end in the internal stall error.
  vm->scheduler.release(*heap);
  // Set again so that the second raise starts from the same covered instruction as the first.
  vm->instruction_ip = program->module_code->exception_table[0].start;
  r = resume_with_exception(*vm, exc_error(ExcType::ValueError, "x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().internal_text(),
            "asyncio scheduler stalled: exception discarded with no task to run and no pending external calls");
}

TEST_F(MachineTest, NestedRunRefusesExternalCalls) {
  ExternalCallExit exit;
  exit.name = "ext";
  // The exit owns a heap reference through its arguments. It is moved into the call, which has to
  // release it, as the refused call never reaches the host.
  exit.args = ArgValues::one(Value::ref(heap->allocate_object(List{}).value()));
  RunError e = unsupported_frame_exit_error(*vm, "iter(callable, sentinel)", FrameExit(std::move(exit)));
  EXPECT_EQ(e.raise().exc.exc_type, ExcType::NotImplementedError);
  EXPECT_EQ(*e.raise().exc.arg,
            "iter(callable, sentinel): external function 'ext' is not yet supported in this context");

  e = unsupported_frame_exit_error(*vm, "takewhile()", FrameExit(ResolveFuturesExit{}));
  EXPECT_EQ(*e.raise().exc.arg, "takewhile(): resolving async futures is not yet supported in this context");
  // A return is not a pause, so callers must deal with it before asking for this error; passing
  // one is fatal.
  EXPECT_FATAL((void)unsupported_frame_exit_error(*vm, "x", FrameExit(ReturnExit{Value::none()})),
               "internal error: entered unreachable code: return exits are handled above");
}

TEST_F(MachineTest, TimeLimitPassesAtEqualityAndFailsOneNanosecondLater) {
  ResourceTracker t;
  t.time_limit = Duration{1, 0};
  t.time_used_total = Duration{1, 0};
  make("x = 1\n", t);
  EXPECT_TRUE(vm->check_limits().ok());
  // The tracker was passed by value, so changing `t` here would do nothing; the heap's own copy
  // has to be changed. One second used against a limit of one second passes, and one nanosecond
  // more fails.
  heap->tracker().time_used_total = Duration{1, 1};
  auto r = vm->check_limits();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), RunErrorKind::UncatchableExc);
  EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::TimeoutError);
}

// Three instruction addresses that share a pair of rows: the two filled
// last keep their entries, the oldest gives way, and a refill of an
// instruction holding a row takes that row again.
TEST(AttrCacheRows, TwoOfThreeSharersKeepTheirEntries) {
  static uint8_t code[(size_t{1} << 21) + 1];
  const uint8_t* a = code + 8;
  const uint8_t* b = a + (size_t{1} << 20);  // shifted by 10, a multiple of the row count
  const uint8_t* c = a + (size_t{1} << 21);
  AttrCache cache;
  EXPECT_EQ(cache.find(a), nullptr);
  // row() picks the row to write for an address, and find() later returns an entry only for the
  // address it was filled with. The index serves as a label that shows which fill is being read.
  auto fill = [&](const uint8_t* site, uint32_t index) {
    cache.row(site) = AttrSite{site, 0, Value(), index, 1, AttrSite::Kind::Own, nullptr, 0};
  };
  fill(a, 1);
  fill(b, 2);
  ASSERT_NE(cache.find(a), nullptr);
  ASSERT_NE(cache.find(b), nullptr);
  EXPECT_EQ(cache.find(a)->index, 1u);
  EXPECT_EQ(cache.find(b)->index, 2u);
  // A refill has to reuse the row b already holds. If it were treated as a new entry, it could
  // push a out.
  fill(b, 3);
  EXPECT_EQ(cache.find(b)->index, 3u);
  EXPECT_EQ(cache.find(a)->index, 1u);
  fill(c, 4);
  ASSERT_NE(cache.find(c), nullptr);
  EXPECT_EQ(cache.find(c)->index, 4u);
  // The fills were a, b, b again, c. Afterwards a and c are found and b is not: c takes the place
  // of b, although a was filled earlier.
  const bool a_kept = cache.find(a) != nullptr;
  const bool b_kept = cache.find(b) != nullptr;
  EXPECT_NE(a_kept, b_kept) << "exactly one of the earlier two keeps its row";
  EXPECT_TRUE(a_kept) << "the entry filled first moved aside, the refilled one gave way";
}

// Machines that have not filled a row yet find nothing, and a fill is
// seen by its own machine alone, whether the others were made before or
// after it.
TEST(AttrCacheRows, AFillStaysWithItsOwnMachine) {
  static uint8_t code[16];
  const uint8_t* site = code + 3;
  AttrCache first;
  AttrCache second;
  EXPECT_EQ(first.find(site), nullptr);
  first.row(site) = AttrSite{site, 0, Value(), 7, 1, AttrSite::Kind::Own, nullptr, 0};
  ASSERT_NE(first.find(site), nullptr);
  EXPECT_EQ(first.find(site)->index, 7u);
  EXPECT_EQ(second.find(site), nullptr);
  // Made after the first machine's fill, so it would see that entry if new caches started from
  // shared rows that a fill could write to.
  AttrCache third;
  EXPECT_EQ(third.find(site), nullptr);
  // The same address filled in a second cache must not overwrite the first: they go on to read 7
  // and 9.
  second.row(site) = AttrSite{site, 0, Value(), 9, 1, AttrSite::Kind::Own, nullptr, 0};
  EXPECT_EQ(first.find(site)->index, 7u);
  EXPECT_EQ(second.find(site)->index, 9u);
}

TEST(ExcMatching, WholeTable) {
  using E = ExcType;
  struct Row {
    E cls;
    std::vector<E> also;
  };
  // Each row has to list all descendants of its class, not just direct children, since the check
  // below looks at one row without following further ones. A kind may stand in two rows, as
  // UnsupportedOperation does under ValueError and OSError.
  const std::vector<Row> rows = {
      {E::ArithmeticError, {E::OverflowError, E::ZeroDivisionError}},
      {E::LookupError, {E::IndexError, E::KeyError}},
      {E::RuntimeError, {E::NotImplementedError, E::RecursionError}},
      {E::AttributeError, {E::FrozenInstanceError}},
      {E::NameError, {E::UnboundLocalError}},
      {E::ValueError,
       {E::UnicodeDecodeError, E::UnicodeEncodeError, E::JsonDecodeError, E::UnsupportedOperation, E::BinasciiError}},
      {E::ImportError, {E::ModuleNotFoundError}},
      {E::OSError,
       {E::FileNotFoundError, E::FileExistsError, E::IsADirectoryError, E::NotADirectoryError, E::PermissionError,
        E::UnsupportedOperation, E::TimeoutError}},
  };
  // Tries each ordered pair of kinds, so wrong matches are caught as well as missing ones:
  // KeyError matches LookupError, but LookupError must not match KeyError. A newly added kind is
  // expected to match only itself, Exception and BaseException until a row names it.
  for (uint32_t k = 0; k < kExcTypeCount; ++k) {
    const E kind = static_cast<E>(k);
    EXPECT_TRUE(exc_is_subclass_of(kind, E::BaseException));
    const bool outside = kind == E::BaseException || kind == E::SystemExit || kind == E::KeyboardInterrupt;
    EXPECT_EQ(exc_is_subclass_of(kind, E::Exception), !outside) << exc_type_name(kind);
    for (uint32_t c = 0; c < kExcTypeCount; ++c) {
      const E cls = static_cast<E>(c);
      // These two were checked for this kind just above and have no row in the table.
      if (cls == E::BaseException || cls == E::Exception) continue;
      bool expected = kind == cls;
      for (const Row& row : rows) {
        if (row.cls != cls) continue;
        for (E a : row.also) expected = expected || a == kind;
      }
      EXPECT_EQ(exc_is_subclass_of(kind, cls), expected) << exc_type_name(kind) << " vs " << exc_type_name(cls);
    }
  }
}

}  // namespace
}  // namespace jeq::interp

namespace jeq::interp {
namespace {

// Each item is cut to the text after its last slash: "a/b" gives "b", and "d/" gives an empty
// name. A path item comes back as a plain string.
TEST(OsResults, ListdirNames) {
  std::vector<TeskObject> items;
  items.push_back(TeskObject::string("a/b"));
  items.push_back(TeskObject::path("c"));
  items.push_back(TeskObject::string("d/"));
  auto r = listdir_names(TeskObject::list(std::move(items)));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->items().size(), 3u);
  EXPECT_EQ(r->items()[0].text(), "b");
  EXPECT_EQ(r->items()[1].text(), "c");
  EXPECT_EQ(r->items()[1].kind(), TeskKind::String);
  EXPECT_EQ(r->items()[2].text(), "");

  // Only a list is accepted; even an empty tuple is refused, with an error the program can catch.
  auto tuple = listdir_names(TeskObject::tuple({}));
  ASSERT_FALSE(tuple.ok());
  EXPECT_TRUE(tuple.error().is_catchable());
  EXPECT_EQ(*tuple.error().raise().exc.arg,
            "invalid return type: os.listdir requires the host to return a list of paths, got tuple");
  // One item that is neither string nor path refuses the whole result, and the message names the
  // item's type, not the list's.
  std::vector<TeskObject> bad;
  bad.push_back(TeskObject::integer(1));
  auto with_int = listdir_names(TeskObject::list(std::move(bad)));
  ASSERT_FALSE(with_int.ok());
  EXPECT_EQ(*with_int.error().raise().exc.arg,
            "invalid return type: os.listdir requires the host to return a list of paths, got int");
}

}  // namespace
}  // namespace jeq::interp

namespace jeq::interp {
namespace {

// Sets up the same three objects as the fixture above but has no leak audit, so a test that cares
// about leaks has to drop the machine and check the heap itself.
class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = CompiledProgram::compile("x = [1]\n", "t.py", {});
    ASSERT_TRUE(p.ok());
    program = std::make_unique<CompiledProgram>(std::move(*p));
    heap = std::make_unique<Heap>();
    install_builtins();
    vm = std::make_unique<Vm>(*program, *heap, testing::values(*heap, std::vector<Value>(program->global_count)));
  }
  std::unique_ptr<CompiledProgram> program;
  std::unique_ptr<Heap> heap;
  std::unique_ptr<Vm> vm;
};

TEST_F(TaskTest, NewSchedulerHasTheMainTask) {
  // The main task has id 0 and is current from the start, so the next task gets 1. Call ids are
  // counted separately, from 0.
  const Scheduler s;
  EXPECT_EQ(s.current_task, 0u);
  EXPECT_EQ(s.next_task_id, 1u);
  EXPECT_EQ(s.next_call_id, 0u);
  ASSERT_EQ(s.tasks.size(), 1u);
  EXPECT_TRUE(s.tasks.count(0));
}

TEST_F(TaskTest, ParkingMovesTheFramesAndStacks) {
  vm->push(Value::ref(heap->allocate_object(List{}).value()));
  testing::push_run(*heap, vm->exception_stack, Value::ref(heap->allocate_object(ExceptionObject{}).value()));
  // The machine keeps the running frame in `frame` and its callers in `frames`. The copy becomes
  // the caller with ip 7, and the running frame then gets ip 3, so the two can be told apart once
  // saved.
  Frame caller = vm->frame;
  caller.ip = 7;
  testing::push_run(*heap, vm->frames, caller);
  vm->frame.ip = 3;
  vm->frame.stack_base = 1;
  vm->set_depth(1);
  vm->instruction_ip = 2;
  // Read before saving, because saving empties the machine's stack.
  const size_t depth = vm->stack.size();
  // The running frame is saved behind its callers, so the order is ip 7, then ip 3, and the last
  // saved frame is the one to resume. Values move with their references, which leaves the machine
  // empty for another task.
  vm->scheduler.save_current_task(*vm, 0);
  const Task& t = vm->scheduler.tasks.at(0);
  ASSERT_EQ(t.frames.size(), 2u);
  EXPECT_EQ(t.frames[0].ip, 7u);
  EXPECT_EQ(t.frames[1].ip, 3u);
  EXPECT_EQ(t.frames[1].stack_base, 1u);
  EXPECT_EQ(t.stack.size(), depth);
  EXPECT_EQ(t.exception_stack.size(), 1u);
  EXPECT_EQ(t.instruction_ip, 2u);
  EXPECT_TRUE(vm->stack.empty());
  EXPECT_TRUE(vm->frames.empty());
  EXPECT_EQ(vm->depth(), 0u);
  // Task 9 was never inserted. Saving doesn't create a missing task; it ends fatally.
  EXPECT_FATAL(vm->scheduler.save_current_task(*vm, 9), "Scheduler::get_task_mut: task not found");
  vm.reset();  // the scheduler releases what the task holds
  heap->collect_cycles();
  for (uint64_t id = 1; id < heap->next_id(); ++id) EXPECT_FALSE(heap->is_live(id));
}

TEST_F(TaskTest, InsertTaskReturnsTheReplacedOne) {
  Task a;
  a.instruction_ip = 5;
  EXPECT_FALSE(vm->scheduler.insert_task(4, std::move(a)).has_value());
  // Id 4 was free at the first insert, so nothing came back. Now the earlier task is handed out
  // whole, recognised by its instruction address 5, and what it holds is the caller's to deal
  // with.
  auto old = vm->scheduler.insert_task(4, Task{});
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->instruction_ip, 5u);
}

}  // namespace
}  // namespace jeq::interp
