/*
 * Holds what the compiler and the disassembler must agree on for each opcode: its name, operand
 * layout, stack effect and byte encoding. Layouts and names are expanded from the one JEQ_OPCODES
 * list and looked up by opcode number. The layout drives the rest: it selects how operands are
 * written and read back, and stack_effect and encode_instruction treat an operand of another
 * layout as fatal. Decoding instead returns false on bad bytes, so a caller can stop there.
 */
#include "interp/compile/opcode.h"

#include <array>

#include "base/fatal.h"

namespace jeq::interp {
namespace {

constexpr std::array<OperandLayout, kOpcodeCount> kLayouts = {
#define JEQ_OPCODE_LAYOUT(name, layout) OperandLayout::layout,
    JEQ_OPCODES(JEQ_OPCODE_LAYOUT)
#undef JEQ_OPCODE_LAYOUT
};

constexpr std::array<std::string_view, kOpcodeCount> kNames = {
#define JEQ_OPCODE_NAME(name, layout) #name,
    JEQ_OPCODES(JEQ_OPCODE_NAME)
#undef JEQ_OPCODE_NAME
};

// Indexed by the OperandLayout value, so the order must follow that enum.
constexpr std::array<std::string_view, 11> kLayoutNames = {
    "None", "U8", "I8", "U16", "Offset", "U8U8", "U16U8", "U16U16", "U16U8U8", "CallKw", "CallAttrKw",
};

// A module's position is the number that LoadModule carries, so reordering the list changes what
// existing bytecode loads.
constexpr std::array<std::string_view, kLoadModuleCount> kModules = {
    "sys",      "typing",      "asyncio",   "pathlib",     "os",          "math",      "json",   "re",
    "datetime", "unicodedata", "itertools", "dataclasses", "collections", "functools", "base64", "binascii",
};

// Fixed effects of the opcodes whose effect does not depend on the operand;
// kVaries marks the others.
constexpr int8_t kVaries = 100;
// Builds the table at compile time. An opcode that is not set here keeps effect 0, so a new one
// that moves the stack must be added or its depth is silently counted wrong.
constexpr std::array<int8_t, kOpcodeCount> make_effects() {
  std::array<int8_t, kOpcodeCount> e{};
  for (auto& x : e) x = 0;
  auto set = [&](Opcode op, int8_t v) { e[static_cast<size_t>(op)] = v; };
  set(Opcode::Pop, -1);
  set(Opcode::Dup, 1);
  // There is one number per opcode, so for a conditional jump or ForIter the table cannot tell the
  // taken branch from the fall-through.
  for (Opcode op :
       {Opcode::LoadConst, Opcode::LoadNone, Opcode::LoadTrue, Opcode::LoadFalse, Opcode::LoadSmallInt,
        Opcode::LoadLocal0, Opcode::LoadLocal1, Opcode::LoadLocal2, Opcode::LoadLocal3, Opcode::LoadLocal,
        Opcode::LoadLocalW, Opcode::LoadGlobal, Opcode::LoadCell, Opcode::LoadGlobalCallable, Opcode::ForIter,
        Opcode::LoadModule, Opcode::BeforeWith, Opcode::WithExceptStart, Opcode::BuildCell})
    set(op, 1);
  for (Opcode op : {Opcode::StoreLocal, Opcode::StoreLocalW, Opcode::StoreGlobal, Opcode::StoreCell, Opcode::ListExtend,
                    Opcode::DictMerge, Opcode::ListAppend, Opcode::SetAdd, Opcode::BinarySubscr, Opcode::JumpIfTrue,
                    Opcode::JumpIfFalse, Opcode::JumpIfTrueOrPop, Opcode::JumpIfFalseOrPop, Opcode::Raise,
                    Opcode::ReturnValue, Opcode::DictUpdate, Opcode::SetExtend, Opcode::MethodDictMerge})
    set(op, -1);
  // Relies on the enum order: every opcode from BinaryAdd to CompareNotIn takes two values and
  // leaves one. Anything inserted between them gets -1 as well.
  for (int i = static_cast<int>(Opcode::BinaryAdd); i <= static_cast<int>(Opcode::CompareNotIn); ++i) e[i] = -1;
  for (int i = static_cast<int>(Opcode::InplaceAdd); i <= static_cast<int>(Opcode::InplaceRShift); ++i) e[i] = -1;
  set(Opcode::BuildSlice, -2);
  set(Opcode::DictSetItem, -2);
  set(Opcode::StoreSubscr, -3);
  set(Opcode::StoreAttr, -2);
  set(Opcode::Dup2, 2);
  // Each opcode listed here needs its own case in stack_effect, or it ends in the fatal default
  // there.
  for (Opcode op : {Opcode::BuildList,
                    Opcode::BuildTuple,
                    Opcode::BuildDict,
                    Opcode::BuildSet,
                    Opcode::FormatValue,
                    Opcode::BuildFString,
                    Opcode::CallFunction,
                    Opcode::CallBuiltinFunction,
                    Opcode::CallBuiltinType,
                    Opcode::CallFunctionKw,
                    Opcode::CallAttr,
                    Opcode::CallAttrKw,
                    Opcode::CallFunctionExtended,
                    Opcode::CallAttrExtended,
                    Opcode::MakeFunction,
                    Opcode::MakeClosure,
                    Opcode::UnpackSequence,
                    Opcode::UnpackEx,
                    Opcode::Assert,
                    Opcode::AssertFailed})
    set(op, kVaries);
  return e;
}
constexpr std::array<int8_t, kOpcodeCount> kEffects = make_effects();

// Low byte first. Negative offsets go through in two's complement: -3 becomes FD FF.
void put_u16(std::vector<uint8_t>& out, int32_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xff));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
}

[[noreturn]] void wrong_variant(Opcode op, const Operand& operand) {
  fatal("Opcode::stack_effect: opcode " + std::string(opcode_name(op)) + " paired with wrong operand variant " +
        operand_debug(operand) + " (or missing arm)");
}

std::string kw_list(const std::vector<uint16_t>& ids) {
  std::string s = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(ids[i]);
  }
  return s + "]";
}

}  // namespace

// The lookups do no range check; decode_instruction rejects numbers from kOpcodeCount up before it
// makes an Opcode of them.
OperandLayout opcode_layout(Opcode op) { return kLayouts[static_cast<size_t>(op)]; }
std::string_view opcode_name(Opcode op) { return kNames[static_cast<size_t>(op)]; }
std::string_view layout_name(OperandLayout l) { return kLayoutNames[static_cast<size_t>(l)]; }

// True where control never continues with the next instruction. Conditional jumps are not
// included, since they may fall through.
bool opcode_is_terminator(Opcode op) {
  switch (op) {
    case Opcode::Jump:
    case Opcode::Raise:
    case Opcode::Reraise:
    case Opcode::ReturnValue:
    case Opcode::RaiseImportError:
    case Opcode::RaiseUnboundLocal:
    case Opcode::AssertFailed: return true;
    default: return false;
  }
}

// Decided by layout alone, so giving an opcode the Offset layout makes it a jump everywhere this
// is asked.
bool opcode_is_jump(Opcode op) { return opcode_layout(op) == OperandLayout::Offset; }

// The change in stack depth, values pushed minus values popped. The layout is checked first,
// because the same field means different things in different layouts.
int32_t stack_effect(Opcode op, const Operand& operand) {
  if (operand.layout != opcode_layout(op)) wrong_variant(op, operand);
  const int8_t fixed = kEffects[static_cast<size_t>(op)];
  if (fixed != kVaries) return fixed;
  switch (op) {
    case Opcode::BuildList:
    case Opcode::BuildTuple:
    case Opcode::BuildSet:
    // Pops `a` items and pushes one result: three items give -2, an empty display gives +1.
    case Opcode::BuildFString: return 1 - operand.a;
    // Each pair takes two slots, so two pairs give 1 - 4 = -3.
    case Opcode::BuildDict: return 1 - 2 * operand.a;
    case Opcode::FormatValue: return (operand.a & kFormatHasSpec) ? -1 : 0;
    // The callee is popped along with its arguments and the result takes its place, leaving -a.
    case Opcode::CallFunction: return -operand.a;
    case Opcode::CallAttr: return -operand.b;
    case Opcode::CallBuiltinFunction:
    // The builtin is named by the operand and not on the stack, so only the arguments go: two
    // arguments give -1.
    case Opcode::CallBuiltinType: return 1 - operand.b;
    case Opcode::CallFunctionKw:
    // Keyword values are on the stack but their names are in the instruction. One positional and
    // two keyword arguments give -3.
    case Opcode::CallAttrKw: return -(operand.b + static_cast<int32_t>(operand.kwname_ids.size()));
    // The low bit of the flags stands for one more value on the stack: -1 without it, -2 with it.
    case Opcode::CallFunctionExtended: return -1 - (operand.a & 1);
    case Opcode::CallAttrExtended: return -1 - (operand.b & 1);
    case Opcode::UnpackSequence: return operand.a - 1;
    // Pops the sequence and pushes `a` values, the starred list and `b` values. For `x, *y, z`,
    // both are 1 and the effect is 3 - 1 = 2.
    case Opcode::UnpackEx: return operand.a + operand.b;
    case Opcode::MakeFunction: return 1 - operand.b;
    case Opcode::MakeClosure: return 1 - operand.b - operand.c;
    case Opcode::Assert: return (operand.a & kAssertCompare) ? -2 : -1;
    // One lower than Assert with the same flag, as one more value is consumed.
    case Opcode::AssertFailed: return (operand.a & kAssertCompare) ? -3 : -2;
    default: wrong_variant(op, operand);
  }
}

std::string operand_debug(const Operand& o) {
  auto n = [](int32_t v) { return std::to_string(v); };
  switch (o.layout) {
    case OperandLayout::None: return "None";
    case OperandLayout::U8: return "U8(" + n(o.a) + ")";
    case OperandLayout::I8: return "I8(" + n(o.a) + ")";
    case OperandLayout::U16: return "U16(" + n(o.a) + ")";
    case OperandLayout::Offset: return "Offset(RelativeOffset(" + n(o.a) + "))";
    case OperandLayout::U8U8: return "U8U8(" + n(o.a) + ", " + n(o.b) + ")";
    case OperandLayout::U16U8: return "U16U8(" + n(o.a) + ", " + n(o.b) + ")";
    case OperandLayout::U16U16: return "U16U16(" + n(o.a) + ", " + n(o.b) + ")";
    case OperandLayout::U16U8U8: return "U16U8U8(" + n(o.a) + ", " + n(o.b) + ", " + n(o.c) + ")";
    case OperandLayout::CallKw:
      return "CallKw { pos_count: " + n(o.b) + ", kwname_ids: " + kw_list(o.kwname_ids) + " }";
    case OperandLayout::CallAttrKw:
      return "CallAttrKw { attr_name_id: " + n(o.a) + ", pos_count: " + n(o.b) +
             ", kwname_ids: " + kw_list(o.kwname_ids) + " }";
  }
  return "None";
}

// Appends the opcode byte and then its operands. Apart from the keyword count, values are cut to
// their field's width without a check, so the ranges must be enforced before this point.
void encode_instruction(Opcode op, const Operand& o, std::vector<uint8_t>& out) {
  if (o.layout != opcode_layout(op)) fatal("wrong operand shape for " + std::string(opcode_name(op)));
  out.push_back(static_cast<uint8_t>(op));
  switch (o.layout) {
    case OperandLayout::None: break;
    case OperandLayout::U8:
    case OperandLayout::I8: out.push_back(static_cast<uint8_t>(o.a & 0xff)); break;
    case OperandLayout::U16:
    case OperandLayout::Offset: put_u16(out, o.a); break;
    case OperandLayout::U8U8:
      out.push_back(static_cast<uint8_t>(o.a));
      out.push_back(static_cast<uint8_t>(o.b));
      break;
    case OperandLayout::U16U8:
      put_u16(out, o.a);
      out.push_back(static_cast<uint8_t>(o.b));
      break;
    case OperandLayout::U16U16:
      put_u16(out, o.a);
      put_u16(out, o.b);
      break;
    case OperandLayout::U16U8U8:
      put_u16(out, o.a);
      out.push_back(static_cast<uint8_t>(o.b));
      out.push_back(static_cast<uint8_t>(o.c));
      break;
    // CallAttrKw is the CallKw form with the attribute name id in front, hence the fall-through.
    case OperandLayout::CallAttrKw: put_u16(out, o.a); [[fallthrough]];
    case OperandLayout::CallKw:
      if (o.kwname_ids.size() > 255) fatal("keyword list of an instruction exceeds 255 ids");
      out.push_back(static_cast<uint8_t>(o.b));
      // The count precedes the ids so that the decoder knows the length. With `b` 1 and ids 7 and
      // 300, the bytes after the opcode are 01 02 07 00 2C 01.
      out.push_back(static_cast<uint8_t>(o.kwname_ids.size()));
      for (uint16_t id : o.kwname_ids) put_u16(out, id);
      break;
  }
}

// Returns false at the end of the bytes, on an unknown opcode or on a truncated operand. In the
// last case `out` already has its new offset and op but still the old operand and size, so it must
// not be used.
bool decode_instruction(std::span<const uint8_t> bytes, uint32_t offset, DecodedInstruction& out) {
  const size_t size = bytes.size();
  if (offset >= size || bytes[offset] >= kOpcodeCount) return false;
  out.offset = offset;
  out.op = static_cast<Opcode>(bytes[offset]);
  // A fresh operand starts with no keyword ids, so nothing is left over when the caller reuses
  // `out`.
  Operand o;
  o.layout = opcode_layout(out.op);
  size_t p = offset + 1;
  // The readers below do not check bounds, so each case asks for all its bytes first.
  auto need = [&](size_t n) { return p + n <= size; };
  auto u8 = [&]() { return static_cast<int32_t>(bytes[p++]); };
  auto u16 = [&]() {
    const int32_t v = bytes[p] | (bytes[p + 1] << 8);
    p += 2;
    return v;
  };
  switch (o.layout) {
    case OperandLayout::None: break;
    case OperandLayout::U8:
      if (!need(1)) return false;
      o.a = u8();
      break;
    case OperandLayout::I8:
      if (!need(1)) return false;
      // Restores the sign lost in the byte: 0xFB reads as 251 and becomes -5.
      o.a = static_cast<int8_t>(u8());
      break;
    case OperandLayout::U16:
      if (!need(2)) return false;
      o.a = u16();
      break;
    case OperandLayout::Offset:
      if (!need(2)) return false;
      // The same for 16 bits: FD FF reads as 65533 and becomes -3.
      o.a = static_cast<int16_t>(u16());
      break;
    case OperandLayout::U8U8:
      if (!need(2)) return false;
      // Separate statements fix the order of the reads, as each one advances `p`.
      o.a = u8();
      o.b = u8();
      break;
    case OperandLayout::U16U8:
      if (!need(3)) return false;
      o.a = u16();
      o.b = u8();
      break;
    case OperandLayout::U16U16:
      if (!need(4)) return false;
      o.a = u16();
      o.b = u16();
      break;
    case OperandLayout::U16U8U8:
      if (!need(4)) return false;
      o.a = u16();
      o.b = u8();
      o.c = u8();
      break;
    case OperandLayout::CallAttrKw:
      if (!need(2)) return false;
      o.a = u16();
      [[fallthrough]];
    case OperandLayout::CallKw: {
      if (!need(2)) return false;
      o.b = u8();
      const int32_t count = u8();
      // Checked for the whole list at once, two bytes per id, before any id is read.
      if (!need(2 * static_cast<size_t>(count))) return false;
      for (int32_t i = 0; i < count; ++i) o.kwname_ids.push_back(static_cast<uint16_t>(u16()));
      break;
    }
  }
  // Includes the opcode byte, so adding it to the offset gives the next instruction.
  out.size = static_cast<uint32_t>(p - offset);
  out.operand = std::move(o);
  return true;
}

std::string_view load_module_name(uint8_t number) {
  if (number >= kLoadModuleCount) fatal("LoadModule number out of range");
  return kModules[number];
}

// Inverse of load_module_name. A name that is not listed gives -1, which must be tested for before
// the result is narrowed to a byte.
int load_module_number(std::string_view name) {
  for (size_t i = 0; i < kModules.size(); ++i)
    if (kModules[i] == name) return static_cast<int>(i);
  return -1;
}

}  // namespace jeq::interp
