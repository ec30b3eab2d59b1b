/*
 * Turns the front end's error records into exceptions that quote the source. ParseError and
 * CompileError choose an exception type and pass their message and position to one shared builder,
 * which makes a single traceback frame. FormatError has no position, so it becomes a raise that
 * carries just a type and a message.
 */
#include "interp/parse/front_error.h"

#include "interp/value/source_map.h"

namespace jeq::interp {

namespace {

// The position's byte offsets must index this same source text, because the excerpt is cut from
// it. The frame's file name comes from script_name; the id inside position is not read here.
TeskException report(ExcType type, std::string message, const CodeRange& position, std::string_view script_name,
                     std::string_view source, bool hide_caret, bool hide_frame_name) {
  SourceMap map(source);
  Excerpt ex = map.excerpt(position.start_byte, position.end_byte);
  StackFrame frame;
  frame.filename = std::string(script_name);
  frame.start = ex.start;
  frame.end = ex.end;
  frame.preview_line = std::move(ex.text);
  frame.hide_caret = hide_caret;
  frame.hide_frame_name = hide_frame_name;
  TeskException e;
  e.exc_type = type;
  e.message = std::move(message);
  e.traceback.push_back(std::move(frame));
  return e;
}

}  // namespace

ParseError ParseError::from_syntax(const parse::SyntaxError& e, StringId filename) {
  ParseError out;
  out.kind = kParseSyntax;
  out.position = CodeRange{filename, e.start, e.end};
  out.message = e.message;
  return out;
}

// Callable on an rvalue only, since the message is moved out. Kinds without a case keep the
// SyntaxError set at the start.
TeskException ParseError::into_exception(std::string_view script_name, std::string_view source) && {
  ExcType type = ExcType::SyntaxError;
  std::string text = std::move(message);
  switch (kind) {
    case kParseNotSupported:
      type = ExcType::NotImplementedError;
      // A message "x" becomes "The tesk syntax parser does not yet support x".
      text = "The tesk syntax parser does not yet support " + text;
      break;
    case kParseNotImplemented: type = ExcType::NotImplementedError; break;
    case kParseImport: type = ExcType::ImportError; break;
    default: break;
  }
  return report(type, std::move(text), position, script_name, source, kind == kParseImport, kind == kParseSyntax);
}

TeskException CompileError::into_exception(std::string_view script_name, std::string_view source) && {
  return report(exc_type, std::move(message), position, script_name, source, exc_type == ExcType::ModuleNotFoundError,
                exc_type == ExcType::SyntaxError);
}

RunError format_error_to_exception(FormatError error) {
  ExceptionRaise raise;
  raise.exc.exc_type = error.kind == FormatError::Overflow ? ExcType::OverflowError : ExcType::ValueError;
  raise.exc.arg = std::move(error.message);
  raise.hide_caret = false;
  return RunError::exc(std::move(raise));
}

}  // namespace jeq::interp
