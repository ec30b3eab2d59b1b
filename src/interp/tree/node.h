// The interpreter's own syntax tree: 26 statement kinds (Node) over 29
// expression kinds (Expr). Every node owns its children and nothing is
// shared; names and literals are interned ids, positions are byte ranges.
// The index of each variant is the kind number later passes dispatch on, so
// the order of the alternatives below is fixed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "interp/value/ids.h"
#include "interp/value/run_error.h"
#include "interp/value/value.h"

namespace jeq::interp {

using NamespaceId = uint16_t;
enum class NameScope : uint8_t { Local = 0, Global = 1, Cell = 2, CompVar = 3 };

// One name occurrence. The slot and scope are filled by scope analysis.
struct Identifier {
  StringId name = 0;
  CodeRange position;
  std::optional<NamespaceId> namespace_id;
  NameScope scope = NameScope::Local;
};

// 0-12 are the binary operators in the parser's numbering; 13 and 14 the
// boolean ones.
enum class Operator : uint8_t {
  Add,
  Sub,
  Mult,
  MatMult,
  Div,
  Mod,
  Pow,
  LShift,
  RShift,
  BitOr,
  BitXor,
  BitAnd,
  FloorDiv,
  And,
  Or,
};
enum class CmpOperator : uint8_t { Eq, NotEq, Lt, LtE, Gt, GtE, Is, IsNot, In, NotIn };

enum class LiteralKind : uint8_t { Ellipsis, None, Bool, Int, Float, Str, Bytes, LongInt, Marker };

struct LiteralValue {
  LiteralKind kind = LiteralKind::None;
  int64_t int_value = 0;  // Bool (0 or 1) and Int
  double float_value = 0;
  uint32_t id = 0;  // Str, Bytes, LongInt, Marker

  static LiteralValue ellipsis() { return {LiteralKind::Ellipsis}; }
  static LiteralValue none() { return {LiteralKind::None}; }
  static LiteralValue boolean(bool b) { return {LiteralKind::Bool, b ? 1 : 0}; }
  static LiteralValue integer(int64_t v) { return {LiteralKind::Int, v}; }
  static LiteralValue floating(double v) { return {LiteralKind::Float, 0, v}; }
  static LiteralValue str(StringId id) { return {LiteralKind::Str, 0, 0, id}; }
  static LiteralValue bytes(BytesId id) { return {LiteralKind::Bytes, 0, 0, id}; }
  static LiteralValue long_int(LongIntId id) { return {LiteralKind::LongInt, 0, 0, id}; }
};

// An attribute name: interned (all the conversion makes) or an owned text.
using AttrName = std::variant<StringId, std::string>;

struct ExprLoc;
struct ArgExprs;
struct SequenceItem;
struct DictItem;
struct FStringPart;
struct Comprehension;
struct Param;
struct PreparedFunction;  // made by scope analysis
using ExprBox = std::unique_ptr<ExprLoc>;

// Parameters as written: no annotations, no positions.
struct RawSignature {
  std::vector<Param> posonly;
  std::vector<Param> params;
  std::vector<Param> kwonly;
  std::optional<StringId> var_args;
  std::optional<StringId> var_kwargs;
};

// A plain name, or a builtin written in its place by scope analysis.
using Callee = std::variant<Identifier, Value>;

namespace expr {
struct Literal {
  LiteralValue value;
};
struct Builtin {
  Value value;
};
struct Name {
  Identifier id;
};
struct Call {
  Callee callee;
  std::unique_ptr<ArgExprs> args;
};
struct AttrCall {
  ExprBox object;
  AttrName attr;
  std::unique_ptr<ArgExprs> args;
};
struct IndirectCall {
  ExprBox callee;
  std::unique_ptr<ArgExprs> args;
};
struct AttrGet {
  ExprBox object;
  AttrName attr;
};
struct Op {
  ExprBox left;
  Operator op;
  ExprBox right;
};
struct CmpOp {
  ExprBox left;
  CmpOperator op;
  ExprBox right;
};
struct ChainCmp {
  ExprBox left;
  std::vector<std::pair<CmpOperator, ExprLoc>> comparisons;
};
struct List {
  std::vector<SequenceItem> items;
};
struct Tuple {
  std::vector<SequenceItem> items;
};
struct Subscript {
  ExprBox object;
  ExprBox index;
};
struct Slice {
  ExprBox lower, upper, step;
};  // each may be null
struct Dict {
  std::vector<DictItem> items;
};
struct Set {
  std::vector<SequenceItem> items;
};
struct Not {
  ExprBox operand;
};
struct Neg {
  ExprBox operand;
};
struct Pos {
  ExprBox operand;
};
struct Invert {
  ExprBox operand;
};
struct Await {
  ExprBox value;
};
struct FString {
  std::vector<FStringPart> parts;
};
struct IfElse {
  ExprBox test, body, orelse;
};
struct ListComp {
  std::vector<Comprehension> generators;
  std::vector<uint16_t> slots;
  ExprBox element;
};
struct SetComp {
  std::vector<Comprehension> generators;
  std::vector<uint16_t> slots;
  ExprBox element;
};
struct DictComp {
  std::vector<Comprehension> generators;
  std::vector<uint16_t> slots;
  ExprBox key, value;
};
struct LambdaRaw {
  RawSignature signature;
  ExprBox body;
  StringId name = 0;
};
// The prepared lambda; its owner supplies the deleter, so that this layer
// needs no knowledge of the prepared form.
struct Lambda {
  std::unique_ptr<PreparedFunction, void (*)(PreparedFunction*)> function{nullptr, nullptr};
};
struct Named {
  Identifier target;
  ExprBox value;
};
}  // namespace expr

using Expr = std::variant<expr::Literal, expr::Builtin, expr::Name, expr::Call, expr::AttrCall, expr::IndirectCall,
                          expr::AttrGet, expr::Op, expr::CmpOp, expr::ChainCmp, expr::List, expr::Tuple,
                          expr::Subscript, expr::Slice, expr::Dict, expr::Set, expr::Not, expr::Neg, expr::Pos,
                          expr::Invert, expr::Await, expr::FString, expr::IfElse, expr::ListComp, expr::SetComp,
                          expr::DictComp, expr::LambdaRaw, expr::Lambda, expr::Named>;
static_assert(std::variant_size_v<Expr> == 29);

struct ExprLoc {
  Expr expr;
  CodeRange position;
};

struct Param {
  StringId name = 0;
  std::optional<ExprLoc> default_value;
};

// An element of a display or of the positional arguments of a general call.
struct SequenceItem {
  enum Kind : uint8_t { Value = 0, Unpack = 1 } kind = Value;
  ExprLoc expr;  // for Unpack: the operand of `*`
};

// A `key: value` pair, or `**mapping` when the key is absent.
struct DictItem {
  std::optional<ExprLoc> key;
  ExprLoc value;
  bool is_unpack() const { return !key.has_value(); }
};

// A replacement field's format spec: none, the 64-bit static form, or parts
// rendered at run time.
struct FStringFormatSpec {
  enum Kind : uint8_t { None, Static, Dynamic } kind = None;
  uint64_t bits = 0;
  std::vector<FStringPart> parts;
};

struct FStringPart {
  enum Kind : uint8_t { Text, Interpolation } kind = Text;
  StringId text = 0;  // Text
  // Interpolation:
  FStringFormatSpec format_spec;
  std::optional<StringId> debug_prefix;
  ExprBox expr;
  uint8_t conversion = 0;  // 0 none, 1 !s, 2 !r, 3 !a
};

// A binding target that binds names only.
struct UnpackTarget {
  enum Kind : uint8_t { Name, Nested, Starred } kind = Name;
  Identifier id;                    // Name, Starred
  std::vector<UnpackTarget> items;  // Nested
  CodeRange position;               // Nested: the list or tuple
};

struct Comprehension {
  UnpackTarget target;
  ExprLoc iter;
  std::vector<ExprLoc> ifs;
};

struct Kwarg {
  ExprLoc value;
  Identifier key;
};
struct KwargItem {
  std::optional<Kwarg> keyword;  // absent for `**operand`
  std::optional<ExprLoc> unpack;
};

namespace args {
struct Empty {};
struct One {
  ExprLoc arg;
};
struct Two {
  ExprLoc first, second;
};
struct Args {
  std::vector<ExprLoc> args;
};
struct Kwargs {
  std::vector<Kwarg> kwargs;
};
struct ArgsKargs {
  std::optional<std::vector<ExprLoc>> args;
  std::optional<ExprLoc> var_args;
  std::optional<std::vector<Kwarg>> kwargs;
  std::optional<ExprLoc> var_kwargs;
};
struct GeneralizedCall {
  std::vector<SequenceItem> args;
  std::vector<KwargItem> kwargs;
};
}  // namespace args

struct ArgExprs {
  std::variant<args::Empty, args::One, args::Two, args::Args, args::Kwargs, args::ArgsKargs, args::GeneralizedCall>
      shape;
};

// ------------------------------------------------------------- statements

struct Node;
using Body = std::vector<Node>;

// One target of a chained assignment.
namespace target {
struct Name {
  Identifier id;
};
struct Subscript {
  ExprLoc object;
  ExprLoc index;
  CodeRange position;
};
struct Attr {
  ExprLoc object;
  AttrName attr;
  CodeRange position;
};
struct Unpack {
  std::vector<UnpackTarget> targets;
  CodeRange position;
};
}  // namespace target
using AssignTarget = std::variant<target::Name, target::Subscript, target::Attr, target::Unpack>;

struct ExceptHandler {
  std::optional<ExprLoc> type;
  std::optional<Identifier> name;
  Body body;
};

struct ImportName {
  StringId module = 0;
  Identifier binding;
};
struct ImportFromName {
  StringId name = 0;
  Identifier binding;
};

// The function a class body runs as.
struct ClassBodyFunction {
  RawSignature signature;  // always empty
  Body body;
  Identifier name;
  bool is_async = false;
};

namespace stmt {
struct Pass {};
struct Expr {
  ExprLoc value;
};
struct Return {
  std::optional<ExprLoc> value;
};
struct Raise {
  std::optional<ExprLoc> exc;
};
struct Assert {
  ExprLoc test;
  std::optional<ExprLoc> msg;
};
struct Assign {
  Identifier target;
  ExprLoc value;
};
struct UnpackAssign {
  std::vector<UnpackTarget> targets;
  CodeRange targets_position;
  ExprLoc value;
};
struct AugAssign {
  Operator op;
  Identifier target;
  ExprLoc value;
};
struct SubscriptAugAssign {
  Operator op;
  CodeRange target_position;
  ExprLoc object, index, value;
};
struct SubscriptAssign {
  ExprLoc object, index, value;
  CodeRange target_position;
};
struct AttrAugAssign {
  Operator op;
  CodeRange target_position;
  ExprLoc object;
  AttrName attr;
  ExprLoc value;
};
struct AttrAssign {
  ExprLoc object;
  AttrName attr;
  ExprLoc value;
  CodeRange target_position;
};
struct ChainAssign {
  ExprLoc value;
  std::vector<AssignTarget> targets;
};
struct For {
  UnpackTarget target;
  ExprLoc iter;
  Body body;
  Body orelse;
};
struct While {
  ExprLoc test;
  Body body;
  Body orelse;
};
struct Break {};
struct Continue {};
struct If {
  ExprLoc test;
  Body body;
  Body orelse;
};
struct FunctionDef {
  RawSignature signature;
  Body body;
  Identifier name;
  bool is_async = false;
  std::vector<ExprLoc> decorators;
  std::unique_ptr<PreparedFunction, void (*)(PreparedFunction*)> prepared{nullptr, nullptr};  // by scope analysis
};
struct ClassDef {
  Identifier name;
  ClassBodyFunction function;
  std::vector<Identifier> body_names;
  std::vector<ExprLoc> decorators;
  std::unique_ptr<PreparedFunction, void (*)(PreparedFunction*)> prepared{nullptr, nullptr};  // by scope analysis
};
struct Global {
  std::vector<StringId> names;
};
struct Nonlocal {
  std::vector<StringId> names;
};
struct Try {
  Body body;
  std::vector<ExceptHandler> handlers;
  Body orelse;
  Body finalbody;
};
struct With {
  ExprLoc context;
  std::optional<UnpackTarget> target;
  Body body;
};
struct Import {
  std::vector<ImportName> names;
};
struct ImportFrom {
  StringId module = 0;
  std::vector<ImportFromName> names;
};
}  // namespace stmt

// A statement. `position` is the statement's range (for a class, from its
// `class` keyword); it is the position that Break, Continue, Global,
// Nonlocal, With, ImportFrom and ClassDef report.
struct Node {
  std::variant<stmt::Pass, stmt::Expr, stmt::Return, stmt::Raise, stmt::Assert, stmt::Assign, stmt::UnpackAssign,
               stmt::AugAssign, stmt::SubscriptAugAssign, stmt::SubscriptAssign, stmt::AttrAugAssign, stmt::AttrAssign,
               stmt::ChainAssign, stmt::For, stmt::While, stmt::Break, stmt::Continue, stmt::If, stmt::FunctionDef,
               stmt::ClassDef, stmt::Global, stmt::Nonlocal, stmt::Try, stmt::With, stmt::Import, stmt::ImportFrom>
      v;
  CodeRange position;
};
static_assert(std::variant_size_v<decltype(Node::v)> == 26);

}  // namespace jeq::interp
