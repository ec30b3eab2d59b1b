// The instruction set: 122 opcodes, each with one fixed operand layout. An
// instruction is its opcode byte followed directly by its operand bytes,
// every wider integer little-endian; only the two keyword-call layouts vary in
// length (with their keyword count).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jeq::interp {

enum class OperandLayout : uint8_t {
  None, U8, I8, U16, Offset, U8U8, U16U8, U16U16, U16U8U8, CallKw, CallAttrKw,
};

// X(name, layout) for every opcode, in number order.
#define JEQ_OPCODES(X)                                                                       \
  X(Pop, None) X(Dup, None) X(Rot2, None) X(Rot3, None) X(LoadConst, U16) X(LoadNone, None) \
  X(LoadTrue, None) X(LoadFalse, None) X(LoadSmallInt, I8) X(LoadLocal0, None)             \
  X(LoadLocal1, None) X(LoadLocal2, None) X(LoadLocal3, None) X(LoadLocal, U8)             \
  X(LoadLocalW, U16) X(StoreLocal, U8) X(StoreLocalW, U16) X(LoadGlobal, U16)              \
  X(StoreGlobal, U16) X(LoadCell, U16) X(StoreCell, U16) X(DeleteLocal, U8)                \
  X(LoadGlobalCallable, U16U16) X(BinaryAdd, None) X(BinarySub, None) X(BinaryMul, None)    \
  X(BinaryDiv, None) X(BinaryFloorDiv, None) X(BinaryMod, None) X(BinaryPow, None)         \
  X(BinaryAnd, None) X(BinaryOr, None) X(BinaryXor, None) X(BinaryLShift, None)            \
  X(BinaryRShift, None) X(BinaryMatMul, None) X(CompareEq, None) X(CompareNe, None)        \
  X(CompareLt, None) X(CompareLe, None) X(CompareGt, None) X(CompareGe, None)              \
  X(CompareIs, None) X(CompareIsNot, None) X(CompareIn, None) X(CompareNotIn, None)        \
  X(UnaryNot, None) X(UnaryNeg, None) X(UnaryPos, None) X(UnaryInvert, None)               \
  X(InplaceAdd, None) X(InplaceSub, None) X(InplaceMul, None) X(InplaceDiv, None)          \
  X(InplaceFloorDiv, None) X(InplaceMod, None) X(InplacePow, None) X(InplaceAnd, None)     \
  X(InplaceOr, None) X(InplaceXor, None) X(InplaceLShift, None) X(InplaceRShift, None)     \
  X(BuildList, U16) X(BuildTuple, U16) X(BuildDict, U16) X(BuildSet, U16)                  \
  X(FormatValue, U8) X(BuildFString, U16) X(BuildSlice, None) X(ListExtend, None)          \
  X(ListToTuple, None) X(DictMerge, U16) X(ListAppend, U8) X(SetAdd, U8)                   \
  X(DictSetItem, U8) X(BinarySubscr, None) X(StoreSubscr, None) X(LoadAttr, U16)           \
  X(LoadAttrImport, U16) X(StoreAttr, U16) X(CallFunction, U8) X(CallBuiltinFunction, U8U8) \
  X(CallBuiltinType, U8U8) X(CallFunctionKw, CallKw) X(CallAttr, U16U8)                    \
  X(CallAttrKw, CallAttrKw) X(CallFunctionExtended, U8) X(CallAttrExtended, U16U8)         \
  X(Jump, Offset) X(JumpIfTrue, Offset) X(JumpIfFalse, Offset) X(JumpIfTrueOrPop, Offset)  \
  X(JumpIfFalseOrPop, Offset) X(GetIter, None) X(ForIter, Offset) X(MakeFunction, U16U8)   \
  X(MakeClosure, U16U8U8) X(Raise, None) X(Reraise, None) X(ClearException, None)          \
  X(CheckExcMatch, None) X(ReturnValue, None) X(Await, None) X(UnpackSequence, U8)         \
  X(UnpackEx, U8U8) X(Nop, None) X(LoadModule, U8) X(RaiseImportError, U16) X(Dup2, None)  \
  X(DeleteGlobal, U16) X(DictUpdate, U8) X(SetExtend, U8) X(BeforeWith, None)              \
  X(WithExit, None) X(WithExceptStart, None) X(LiftToTop, U8) X(RaiseUnboundLocal, U16)    \
  X(MethodDictMerge, U16) X(Assert, U8) X(AssertFailed, U8) X(BuildCell, None)             \
  X(DeleteCell, U16)

enum class Opcode : uint8_t {
#define JEQ_OPCODE_ENUM(name, layout) name,
  JEQ_OPCODES(JEQ_OPCODE_ENUM)
#undef JEQ_OPCODE_ENUM
};
inline constexpr uint32_t kOpcodeCount = 122;
static_assert(static_cast<uint32_t>(Opcode::DeleteCell) + 1 == kOpcodeCount);

// FormatValue flags: the conversion in bits 0-1, a spec above the value, and
// that spec being a pre-encoded integer constant.
inline constexpr uint8_t kFormatHasSpec = 0x04;
inline constexpr uint8_t kFormatStaticSpec = 0x08;
// Assert flags: the test is a comparison (number in the low four bits) whose
// two operands lie on the stack.
inline constexpr uint8_t kAssertCompare = 0x10;
// CallFunctionExtended / CallAttrExtended: a keyword dict lies above the tuple.
inline constexpr uint8_t kCallHasKwargs = 0x01;
// DictMerge operand when the callee's name is not known.
inline constexpr uint16_t kNoMergeName = 65535;

// An operand value; `layout` says which fields are meaningful:
// U8/I8/U16/Offset use `a` (I8 and Offset as signed), U8U8 `a`,`b`;
// U16U8 and U16U16 `a`,`b`; U16U8U8 `a`,`b`,`c`; CallKw `b` (pos_count) and
// `kwname_ids`; CallAttrKw `a` (attr_name_id), `b` (pos_count), `kwname_ids`.
struct Operand {
  OperandLayout layout = OperandLayout::None;
  int32_t a = 0;
  int32_t b = 0;
  int32_t c = 0;
  std::vector<uint16_t> kwname_ids;

  static Operand make(OperandLayout l, int32_t x = 0, int32_t y = 0, int32_t z = 0) {
    Operand o;
    o.layout = l;
    o.a = x;
    o.b = y;
    o.c = z;
    return o;
  }
  static Operand none() { return {}; }
  static Operand u8(uint8_t v) { return make(OperandLayout::U8, v); }
  static Operand i8(int8_t v) { return make(OperandLayout::I8, v); }
  static Operand u16(uint16_t v) { return make(OperandLayout::U16, v); }
  static Operand offset(int16_t v) { return make(OperandLayout::Offset, v); }
  static Operand u8u8(uint8_t x, uint8_t y) { return make(OperandLayout::U8U8, x, y); }
  static Operand u16u8(uint16_t x, uint8_t y) { return make(OperandLayout::U16U8, x, y); }
  static Operand u16u16(uint16_t x, uint16_t y) { return make(OperandLayout::U16U16, x, y); }
  static Operand u16u8u8(uint16_t x, uint8_t y, uint8_t z) { return make(OperandLayout::U16U8U8, x, y, z); }
  static Operand call_kw(uint8_t pos_count, std::vector<uint16_t> ids) {
    Operand o = make(OperandLayout::CallKw, 0, pos_count);
    o.kwname_ids = std::move(ids);
    return o;
  }
  static Operand call_attr_kw(uint16_t attr, uint8_t pos_count, std::vector<uint16_t> ids) {
    Operand o = make(OperandLayout::CallAttrKw, attr, pos_count);
    o.kwname_ids = std::move(ids);
    return o;
  }

  friend bool operator==(const Operand&, const Operand&) = default;
};

OperandLayout opcode_layout(Opcode op);
std::string_view opcode_name(Opcode op);
std::string_view layout_name(OperandLayout l);
bool opcode_is_terminator(Opcode op);
bool opcode_is_jump(Opcode op);

// The change of the stack depth on the fall-through path. An operand whose
// layout is not the opcode's is a fatal internal error.
int32_t stack_effect(Opcode op, const Operand& operand);

// "Offset(RelativeOffset(-12))", "CallKw { pos_count: 1, kwname_ids: [7] }".
std::string operand_debug(const Operand& operand);

// Appends the encoded instruction. The operand must match the opcode's
// layout ("wrong operand shape for {}" otherwise) and a keyword list must have
// fewer than 256 ids (the builder checks that first).
void encode_instruction(Opcode op, const Operand& operand, std::vector<uint8_t>& out);

// Reads the instruction at `offset`; false when the bytes there do not hold a
// whole instruction with a known opcode.
struct DecodedInstruction {
  uint32_t offset = 0;
  uint32_t size = 0;
  Opcode op = Opcode::Nop;
  Operand operand;
};
bool decode_instruction(const std::vector<uint8_t>& bytes, uint32_t offset, DecodedInstruction& out);

// Modules that `LoadModule` loads, by number 0-15; other names do not import.
inline constexpr uint32_t kLoadModuleCount = 16;
std::string_view load_module_name(uint8_t number);
// The number of a whole dotted module name, or -1.
int load_module_number(std::string_view name);

}  // namespace jeq::interp
