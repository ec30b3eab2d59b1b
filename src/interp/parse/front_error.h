// The front end's error records and the exception reports made from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "interp/parse/error.h"
#include "interp/value/kinds.h"
#include "interp/value/run_error.h"

namespace jeq::interp {

// Kinds of ParseError.
enum ParseErrorKind : uint32_t {
  kParseSyntax = 0,          // SyntaxError, the message as is
  kParseNotSupported = 1,    // NotImplementedError, inside the not-supported template
  kParseNotImplemented = 2,  // NotImplementedError, the message as is
  kParseImport = 3,          // ImportError, the message as is
};

// The error of every front-end step: parsing, conversion, scope analysis.
struct ParseError {
  uint32_t kind = kParseSyntax;
  CodeRange position;
  std::string message;

  // A parser error in the program whose script name has id `filename`.
  static ParseError from_syntax(const parse::SyntaxError &e, StringId filename);

  // The report the front end's caller receives: one frame quoting the
  // source, its caret hidden for kind 3, its frame name for kind 0.
  TeskException into_exception(std::string_view script_name, std::string_view source) &&;
};

// A failure of the bytecode compiler.
struct CompileError {
  ExcType exc_type = ExcType::SyntaxError;
  std::string message;
  CodeRange position;

  // As ParseError's report; the frame name is hidden for SyntaxError and
  // the caret for ModuleNotFoundError.
  TeskException into_exception(std::string_view script_name, std::string_view source) &&;
};

// A failure while applying a format spec.
struct FormatError {
  enum Kind : uint8_t { Overflow, Value } kind = Value;
  std::string message;
};

// OverflowError for the overflow kind, ValueError for the other; catchable,
// without a frame.
RunError format_error_to_exception(FormatError error);

}  // namespace jeq::interp
