// Requests that only library code above the machine makes (OS calls with
// their continuations, method calls and attribute lookups on host objects)
// are produced here by handing a call result to a run paused at a call
// site, exactly as a call instruction would.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "interp/builtins/builtins.h"
#include "interp/heap/test_util.h"
#include "interp/modules/os_results.h"
#include "interp/types/files/buffer.h"
#include "interp/vm/call_result.h"
#include "interp/vm/run_parts.h"
#include "support/expect_fatal.h"
#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::host_exception;
using testing::render_tesk;

ExternalResult returns(TeskObject t) { return ExternalResult{ExternalResult::Return{std::move(t)}}; }
ExternalResult raises(ExcType t, std::string m) {
  return ExternalResult{ExternalResult::Error{host_exception(t, std::move(m))}};
}

std::string outcome_text(const RunProgress& p) {
  if (const auto* c = p.get<RunComplete>()) return render_tesk(c->value);
  if (const auto* e = p.get<TeskException>()) {
    return std::string(exc_type_name(e->exc_type)) + (e->message ? ": " + *e->message : "");
  }
  return "<paused>";
}

OsFunctionCall read_text(std::string path) { return OsFunctionCall::make(OsFunction::PathReadText, OsPathArgs{path}); }

class ResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_builtins();
    set_finished_heap_observer(testing::audit_finished_heap);
  }
  void TearDown() override { set_finished_heap_observer(nullptr); }

  // Starts `source` (which calls the host function f) and stops at that call.
  RunProgress start(const std::string& source) {
    auto program = CompiledProgram::compile(source, "t.py", {"f"});
    EXPECT_TRUE(program.ok());
    std::vector<TeskObject> inputs;
    inputs.push_back(TeskObject::function(TeskFunction{"f", std::nullopt}));
    RunProgress p = run_start(std::move(*program), std::move(inputs), ResourceTracker{}, testing::discarded_print());
    EXPECT_NE(p.get<FunctionCallPause>(), nullptr);
    return p;
  }

  // Answers the pending call of f with a call result that `make` builds on
  // the restored machine, as if f had produced it, and closes the step.
  template <class Make>
  RunProgress produce(RunProgress paused, Make make) {
    Resumed r = resume_parts(paused, testing::discarded_print());
    Vm& vm = *r.vm;
    const Step s = handle_call_result(vm, make(vm));
    LoopResult result = s == Step::Stop ? std::move(*vm.outcome) : vm.run();
    vm.outcome.reset();
    return finish(std::move(r.vm), std::move(result), std::move(r.heap), std::move(r.program));
  }

  // An open file with a read waiting for its content; the continuation
  // made here holds the only reference.
  static HeapId waiting_file(Heap& heap, bool binary, ReadRequest request) {
    OpenFile f;
    f.path = "notes.txt";
    f.binary = binary;
    f.pending_read = request;
    return heap.allocate_object(std::move(f)).value();
  }
};

TEST_F(ResumeTest, FirstReadLoadsTheBufferAndServesTheWaitingRead) {
  const std::pair<ReadRequest, std::string> cases[] = {
      {ReadRequest{ReadRequest::Kind::All}, "'héllo\\nwörld'"},
      {ReadRequest{ReadRequest::Kind::Size, 2}, "'hé'"},
      {ReadRequest{ReadRequest::Kind::Line}, "'héllo\\n'"},
      {ReadRequest{ReadRequest::Kind::Lines}, "['héllo\\n', 'wörld']"},
      {ReadRequest{ReadRequest::Kind::Seek, 0, 3, 0}, "3"},
  };
  for (const auto& [request, expected] : cases) {
    RunProgress p = produce(start("r = f()\nr"), [&](Vm& vm) -> Result<CallResult, RunError> {
      const HeapId file = waiting_file(vm.heap(), false, request);
      return CallResult(call::OsCallWithContinuation{OsCallContinuation::buffer_store(file), read_text("notes.txt")});
    });
    const OsCallPause* os = p.get<OsCallPause>();
    ASSERT_NE(os, nullptr);
    EXPECT_EQ(os->request.name(), "Path.read_text");
    EXPECT_EQ(std::get<OsPathArgs>(os->request.args()).path, "notes.txt");
    EXPECT_EQ(os->call_id, 1u);  // f's call took id 0
    p = apply_os_call_result(std::move(p), returns(TeskObject::string("héllo\nwörld")), testing::discarded_print());
    EXPECT_EQ(outcome_text(p), expected);
  }
}

TEST_F(ResumeTest, BufferStoreRefusesAnswersThatAreNotContent) {
  for (int i = 0; i < 2; ++i) {
    TeskObject answer = i == 0 ? TeskObject::integer(5) : TeskObject::bytes("x");
    RunProgress p = produce(start("try:\n    r = f()\nexcept BaseException:\n    r = 0\nr"), [](Vm& vm) {
      const HeapId file = waiting_file(vm.heap(), false, ReadRequest{});
      return Result<CallResult, RunError>(
          call::OsCallWithContinuation{OsCallContinuation::buffer_store(file), read_text("a")});
    });
    p = apply_os_call_result(std::move(p), returns(std::move(answer)), testing::discarded_print());
    const auto* e = p.get<TeskException>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->exc_type, ExcType::RuntimeError);
    EXPECT_EQ(e->message.value_or("").rfind("Internal error in tesk: ", 0), 0u) << *e->message;
  }
  RunProgress p = produce(start("r = f()"), [](Vm& vm) {
    const HeapId file = waiting_file(vm.heap(), false, ReadRequest{});
    return Result<CallResult, RunError>(
        call::OsCallWithContinuation{OsCallContinuation::buffer_store(file), read_text("a")});
  });
  p = apply_os_call_result(std::move(p), returns(TeskObject::integer(5)), testing::discarded_print());
  EXPECT_EQ(outcome_text(p),
            "RuntimeError: Internal error in tesk: apply_buffer_store: OS result must be a string or bytes value");
}

TEST_F(ResumeTest, WritePositionAdvancesOrRefusesTheCount) {
  auto write_call = [](Vm& vm) {
    OpenFile f;
    f.path = "out.txt";
    f.mode_kind = 2;
    const HeapId file = vm.heap().allocate_object(std::move(f)).value();
    return Result<CallResult, RunError>(
        call::OsCallWithContinuation{OsCallContinuation::write_position(file, 0, 0),
                                     OsFunctionCall::make(OsFunction::PathWriteText, OsTextWrite{"out.txt", "hello"})});
  };
  const std::pair<int64_t, std::string> cases[] = {
      {5, "5"},
      {-1, "RuntimeError: Internal error in tesk: apply_write_position: write count cannot be negative"},
  };
  for (const auto& [count, expected] : cases) {
    RunProgress p = produce(start("try:\n    r = f()\nexcept BaseException:\n    r = 0\nr"), write_call);
    ASSERT_NE(p.get<OsCallPause>(), nullptr);
    p = apply_os_call_result(std::move(p), returns(TeskObject::integer(count)), testing::discarded_print());
    EXPECT_EQ(outcome_text(p), expected);
  }
  RunProgress p = produce(start("try:\n    r = f()\nexcept TypeError:\n    r = 'caught'\nr"), write_call);
  p = apply_os_call_result(std::move(p), returns(TeskObject::string("five")), testing::discarded_print());
  EXPECT_EQ(outcome_text(p), "'caught'");
}

TEST_F(ResumeTest, ListdirNamesKeepsTheLastComponent) {
  auto listdir = [](Vm&) {
    return Result<CallResult, RunError>(
        call::OsCallWithContinuation{OsCallContinuation::rewrite_answer(listdir_names),
                                     OsFunctionCall::make(OsFunction::PathIterdir, OsPathArgs{"."})});
  };
  std::vector<TeskObject> items;
  items.push_back(TeskObject::string("a/b"));
  items.push_back(TeskObject::path("c"));
  items.push_back(TeskObject::string("d/"));
  RunProgress p = apply_os_call_result(produce(start("f()"), listdir), returns(TeskObject::list(std::move(items))),
                                       testing::discarded_print());
  EXPECT_EQ(outcome_text(p), "['b', 'c', '']");

  const char* guarded = "try:\n    r = f()\nexcept RuntimeError:\n    r = 'caught'\nr";
  p = apply_os_call_result(produce(start(guarded), listdir), returns(TeskObject::tuple({})),
                           testing::discarded_print());
  EXPECT_EQ(outcome_text(p), "'caught'");
  p = apply_os_call_result(produce(start("f()"), listdir), returns(TeskObject::tuple({})), testing::discarded_print());
  EXPECT_EQ(outcome_text(p),
            "RuntimeError: invalid return type: os.listdir requires the host to return a list of paths, got tuple");
}

TEST_F(ResumeTest, PlainOsCallAnswersAndErrors) {
  auto exists = [](Vm&) {
    return Result<CallResult, RunError>(call::OsCall{OsFunctionCall::make(OsFunction::PathExists, OsPathArgs{"x"})});
  };
  RunProgress p = produce(start("f()"), exists);
  ASSERT_NE(p.get<OsCallPause>(), nullptr);
  EXPECT_EQ(outcome_text(
                apply_os_call_result(std::move(p), returns(TeskObject::boolean(true)), testing::discarded_print())),
            "True");

  const char* guarded = "try:\n    r = f()\nexcept FileNotFoundError:\n    r = 'missing'\nr";
  p = apply_os_call_result(produce(start(guarded), exists), raises(ExcType::FileNotFoundError, "x"),
                           testing::discarded_print());
  EXPECT_EQ(outcome_text(p), "'missing'");
  // A value the program cannot hold ends the run where no handler sees it.
  p = apply_os_call_result(produce(start("try:\n    f()\nexcept BaseException:\n    pass"), exists),
                           returns(TeskObject::repr("<r>")), testing::discarded_print());
  EXPECT_EQ(outcome_text(p), "RuntimeError: invalid return type: 'Repr' is not a valid input value");
}

TEST_F(ResumeTest, MethodCallsCarryTheHostIdentityAndCountIds) {
  const HostIdentity id{1, 2, 3};
  RunProgress p = produce(start("a = f()\nb = f()\n(a, b)"), [&](Vm&) {
    return Result<CallResult, RunError>(call::HostMethodCall{"frobnicate", ArgValues::one(Value::integer(7)), id});
  });
  const FunctionCallPause* m = p.get<FunctionCallPause>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "frobnicate");
  ASSERT_EQ(m->args.size(), 1u);
  EXPECT_EQ(render_tesk(m->args[0]), "7");
  EXPECT_EQ(m->call_id, 1u);
  ASSERT_TRUE(m->host_id.has_value());
  EXPECT_EQ(*m->host_id, id);
  p = apply_os_call_result(std::move(p), returns(TeskObject::integer(1)), testing::discarded_print());
  const FunctionCallPause* second = p.get<FunctionCallPause>();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->call_id, 2u);
  EXPECT_FALSE(second->host_id.has_value());
  EXPECT_EQ(outcome_text(
                apply_os_call_result(std::move(p), returns(TeskObject::integer(2)), testing::discarded_print())),
            "(1, 2)");
}

// An attribute of a host object: the pause names the attribute and its
// object; the fallback decides what an unanswered lookup gives.
TEST_F(ResumeTest, AttributeLookupsAndTheirFallbacks) {
  auto lookup = [](FallbackSlot::Kind kind, bool is_class) {
    return [kind, is_class](Vm& vm) {
      FallbackSlot fb;
      if (kind == FallbackSlot::Kind::HasAttr) fb = FallbackSlot::has_attr();
      if (kind == FallbackSlot::Kind::Default) {
        fb = FallbackSlot::with_default(Value::ref(
            vm.heap().allocate_object(List{testing::values(vm.heap(), {Value::integer(4)}), false}).value()));
      }
      return Result<CallResult, RunError>(call::AttributeLookup{"Thing", "size", fb, HostIdentity{9}, is_class});
    };
  };
  const NameLookupResult undefined{NameLookupResult::Undefined{}};
  struct Case {
    FallbackSlot::Kind kind;
    bool is_class;
    bool answered;
    std::string expected;
  } cases[] = {
      {FallbackSlot::Kind::None, false, false, "AttributeError: 'Thing' object has no attribute 'size'"},
      {FallbackSlot::Kind::None, true, false, "AttributeError: type object 'Thing' has no attribute 'size'"},
      {FallbackSlot::Kind::None, false, true, "(3, 0)"},
      {FallbackSlot::Kind::HasAttr, false, false, "(False, 0)"},
      {FallbackSlot::Kind::HasAttr, false, true, "(True, 0)"},
      {FallbackSlot::Kind::Default, false, false, "([4], 0)"},
      {FallbackSlot::Kind::Default, false, true, "(3, 0)"},
  };
  for (const Case& c : cases) {
    RunProgress p = produce(start("r = f()\n(r, 0)"), lookup(c.kind, c.is_class));
    const NameLookupPause* l = p.get<NameLookupPause>();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->name, "size");
    ASSERT_TRUE(l->attribute.has_value());
    EXPECT_EQ(l->attribute->type_name, "Thing");
    EXPECT_EQ(l->attribute->identity, HostIdentity{9});
    EXPECT_EQ(l->attribute->is_type, c.is_class);
    p = resume_lookup(std::move(p),
                      c.answered ? NameLookupResult{NameLookupResult::Found{TeskObject::integer(3)}}
                                 : NameLookupResult{NameLookupResult::Undefined{}},
                      testing::discarded_print());
    EXPECT_EQ(outcome_text(p), c.expected);
  }
  // A host error releases the default too.
  RunProgress p = produce(start("r = f()"), lookup(FallbackSlot::Kind::Default, false));
  p = resume_lookup(std::move(p), NameLookupResult{NameLookupResult::Error{host_exception(ExcType::KeyError, "k")}},
                    testing::discarded_print());
  EXPECT_EQ(outcome_text(p), "KeyError: k");
}

TEST_F(ResumeTest, RaisingIntoAPausedReadUndoesItsContinuation) {
  auto program = CompiledProgram::compile("x = 1\n", "t.py", {});
  ASSERT_TRUE(program.ok());
  Heap heap(ResourceTracker{});
  {
    Vm vm(*program, heap, testing::values(heap, std::vector<Value>(program->global_count)));
    const HeapId read = waiting_file(heap, false, ReadRequest{ReadRequest::Kind::Line});
    heap.inc_ref(read);  // the test's own reference
    vm.continuation = OsCallContinuation::buffer_store(read);
    EXPECT_FALSE(resume_with_exception(vm, exc_error(ExcType::OSError, "gone")).ok());
    EXPECT_FALSE(heap.get(read).get<OpenFile>()->pending_read.has_value());
    EXPECT_EQ(vm.continuation.kind, OsCallContinuation::Kind::None);

    OpenFile w;
    w.position = 12;
    w.length = 30;
    const HeapId write = heap.allocate_object(std::move(w)).value();
    heap.inc_ref(write);
    vm.continuation = OsCallContinuation::write_position(write, 4, 10);
    EXPECT_FALSE(resume_with_exception(vm, exc_error(ExcType::OSError, "full")).ok());
    const OpenFile* after = heap.get(write).get<OpenFile>();
    EXPECT_EQ(after->position, 4);
    EXPECT_EQ(after->length, 10);
    heap.dec_ref(read);
    heap.dec_ref(write);
  }
  for (uint64_t id = 1; id < heap.next_id(); ++id) EXPECT_FALSE(heap.is_live(id)) << "leaked slot " << id;
}

TEST(FileBuffer, SlicesOfTextAndBinaryBuffers) {
  Heap heap(ResourceTracker{});
  Interns interns;
  OpenFile text;
  text.buffer = heap.allocate_object(HeapStr{"ab\r\nçd\n\nz", 0}).value();
  auto str_of = [&](const Value& v) -> std::string {
    if (v.is(ValueKind::InternString)) return std::string(interns.get_str(v.as_string_id()));
    return heap.get(v.as_ref()).get<HeapStr>()->text;
  };
  struct Step {
    ReadRequest request;
    std::string result;
    int64_t position;
  } steps[] = {
      {{ReadRequest::Kind::Size, 3}, "ab\r", 3}, {{ReadRequest::Kind::Line}, "\n", 4},
      {{ReadRequest::Kind::Size, 1}, "ç", 5},    {{ReadRequest::Kind::Line}, "d\n", 7},
      {{ReadRequest::Kind::Line}, "\n", 8},      {{ReadRequest::Kind::Size, 99}, "z", 9},
      {{ReadRequest::Kind::Line}, "", 9},        {{ReadRequest::Kind::All}, "", 9},
  };
  for (const Step& s : steps) {
    auto r = compute_slice(heap, text, s.request);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(str_of(*r), s.result);
    EXPECT_EQ(text.position, s.position);
    EXPECT_EQ(text.length, 9);
    heap.release(*r);
  }
  // Seeking back in characters lands on the right byte.
  auto seek = compute_slice(heap, text, ReadRequest{ReadRequest::Kind::Seek, 0, 4, 0});
  ASSERT_TRUE(seek.ok());
  EXPECT_EQ(seek->as_int(), 4);
  auto rest = compute_slice(heap, text, ReadRequest{ReadRequest::Kind::All});
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(str_of(*rest), "çd\n\nz");
  heap.release(*rest);
  // From the start, everything is the buffer itself.
  text.position = 0;
  text.buffer_meta.reset();
  auto all = compute_slice(heap, text, ReadRequest{ReadRequest::Kind::All});
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->as_ref(), *text.buffer);
  heap.release(*all);

  OpenFile bin;
  bin.binary = true;
  bin.position = 1;
  bin.buffer = heap.allocate_object(HeapBytes{"a\nb", 0}).value();
  auto lines = compute_slice(heap, bin, ReadRequest{ReadRequest::Kind::Lines});
  ASSERT_TRUE(lines.ok());
  const List* l = heap.get(lines->as_ref()).get<List>();
  ASSERT_EQ(l->items.size(), 2u);
  EXPECT_EQ(heap.get(l->items[0].as_ref()).get<HeapBytes>()->bytes, "\n");
  EXPECT_EQ(heap.get(l->items[1].as_ref()).get<HeapBytes>()->bytes, "b");
  EXPECT_EQ(bin.position, 3);
  heap.release(*lines);

  // A text buffer in a binary file is a broken invariant, not a user error.
  OpenFile wrong;
  wrong.binary = true;
  wrong.buffer = heap.allocate_object(HeapStr{"x", 0}).value();
  auto meta = populate_buffer_meta(heap, wrong);
  ASSERT_FALSE(meta.ok());
  EXPECT_EQ(meta.error().internal_text(), "populate_buffer_meta: buffer type does not match file mode");
  OpenFile empty;
  EXPECT_EQ(compute_slice(heap, empty, ReadRequest{}).error().internal_text(), "compute_slice: buffer must be loaded");
  for (OpenFile* f : {&text, &bin, &wrong}) heap.dec_ref(*f->buffer);
}

TEST(FileBuffer, SeekTargets) {
  EXPECT_EQ(*seek_target(5, 0, 100, 200), 5);
  EXPECT_EQ(*seek_target(-5, 1, 100, 200), 95);
  EXPECT_EQ(*seek_target(7, 2, 100, 200), 207);
  EXPECT_EQ(seek_target(0, 3, 0, 0).error().raise().exc.arg, "whence value 3 unsupported");
  EXPECT_EQ(seek_target(-1, 0, 0, 0).error().raise().exc.arg, "[Errno 22] Invalid argument");
  EXPECT_EQ(seek_target(INT64_MAX, 1, 1, 0).error().raise().exc.arg, "Python int too large to convert to C ssize_t");
}

class NestedTest : public ResumeTest {};

TEST_F(NestedTest, RunsToCompletionRefuseEveryPause) {
  auto program = CompiledProgram::compile("x = 1\n", "t.py", {});
  ASSERT_TRUE(program.ok());
  Heap heap(ResourceTracker{});
  {
    Vm vm(*program, heap, testing::values(heap, std::vector<Value>(program->global_count)));
    const Value ext =
        Value::ref(heap.allocate_object(ExternalFunction{std::make_shared<const std::string>("ext")}).value());
    auto r = call_value_to_completion(vm, "iter(callable, sentinel)", ext, ArgValues{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::NotImplementedError);
    EXPECT_EQ(r.error().raise().exc.arg,
              "iter(callable, sentinel): external function 'ext' is not yet supported in this context");

    auto made = call_value_to_completion(vm, "ctx", Value::builtin(BuiltinKind::of_exception(ExcType::KeyError)), {});
    ASSERT_TRUE(made.ok());
    heap.release(*made);

    vm.nested_call_budget = 0;
    auto deep = call_value_to_completion(vm, "ctx", Value::builtin(BuiltinKind::of_exception(ExcType::KeyError)), {});
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().raise().exc.exc_type, ExcType::RecursionError);
    vm.nested_call_budget = 12;

    const std::pair<std::function<CallResult()>, std::string> refused[] = {
        {[] { return CallResult(call::OsCall{read_text("a")}); },
         "takewhile(): OS function 'Path.read_text' is not yet supported in this context"},
        {[&heap] {
           ArgValues a;
           testing::push_run(heap, a.positional, Value::integer(1));
           return CallResult(call::HostMethodCall{"m", std::move(a), {}});
         },
         "takewhile(): method call 'm' is not yet supported in this context"},
        {[] { return CallResult(call::AwaitValue{Value::none()}); },
         "takewhile(): awaiting a value is not yet supported in this context"},
        {[] {
           return CallResult(call::AttributeLookup{"K", "a", {}, {}, true});
         },
         "type object 'K' has no attribute 'a'"},
    };
    for (const auto& [make, text] : refused) {
      RunError e = unsupported_call_result_error(vm, "takewhile()", make());
      EXPECT_EQ(e.raise().exc.arg, text);
    }
    EXPECT_FATAL(unsupported_call_result_error(vm, "x", call::FramePushed{}),
                 "internal error: entered unreachable code: completed calls are handled above");
    FrameExit os = OsCallExit{0, read_text("b"), OsCallContinuation{}};
    EXPECT_EQ(unsupported_frame_exit_error(vm, "sorted()", std::move(os)).raise().exc.arg,
              "sorted(): OS function 'Path.read_text' is not yet supported in this context");
    EXPECT_FATAL(unsupported_frame_exit_error(vm, "x", ReturnExit{Value::none()}),
                 "internal error: entered unreachable code: return exits are handled above");
  }
  for (uint64_t id = 1; id < heap.next_id(); ++id) EXPECT_FALSE(heap.is_live(id)) << "leaked slot " << id;
}

TEST(OsCallRequest, ShapesBelongToTheirFunction) {
  EXPECT_EQ(os_function_name(OsFunction::PathExists), "Path.exists");
  EXPECT_EQ(os_function_name(OsFunction::Open), "open");
  EXPECT_EQ(os_function_name(OsFunction::DateTimeNow), "datetime.now");
  const OsFunctionCall mk = OsFunctionCall::make(OsFunction::PathMkdir, OsMkdirArgs{"d", true, false});
  EXPECT_EQ(mk.name(), "Path.mkdir");
  EXPECT_FATAL(OsFunctionCall::make(OsFunction::PathMkdir, OsPathArgs{"d"}),
               "OS call arguments do not match Path.mkdir");
  EXPECT_FATAL(os_function_name(static_cast<OsFunction>(23)), "invalid OS function code 23");
}

}  // namespace
}  // namespace jeq::interp
