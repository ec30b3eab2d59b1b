// The instruction set: 122 opcodes, each with one fixed operand layout. An
// instruction is its opcode byte followed directly by its operand bytes,
// every wider integer little-endian; only the two keyword-call layouts vary in
// length (with their keyword count).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jeq::interp {

enum class OperandLayout : uint8_t {
  None,
  U8,
  I8,
  U16,
  Offset,
  U8U8,
  U16U8,
  U16U16,
  U16U8U8,
  CallKw,
  CallAttrKw,
};

// X(name, layout) for every opcode, in number order, each with what it does:
// the stack before and after (top at the right; n, a, b, c are the operand's
// fields), or its effect where the stack does not change.
#define JEQ_OPCODES(X)                                                                            \
  X(Pop, None)                  /* a -> : drops the top */                                        \
  X(Dup, None)                  /* a -> a a */                                                    \
  X(Rot2, None)                 /* a b -> b a */                                                  \
  X(Rot3, None)                 /* a b c -> c a b */                                              \
  X(LoadConst, U16)             /* -> constant n of the code's pool */                            \
  X(LoadNone, None)             /* -> None */                                                     \
  X(LoadTrue, None)             /* -> True */                                                     \
  X(LoadFalse, None)            /* -> False */                                                    \
  X(LoadSmallInt, I8)           /* -> the int n */                                                \
  X(LoadLocal0, None)           /* -> local 0 (an unbound one raises UnboundLocalError) */        \
  X(LoadLocal1, None)           /* -> local 1 */                                                  \
  X(LoadLocal2, None)           /* -> local 2 */                                                  \
  X(LoadLocal3, None)           /* -> local 3 */                                                  \
  X(LoadLocal, U8)              /* -> local n */                                                  \
  X(LoadLocalW, U16)            /* -> local n, past 255 */                                        \
  X(StoreLocal, U8)             /* v -> : into local n */                                         \
  X(StoreLocalW, U16)           /* v -> : into local n, past 255 */                               \
  X(LoadGlobal, U16)            /* -> global slot n (else a builtin, else NameError) */           \
  X(StoreGlobal, U16)           /* v -> : into global slot n */                                   \
  X(LoadCell, U16)              /* -> the content of cell slot n */                               \
  X(StoreCell, U16)             /* v -> : into cell slot n */                                     \
  X(DeleteLocal, U8)            /* unbinds local n */                                             \
  X(LoadGlobalCallable, U16U16) /* -> callee: global slot a, else the builtin or host b */        \
  X(BinaryAdd, None)            /* a b -> a + b */                                                \
  X(BinarySub, None)            /* a b -> a - b */                                                \
  X(BinaryMul, None)            /* a b -> a * b */                                                \
  X(BinaryDiv, None)            /* a b -> a / b */                                                \
  X(BinaryFloorDiv, None)       /* a b -> a // b */                                               \
  X(BinaryMod, None)            /* a b -> a % b */                                                \
  X(BinaryPow, None)            /* a b -> a ** b */                                               \
  X(BinaryAnd, None)            /* a b -> a & b */                                                \
  X(BinaryOr, None)             /* a b -> a | b */                                                \
  X(BinaryXor, None)            /* a b -> a ^ b */                                                \
  X(BinaryLShift, None)         /* a b -> a << b */                                               \
  X(BinaryRShift, None)         /* a b -> a >> b */                                               \
  X(BinaryMatMul, None)         /* a b -> a @ b */                                                \
  X(CompareEq, None)            /* a b -> a == b (this group in CmpOperator's order) */           \
  X(CompareNe, None)            /* a b -> a != b */                                               \
  X(CompareLt, None)            /* a b -> a < b */                                                \
  X(CompareLe, None)            /* a b -> a <= b */                                               \
  X(CompareGt, None)            /* a b -> a > b */                                                \
  X(CompareGe, None)            /* a b -> a >= b */                                               \
  X(CompareIs, None)            /* a b -> a is b */                                               \
  X(CompareIsNot, None)         /* a b -> a is not b */                                           \
  X(CompareIn, None)            /* a b -> a in b */                                               \
  X(CompareNotIn, None)         /* a b -> a not in b */                                           \
  X(UnaryNot, None)             /* a -> not a */                                                  \
  X(UnaryNeg, None)             /* a -> -a */                                                     \
  X(UnaryPos, None)             /* a -> +a */                                                     \
  X(UnaryInvert, None)          /* a -> ~a */                                                     \
  X(InplaceAdd, None)           /* a b -> a += b (as the binary ones, @ excepted) */              \
  X(InplaceSub, None)           /* a b -> a -= b */                                               \
  X(InplaceMul, None)           /* a b -> a *= b */                                               \
  X(InplaceDiv, None)           /* a b -> a /= b */                                               \
  X(InplaceFloorDiv, None)      /* a b -> a //= b */                                              \
  X(InplaceMod, None)           /* a b -> a %= b */                                               \
  X(InplacePow, None)           /* a b -> a **= b */                                              \
  X(InplaceAnd, None)           /* a b -> a &= b */                                               \
  X(InplaceOr, None)            /* a b -> a |= b */                                               \
  X(InplaceXor, None)           /* a b -> a ^= b */                                               \
  X(InplaceLShift, None)        /* a b -> a <<= b */                                              \
  X(InplaceRShift, None)        /* a b -> a >>= b */                                              \
  X(BuildList, U16)             /* n items -> list */                                             \
  X(BuildTuple, U16)            /* n items -> tuple */                                            \
  X(BuildDict, U16)             /* k1 v1 ... kn vn -> dict */                                     \
  X(BuildSet, U16)              /* n items -> set */                                              \
  X(FormatValue, U8)            /* v [spec] -> str (flags: conversion, kFormat*) */               \
  X(BuildFString, U16)          /* n strs -> their concatenation */                               \
  X(BuildSlice, None)           /* lower upper step -> slice */                                   \
  X(ListExtend, None)           /* list it -> list: extended by `*it` */                          \
  X(ListToTuple, None)          /* list -> tuple */                                               \
  X(DictMerge, U16)             /* kw m -> kw: merges a call's `**m`; n names the callee */       \
  X(ListAppend, U8)             /* v -> : appends to the list n below (comprehensions) */         \
  X(SetAdd, U8)                 /* v -> : adds to the set n below */                              \
  X(DictSetItem, U8)            /* k v -> : into the dict n below */                              \
  X(BinarySubscr, None)         /* o k -> o[k] */                                                 \
  X(StoreSubscr, None)          /* v o k -> : o[k] = v */                                         \
  X(LoadAttr, U16)              /* o -> o.name */                                                 \
  X(LoadAttrImport, U16)        /* m -> m.name of `from m import name`, or ImportError */         \
  X(StoreAttr, U16)             /* v o -> : o.name = v */                                         \
  X(CallFunction, U8)           /* f a1..an -> f(a1..an) */                                       \
  X(CallBuiltinFunction, U8U8)  /* b args -> builtin function a called with them */               \
  X(CallBuiltinType, U8U8)      /* b args -> builtin type a called with them */                   \
  X(CallFunctionKw, CallKw)     /* f positionals keywords -> result (names in the operand) */     \
  X(CallAttr, U16U8)            /* o b args -> o.name(args) */                                    \
  X(CallAttrKw, CallAttrKw)     /* o positionals keywords -> o.name(...) */                       \
  X(CallFunctionExtended, U8)   /* f args [kwargs] -> f(*args, **kwargs) */                       \
  X(CallAttrExtended, U16U8)    /* o args [kwargs] -> o.name(*args, **kwargs) */                  \
  X(Jump, Offset)               /* goes to the offset */                                          \
  X(JumpIfTrue, Offset)         /* c -> : jumps if c is true */                                   \
  X(JumpIfFalse, Offset)        /* c -> : jumps if c is false */                                  \
  X(JumpIfTrueOrPop, Offset)    /* c -> c (jumps) or -> (falls through): `or` */                  \
  X(JumpIfFalseOrPop, Offset)   /* c -> c (jumps) or -> (falls through): `and` */                 \
  X(GetIter, None)              /* o -> iter(o) */                                                \
  X(ForIter, Offset)            /* it -> it next; at the end pops it and jumps */                 \
  X(MakeFunction, U16U8)        /* b defaults -> function of code a */                            \
  X(MakeClosure, U16U8U8)       /* b defaults, c cells -> closure of code a */                    \
  X(Raise, None)                /* e -> : raises e */                                             \
  X(Reraise, None)              /* raises again the exception being handled */                    \
  X(ClearException, None)       /* ends the innermost handled exception */                        \
  X(CheckExcMatch, None)        /* e spec -> e matched: the test of an `except spec` */           \
  X(ReturnValue, None)          /* v -> : returns v from the frame */                             \
  X(Await, None)                /* awaitable -> its result */                                     \
  X(UnpackSequence, U8)         /* seq -> its n items, the first on top */                        \
  X(UnpackEx, U8U8)             /* seq -> as UnpackSequence, all but a first, b last as a list */ \
  X(Nop, None)                  /* nothing: keeps a line's position */                            \
  X(LoadModule, U8)             /* -> the module of number n */                                   \
  X(RaiseImportError, U16)      /* raises ModuleNotFoundError naming constant n */                \
  X(Dup2, None)                 /* a b -> a b a b */                                              \
  X(DeleteGlobal, U16)          /* unbinds global slot n */                                       \
  X(DictUpdate, U8)             /* m -> : merges m into the dict n below (`{**m}`) */             \
  X(SetExtend, U8)              /* it -> : adds its items to the set n below (`{*it}`) */         \
  X(BeforeWith, None)           /* mgr -> mgr mgr.__enter__() */                                  \
  X(WithExit, None)             /* mgr -> mgr.__exit__(None, None, None) */                       \
  X(WithExceptStart, None)      /* mgr e -> mgr e mgr.__exit__(type, e, traceback) */             \
  X(LiftToTop, U8)              /* moves the item n below the top to the top */                   \
  X(RaiseUnboundLocal, U16)     /* raises UnboundLocalError naming name n */                      \
  X(MethodDictMerge, U16)       /* as DictMerge, for a method of the receiver three below */      \
  X(Assert, U8)                 /* test, or two compared operands -> : raises if false */         \
  X(AssertFailed, U8)           /* test or operands, message -> : raises AssertionError */        \
  X(BuildCell, None)            /* -> a new empty cell */                                         \
  X(DeleteCell, U16)            /* unbinds cell slot n */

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
bool decode_instruction(std::span<const uint8_t> bytes, uint32_t offset, DecodedInstruction& out);

// Modules that `LoadModule` loads, by number 0-15; other names do not import.
inline constexpr uint32_t kLoadModuleCount = 16;
std::string_view load_module_name(uint8_t number);
// The number of a whole dotted module name, or -1.
int load_module_number(std::string_view name);

}  // namespace jeq::interp
