// f-strings: pieces become Text and Interpolation parts; a literal format
// spec is parsed now and, when it fits, travels in its 64-bit form.
#include <string>

#include "base/result.h"
#include "interp/tree/convert_impl.h"
#include "interp/tree/format_spec.h"

namespace jeq::interp::conv {
namespace {

// Turns an f-string's pieces into a list of text and interpolation parts. convert_fstring first
// checks the literal texts, then walks the pieces again; convert_field converts the expression in
// braces and asks convert_spec about what follows the colon. A spec of pure text is parsed here
// and packed into 64 bits when possible, while a spec with nested fields is kept as parts. Node
// offsets must index ctx.source, from which the text of an = field is copied. conversion_flag
// numbers the s, r and a conversions 1, 2 and 3, with 0 for none.
uint8_t conversion_flag(char c) {
  switch (c) {
    case 's': return 1;
    case 'r': return 2;
    case 'a': return 3;
    default: return 0;
  }
}

FStringPart text_part(ConvertContext& ctx, std::string_view text) {
  FStringPart p;
  p.kind = FStringPart::Text;
  p.text = ctx.interns.intern_str(text);
  return p;
}

FStringFormatSpec dynamic_text(ConvertContext& ctx, std::string_view text) {
  FStringFormatSpec spec;
  spec.kind = FStringFormatSpec::Dynamic;
  spec.parts.push_back(text_part(ctx, text));
  return spec;
}

// The range of the spec text itself, without the colon before it.
CodeRange spec_range(const ConvertContext& ctx, const parse::FField& f) {
  // For {x:>5} spec_start is at the colon, and the range moves on to >5. The last test keeps start
  // from passing spec_end.
  uint32_t start = f.spec_start;
  if (start < ctx.source.size() && ctx.source[start] == ':' && start < f.spec_end) ++start;
  return range(ctx, start, f.spec_end);
}

R<FStringFormatSpec> convert_spec(ConvertContext& ctx, const parse::FField& f) {
  FStringFormatSpec spec;
  if (!f.has_spec || f.spec.empty()) return spec;
  bool has_field = false;
  for (const parse::FElement& el : f.spec) has_field = has_field || el.field != nullptr;
  if (has_field) {
    spec.kind = FStringFormatSpec::Dynamic;
    spec.parts.reserve(f.spec.size());
    for (const parse::FElement& el : f.spec) {
      if (el.field == nullptr) {
        spec.parts.push_back(text_part(ctx, el.text));
        continue;
      }
      // A spec or `=` inside a nested field is dropped.
      FStringPart p;
      p.kind = FStringPart::Interpolation;
      JEQ_TRY_ASSIGN(p.expr, boxed(convert_expr_in_budget(ctx, el.field->expr)));
      p.conversion = conversion_flag(el.field->conversion);
      spec.parts.push_back(std::move(p));
    }
    return spec;
  }
  std::string text;
  // The elements are joined first because the spec is parsed as one text.
  for (const parse::FElement& el : f.spec) text.append(el.text);
  if (text.empty()) return spec;
  auto parsed = FormatSpec::parse(text);
  if (parsed.ok()) {
    if (!parsed->encodable()) return dynamic_text(ctx, text);
    spec.kind = FStringFormatSpec::Static;
    spec.bits = parsed->encode();
    return spec;
  }
  const FormatSpecError& e = parsed.error();
  // A malformed or overflowing spec is a syntax error now, unless it contains a percent sign: one
  // like %Y is kept for the formatting step even if it does not parse.
  const bool refused_now = (e.kind == FormatSpecErrorKind::InvalidSpec || e.kind == FormatSpecErrorKind::Overflow) &&
                           text.find('%') == std::string::npos;
  if (refused_now) return err(syntax_error(format_spec_error(e), spec_range(ctx, f)));
  // Left to fail when the field is formatted.
  return dynamic_text(ctx, text);
}

R<FStringPart> convert_field(ConvertContext& ctx, const parse::FField& f) {
  FStringPart p;
  p.kind = FStringPart::Interpolation;
  JEQ_TRY_ASSIGN(p.expr, boxed(convert_expr_in_budget(ctx, f.expr)));
  JEQ_TRY_ASSIGN(p.format_spec, convert_spec(ctx, f));
  p.conversion = conversion_flag(f.conversion);
  if (f.debug) {
    // {x=:} has a spec that came out empty, so it is marked 1 like !s. That keeps it apart from
    // {x=}, whose conversion stays 0.
    if (f.conversion == 0 && f.has_spec && p.format_spec.kind == FStringFormatSpec::None) p.conversion = 1;
    const uint32_t s = f.expr->start, e = f.expr->end;
    // Checked first because e - s is unsigned and would wrap if s were larger.
    if (s > e || e > ctx.source.size()) fatal("f-string field outside the source");
    std::string prefix;
    prefix.reserve(f.debug_before.size() + (e - s) + f.debug_after.size());
    prefix.append(f.debug_before);
    prefix.append(ctx.source.substr(s, e - s));
    prefix.append(f.debug_after);
    p.debug_prefix = ctx.interns.intern_str(prefix);
  }
  return p;
}

}  // namespace

R<ExprLoc> convert_fstring(ConvertContext& ctx, parse::StrExpr* e) {
  const CodeRange at = range(ctx, e);
  // Every literal text of the f-string: its pieces, and the texts of its
  // fields' specs (a nested field's own spec is dropped).
  for (const parse::StrPiece& piece : e->pieces) {
    // This pass runs before the fields are converted, so a bad literal text is reported ahead of
    // an error in an earlier field.
    if (auto refused = refuse_lone_surrogates(piece.value, at)) return err(std::move(*refused));
    for (const parse::FElement& el : piece.elements) {
      if (auto refused = refuse_lone_surrogates(el.text, at)) return err(std::move(*refused));
      if (el.field == nullptr) continue;
      for (const parse::FElement& spec : el.field->spec) {
        if (auto refused = refuse_lone_surrogates(spec.text, at)) return err(std::move(*refused));
      }
    }
  }
  std::vector<FStringPart> parts;
  for (const parse::StrPiece& piece : e->pieces) {
    if (piece.kind == parse::PieceKind::Str) {
      if (!piece.value.empty()) parts.push_back(text_part(ctx, piece.value));
      continue;
    }
    for (const parse::FElement& el : piece.elements) {
      if (el.field == nullptr) {
        parts.push_back(text_part(ctx, el.text));
        continue;
      }
      JEQ_TRY_ASSIGN(FStringPart p, convert_field(ctx, *el.field));
      parts.push_back(std::move(p));
    }
  }
  // An f-string with a single text part, such as f'abc', becomes a plain str literal. With no
  // parts, or with two texts, it stays an FString.
  if (parts.size() == 1 && parts[0].kind == FStringPart::Text) {
    return ExprLoc{expr::Literal{LiteralValue::str(parts[0].text)}, at};
  }
  return ExprLoc{expr::FString{std::move(parts)}, at};
}

}  // namespace jeq::interp::conv
