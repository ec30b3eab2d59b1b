// Tokens of Python source, produced all at once by the tokenizer.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "interp/parse/error.h"

namespace jeq::parse {

enum class Tok : uint8_t {
  EndMarker,
  Name,  // `kw` holds the keyword, if any
  Number,
  String,         // a whole plain or bytes literal, prefix and quotes included
  FStringStart,   // prefix and opening quote of an f-string or t-string
  FStringMiddle,  // literal text inside one (undecoded)
  FStringEnd,     // its closing quote
  Newline,
  Indent,
  Dedent,
  Op,         // `op` holds the operator
  IpyEscape,  // an IPython escape command to the end of its line; `op` holds its IpyEscapeKind
  Error,      // the tokenizer stopped here; see Tokens::error
};

enum Op : uint8_t {
  kLPar,
  kRPar,
  kLSqb,
  kRSqb,
  kLBrace,
  kRBrace,
  kColon,
  kComma,
  kSemi,
  kPlus,
  kMinus,
  kStar,
  kSlash,
  kVBar,
  kAmper,
  kLess,
  kGreater,
  kEqual,
  kDot,
  kPercent,
  kEqEqual,
  kNotEqual,
  kLessEqual,
  kGreaterEqual,
  kTilde,
  kCircumflex,
  kLeftShift,
  kRightShift,
  kDoubleStar,
  kPlusEqual,
  kMinEqual,
  kStarEqual,
  kSlashEqual,
  kPercentEqual,
  kAmperEqual,
  kVBarEqual,
  kCircumflexEqual,
  kLeftShiftEqual,
  kRightShiftEqual,
  kDoubleStarEqual,
  kDoubleSlash,
  kDoubleSlashEqual,
  kAt,
  kAtEqual,
  kRArrow,
  kEllipsis,
  kColonEqual,
  kExclamation,
  kOpCount,
};

// The 35 reserved words, in alphabetical order.
enum Kw : uint8_t {
  kNoKw,
  kwFalse,
  kwNone,
  kwTrue,
  kwAnd,
  kwAs,
  kwAssert,
  kwAsync,
  kwAwait,
  kwBreak,
  kwClass,
  kwContinue,
  kwDef,
  kwDel,
  kwElif,
  kwElse,
  kwExcept,
  kwFinally,
  kwFor,
  kwFrom,
  kwGlobal,
  kwIf,
  kwImport,
  kwIn,
  kwIs,
  kwLambda,
  kwNonlocal,
  kwNot,
  kwOr,
  kwPass,
  kwRaise,
  kwReturn,
  kwTry,
  kwWhile,
  kwWith,
  kwYield,
};

// The reserved word spelled by `text`, or kNoKw.
Kw keyword_of(std::string_view text);
const char* op_text(uint8_t op);

// The prefixes of IPython escape commands: `!`, `!!`, `?`, `??`, `%`, `%%`.
enum IpyEscapeKind : uint8_t { kIpyShell, kIpyShCap, kIpyHelp, kIpyHelp2, kIpyMagic, kIpyMagic2 };
// The prefix of an IpyEscapeKind.
inline std::string_view ipy_escape_prefix(uint8_t kind) {
  constexpr std::string_view kPrefixes[] = {"!", "!!", "?", "??", "%", "%%"};
  return kind < std::size(kPrefixes) ? kPrefixes[kind] : std::string_view();
}

// Bits of `op` on FStringStart / FStringMiddle tokens.
enum FStrTokFlag : uint8_t {
  kFsRaw = 1,
  kFsTemplate = 2,
  kFsTriple = 4,
  kFsInSpec = 8,
  kFsDoubleQuote = 16,
};

struct Token {
  Tok kind;
  uint8_t op = 0;  // Op for Tok::Op, Kw for Tok::Name, FStrTokFlag bits for f-string tokens
  uint32_t start = 0, end = 0;
  uint32_t name = 0;  // Tok::Name with a normalised spelling: index + 1 into Tokens::names
};

struct Tokens {
  std::vector<Token> list;              // ends with EndMarker, or with Error when error is set
  std::vector<std::string> names;       // NFKC forms of non-ASCII names
  std::vector<uint32_t> class_offsets;  // start of every `class` keyword
  bool has_error = false;
  SyntaxError error;
};

// Tokenizes the whole text. The text must be shorter than 2^32 bytes.
Tokens tokenize(std::string_view text);

}  // namespace jeq::parse
