// The parser's syntax tree. Every node records the byte range [start, end) of
// the source it came from; offsets count bytes of the whole text, a leading
// byte-order mark included. Nodes live in the Arena of their ParseResult.
//
// Each node kind is a struct deriving from Expr, Stmt or Pattern whose `kind`
// field says which one it is; `as<T>(node)` casts after checking the kind.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/fatal.h"
#include "interp/parse/arena.h"

namespace jeq::parse {

enum class ExprKind : uint8_t {
  BoolOp,        // BoolOpExpr
  NamedExpr,     // NamedExpr (target is any expression)
  BinOp,         // BinOpExpr
  UnaryOp,       // UnaryOpExpr
  Lambda,        // LambdaExpr
  IfExp,         // IfExpExpr
  Dict,          // DictExpr
  Set,           // SeqExpr
  ListComp,      // CompExpr
  SetComp,       // CompExpr
  DictComp,      // CompExpr (key may be absent for a `**expr` entry)
  GeneratorExp,  // CompExpr
  Await,         // UnaryExpr
  Yield,         // UnaryExpr (operand may be absent)
  YieldFrom,     // UnaryExpr
  Compare,       // CompareExpr
  Call,          // CallExpr
  Str,           // StrExpr: plain string pieces only
  Bytes,         // StrExpr: bytes pieces only
  FString,       // StrExpr: at least one f-string piece, no bytes or t-string
  TString,       // StrExpr: t-string pieces only
  Int,           // IntExpr
  Float,         // FloatExpr
  Imaginary,     // FloatExpr (the imaginary part)
  True,          // Expr
  False,         // Expr
  None,          // Expr
  Ellipsis,      // Expr
  Attribute,     // AttributeExpr
  Subscript,     // SubscriptExpr
  Starred,       // UnaryExpr
  Name,          // NameExpr
  List,          // SeqExpr
  Tuple,         // SeqExpr
  Slice,         // SliceExpr
  IpyEscape,     // IpyEscapeExpr: an IPython escape command as an assignment's value
};

// Binary operators, the numbering the conversion copies unchanged.
enum BinOp : uint8_t {
  kAdd,
  kSub,
  kMult,
  kMatMult,
  kDiv,
  kMod,
  kPow,
  kLShift,
  kRShift,
  kBitOr,
  kBitXor,
  kBitAnd,
  kFloorDiv,
};
enum BoolOpKind : uint8_t { kAnd = 0, kOr = 1 };
enum UnaryOpKind : uint8_t { kInvert, kNot, kUAdd, kUSub };
enum CmpOp : uint8_t {
  kEq,
  kNotEq,
  kLt,
  kLtE,
  kGt,
  kGtE,
  kIs,
  kIsNot,
  kIn,
  kNotIn,
};

struct Expr {
  ExprKind kind;
  uint8_t op = 0;  // operator of BoolOp, BinOp, UnaryOp
  uint32_t start = 0, end = 0;
};

template <class T>
T* as(Expr* node) {
  if (node == nullptr || !T::accepts(node->kind)) fatal("syntax tree node of unexpected kind");
  return static_cast<T*>(node);
}

struct BoolOpExpr : Expr {
  Span<Expr*> values;  // two or more
  static bool accepts(ExprKind k) { return k == ExprKind::BoolOp; }
};
struct NamedExpr : Expr {
  Expr* target;
  Expr* value;
  static bool accepts(ExprKind k) { return k == ExprKind::NamedExpr; }
};
struct BinOpExpr : Expr {
  Expr* left;
  Expr* right;
  static bool accepts(ExprKind k) { return k == ExprKind::BinOp; }
};
struct UnaryOpExpr : Expr {
  Expr* operand;
  static bool accepts(ExprKind k) { return k == ExprKind::UnaryOp; }
};
// Await, Yield, YieldFrom, Starred: one (for Yield optional) operand.
struct UnaryExpr : Expr {
  Expr* value;
  static bool accepts(ExprKind k) {
    return k == ExprKind::Await || k == ExprKind::Yield || k == ExprKind::YieldFrom || k == ExprKind::Starred;
  }
};

struct Arg {
  std::string_view name;
  Expr* annotation = nullptr;  // for `*args` of a def this may be a Starred
  uint32_t start = 0, end = 0;
};
struct Arguments {
  Span<Arg> posonly;
  Span<Arg> args;
  Arg* vararg = nullptr;
  Span<Arg> kwonly;
  Span<Expr*> kw_defaults;  // one per kwonly, null where there is none
  Arg* kwarg = nullptr;
  Span<Expr*> defaults;  // for the last of posonly + args
};

struct LambdaExpr : Expr {
  Arguments* args;
  Expr* body;
  static bool accepts(ExprKind k) { return k == ExprKind::Lambda; }
};
struct IfExpExpr : Expr {
  Expr* test;
  Expr* body;
  Expr* orelse;
  static bool accepts(ExprKind k) { return k == ExprKind::IfExp; }
};
struct DictExpr : Expr {
  Span<Expr*> keys;  // null key: `**value`
  Span<Expr*> values;
  static bool accepts(ExprKind k) { return k == ExprKind::Dict; }
};
// List, Tuple, Set.
struct SeqExpr : Expr {
  Span<Expr*> elts;
  bool parenthesized = false;  // tuple written inside its own parentheses
  static bool accepts(ExprKind k) { return k == ExprKind::List || k == ExprKind::Tuple || k == ExprKind::Set; }
};
struct Comprehension {
  Expr* target;
  Expr* iter;
  Span<Expr*> ifs;
  bool is_async = false;
  uint32_t start = 0, end = 0;  // from `async`/`for` to the last condition
};
// ListComp, SetComp, GeneratorExp use `elt`; DictComp `elt` as key (null for
// `**value`) and `value`.
struct CompExpr : Expr {
  Expr* elt;
  Expr* value = nullptr;
  Span<Comprehension> generators;
  static bool accepts(ExprKind k) {
    return k == ExprKind::ListComp || k == ExprKind::SetComp || k == ExprKind::DictComp || k == ExprKind::GeneratorExp;
  }
};
struct CompareExpr : Expr {
  Expr* left;
  Span<uint8_t> ops;  // CmpOp
  Span<Expr*> comparators;
  static bool accepts(ExprKind k) { return k == ExprKind::Compare; }
};
struct Keyword {
  std::string_view arg;  // empty for `**value`
  Expr* value;
  uint32_t start = 0, end = 0;
  uint32_t arg_start = 0, arg_end = 0;
};
struct CallExpr : Expr {
  Expr* func;
  Span<Expr*> args;  // `*x` appears as a Starred element
  Span<Keyword> keywords;
  static bool accepts(ExprKind k) { return k == ExprKind::Call; }
};

// Literal strings. A literal expression is the list of its implicitly
// concatenated pieces; f-string and t-string pieces hold their elements.
enum class PieceKind : uint8_t { Str, Bytes, FString, TString };
enum PrefixFlag : uint8_t { kPrefixR = 1, kPrefixU = 2, kPrefixB = 4, kPrefixF = 8, kPrefixT = 16 };

struct FElement;
struct FField {
  Expr* expr;
  char conversion = 0;  // 0, 's', 'r' or 'a'
  bool has_spec = false;
  bool debug = false;                     // self-documenting `{expr=}`
  Span<FElement> spec;                    // elements after `:`
  std::string_view debug_before;          // text between `{` and the expression
  std::string_view debug_after;           // text from the expression's end through `=` and spaces
  std::string_view debug_text;            // the whole text printed before the value, comments removed
  uint32_t start = 0, end = 0;            // `{` .. `}` inclusive
  uint32_t spec_start = 0, spec_end = 0;  // `:` .. before `}`
};
struct FElement {
  FField* field = nullptr;  // null for literal text
  std::string_view text;    // decoded literal text
  uint32_t start = 0, end = 0;
};
struct StrPiece {
  PieceKind kind;
  uint8_t prefix = 0;       // PrefixFlag bits as written
  std::string_view value;   // decoded text of Str/Bytes pieces
  Span<FElement> elements;  // FString/TString pieces
  uint32_t start = 0, end = 0;
};
struct StrExpr : Expr {
  Span<StrPiece> pieces;
  static bool accepts(ExprKind k) {
    return k == ExprKind::Str || k == ExprKind::Bytes || k == ExprKind::FString || k == ExprKind::TString;
  }
};

// An integer literal: its value when below 2^64, else its source text.
struct IntExpr : Expr {
  uint64_t value = 0;
  std::string_view text;  // non-empty exactly when the value does not fit
  static bool accepts(ExprKind k) { return k == ExprKind::Int; }
};
struct FloatExpr : Expr {
  double value = 0;
  static bool accepts(ExprKind k) { return k == ExprKind::Float || k == ExprKind::Imaginary; }
};
struct AttributeExpr : Expr {
  Expr* value;
  std::string_view attr;
  uint32_t attr_start = 0, attr_end = 0;
  static bool accepts(ExprKind k) { return k == ExprKind::Attribute; }
};
struct SubscriptExpr : Expr {
  Expr* value;
  Expr* slice;
  static bool accepts(ExprKind k) { return k == ExprKind::Subscript; }
};
struct NameExpr : Expr {
  std::string_view id;  // NFKC-normalised
  static bool accepts(ExprKind k) { return k == ExprKind::Name; }
};
struct SliceExpr : Expr {
  Expr* lower = nullptr;
  Expr* upper = nullptr;
  Expr* step = nullptr;
  static bool accepts(ExprKind k) { return k == ExprKind::Slice; }
};
// An IPython escape command as the value of an assignment (`x = !ls`): its
// IpyEscapeKind in `op` and the command after the prefix.
struct IpyEscapeExpr : Expr {
  std::string_view value;
  static bool accepts(ExprKind k) { return k == ExprKind::IpyEscape; }
};

// ---------------------------------------------------------------- patterns

enum class PatternKind : uint8_t {
  MatchValue,
  MatchSingleton,
  MatchSequence,
  MatchMapping,
  MatchClass,
  MatchStar,
  MatchAs,
  MatchOr,
};
struct Pattern {
  PatternKind kind;
  uint32_t start = 0, end = 0;
};
struct MatchValuePattern : Pattern {
  Expr* value;  // for MatchSingleton: the True/False/None constant
  static bool accepts(PatternKind k) { return k == PatternKind::MatchValue || k == PatternKind::MatchSingleton; }
};
// MatchSequence, MatchOr.
struct MatchSeqPattern : Pattern {
  Span<Pattern*> patterns;
  static bool accepts(PatternKind k) { return k == PatternKind::MatchSequence || k == PatternKind::MatchOr; }
};
struct MatchMappingPattern : Pattern {
  Span<Expr*> keys;
  Span<Pattern*> patterns;
  std::string_view rest;  // `**rest`, empty when absent
  static bool accepts(PatternKind k) { return k == PatternKind::MatchMapping; }
};
struct MatchClassPattern : Pattern {
  Expr* cls;
  Span<Pattern*> patterns;
  Span<std::string_view> kwd_attrs;
  Span<Pattern*> kwd_patterns;
  static bool accepts(PatternKind k) { return k == PatternKind::MatchClass; }
};
// MatchStar (name empty for `*_`), MatchAs (pattern and name both optional).
struct MatchAsPattern : Pattern {
  Pattern* pattern = nullptr;
  std::string_view name;
  static bool accepts(PatternKind k) { return k == PatternKind::MatchAs || k == PatternKind::MatchStar; }
};

// ---------------------------------------------------------------- statements

enum class TypeParamKind : uint8_t { TypeVar, ParamSpec, TypeVarTuple };
struct TypeParam {
  TypeParamKind kind;
  std::string_view name;
  Expr* bound = nullptr;  // TypeVar only
  Expr* default_value = nullptr;
  uint32_t start = 0, end = 0;
};

enum class StmtKind : uint8_t {
  FunctionDef,  // FunctionDefStmt (is_async for `async def`)
  ClassDef,     // ClassDefStmt
  Return,       // ValueStmt (value optional)
  Delete,       // TargetsStmt
  Assign,       // AssignStmt
  TypeAlias,    // TypeAliasStmt
  AugAssign,    // AugAssignStmt
  AnnAssign,    // AnnAssignStmt
  For,          // ForStmt
  While,        // WhileStmt
  If,           // IfStmt
  With,         // WithStmt
  Match,        // MatchStmt
  Raise,        // RaiseStmt
  Try,          // TryStmt (is_star for except*)
  Assert,       // AssertStmt
  Import,       // ImportStmt
  ImportFrom,   // ImportStmt
  Global,       // NamesStmt
  Nonlocal,     // NamesStmt
  Expr,         // ValueStmt
  Pass,         // Stmt
  Break,        // Stmt
  Continue,     // Stmt
  IpyEscape,    // IpyEscapeStmt: an IPython escape command
};

struct Stmt {
  StmtKind kind;
  bool is_async = false;  // FunctionDef, For, With; `except*` for Try
  uint32_t start = 0, end = 0;
};

template <class T>
T* as(Stmt* node) {
  if (node == nullptr || !T::accepts(node->kind)) fatal("syntax tree node of unexpected kind");
  return static_cast<T*>(node);
}
template <class T>
T* as(Pattern* node) {
  if (node == nullptr || !T::accepts(node->kind)) fatal("syntax tree node of unexpected kind");
  return static_cast<T*>(node);
}

using Body = Span<Stmt*>;

struct FunctionDefStmt : Stmt {
  std::string_view name;
  uint32_t name_start = 0, name_end = 0;
  Arguments* args;
  Body body;
  Span<Expr*> decorators;
  Expr* returns = nullptr;
  Span<TypeParam> type_params;
  static bool accepts(StmtKind k) { return k == StmtKind::FunctionDef; }
};
struct ClassDefStmt : Stmt {
  std::string_view name;
  uint32_t name_start = 0, name_end = 0;
  Span<Expr*> bases;
  Span<Keyword> keywords;
  Body body;
  Span<Expr*> decorators;
  Span<TypeParam> type_params;
  static bool accepts(StmtKind k) { return k == StmtKind::ClassDef; }
};
// Return, Expr.
struct ValueStmt : Stmt {
  Expr* value = nullptr;
  static bool accepts(StmtKind k) { return k == StmtKind::Return || k == StmtKind::Expr; }
};
struct TargetsStmt : Stmt {
  Span<Expr*> targets;
  static bool accepts(StmtKind k) { return k == StmtKind::Delete; }
};
struct AssignStmt : Stmt {
  Span<Expr*> targets;  // one per `=`, any expression
  Expr* value;
  static bool accepts(StmtKind k) { return k == StmtKind::Assign; }
};
struct TypeAliasStmt : Stmt {
  Expr* name;  // a Name
  Span<TypeParam> type_params;
  Expr* value;
  static bool accepts(StmtKind k) { return k == StmtKind::TypeAlias; }
};
struct AugAssignStmt : Stmt {
  Expr* target;
  uint8_t op;  // BinOp
  Expr* value;
  static bool accepts(StmtKind k) { return k == StmtKind::AugAssign; }
};
struct AnnAssignStmt : Stmt {
  Expr* target;
  Expr* annotation;
  Expr* value = nullptr;
  bool simple = false;  // a plain name, not in parentheses
  static bool accepts(StmtKind k) { return k == StmtKind::AnnAssign; }
};
struct ForStmt : Stmt {
  Expr* target;
  Expr* iter;
  Body body;
  Body orelse;
  static bool accepts(StmtKind k) { return k == StmtKind::For; }
};
struct WhileStmt : Stmt {
  Expr* test;
  Body body;
  Body orelse;
  static bool accepts(StmtKind k) { return k == StmtKind::While; }
};
struct ElifClause {
  Expr* test;
  Body body;
  uint32_t start = 0, end = 0;  // from `elif` to the end of its body
};
struct IfStmt : Stmt {
  Expr* test;
  Body body;
  Span<ElifClause> elifs;  // flat, in source order
  Body orelse;             // the final `else`
  static bool accepts(StmtKind k) { return k == StmtKind::If; }
};
struct WithItem {
  Expr* context_expr;
  Expr* optional_vars = nullptr;
};
struct WithStmt : Stmt {
  Span<WithItem> items;
  Body body;
  static bool accepts(StmtKind k) { return k == StmtKind::With; }
};
struct MatchCase {
  Pattern* pattern;
  Expr* guard = nullptr;
  Body body;
  uint32_t start = 0, end = 0;
};
struct MatchStmt : Stmt {
  Expr* subject;
  Span<MatchCase> cases;
  static bool accepts(StmtKind k) { return k == StmtKind::Match; }
};
struct RaiseStmt : Stmt {
  Expr* exc = nullptr;
  Expr* cause = nullptr;
  static bool accepts(StmtKind k) { return k == StmtKind::Raise; }
};
struct ExceptHandler {
  Expr* type = nullptr;
  std::string_view name;
  uint32_t name_start = 0, name_end = 0;
  Body body;
  uint32_t start = 0, end = 0;
};
struct TryStmt : Stmt {
  Body body;
  Span<ExceptHandler> handlers;
  Body orelse;
  Body finalbody;
  static bool accepts(StmtKind k) { return k == StmtKind::Try; }
};
struct AssertStmt : Stmt {
  Expr* test;
  Expr* msg = nullptr;
  static bool accepts(StmtKind k) { return k == StmtKind::Assert; }
};
struct Alias {
  std::string_view name;  // dotted for `import`, `*` for a wildcard
  std::string_view asname;
  uint32_t start = 0, end = 0;
};
// Import, ImportFrom.
struct ImportStmt : Stmt {
  std::string_view module;  // ImportFrom; empty for `from . import x`
  uint32_t level = 0;       // leading dots of ImportFrom
  Span<Alias> names;
  static bool accepts(StmtKind k) { return k == StmtKind::Import || k == StmtKind::ImportFrom; }
};
struct NamesStmt : Stmt {
  Span<std::string_view> names;
  Span<uint32_t> name_starts;  // byte offset of each name
  static bool accepts(StmtKind k) { return k == StmtKind::Global || k == StmtKind::Nonlocal; }
};
// The IPython escape command of a line (`!ls`, `%time f()`, `?len`); its
// IpyEscapeKind and the command after the prefix.
struct IpyEscapeStmt : Stmt {
  uint8_t escape = 0;
  std::string_view value;
  static bool accepts(StmtKind k) { return k == StmtKind::IpyEscape; }
};

}  // namespace jeq::parse
