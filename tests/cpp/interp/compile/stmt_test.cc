/*
 * Pins the instructions compiled for single statements and for control flow in functions. The
 * helpers turn a text into listing lines, either plain or prefixed with byte offsets, and the
 * tests compare these with the expected sequence. Offsets matter where a jump target is the point
 * of the test, since a target such as @14 names the offset of another line. The later tests cover
 * code that cannot be reached and jumps that leave a loop, try or with.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace jeq::interp {
namespace {

using testing::compile_text;
using testing::error_of;
using Lines = std::vector<std::string>;

// A failed compile comes back as a single "error: ..." line, so a comparison fails with the
// message in its output instead of reading a program that does not exist.
Lines module_of(const std::string& text) {
  auto c = compile_text(text);
  if (c.error) return {"error: " + c.error->message.value_or("")};
  return c.module_listing();
}

Lines module_at(const std::string& text) {
  auto c = compile_text(text);
  if (c.error) return {"error: " + c.error->message.value_or("")};
  return c.module_at();
}

// Matches whole lines, so an instruction listed with operands is counted only when they are
// spelled out too.
size_t count(const Lines& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(Statements, AssertForms) {
  EXPECT_EQ(module_of("assert a < b\n"),
            (Lines{"LoadGlobal a", "LoadGlobal b", "Assert 18", "LoadNone", "ReturnValue"}));
  EXPECT_EQ(module_of("assert ok\n"), (Lines{"LoadGlobal ok", "Assert 0", "LoadNone", "ReturnValue"}));
  // On a false condition the jump to 9 keeps the value on the stack for AssertFailed; on a true
  // one the value is popped and the jump to 14 skips the message. The message expression is
  // therefore evaluated only on failure.
  EXPECT_EQ(module_at("assert ok, msg\n"),
            (Lines{"0: LoadGlobal ok", "3: JumpIfFalseOrPop @9", "6: Jump @14", "9: LoadGlobal msg",
                   "12: AssertFailed 0", "14: LoadNone", "15: ReturnValue"}));
  // Dup2 keeps both operands below the comparison so that a failure can still use them. When the
  // test holds, the jump to 16 lands on the two Pops that discard those copies.
  EXPECT_EQ(module_at("assert a in b, msg\n"), (Lines{"0: LoadGlobal a", "3: LoadGlobal b", "6: Dup2", "7: CompareIn",
                                                      "8: JumpIfTrue @16", "11: LoadGlobal msg", "14: AssertFailed 24",
                                                      "16: Pop", "17: Pop", "18: LoadNone", "19: ReturnValue"}));
}

TEST(Statements, Imports) {
  auto c = compile_text("import os.path\nx = 1\n");
  ASSERT_FALSE(c.error);
  // The import always raises, so x = 1 and even the implicit return of None are left out. The
  // constant holds the full dotted name, not just os.
  EXPECT_EQ(c.module_listing(), (Lines{"RaiseImportError 0"}));
  EXPECT_EQ(constant_text(c.module().constants[0], &c.program->interns), "Str('os.path')");
  // The module is loaded once. Dup keeps it for the next name, and the last LoadAttrImport uses it
  // up, so two names need one Dup.
  EXPECT_EQ(module_of("from json import dumps, loads\n"),
            (Lines{"LoadModule 6", "Dup", "LoadAttrImport dumps", "StoreGlobal dumps", "LoadAttrImport loads",
                   "StoreGlobal loads", "LoadNone", "ReturnValue"}));
  EXPECT_EQ(module_of("import pathlib, os\n"), (Lines{"LoadModule 3", "StoreGlobal pathlib", "LoadModule 4",
                                                      "StoreGlobal os", "LoadNone", "ReturnValue"}));
  EXPECT_EQ(module_of("from requests import get\nx = 1\n"), (Lines{"RaiseImportError 0"}));
}

TEST(Statements, Assignments) {
  EXPECT_EQ(module_of("x //= 2\n"),
            (Lines{"LoadGlobal x", "LoadSmallInt 2", "InplaceFloorDiv", "StoreGlobal x", "LoadNone", "ReturnValue"}));
  // The operands of UnpackEx count the targets before and after the starred one, here one on each
  // side.
  EXPECT_EQ(module_of("a, *b, c = t\n"), (Lines{"LoadGlobal t", "UnpackEx 1 1", "StoreGlobal a", "StoreGlobal b",
                                                "StoreGlobal c", "LoadNone", "ReturnValue"}));
  EXPECT_EQ(module_of("a = b = c\n"),
            (Lines{"LoadGlobal c", "Dup", "StoreGlobal a", "StoreGlobal b", "LoadNone", "ReturnValue"}));
  // The object is loaded once and duplicated, so its expression is not evaluated again for the
  // store. After the addition the stack holds o and then the result; Rot2 swaps them into the
  // order StoreAttr takes.
  EXPECT_EQ(module_of("o.a += 1\n"), (Lines{"LoadGlobal o", "Dup", "LoadAttr a", "LoadSmallInt 1", "InplaceAdd", "Rot2",
                                            "StoreAttr a", "LoadNone", "ReturnValue"}));
  // Dup2 does the same for a container and its key. Rot3 moves the result beneath both, giving
  // value, container, key, the order a plain d[k] = v builds directly.
  EXPECT_EQ(module_of("d[k] -= 1\n"), (Lines{"LoadGlobal d", "LoadGlobal k", "Dup2", "BinarySubscr", "LoadSmallInt 1",
                                             "InplaceSub", "Rot3", "StoreSubscr", "LoadNone", "ReturnValue"}));
  EXPECT_EQ(module_of("d[k] = v\n"),
            (Lines{"LoadGlobal v", "LoadGlobal d", "LoadGlobal k", "StoreSubscr", "LoadNone", "ReturnValue"}));
  EXPECT_EQ(error_of("x @= y\n"), "SyntaxError: matrix multiplication augmented assignment (@=) is not yet supported");
  EXPECT_EQ(error_of("o.x @= y\n"),
            "SyntaxError: matrix multiplication augmented assignment (@=) is not yet supported");
}

TEST(Statements, LoopErrors) {
  EXPECT_EQ(error_of("break\n"), "SyntaxError: 'break' outside loop");
  EXPECT_EQ(error_of("continue\n"), "SyntaxError: 'continue' not properly in loop");
  // A function body starts with no enclosing loop, so the while around the def does not make this
  // break legal.
  EXPECT_EQ(error_of("while x:\n    def f():\n        break\n"), "SyntaxError: 'break' outside loop");
}

TEST(Returns, UnreachableCodeIsDropped) {
  auto c = compile_text("def f():\n    return 1\n    x = 2\n");
  ASSERT_FALSE(c.error);
  // A body that ends in a return gets no implicit LoadNone and ReturnValue after it.
  EXPECT_EQ(c.function_listing(0), (Lines{"LoadSmallInt 1", "ReturnValue"}));
  auto r = compile_text("def f():\n    raise E\n    return 'dropped'\n");
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.function_listing(0), (Lines{"LoadGlobal E", "Raise"}));
  EXPECT_EQ(r.function(0).constants.size(), 0u);  // the statement list stops
  // Inside one statement the walk goes on: the second name still takes its
  // constant, though nothing more is emitted.
  auto i = compile_text("import foo, json, bar\n");
  ASSERT_FALSE(i.error);
  EXPECT_EQ(i.module_listing(), (Lines{"RaiseImportError 0"}));
  EXPECT_EQ(i.module().constants.size(), 2u);
}

TEST(Returns, NopBeforeUnwindingACall) {
  // One Nop appears when the returned value comes from a call and the return has to leave a try.
  // Returning a plain name, or returning a call with nothing to unwind, adds none.
  auto call = compile_text("def g():\n    try:\n        return f()\n    except:\n        pass\n");
  ASSERT_FALSE(call.error);
  EXPECT_EQ(count(call.named_listing("g"), "Nop"), 1u);
  auto plain = compile_text("def g(x):\n    try:\n        return x\n    except:\n        pass\n");
  ASSERT_FALSE(plain.error);
  EXPECT_EQ(count(plain.named_listing("g"), "Nop"), 0u);
  auto outside = compile_text("def g():\n    return f()\n");
  ASSERT_FALSE(outside.error);
  EXPECT_EQ(count(outside.named_listing("g"), "Nop"), 0u);
  auto through = compile_text("def g(a):\n    with a:\n        return a or f()\n");
  ASSERT_FALSE(through.error);
  EXPECT_EQ(count(through.named_listing("g"), "Nop"), 2u);  // the with's own and the return's
}

TEST(Returns, ContinueThroughFinallyKeepsTheIterator) {
  auto c = compile_text(
      "def g(xs):\n    for x in xs:\n        try:\n            continue\n        finally:\n"
      "            h()\n");
  ASSERT_FALSE(c.error);
  const Lines lines = c.named_at("g");
  // The finally body is copied inline at 7, ahead of the jump back to ForIter at 2. The Pop at 14
  // drops the result of h(); the iterator stays on the stack, because the loop goes on using it.
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 7),
            (Lines{"0: LoadLocal0", "1: GetIter", "2: ForIter @27", "5: StoreLocal 1", "7: LoadGlobalCallable 1 h",
                   "12: CallFunction 0", "14: Pop"}));
  EXPECT_EQ(lines[7], "15: Jump @2");
  // The continue leaves the try region: its code is not protected.
  const Code& g = c.named("g");
  // Ranges are half-open. If an entry covered offset 7, an exception raised by h() in this copy
  // would run the finally body a second time.
  for (const ExceptionTableEntry& e : g.exception_table) EXPECT_FALSE(e.start <= 7 && 7 < e.end);
}

TEST(Returns, BreakSkipsTheElseBody) {
  auto c = compile_text(
      "def g(xs):\n    for x in xs:\n        if x:\n            break\n    else:\n        y = 1\n"
      "    return 2\n");
  ASSERT_FALSE(c.error);
  // An exhausted ForIter goes to the else body at 18. The break pops the iterator itself at 11 and
  // jumps to 22, past that body.
  EXPECT_EQ(c.named_at("g"),
            (Lines{"0: LoadLocal0", "1: GetIter", "2: ForIter @18", "5: StoreLocal 1", "7: LoadLocal1",
                   "8: JumpIfFalse @15", "11: Pop", "12: Jump @22", "15: Jump @2", "18: LoadSmallInt 1",
                   "20: StoreLocal 2", "22: LoadSmallInt 2", "24: ReturnValue"}));
}

TEST(Returns, WhileTrueBreakMakesCodeLiveAgain) {
  auto c = compile_text("def g():\n    while True:\n        break\n    return 3\n");
  ASSERT_FALSE(c.error);
  // The test of True is still emitted. No jump back to 0 follows, because the body always ends in
  // the break, and the break's target at 7 makes the return reachable.
  EXPECT_EQ(c.named_at("g"),
            (Lines{"0: LoadTrue", "1: JumpIfFalse @7", "4: Jump @7", "7: LoadSmallInt 3", "9: ReturnValue"}));
}

}  // namespace
}  // namespace jeq::interp
