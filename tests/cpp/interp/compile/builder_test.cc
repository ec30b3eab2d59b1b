/*
 * Drives the bytecode builder by hand, with no source text, and checks the bytes, tables and
 * depths it keeps. Emitting an instruction moves the offset and the tracked stack depth; a forward
 * jump hands back a label that is patched once its target is reached, and finishing turns the
 * builder into a code object that the tests decode or disassemble. Code after a return or an
 * unconditional jump is dead until a patched label or a new region makes it live again. Exceeded
 * format limits come back as errors carrying a message, while misuse by the caller ends the
 * process.
 */
#include "interp/compile/builder.h"

#include <gtest/gtest.h>

#include "interp/compile/disasm.h"
#include "support/expect_fatal.h"

namespace jeq::interp {
namespace {

// The fixture is made anew for each test, so offsets and depth start from zero. The interns are
// declared before the builder because the builder is constructed from them.
class Builder : public ::testing::Test {
 protected:
  Interns interns;
  CodeBuilder b{interns, 2, false};

  // A failed ASSERT here leaves only this helper; the test that called it goes on.
  void ok(CompileResult r) { ASSERT_TRUE(r.ok()) << r.error().message; }
  // EXPECT is used because ASSERT cannot appear in a function that returns a value.
  JumpLabel jump(Opcode op) {
    auto r = b.emit_jump(op);
    EXPECT_TRUE(r.ok());
    return *r;
  }
  void nops(size_t n) {
    for (size_t i = 0; i < n; ++i) ok(b.emit(Opcode::Nop));
  }
};

// The return ends the live code, so the sizes taken after it must stay the same through plain
// instructions, a forward jump, its patch and a backward jump.
TEST_F(Builder, NothingIsWrittenWhileUnreachable) {
  b.set_location(CodeRange{0, 1, 2});
  ok(b.emit(Opcode::LoadNone));
  ok(b.emit(Opcode::ReturnValue));
  const auto bytes = b.bytecode().size();
  const auto locations = b.location_table().size();
  EXPECT_FALSE(b.reachable());
  ok(b.emit(Opcode::LoadNone));
  ok(b.emit(Opcode::BuildList, Operand::u16(65535)));  // no limit is tested either
  EXPECT_EQ(b.bytecode().size(), bytes);
  EXPECT_EQ(b.location_table().size(), locations);
  auto label = jump(Opcode::Jump);
  EXPECT_FALSE(label.emitted);
  ok(b.patch_jump(label));  // an empty label changes nothing
  EXPECT_FALSE(b.reachable());
  ok(b.emit_jump_to(true, 0));
  EXPECT_EQ(b.bytecode().size(), bytes);
}

// The first LoadNone fills offset 0 without an entry, so the entries start at offsets 1 and 2. Two
// instructions with the same range get an entry each; they are not merged.
TEST_F(Builder, LocationEntriesFollowTheCurrentRange) {
  ok(b.emit(Opcode::LoadNone));  // no location yet: no entry
  b.set_location(CodeRange{5, 10, 20});
  ok(b.emit(Opcode::LoadTrue));
  ok(b.emit(Opcode::Pop));
  ASSERT_EQ(b.location_table().size(), 2u);
  EXPECT_EQ(b.location_table()[0], (LocationEntry{1, CodeRange{5, 10, 20}}));
  EXPECT_EQ(b.location_table()[1], (LocationEntry{2, CodeRange{5, 10, 20}}));
}

// Three pushes give depth 3 and the jump pops its condition, so the target expects 2. After the
// return there is no live depth, and patching the label restores 2, while the maximum stays 3.
TEST_F(Builder, ConditionalJumpMakesUnreachableTargetLiveOneLower) {
  ok(b.emit(Opcode::LoadNone));
  ok(b.emit(Opcode::LoadNone));
  ok(b.emit(Opcode::LoadNone));
  auto label = jump(Opcode::JumpIfFalse);
  EXPECT_EQ(label.target_depth, 2);
  ok(b.emit(Opcode::ReturnValue));
  EXPECT_FALSE(b.reachable());
  ok(b.patch_jump(label));
  EXPECT_EQ(b.depth(), std::optional<uint16_t>(2));
  EXPECT_EQ(b.max_depth(), 3);
}

// When this jump is taken the tested value stays, so the label records 1. Falling through pops it
// and two pushes follow, so the live depth is 2 when the label is patched, and that is what
// remains.
TEST_F(Builder, PatchedLabelKeepsALiveDepth) {
  ok(b.emit(Opcode::LoadNone));
  auto label = jump(Opcode::JumpIfTrueOrPop);
  EXPECT_EQ(label.target_depth, 1);
  ok(b.emit(Opcode::LoadNone));
  ok(b.emit(Opcode::LoadNone));
  ok(b.patch_jump(label));
  EXPECT_EQ(b.depth(), std::optional<uint16_t>(2));  // paths are never compared
}

TEST_F(Builder, NegativeDepthClampsToZero) {
  ok(b.emit(Opcode::Pop));
  EXPECT_EQ(b.depth(), std::optional<uint16_t>(0));
}

// A jump is three bytes, an opcode and a signed 16-bit displacement with the low byte first.
// Forward, 32767 one-byte Nops give 0x7fff, stored as 0xff then 0x7f; one more Nop no longer fits.
TEST(BuilderJumps, DisplacementBoundaries) {
  Interns interns;
  for (size_t gap : {size_t{32767}, size_t{32768}}) {
    CodeBuilder b(interns, 0, false);
    b.set_location(CodeRange{0, 7, 9});
    auto label = b.emit_jump(Opcode::Jump);
    ASSERT_TRUE(label.ok());
    // The unconditional jump leaves the code dead, and Nops emitted there would not be written.
    // Starting a region at depth 0 makes it live so that the gap really fills.
    b.enter_region(0);
    for (size_t i = 0; i < gap; ++i) ASSERT_TRUE(b.emit(Opcode::Nop).ok());
    auto r = b.patch_jump(*label);
    if (gap == 32767) {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(b.bytecode()[1], 0xff);
      EXPECT_EQ(b.bytecode()[2], 0x7f);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, "function too large: jump offset exceeds i16 range");
      EXPECT_EQ(r.error().position, (CodeRange{0, 7, 9}));
    }
  }
  // Backward: the displacement counts from the end of the jump.
  for (size_t gap : {size_t{32765}, size_t{32766}}) {
    // With 32765 Nops the jump ends at 32768, so reaching offset 0 takes -32768, the lowest value
    // that fits. With 32766 it would take -32769.
    CodeBuilder b(interns, 0, false);
    for (size_t i = 0; i < gap; ++i) ASSERT_TRUE(b.emit(Opcode::Nop).ok());
    auto r = b.emit_jump_to(true, 0);
    EXPECT_EQ(r.ok(), gap == 32765);
    if (r.ok()) {
      auto ins = decode_all(std::move(b).finish()).back();
      EXPECT_EQ(ins.operand.a, -32768);
    }
  }
}

// The jump starts at 100 and ends at 103, so going to 40 is 40 - 103 = -63.
TEST(BuilderJumps, JumpAtHundredToForty) {
  Interns interns;
  CodeBuilder b(interns, 0, false);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(b.emit(Opcode::Nop).ok());
  ASSERT_TRUE(b.emit_jump_to(true, 40).ok());
  auto code = std::move(b).finish();
  auto ins = decode_all(code).back();
  EXPECT_EQ(ins.offset, 100u);
  EXPECT_EQ(ins.operand.a, -63);
}

// 65535 is the highest depth a 16-bit count can hold; the next push must fail and report the
// current source range.
TEST(BuilderLimits, StackDepth) {
  Interns interns;
  CodeBuilder b(interns, 0, false);
  b.set_location(CodeRange{0, 3, 4});
  for (int i = 0; i < 65535; ++i) ASSERT_TRUE(b.emit(Opcode::LoadNone).ok());
  EXPECT_EQ(b.max_depth(), 65535);
  auto r = b.emit(Opcode::LoadNone);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "function too large: required stack exceeds u16::MAX");
  EXPECT_EQ(r.error().exc_type, ExcType::SyntaxError);
  EXPECT_EQ(r.error().position, (CodeRange{0, 3, 4}));
}

// Indexes 0 to 65535 fit the 16-bit operand, so the 65536 additions succeed and the next one
// fails.
TEST(BuilderLimits, Constants) {
  Interns interns;
  CodeBuilder b(interns, 0, false);
  for (uint32_t i = 0; i < 65536; ++i) {
    auto r = b.add_constant(Value::integer(1000));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(*r, static_cast<uint16_t>(i));  // never shared
  }
  auto r = b.add_constant(Value::integer(1000));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "function has too many constants; maximum is 65536 per function");
}

TEST(BuilderLimits, KeywordIdsAndNameIds) {
  Interns interns;
  CodeBuilder b(interns, 0, false);
  std::vector<uint16_t> ids(255, 7);
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(b.emit(Opcode::LoadNone).ok());
  // One more value below-the-limit calls need: the stack must hold a callee as well as the 255
  // keyword values.
  ASSERT_TRUE(b.emit(Opcode::LoadNone).ok());
  EXPECT_TRUE(b.emit(Opcode::CallFunctionKw, Operand::call_kw(0, ids)).ok());
  ids.push_back(7);
  auto r = b.emit(Opcode::CallFunctionKw, Operand::call_kw(0, ids));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "call has too many keyword arguments; maximum is 255 per call");
  EXPECT_TRUE(b.name_id(65535).ok());
  auto n = b.name_id(65536);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().message,
            "module has too many distinct names; the bytecode format supports up to 65536 interned strings");
}

// The Nop at offset 1 is emitted while the region is suspended, so the ranges are 0 to 1 and 2 to
// 3, with the end excluded. Both go to handler 9.
TEST(BuilderRegions, SuspendResumeAndClose) {
  Interns interns;
  CodeBuilder b(interns, 0, false);
  Region region;
  region.stack_depth = 1;
  region.exc_stack_depth = 2;
  region.open_at(0);
  ASSERT_TRUE(b.emit(Opcode::Nop).ok());
  region.suspend(b.offset());
  region.resume(b.offset());  // same offset: no empty range
  region.suspend(b.offset());
  ASSERT_TRUE(b.emit(Opcode::Nop).ok());
  region.resume(b.offset());
  ASSERT_TRUE(b.emit(Opcode::Nop).ok());
  ASSERT_TRUE(region.close(b.offset(), b, 9, 1).ok());
  ASSERT_EQ(b.exception_table().size(), 2u);
  EXPECT_EQ(b.exception_table()[0], (ExceptionTableEntry{0, 1, 9, 1, 2, 1}));
  EXPECT_EQ(b.exception_table()[1], (ExceptionTableEntry{2, 3, 9, 1, 2, 1}));

  // A region closed at the offset where it opened covers no instruction and adds no entry.
  Region empty;
  empty.open_at(3);
  ASSERT_TRUE(empty.close(3, b, 9, 0).ok());
  EXPECT_EQ(b.exception_table().size(), 2u);
}

// The name list reaches only to the highest named slot: naming 3 and 1 gives four entries with 0
// in the gaps, though there are five locals. LoadConst takes three bytes and ReturnValue one.
TEST(BuilderFinish, MovesEverything) {
  Interns interns;
  CodeBuilder b(interns, 5, false);
  b.name_slot(3, 77);
  b.name_slot(3, 78);  // the first name stays
  b.name_slot(1, 79);
  ASSERT_TRUE(b.add_constant(Value::floating(1.5)).ok());
  ASSERT_TRUE(b.emit(Opcode::LoadConst, Operand::u16(0)).ok());
  ASSERT_TRUE(b.emit(Opcode::ReturnValue).ok());
  Code code = std::move(b).finish();
  EXPECT_EQ(code.local_names, (std::vector<StringId>{0, 79, 0, 77}));
  EXPECT_EQ(code.num_locals, 5);
  EXPECT_EQ(code.max_stack_depth, 1);
  EXPECT_EQ(code.bytecode, (std::vector<uint8_t>{4, 0, 0, 101}));
  EXPECT_EQ(code.constants.size(), 1u);
  const std::string text = disassemble(code);
  EXPECT_NE(text.find("     0  LoadConst             U16(0)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Float(1.5)"), std::string::npos) << text;
}

// Each block builds its own state, so one broken rule is met at a time: a region's depth must
// equal the live depth, live code cannot jump to a dead target, an open region cannot be resumed,
// and the operand's width must suit the opcode.
TEST(BuilderDeath, BrokenInvariants) {
  Interns interns;
  EXPECT_FATAL(
      {
        CodeBuilder b(interns, 0, false);
        (void)b.emit(Opcode::LoadNone);
        b.enter_region(3);
      },
      "enter_region: cannot start new code region at depth 3 while currently at live depth 1");
  EXPECT_FATAL(
      {
        CodeBuilder b(interns, 0, false);
        (void)b.emit_jump_to(false, 0);
      },
      "internal error: entered unreachable code: emit_jump_to: cannot jump from live code to dead code");
  EXPECT_FATAL(
      {
        Region r;
        r.open_at(0);
        r.resume(1);
      },
      "Region::resume on a region that is already open");
  EXPECT_FATAL(
      {
        CodeBuilder b(interns, 0, false);
        (void)b.emit(Opcode::LoadConst, Operand::u8(0));
      },
      "wrong operand shape for LoadConst");
}

}  // namespace
}  // namespace jeq::interp
