// Pauses for the host: name lookups, host function calls and their answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::host_exception;
using testing::RunHarness;
using testing::RunOutcome;

// Runs small programs that need something from the host and checks both sides of the pause: what
// the host is told, and what the program does with the answer. Handlers registered by name on a
// RunHarness supply the answers, and the RunOutcome carries the recorded pauses with the result,
// error text and frames. One harness can run several programs with its handlers kept, while call
// ids start again at 0 in a new run. The futures test steps a compiled program by hand instead,
// moving one RunProgress through successive answers so that the scheduler can be read between
// pauses.
NameLookupResult found(TeskObject t) { return NameLookupResult{NameLookupResult::Found{std::move(t)}}; }

TEST(Lookup, AnsweredValueIsStoredInItsSlot) {
  RunHarness h;
  h.on_lookup("foo", [] { return found(TeskObject::integer(5)); });
  // The name is read three times in effect but pauses once: the answer fills the global slot of
  // foo, so the read for b finds 5 there without asking the host.
  RunOutcome r = h.run("a = foo\nb = foo\n(a, b)");
  ASSERT_EQ(r.pauses.size(), 1u);
  EXPECT_EQ(r.pauses[0].kind, "lookup");
  EXPECT_EQ(r.pauses[0].name, "foo");
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // target is left unchecked.
  EXPECT_EQ(r.pauses[0].target.rfind("global ", 0), 0u);
  EXPECT_FALSE(r.pauses[0].call_id.has_value());
  EXPECT_EQ(r.result, "(5, 5)");
}

TEST(Lookup, UndefinedRaisesNameErrorWithHints) {
  RunHarness h;
  // With no lookup handler registered for foo, the name counts as undefined, and the NameError is
  // raised inside the program, where its own except clause can catch it.
  EXPECT_EQ(h.run("try:\n    foo\nexcept NameError:\n    r = 'caught'\nr").result, "'caught'");
  EXPECT_EQ(h.run("foo").error_text(), "NameError: name 'foo' is not defined");
  EXPECT_EQ(h.run("json").error_text(), "NameError: name 'json' is not defined. Did you forget to import 'json'?");
  EXPECT_EQ(h.run("os").error_text(), "NameError: name 'os' is not defined");
  RunOutcome r = h.run("x = 1\nfoo");
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.frames[0].start.line, 2u);
}

TEST(Lookup, ErrorAndInvalidAnswers) {
  RunHarness h;
  h.on_lookup("foo",
              [] { return NameLookupResult{NameLookupResult::Error{host_exception(ExcType::ValueError, "x")}}; });
  // A repr object can leave the interpreter as output but is refused as input, so this answer
  // turns into a RuntimeError at the point of the lookup. The program can catch it, unlike the
  // error for an invalid call return.
  h.on_lookup("bar", [] { return found(TeskObject::repr("<r>")); });
  EXPECT_EQ(h.run("foo").error_text(), "ValueError: x");
  EXPECT_EQ(h.run("try:\n    foo\nexcept ValueError as e:\n    r = e\nr").result, "ValueError('x')");
  EXPECT_EQ(h.run("bar").error_text(), "RuntimeError: invalid name lookup result: 'Repr' is not a valid input value");
  EXPECT_EQ(h.run("try:\n    bar\nexcept RuntimeError:\n    r = 1\nr").result, "1");
}

TEST(HostCall, ArgumentsKeywordsAndIds) {
  RunHarness h;
  h.input("jeq_read", TeskObject::function(TeskFunction{"jeq_read", std::nullopt}));
  h.on_call("jeq_read", [](const FunctionCallPause& c) {
    // The guard keeps args[0] from being read when the program calls with no positional arguments.
    // The 'a.txt' call below matches neither letter and so gets "hello".
    const std::string arg = c.args.empty() ? "" : c.args[0].text();
    return ExternalResult{ExternalResult::Return{TeskObject::string(arg == "b" ? "B" : arg == "a" ? "A" : "hello")}};
  });
  RunOutcome r = h.run("jeq_read('a.txt', mode='r')");
  ASSERT_EQ(r.pauses.size(), 1u);
  const auto& p = r.pauses[0];
  EXPECT_EQ(p.kind, "call");
  EXPECT_EQ(p.name, "jeq_read");
  // Arguments and keywords are recorded as their reprs, so a string keeps its quotes in the
  // expected values.
  EXPECT_EQ(p.args, std::vector<std::string>{"'a.txt'"});
  ASSERT_EQ(p.kwargs.size(), 1u);
  EXPECT_EQ(p.kwargs[0], std::make_pair(std::string("'mode'"), std::string("'r'")));
  EXPECT_EQ(p.call_id, 0u);
  EXPECT_FALSE(p.has_host_id);
  EXPECT_EQ(r.result, "'hello'");

  // A pause inside a comprehension must resume in the middle of the list being built. The ids 0
  // and 1 follow call order, and the first id is 0 again although this harness has already run a
  // call.
  r = h.run("[jeq_read(p) for p in ['a', 'b']]");
  ASSERT_EQ(r.pauses.size(), 2u);
  EXPECT_EQ(r.pauses[0].call_id, 0u);
  EXPECT_EQ(r.pauses[1].call_id, 1u);
  EXPECT_EQ(r.result, "['A', 'B']");
}

// Tuples of one and two items go to the host as arguments and come back
// as its answer, and those the program holds across the pause are read as
// before it.
TEST(HostCall, ShortTuplesCrossAPauseBothWays) {
  RunHarness h;
  h.input("f", TeskObject::function(TeskFunction{"f", std::nullopt}));
  // TeskObject moves only: the items go in one by one.
  const auto one = [](TeskObject item) {
    std::vector<TeskObject> items;
    items.push_back(std::move(item));
    return TeskObject::tuple(std::move(items));
  };
  h.on_call("f", [&one](const FunctionCallPause& c) {
    // The argument count picks the answer: f(q) gets the one-item tuple (7,), while f(p, q) gets
    // ('x', (8,)), a pair with a tuple nested in it.
    if (c.args.size() == 1) return ExternalResult{ExternalResult::Return{one(TeskObject::integer(7))}};
    std::vector<TeskObject> pair;
    pair.push_back(TeskObject::string("x"));
    pair.push_back(one(TeskObject::integer(8)));
    return ExternalResult{ExternalResult::Return{TeskObject::tuple(std::move(pair))}};
  });
  // The expressions use tuples from both sides of the pauses as keys and operands. For example
  // p[:1] + q builds (1, 'k'), which must hash and compare equal to the key stored before the
  // first pause to find 'found', and a, made by the host, must be found again by an equal tuple
  // written in the program.
  RunOutcome r = h.run(
      "p = (1, [2]); q = ('k',); d = {(1, 'k'): 'found', q: 'one'}\n"
      "a = f(p, q)\nb = f(q)\n"
      "(p, q, a, b, d[p[:1] + q], d[('k',)], a == ('x', (8,)), b < (8,), a[1] + b, hash(b) == hash((7,)), {a: 1}[('x', "
      "(8,))])\n");
  ASSERT_EQ(r.pauses.size(), 2u);
  EXPECT_EQ(r.pauses[0].args, (std::vector<std::string>{"(1, [2])", "('k',)"}));
  EXPECT_EQ(r.pauses[1].args, std::vector<std::string>{"('k',)"});
  EXPECT_EQ(r.result, "((1, [2]), ('k',), ('x', (8,)), (7,), 'found', 'one', True, True, (8, 7), True, 1)");
}

TEST(HostCall, UndefinedCalleeIsLookedUpOnce) {
  RunHarness h;
  h.on_lookup("foo", [] { return found(TeskObject::function(TeskFunction{"foo", std::nullopt})); });
  h.on_call_return("foo", [] { return TeskObject::none(); });
  RunOutcome r = h.run("foo(1)\nfoo(2)");
  // One lookup and two calls: the function found for foo(1) stays in its slot for foo(2). The
  // lookup takes no call id, so the first call still has id 0.
  ASSERT_EQ(r.pauses.size(), 3u);
  EXPECT_EQ(r.pauses[0].kind, "lookup");
  EXPECT_EQ(r.pauses[1].kind, "call");
  EXPECT_EQ(r.pauses[1].call_id, 0u);
  EXPECT_EQ(r.pauses[1].args, std::vector<std::string>{"1"});
  EXPECT_EQ(r.pauses[2].call_id, 1u);
  EXPECT_EQ(r.pauses[2].args, std::vector<std::string>{"2"});
  EXPECT_TRUE(r.ok);
}

// Each pause ends the machine and the resume builds a new one: what the
// attribute and method instructions found before a pause must not be
// trusted after it, nor anything they found before the state they read
// changed (a class attribute and a method rebound, an attribute's value
// replaced by one of another kind).
TEST(HostCall, AttributeReadsAcrossPausesSeeTheCurrentState) {
  RunHarness h;
  // The handler captures this counter by reference, so successive calls answer 10, 20, 30 and so
  // on, and a stale c.a would show up in the sums.
  int calls = 0;
  h.on_call("f", [&calls](const FunctionCallPause&) {
    ++calls;
    return ExternalResult{ExternalResult::Return{TeskObject::integer(calls * 10)}};
  });
  h.on_lookup("g", [] { return found(TeskObject::integer(100)); });
  RunOutcome r = h.run(R"(class C:
    k = 1
    def __init__(self):
        self.a = 1
        self.b = 2
    def m(self, x):
        return self.a + self.k + x
def run():
    c = C()
    out = []
    for i in range(6):
        out.append(c.m(i) + c.b + len(out))
        c.a = f(i)
        if i == 1:
            C.k = g
        if i == 3:
            C.m = lambda self, x: -x
        if i == 4:
            c.b = 'b'
            out.append(c.b)
            c.b = 0
    return out
run()
)");
  // Step 0 gives 1 + 1 + 0 + 2 + 0 = 4. Step 2 reads a = 20 and the rebound k = 100, giving 20 +
  // 100 + 2 + 2 + 2 = 126. Step 4 uses the new method: -4 + 2 + 4 = 2. Step 5 sees b = 0 and six
  // items in out: -5 + 0 + 6 = 1.
  EXPECT_EQ(r.summary(), "ok [4, 15, 126, 138, 2, 'b', 1]");
  // Six calls of f and one lookup of g, which falls after f(1) and so has index 2.
  ASSERT_EQ(r.pauses.size(), 7u);
  EXPECT_EQ(r.pauses[2].kind, "lookup");
}

TEST(HostCall, ErrorNotFoundAndInvalidReturn) {
  RunHarness h;
  h.input("jeq_read", TeskObject::function(TeskFunction{"jeq_read", std::nullopt}));
  h.on_call("jeq_read", [](const FunctionCallPause&) {
    return ExternalResult{ExternalResult::Error{host_exception(ExcType::KeyError, "k")}};
  });
  // KeyError derives from LookupError, so the host's exception must be matched through the class
  // hierarchy and not by its exact type.
  EXPECT_EQ(h.run("try:\n    jeq_read()\nexcept LookupError:\n    r = 'caught'\nr").result, "'caught'");

  // The input binds the name to a host function, but no call handler is registered, so the call
  // itself is answered as not found and raises a NameError.
  RunHarness missing;
  missing.input("jeq_read", TeskObject::function(TeskFunction{"jeq_read", std::nullopt}));
  EXPECT_EQ(missing.run("jeq_read()").error_text(), "NameError: name 'jeq_read' is not defined");

  RunHarness bad;
  bad.input("jeq_read", TeskObject::function(TeskFunction{"jeq_read", std::nullopt}));
  bad.on_call_return("jeq_read", [] { return TeskObject::repr("<r>"); });
  // An invalid return value ends the run from outside the program: even except BaseException does
  // not see it, and the error carries no frames.
  RunOutcome r = bad.run("try:\n    jeq_read()\nexcept BaseException:\n    r = 1\nr");
  EXPECT_EQ(r.error_text(), "RuntimeError: invalid return type: 'Repr' is not a valid input value");
  EXPECT_TRUE(r.frames.empty());
}

TEST(HostCall, BranchNotTakenNeverCalls) {
  RunHarness h;
  h.on_lookup("ext", [] { return found(TeskObject::function(TeskFunction{"ext", std::nullopt})); });
  h.on_call_return("ext", [] { return TeskObject::integer(7); });
  // The condition is evaluated first, so the ext() in the untaken arm neither pauses nor uses up
  // an id: one lookup, then one call with id 0.
  RunOutcome r = h.run("ext() + 0 if False else ext()");
  ASSERT_EQ(r.pauses.size(), 2u);
  EXPECT_EQ(r.pauses[1].name, "ext");
  EXPECT_EQ(r.pauses[1].call_id, 0u);
  EXPECT_EQ(r.result, "7");
}

TEST(KeywordMerging, Errors) {
  RunHarness h;
  // No call handler is registered for foo, so a call that reached the host would end in a
  // NameError. The TypeErrors below show that merging the keywords fails before any pause.
  h.input("foo", TeskObject::function(TeskFunction{"foo", std::nullopt}));
  EXPECT_EQ(h.run("foo(**[1])").error_text(), "TypeError: foo() argument after ** must be a mapping, not list");
  EXPECT_EQ(h.run("foo(a=1, **{'a': 2})").error_text(),
            "TypeError: foo() got multiple values for keyword argument 'a'");
  EXPECT_EQ(h.run("foo(**{1: 2})").error_text(), "TypeError: keywords must be strings");
  EXPECT_EQ(h.run("[].append(**[])").error_text(),
            "TypeError: list.append() argument after ** must be a mapping, not list");
}

TEST(HostCall, UncallableValues) {
  RunHarness h;
  EXPECT_EQ(h.run("x = 5\nx()").error_text(), "TypeError: 'int' object is not callable");
  EXPECT_EQ(h.run("x = [1]\nx(2)").error_text(), "TypeError: 'list' object is not callable");
  // An exception class is callable, and calling it only builds the value; without a raise the run
  // ends normally with it as the result.
  EXPECT_EQ(h.run("ValueError('m')").result, "ValueError('m')");
}

}  // namespace
}  // namespace jeq::interp

namespace jeq::interp {
namespace {

ExternalResult future(uint32_t id) { return ExternalResult{ExternalResult::Future{id}}; }

TEST(Futures, AnswerPushesAFutureAndListsItsId) {
  testing::RunHarness audit;  // installs the leak audit for the finished run
  auto program = CompiledProgram::compile("x = ext()\ny = ext()\nz = ext()\n5", "f.py", {"ext"});
  ASSERT_TRUE(program.ok());
  std::vector<TeskObject> inputs;
  inputs.push_back(TeskObject::function(TeskFunction{"ext", std::nullopt}));
  RunProgress p = run_start(std::move(*program), std::move(inputs), ResourceTracker{}, testing::discarded_print());
  ASSERT_NE(p.get<FunctionCallPause>(), nullptr);
  EXPECT_EQ(p.get<FunctionCallPause>()->call_id, 0u);
  // Answering with a future lets the program go on at once, so it stops next at the second call.
  // The pending list holds the host's id 9, not the call id 0. The progress is moved into each
  // resume, so pointers from get() are fetched anew afterwards.
  p = apply_os_call_result(std::move(p), future(9), testing::discarded_print());
  ASSERT_NE(p.get<FunctionCallPause>(), nullptr);
  EXPECT_EQ(p.get<FunctionCallPause>()->call_id, 1u);
  EXPECT_EQ(p.paused()->snapshot().scheduler.pending_call_ids(), std::vector<uint32_t>{9});
  // The same id again: the first future is replaced and released.
  p = apply_os_call_result(std::move(p), future(9), testing::discarded_print());
  EXPECT_EQ(p.paused()->snapshot().scheduler.pending_call_ids(), std::vector<uint32_t>{9});
  p = apply_os_call_result(std::move(p), future(3), testing::discarded_print());
  // The program never awaits its futures, so it completes with 5 while they are still unresolved.
  ASSERT_NE(p.get<RunComplete>(), nullptr);
  EXPECT_EQ(p.get<RunComplete>()->value.as_int(), 5);
}

}  // namespace
}  // namespace jeq::interp
