/*
 * Checks the instruction set on its own, without compiling any program. Opcodes and operands are
 * encoded to bytes, decoded again, rendered as text and asked for their stack effect, and the
 * results are compared with fixed values. The opcode numbers and byte layouts are written out
 * literally, so inserting or reordering an opcode shows up here. The last test covers operands
 * whose shape does not fit the opcode, which end in a fatal error.
 */
#include "interp/compile/opcode.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/expect_fatal.h"

namespace jeq::interp {
namespace {

// encode_instruction appends to the buffer it is given, so a new vector holds the bytes of this
// one instruction.
std::vector<uint8_t> encode(Opcode op, const Operand& o) {
  std::vector<uint8_t> out;
  encode_instruction(op, o, out);
  return out;
}

// The sampled numbers are spread over the whole range, so an opcode inserted in the middle shifts
// the later samples even if the early ones still match.
TEST(Opcode, NumberingNamesAndLayouts) {
  EXPECT_EQ(static_cast<int>(Opcode::LoadConst), 4);
  EXPECT_EQ(static_cast<int>(Opcode::LoadGlobalCallable), 22);
  EXPECT_EQ(static_cast<int>(Opcode::BinaryAdd), 23);
  EXPECT_EQ(static_cast<int>(Opcode::CompareEq), 36);
  EXPECT_EQ(static_cast<int>(Opcode::InplaceAdd), 50);
  EXPECT_EQ(static_cast<int>(Opcode::CallFunctionKw), 83);
  EXPECT_EQ(static_cast<int>(Opcode::Jump), 88);
  EXPECT_EQ(static_cast<int>(Opcode::LoadModule), 106);
  EXPECT_EQ(static_cast<int>(Opcode::LiftToTop), 115);
  EXPECT_EQ(static_cast<int>(Opcode::DeleteCell), 121);
  // A set drops duplicates, so its size equals the opcode count just when every opcode has a name
  // of its own.
  std::set<std::string> names;
  for (uint32_t i = 0; i < kOpcodeCount; ++i) names.insert(std::string(opcode_name(static_cast<Opcode>(i))));
  EXPECT_EQ(names.size(), kOpcodeCount);
  EXPECT_EQ(opcode_name(Opcode::CompareNotIn), "CompareNotIn");
  EXPECT_EQ(opcode_layout(Opcode::MakeClosure), OperandLayout::U16U8U8);
  // This one-byte operand is the reason a local in slot 256 or above cannot be deleted.
  EXPECT_EQ(opcode_layout(Opcode::DeleteLocal), OperandLayout::U8);
  EXPECT_EQ(layout_name(OperandLayout::CallAttrKw), "CallAttrKw");
}

TEST(Opcode, Terminators) {
  std::set<Opcode> expected = {Opcode::Jump,
                               Opcode::Raise,
                               Opcode::Reraise,
                               Opcode::ReturnValue,
                               Opcode::RaiseImportError,
                               Opcode::RaiseUnboundLocal,
                               Opcode::AssertFailed};
  // Walks every opcode and checks both directions: the listed ones must end a block, and no other
  // may. The compiler drops what follows such an instruction, so a wrong entry would lose live
  // code or keep dead code.
  for (uint32_t i = 0; i < kOpcodeCount; ++i) {
    auto op = static_cast<Opcode>(i);
    EXPECT_EQ(opcode_is_terminator(op), expected.count(op) == 1) << opcode_name(op);
  }
}

TEST(Opcode, Encodings) {
  // The bytes are the opcode 83, two positional arguments, two keywords, then each name id as a
  // u16 with the low byte first. With no keywords the count byte is still written, as the next
  // case shows.
  EXPECT_EQ(encode(Opcode::CallFunctionKw, Operand::call_kw(2, {7, 9})), (std::vector<uint8_t>{83, 2, 2, 7, 0, 9, 0}));
  EXPECT_EQ(encode(Opcode::CallAttrKw, Operand::call_attr_kw(0x1234, 1, {})),
            (std::vector<uint8_t>{85, 0x34, 0x12, 1, 0}));
  EXPECT_EQ(encode(Opcode::LoadSmallInt, Operand::i8(-128)), (std::vector<uint8_t>{8, 0x80}));
  EXPECT_EQ(encode(Opcode::LoadSmallInt, Operand::i8(127)), (std::vector<uint8_t>{8, 0x7f}));
  // The offset is a signed 16-bit value in two's complement, low byte first: -63 is 0xffc1, so c1
  // comes before ff.
  EXPECT_EQ(encode(Opcode::Jump, Operand::offset(-63)), (std::vector<uint8_t>{88, 0xc1, 0xff}));
  EXPECT_EQ(encode(Opcode::LoadGlobalCallable, Operand::u16u16(0x0102, 0x0304)),
            (std::vector<uint8_t>{22, 2, 1, 4, 3}));
  // 300 is 1 * 256 + 44, hence the bytes 44 and 1, followed by the two single-byte counts.
  EXPECT_EQ(encode(Opcode::MakeClosure, Operand::u16u8u8(300, 2, 3)), (std::vector<uint8_t>{96, 44, 1, 2, 3}));
  EXPECT_EQ(encode(Opcode::CallAttr, Operand::u16u8(5, 9)), (std::vector<uint8_t>{84, 5, 0, 9}));
  EXPECT_EQ(encode(Opcode::UnpackEx, Operand::u8u8(1, 2)), (std::vector<uint8_t>{104, 1, 2}));
  EXPECT_EQ(encode(Opcode::Pop, Operand::none()), (std::vector<uint8_t>{0}));
}

// The effect is the number of values pushed minus the number popped. For many opcodes it depends
// on the operand, so the same opcode appears with several operands, zero among them.
TEST(Opcode, StackEffects) {
  struct Case {
    Opcode op;
    Operand operand;
    int32_t effect;
  };
  // CallFunctionKw with 2 positional and 2 keyword arguments pops those 4 and the callable and
  // pushes one result: 1 - 5 = -4. BuildDict 3 pops 6 values for one dict, -5. Builtin calls name
  // their target in the operand, so no callable is popped. UnpackEx 1 2 pops one value and pushes
  // 1 + 2 names and the starred list, +3. ForIter and JumpIfFalseOrPop give the effect of falling
  // through; after a jump the depth is different.
  const std::vector<Case> cases = {
      {Opcode::CallFunctionKw, Operand::call_kw(2, {7, 9}), -4},
      {Opcode::CallAttrKw, Operand::call_attr_kw(1, 3, {4}), -4},
      {Opcode::Assert, Operand::u8(0x12), -2},
      {Opcode::Assert, Operand::u8(0), -1},
      {Opcode::AssertFailed, Operand::u8(0x12), -3},
      {Opcode::AssertFailed, Operand::u8(0), -2},
      {Opcode::BuildDict, Operand::u16(0), 1},
      {Opcode::BuildDict, Operand::u16(3), -5},
      {Opcode::BuildTuple, Operand::u16(0), 1},
      {Opcode::BuildList, Operand::u16(4), -3},
      {Opcode::FormatValue, Operand::u8(0x04), -1},
      {Opcode::FormatValue, Operand::u8(0x0c), -1},
      {Opcode::FormatValue, Operand::u8(0x02), 0},
      {Opcode::CallFunction, Operand::u8(3), -3},
      {Opcode::CallBuiltinFunction, Operand::u8u8(14, 1), 0},
      {Opcode::CallBuiltinType, Operand::u8u8(1, 0), 1},
      {Opcode::CallAttr, Operand::u16u8(7, 2), -2},
      {Opcode::CallFunctionExtended, Operand::u8(1), -2},
      {Opcode::CallFunctionExtended, Operand::u8(0), -1},
      {Opcode::CallAttrExtended, Operand::u16u8(3, 1), -2},
      {Opcode::UnpackSequence, Operand::u8(3), 2},
      {Opcode::UnpackEx, Operand::u8u8(1, 2), 3},
      {Opcode::MakeFunction, Operand::u16u8(0, 2), -1},
      {Opcode::MakeClosure, Operand::u16u8u8(0, 1, 2), -2},
      {Opcode::ForIter, Operand::offset(5), 1},
      {Opcode::JumpIfFalseOrPop, Operand::offset(5), -1},
      {Opcode::StoreSubscr, Operand::none(), -3},
      {Opcode::Dup2, Operand::none(), 2},
      {Opcode::DictSetItem, Operand::u8(0), -2},
      {Opcode::WithExceptStart, Operand::none(), 1},
      {Opcode::RaiseImportError, Operand::u16(0), 0},
      {Opcode::BuildCell, Operand::none(), 1},
  };
  // The opcode name is added to the failure text because the loop gives every case the same source
  // position.
  for (const Case& c : cases) EXPECT_EQ(stack_effect(c.op, c.operand), c.effect) << opcode_name(c.op);
}

// These renderings also end up in messages: the fatal error for a mismatched operand in
// OpcodeDeath contains U8(1).
TEST(Opcode, DebugRendering) {
  EXPECT_EQ(operand_debug(Operand::offset(-12)), "Offset(RelativeOffset(-12))");
  EXPECT_EQ(operand_debug(Operand::call_kw(1, {7, 9})), "CallKw { pos_count: 1, kwname_ids: [7, 9] }");
  EXPECT_EQ(operand_debug(Operand::call_attr_kw(3, 0, {})),
            "CallAttrKw { attr_name_id: 3, pos_count: 0, kwname_ids: [] }");
  EXPECT_EQ(operand_debug(Operand::u16u8u8(1, 2, 3)), "U16U8U8(1, 2, 3)");
  EXPECT_EQ(operand_debug(Operand::i8(-5)), "I8(-5)");
  EXPECT_EQ(operand_debug(Operand::none()), "None");
}

TEST(Opcode, DecodeRoundTrip) {
  // The program mixes fixed and variable lengths, negative operands, the largest u16 and u8
  // values, and a keyword call with an empty id list.
  std::vector<std::pair<Opcode, Operand>> program = {
      {Opcode::LoadSmallInt, Operand::i8(-3)},
      {Opcode::CallAttrKw, Operand::call_attr_kw(9, 1, {4, 5})},
      {Opcode::Jump, Operand::offset(-200)},
      {Opcode::MakeClosure, Operand::u16u8u8(65535, 255, 1)},
      {Opcode::CallFunctionKw, Operand::call_kw(0, {})},
      {Opcode::ReturnValue, Operand::none()},
  };
  std::vector<uint8_t> bytes;
  for (auto& [op, o] : program) encode_instruction(op, o, bytes);
  uint32_t offset = 0;
  for (auto& [op, o] : program) {
    DecodedInstruction ins;
    ASSERT_TRUE(decode_instruction(bytes, offset, ins));
    EXPECT_EQ(ins.op, op);
    EXPECT_EQ(ins.operand, o);
    // There are no separators between instructions, so the reported size is the one way to find
    // the next. The sizes are 2, 9, 3, 5, 3 and 1, and their sum of 23 must equal the buffer
    // length checked after the loop.
    offset += ins.size;
  }
  EXPECT_EQ(offset, bytes.size());
  DecodedInstruction ins;
  // 122 is the number after DeleteCell and belongs to no opcode, so decoding reports failure
  // instead of inventing an instruction.
  EXPECT_FALSE(decode_instruction(std::vector<uint8_t>{122}, 0, ins));
  EXPECT_FALSE(decode_instruction(std::vector<uint8_t>{83, 1, 2, 7, 0}, 0, ins));  // ids cut short
  // LoadConst needs a two-byte operand and just one byte is left.
  EXPECT_FALSE(decode_instruction(std::vector<uint8_t>{4, 1}, 0, ins));
}

// The numbers are part of the encoding of LoadModule, so they must stay fixed. The lookup wants
// the exact name: "os.path" is not reduced to "os", and an unknown name gives -1.
TEST(Opcode, Modules) {
  EXPECT_EQ(load_module_number("pathlib"), 3);
  EXPECT_EQ(load_module_number("os"), 4);
  EXPECT_EQ(load_module_number("json"), 6);
  EXPECT_EQ(load_module_number("binascii"), 15);
  EXPECT_EQ(load_module_number("os.path"), -1);
  EXPECT_EQ(load_module_number("subprocess"), -1);
  EXPECT_EQ(load_module_name(0), "sys");
}

// Encoding and the stack effect each check the operand's shape for themselves. Both opcodes take a
// u16, so even the small value 1 is rejected when it is passed as a u8.
TEST(OpcodeDeath, WrongOperandShapes) {
  EXPECT_FATAL(encode(Opcode::LoadConst, Operand::u8(1)), "wrong operand shape for LoadConst");
  EXPECT_FATAL(stack_effect(Opcode::BuildList, Operand::u8(1)),
               "Opcode::stack_effect: opcode BuildList paired with wrong operand variant U8(1) (or missing arm)");
}

}  // namespace
}  // namespace jeq::interp
