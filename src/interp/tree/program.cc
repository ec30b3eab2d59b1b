/*
 * Parses program text and converts the parser's tree into the interpreter's own body, returning
 * the parser's complaint as a ParseError when the text does not parse.
 */
#include "interp/tree/program.h"

#include <memory>
#include <utility>

#include "interp/parse/parser.h"
#include "interp/tree/convert_impl.h"

namespace jeq::interp {

Result<Body, ParseError> parse_program(std::string_view text, std::string_view script_name, Interns& interns) {
  const StringId filename = interns.intern_str(script_name);
  auto parsed = parse::parse_module(text);
  if (!parsed.ok()) {
    const parse::SyntaxError& e = parsed.error();
    // The parser's error gives just a start and an end, so the interned script name joins them
    // here.
    return err(syntax_error(e.message, CodeRange{filename, e.start, e.end}));
  }
  // The parser's tree lives in its arena and goes when `tree` does.
  std::unique_ptr<parse::ParseResult> tree = std::move(parsed).value();
  ConvertContext ctx{tree->class_offsets, text, interns, filename, kDepthBudget};
  return convert_body(tree->body, ctx);
}

}  // namespace jeq::interp
