// Async execution through whole programs: awaiting, asyncio.run and
// asyncio.gather, task order, failures, orphaned tasks, external futures
// and nested runs; and (unit) scheduler states built in the test.
#include <gtest/gtest.h>

#include <string>

#include "interp/heap/test_util.h"
#include "interp/modules/modules.h"
#include "interp/types/tasks/tasks.h"
#include "interp/vm/run_parts.h"
#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::RunHarness;

// Put in front of each program given to expect_async. err hands the exception back as a value, so
// one program can collect several refusals in a tuple and go on; it gives None if fn raises
// nothing.
const char* const kDefs =
    "import asyncio\n"
    "async def f(): return 1\n"
    "async def a(): return 1\n"
    "async def b(): return 2\n"
    "def err(fn):\n"
    "    try:\n"
    "        fn()\n"
    "    except Exception as e:\n"
    "        return e\n";

void expect_async(const std::vector<testing::ProgramCase>& cases) {
  std::vector<testing::ProgramCase> full;
  for (const auto& c : cases) full.push_back({std::string(kDefs) + c.source, c.expected});
  testing::expect_programs(full);
}

// In the case that shares c, the two refused calls must not mark the coroutine as awaited: the
// third call still runs it and gives 1. The last case starts a run from inside another run.
TEST(AsyncRun, RunAndAwait) {
  expect_async({
      {"asyncio.run(f())", "ok 1"},
      {"asyncio.run(f(), **{})", "ok 1"},
      {"asyncio.run()", "TypeError: asyncio.run() takes exactly one argument (0 given)"},
      {"asyncio.run(1, 2)", "TypeError: asyncio.run() takes exactly one argument (2 given)"},
      {"asyncio.run(f(), 2, 3)", "TypeError: asyncio.run() takes exactly one argument (3 given)"},
      {"asyncio.run(f(), debug=True)", "TypeError: asyncio.run() takes no keyword arguments"},
      {"asyncio.run(5)", "TypeError: 'int' object can't be awaited"},
      {"async def m():\n    await 5\nasyncio.run(m())", "TypeError: 'int' object can't be awaited"},
      {"async def m():\n    c = f()\n    await c\n    await c\nasyncio.run(m())",
       "RuntimeError: cannot reuse already awaited coroutine"},
      // The refused calls leave nothing behind (the harness audits the heap).
      {"c = f()\n(err(lambda: asyncio.run(c, c)), err(lambda: asyncio.gather(c, 1)), asyncio.run(c))",
       "ok (TypeError('asyncio.run() takes exactly one argument (2 given)'), "
       "TypeError('An asyncio.Future, a coroutine or an awaitable is required'), 1)"},
      {"async def m():\n    return await f() + await b()\nasyncio.run(m())", "ok 3"},
      {"async def m():\n    return asyncio.run(b())\nasyncio.run(m())", "ok 2"},
  });
}

// return_exceptions is refused by name, the keyword x gets the NotImplementedError, and an empty
// ** counts as no keywords. The repr counts direct arguments, a nested gather as one.
TEST(AsyncRun, GatherArguments) {
  expect_async({
      {"err(lambda: asyncio.gather(f(), 1))",
       "ok TypeError('An asyncio.Future, a coroutine or an awaitable is required')"},
      {"err(lambda: asyncio.gather(f(), return_exceptions=True))",
       "ok TypeError(\"gather() got an unexpected keyword argument 'return_exceptions'\")"},
      {"err(lambda: asyncio.gather(**{'x': 1}))",
       "ok NotImplementedError('gather() does not yet support keyword arguments')"},
      {"(asyncio.gather(**{}), asyncio.gather(f(), f()), asyncio.gather(asyncio.gather(f()), f()))",
       "ok (<gather(0)>, <gather(2)>, <gather(2)>)"},
  });
}

// In the logged case ta and tb are queued first, and ta's await puts c behind tb, giving a, b, c.
// When c ends it wakes ta at once, so a-end comes before d, which was already queued; a plain
// queue would log d first. A finished gather may be awaited again and yields the same list, but
// while one task waits for it a second await is refused.
TEST(AsyncGather, ResultsAndOrder) {
  expect_async({
      {"log = []\nasync def work(n):\n    global log\n    log += [n]\n    return n * 10\n"
       "async def main():\n    return await asyncio.gather(work(2), work(1), asyncio.gather())\n"
       "(asyncio.run(main()), log)",
       "ok ([20, 10, []], [2, 1])"},
      {"async def m():\n    return await asyncio.gather(asyncio.gather(a()), b())\nasyncio.run(m())", "ok [[1], 2]"},
      {"async def m():\n    g = asyncio.gather(a())\n    x = await g\n    y = await g\n    return (x, x is y)\n"
       "asyncio.run(m())",
       "ok ([1], True)"},
      {"async def m():\n    c = a()\n    await asyncio.gather(c, c)\nasyncio.run(m())",
       "RuntimeError: cannot reuse already awaited coroutine"},
      {"async def t(g):\n    return await g\n"
       "async def m():\n    g = asyncio.gather(a())\n    await asyncio.gather(t(g), t(g))\nasyncio.run(m())",
       "RuntimeError: cannot reuse gather that is currently being awaited"},
      // A woken awaiter runs before the ready queue; results stay in item order.
      {"log = []\n"
       "def note(x):\n    global log\n    log += [x]\n"
       "async def c():\n    note('c')\n    return 'c'\n"
       "async def d():\n    note('d')\n    return 'd'\n"
       "async def ta():\n    note('a')\n    r = await asyncio.gather(c())\n    note('a-end')\n    return r\n"
       "async def tb():\n    note('b')\n    r = await asyncio.gather(d())\n    note('b-end')\n    return r\n"
       "async def m():\n    return await asyncio.gather(ta(), tb())\n(asyncio.run(m()), log)",
       "ok ([['c'], ['d']], ['a', 'b', 'c', 'a-end', 'd', 'b-end'])"},
      {"async def m(n):\n    return await asyncio.gather(*[a() for i in [0] * n])\nlen(asyncio.run(m(300)))", "ok 300"},
  });
}

// va fails first, so the await raises its error and vb's is dropped. In the last two cases the
// second use of c makes the gather fail after tasks for the earlier items exist. These orphans run
// while main waits for the next gather, and even the ValueError from vb must not reach it.
TEST(AsyncGather, Failures) {
  expect_async({
      {"async def va(): raise ValueError('a')\nasync def vb(): raise ValueError('b')\n"
       "async def m():\n    try:\n        await asyncio.gather(va(), vb())\n    except ValueError as e:\n"
       "        return e.args\nasyncio.run(m())",
       "ok ('a',)"},
      // A failed gather raises its stored error again.
      {"async def va(): raise KeyError('k')\n"
       "async def m():\n    g = asyncio.gather(va())\n    r = []\n    for i in [0, 1]:\n        try:\n"
       "            await g\n        except KeyError as e:\n            r += [e]\n    return r\nasyncio.run(m())",
       "ok [KeyError('k'), KeyError('k')]"},
      // The failure of a nested gather's child reaches the outer await.
      {"async def va(): raise ValueError('deep')\n"
       "async def m():\n    try:\n        await asyncio.gather(b(), asyncio.gather(va()))\n    except ValueError as "
       "e:\n"
       "        return e\nasyncio.run(m())",
       "ok ValueError('deep')"},
      // The tasks a failed start spawned still run; their results are dropped.
      {"async def m():\n    c = a()\n    try:\n        await asyncio.gather(b(), c, c)\n    except RuntimeError:\n"
       "        pass\n    return await asyncio.gather(a())\nasyncio.run(m())",
       "ok [1]"},
      {"async def vb(): raise ValueError('orphan')\n"
       "async def m():\n    c = a()\n    try:\n        await asyncio.gather(vb(), c, c)\n    except RuntimeError:\n"
       "        pass\n    return await asyncio.gather(a())\nasyncio.run(m())",
       "ok [1]"},
  });
}

TEST(AsyncGather, FailureTracebackNamesTheFailedTask) {
  RunHarness h;
  auto out = h.run(std::string(kDefs) +
                   "async def va():\n    raise ValueError('a')\n"
                   "async def m():\n    await asyncio.gather(va())\nasyncio.run(m())");
  EXPECT_EQ(out.summary(), "ValueError: a");
  ASSERT_FALSE(out.frames.empty());
  // The last frame is the innermost one, in the child task where the error was raised, not in m,
  // which awaits it.
  EXPECT_EQ(out.frames.back().frame_name.value_or("<module>"), "va");
}

// __eq__ and __init__ are called in the middle of a running program, so the inner asyncio.run has
// to spawn and switch its own tasks, then give its result back to the waiting call. In the second
// case m's run is still unfinished meanwhile, and [1] + [1, 2] shows both results intact. With
// asyncio.run itself as __eq__, the await is refused.
TEST(AsyncNested, TasksSwitchInsideANestedRun) {
  expect_async({
      {"async def g():\n    return await asyncio.gather(a(), b())\n"
       "class K:\n    def __eq__(self, o):\n        return asyncio.run(g())\nK() == 0",
       "ok [1, 2]"},
      {"async def g():\n    return await asyncio.gather(a(), b())\n"
       "class K:\n    def __init__(self):\n        self.r = asyncio.run(g())\n"
       "async def m():\n    return (await asyncio.gather(a())) + K().r\nasyncio.run(m())",
       "ok [1, 1, 2]"},
      {"class K:\n    __eq__ = asyncio.run\nK() == f()",
       "NotImplementedError: __eq__: awaiting a value is not yet supported in this context"},
  });
}

// The host answers foo with futures; the run then waits for them.
TEST(AsyncExternal, FuturesPauseTheRunAndAnErrorReachesMain) {
  // The program defines no foo, so each call to it leaves the run as a FunctionCallPause for the
  // host to answer.
  auto program = CompiledProgram::compile(std::string(kDefs) +
                                              "async def main():\n    try:\n"
                                              "        return await asyncio.gather(foo(1), foo(2))\n"
                                              "    except ValueError as e:\n        return ('caught', e)\n"
                                              "asyncio.run(main())",
                                          "t.py", {});
  ASSERT_TRUE(program.ok());
  install_builtins();
  install_modules();
  // The observer is set outside the run and would outlast it, so the test's last line takes it off
  // again.
  set_finished_heap_observer(testing::audit_finished_heap);
  RunProgress p = run_start(std::move(*program), {}, ResourceTracker{}, testing::discarded_print());
  std::vector<uint32_t> call_ids;
  while (const auto* c = p.get<FunctionCallPause>()) {
    call_ids.push_back(c->call_id);
    // c points into p, which the next statement moves from, so the id is copied out first.
    const uint32_t id = c->call_id;
    // Answering with a future under the call's own id lets the program go on: foo(1) returns,
    // foo(2) is called, and the loop ends once the pause is of another kind.
    p = apply_os_call_result(std::move(p), ExternalResult{ExternalResult::Future{id}}, testing::discarded_print());
  }
  EXPECT_EQ(call_ids, (std::vector<uint32_t>{0, 1}));
  // With both futures unresolved no task can go on, so the run stops to ask for ids 0 and 1
  // together.
  const auto* futures = p.get<ResolveFuturesPause>();
  ASSERT_NE(futures, nullptr);
  EXPECT_EQ(futures->call_ids, (std::vector<uint32_t>{0, 1}));
  // The paused run is taken apart into vm, heap and program. The error is raised inside the vm,
  // where main's except clause catches it, so finish, which takes over the three parts, returns a
  // RunComplete and not a failure.
  Resumed r = resume_parts(p, testing::discarded_print());
  LoopResult looped = resume_with_exception(*r.vm, exc_error(ExcType::ValueError, "late"));
  RunProgress done = finish(std::move(r.vm), std::move(looped), std::move(r.heap), std::move(r.program));
  const auto* complete = done.get<RunComplete>();
  ASSERT_NE(complete, nullptr);
  EXPECT_EQ(testing::render_tesk(complete->value), "('caught', ValueError('late'))");
  set_finished_heap_observer(nullptr);
}

TEST(AsyncExternal, AFutureAwaitedTwice) {
  RunHarness h;
  // Both tasks get the same future: the first await claims it and the second is refused, although
  // no value has arrived.
  h.on_call("foo", [](const FunctionCallPause& c) { return ExternalResult{ExternalResult::Future{c.call_id}}; });
  auto out = h.run(std::string(kDefs) +
                   "async def t(x):\n    return await x\n"
                   "async def main():\n    x = foo(1)\n    return await asyncio.gather(t(x), t(x))\n"
                   "asyncio.run(main())");
  EXPECT_EQ(out.summary(), "RuntimeError: cannot reuse already awaited future");
}

TEST(AsyncExternal, CallIdsKeepCountingAcrossTasks) {
  RunHarness h;
  // The answer is the call's own id, so the result spells out the numbering: 0 in main, 1 and 2 in
  // the tasks, then 3 back in main. A counter kept per task would repeat numbers.
  h.on_call("foo", [](const FunctionCallPause& c) {
    return ExternalResult{ExternalResult::Return{TeskObject::integer(c.call_id)}};
  });
  auto out = h.run(std::string(kDefs) +
                   "async def t():\n    return foo(0)\n"
                   "async def main():\n    x = foo(0)\n    y = await asyncio.gather(t(), t())\n"
                   "    return (x, y, foo(0))\n"
                   "asyncio.run(main())");
  EXPECT_EQ(out.summary(), "ok (0, [1, 2], 3)");
}

// (unit) States built in the test.
class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_builtins();
    install_modules();
  }
  // Has to run before coroutine and gather_of, which allocate on the heap made here. The vm is
  // built last because it takes the program and the heap, with one default Value for each global.
  void make(const std::string& source) {
    auto p = CompiledProgram::compile(source, "m.py", {});
    ASSERT_TRUE(p.ok());
    program = std::make_unique<CompiledProgram>(std::move(*p));
    heap = std::make_unique<Heap>(ResourceTracker{});
    vm = std::make_unique<Vm>(*program, *heap, testing::values(*heap, std::vector<Value>(program->global_count)));
  }
  // The vm goes first so that the references it holds are given back before the heap is audited.
  // heap is null when make did not get as far as creating it.
  void TearDown() override {
    vm.reset();
    if (heap) testing::audit_finished_heap(*heap);
  }
  HeapId coroutine(FunctionId f) { return heap->allocate_object(Coroutine{f, ValueVec(), 0}).value(); }
  // The gather takes over the caller's references to the items; nothing is counted up, so a test
  // must not release them afterwards.
  HeapId gather_of(std::initializer_list<HeapId> items) {
    GatherFuture g;
    g.awaitables = testing::run_vec<HeapId>(*heap, items);
    return heap->allocate_object(std::move(g)).value();
  }

  // Members are destroyed in reverse order, so the vm would go before the heap and the program it
  // was built from.
  std::unique_ptr<CompiledProgram> program;
  std::unique_ptr<Heap> heap;
  std::unique_ptr<Vm> vm;
};

TEST_F(SchedulerTest, AFailureNobodyAwaitsWithNothingLeftStallsTheRun) {
  make("async def f():\n    raise ValueError('x')\n");
  Task t;
  t.coroutine_id = coroutine(0);
  // No gather or other task waits for task 1, so its ValueError has nowhere to go. With no ready
  // task and no pending call either, run has to report a stall as an internal error.
  vm->scheduler.insert_task(1, std::move(t));
  vm->scheduler.current_task = 1;
  ASSERT_TRUE(vm->scheduler.switch_to_task(*vm, 1).ok());
  LoopResult r = vm->run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().internal_text(),
            "asyncio scheduler stalled: exception discarded with no task to run and no pending external calls");
}

TEST_F(SchedulerTest, ExternalFuturesInAGather) {
  make("pass\n");
  // The future already has its value, so the gather has nothing to wait for and is ready at the
  // first await, with [7] as its result.
  const HeapId resolved = heap->allocate_object(ExternalFuture{1, Value::integer(7), std::nullopt}).value();
  vm->push(Value::ref(gather_of({resolved})));
  auto r = exec_get_awaitable(*vm);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->kind, AwaitOutcome::Kind::ValueReady);
  const List* l = heap->get(r->value.as_ref()).get<List>();
  ASSERT_EQ(l->items.size(), 1u);
  EXPECT_EQ(l->items[0].as_int(), 7);
  // The test owns this result and has to give it back before TearDown audits the heap.
  heap->release(r->value);

  const HeapId failed =
      heap->allocate_object(ExternalFuture{2, std::nullopt, SimpleException{ExcType::KeyError, std::string("k"), {}}})
          .value();
  vm->push(Value::ref(gather_of({failed})));
  auto f = exec_get_awaitable(*vm);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().raise().exc.exc_type, ExcType::KeyError);
  EXPECT_EQ(*f.error().raise().exc.arg, "k");
}

TEST_F(SchedulerTest, RemovingATaskRemovesTheTasksOfTheGatherItAwaits) {
  make("async def f():\n    return 1\n");
  // Other work in the queue, so the blocked task does not wait for the host.
  Task other;
  other.coroutine_id = coroutine(0);
  vm->scheduler.insert_task(9, std::move(other));
  // Queued before the gather spawns its children, so task 9 is the next to run when task 5 blocks.
  // The ids 5 and 9 leave 1 and 2 for the children.
  vm->scheduler.ready.push_back(9);
  const HeapId c1 = coroutine(0);
  const HeapId c2 = coroutine(0);
  Task blocked;
  vm->scheduler.insert_task(5, std::move(blocked));
  vm->scheduler.current_task = 5;
  vm->push(Value::ref(gather_of({c1, c2})));
  auto r = exec_get_awaitable(*vm);
  ASSERT_TRUE(r.ok());
  // The two children were spawned as tasks 1 and 2 behind task 9; task 5
  // blocked on the gather and task 9 runs.
  EXPECT_EQ(vm->scheduler.current_task, 9u);
  EXPECT_EQ(vm->scheduler.tasks.size(), 5u);
  EXPECT_EQ(vm->scheduler.task(5).state.kind, TaskState::Kind::Blocked);
  EXPECT_EQ(vm->scheduler.ready, (std::deque<uint32_t>{1, 2}));
  // Task 5 leads to its gather and from there to tasks 1 and 2, so three of the five go, along
  // with the children's entries in ready and spawned. An id left in ready would name a task that
  // no longer exists. Task 9 is not part of the tree and stays.
  vm->scheduler.remove_task_tree(*heap, 5);
  EXPECT_EQ(vm->scheduler.tasks.size(), 2u);  // the main task and task 9
  EXPECT_TRUE(vm->scheduler.ready.empty());
  EXPECT_TRUE(vm->scheduler.spawned.empty());
}

}  // namespace
}  // namespace jeq::interp
