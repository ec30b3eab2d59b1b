/*
 * Writes a value as text under a format spec. format_field_with_spec gets the spec as an encoded
 * int or a text, deals with conversions and strftime formats, and hands a plain field to
 * write_value. That sorts the value into a FormatKind, checks width and precision against the
 * memory limit and the spec against the kind, and only then calls a writer. The checks have to
 * come first: the writers append straight to the caller's string, and format_float ends in a fatal
 * error on a presentation it has no case for.
 */
#include "interp/types/format/format.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/ops/big.h"
#include "interp/ops/seq.h"
#include "interp/types/format/number.h"
#include "interp/vm/format.h"
#include "interp/vm/kind_table.h"
#include "interp/vm/vm.h"

namespace jeq::interp {
namespace {

using P = PresentationType;

char letter(P t) { return format_type_code(static_cast<uint8_t>(t)); }
char grouping_char(FormatGrouping g) { return g == FormatGrouping::Comma ? ',' : '_'; }

RunError value_error(std::string text) { return exc_error(ExcType::ValueError, std::move(text)); }

RunError unknown_code(P t, std::string_view type_name) {
  return value_error(std::string("Unknown format code '") + letter(t) + "' for object of type '" +
                     std::string(type_name) + "'");
}

bool is_float_letter(std::optional<P> t) {
  if (!t) return false;
  switch (*t) {
    case P::Exp:
    case P::ExpUpper:
    case P::Fixed:
    case P::FixedUpper:
    case P::General:
    case P::GeneralUpper:
    case P::Percent: return true;
    default: return false;
  }
}

// b, c, d, n, o, x, X or no type: the presentations of integers.
bool is_integer_presentation(std::optional<P> t) {
  if (!t) return true;
  switch (*t) {
    case P::Binary:
    case P::Char:
    case P::Decimal:
    case P::Number:
    case P::Octal:
    case P::Hex:
    case P::HexUpper: return true;
    default: return false;
  }
}

bool integral(FormatKind k) { return k == FormatKind::Bool || k == FormatKind::Int; }
bool numeric(FormatKind k) { return integral(k) || k == FormatKind::Float; }

// Whether the kind accepts the presentation letter.
bool accepts(FormatKind kind, P t) {
  // Integers take every letter but s, since the float letters format them as a float. Kind Other
  // takes none, so a letter on such a value gives the unknown-code error.
  switch (kind) {
    case FormatKind::Bool:
    case FormatKind::Int: return t != P::Str;
    case FormatKind::Float: return t == P::Number || is_float_letter(t);
    case FormatKind::Str: return t == P::Str;
    case FormatKind::Other: return false;
  }
  return false;
}

// Whether a spec sets anything that makes a bool format as the int 0 or 1.
bool sets_anything(const FormatSpec& s) {
  return s.align || s.sign || s.coerce_negative_zero || s.alternate || s.zero_pad || s.width != 0 || s.grouping ||
         s.precision || s.presentation;
}

// The checks of a spec against the kind of its value, in their order.
Result<void, RunError> check_spec(const FormatSpec& spec, FormatKind kind, std::string_view type_name) {
  const std::optional<P> t = spec.presentation;
  if (spec.grouping) {
    JEQ_TRY(check_grouping(*spec.grouping, t, kind));
  }
  // No type counts as an integer presentation, so ".2" on an int is refused, while ".2f" passes
  // and formats it as a float.
  if (spec.precision && integral(kind) && is_integer_presentation(t)) {
    return err(value_error("Precision not allowed in integer format specifier"));
  }
  if (t && !accepts(kind, *t)) return err(unknown_code(*t, type_name));
  // The letter is by now one the kind accepts, so a float never fails here: what is left for it is
  // n or no type, both allowed. An int with d or no type is refused as "integer", a value of kind
  // Other as "string".
  if (spec.coerce_negative_zero && !is_float_letter(t)) {
    const bool allowed = kind == FormatKind::Float && (!t || *t == P::Number);
    if (!allowed) {
      const char* word = is_integer_presentation(t) && integral(kind) ? "integer" : "string";
      return err(value_error(std::string("Negative zero coercion (z) not allowed in ") + word + " format specifier"));
    }
  }
  if (integral(kind) && t == P::Char && spec.sign) {
    return err(value_error("Sign not allowed with integer format specifier 'c'"));
  }
  if (spec.alternate) {
    if (t == P::Char) return err(value_error("Alternate form (#) not allowed with integer format specifier 'c'"));
    if (!t && !numeric(kind)) return err(value_error("Alternate form (#) not allowed in string format specifier"));
  }
  return {};
}

// The estimate of a precision's digits, checked when the presentation
// writes all of them: e, E, f, F and %, or the general forms under "#".
Result<void, RunError> check_precision(Heap& heap, const FormatSpec& spec) {
  if (!spec.precision) return {};
  const std::optional<P> t = spec.presentation;
  // Without "#" the general forms strip trailing zeros, so even a huge precision gives a short
  // text and needs no estimate.
  const bool general = !t || *t == P::General || *t == P::GeneralUpper || *t == P::Number;
  const bool writes_all =
      (is_float_letter(t) && !(t == P::General || t == P::GeneralUpper)) || (general && spec.alternate);
  if (!writes_all) return {};
  uint64_t estimate = *spec.precision;
  // Grouping adds a separator for every three digits: a precision of 9 is estimated as 9 + 3 = 12.
  if (spec.fraction_grouping) estimate = sat_add(estimate, estimate / 3);
  return check_allocation_estimate(heap, estimate);
}

Result<void, RunError> format_small_int(std::string& out, int64_t n, const FormatSpec& spec) {
  switch (spec.presentation.value_or(P::Decimal)) {
    case P::Decimal:
    case P::Number: format_i64_decimal(out, n, spec); break;
    case P::Binary: format_i64_radix(out, n, 2, false, spec); break;
    case P::Octal: format_i64_radix(out, n, 8, false, spec); break;
    case P::Hex: format_i64_radix(out, n, 16, false, spec); break;
    case P::HexUpper: format_i64_radix(out, n, 16, true, spec); break;
    case P::Char: return format_int_char(out, n, spec);
    // Float letters end here. The int goes through a double, so beyond 2^53 its low digits may be
    // rounded.
    default: format_float(out, static_cast<double>(n), spec); break;
  }
  return {};
}

}  // namespace

Result<void, RunError> check_grouping(FormatGrouping g, std::optional<PresentationType> t, FormatKind kind) {
  // This holds the letter the error names; 0 means the grouping is allowed. The letter d and the
  // float letters take both separators, b, o, x and X only "_", and c, n and s neither. No type is
  // fine for numbers and counts as s for the rest. So ",x" ends in "Cannot specify ',' with 'x'."
  char shown = 0;
  if (!t) {
    if (!numeric(kind)) shown = 's';
  } else {
    switch (*t) {
      case P::Binary:
      case P::Octal:
      case P::Hex:
      case P::HexUpper:
        if (g == FormatGrouping::Comma) shown = letter(*t);
        break;
      case P::Char:
      case P::Number:
      case P::Str: shown = letter(*t); break;
      default: break;
    }
  }
  if (shown == 0) return {};
  return err(value_error(std::string("Cannot specify '") + grouping_char(g) + "' with '" + shown + "'."));
}

Result<void, RunError> check_str_spec(const FormatSpec& spec) {
  if (spec.grouping) {
    JEQ_TRY(check_grouping(*spec.grouping, spec.presentation, FormatKind::Str));
  }
  if (spec.presentation && *spec.presentation != P::Str) return err(unknown_code(*spec.presentation, "str"));
  if (spec.sign) {
    return err(value_error(*spec.sign == FormatSign::Space ? "Space not allowed in string format specifier"
                                                           : "Sign not allowed in string format specifier"));
  }
  if (spec.coerce_negative_zero) {
    return err(value_error("Negative zero coercion (z) not allowed in string format specifier"));
  }
  if (spec.alternate) return err(value_error("Alternate form (#) not allowed in string format specifier"));
  if (spec.align == FormatAlign::AfterSign) {
    return err(value_error("'=' alignment not allowed in string format specifier"));
  }
  return {};
}

Result<void, RunError> write_str_value(Heap& heap, std::string_view text, const FormatSpec& spec, std::string& out) {
  if (spec.precision) {
    uint64_t kept = 0;
    size_t end = 0;
    // Precision counts characters, not bytes. UTF-8 continuation bytes are skipped and the loop
    // stops at the lead byte of the first character past the limit, so no character is split. With
    // precision 2, "héllo" counts h and é, skips the second byte of é and stops at the l, keeping
    // three bytes.
    for (; end < text.size(); ++end) {
      if ((static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) continue;
      if (kept == *spec.precision) break;
      ++kept;
    }
    text = text.substr(0, end);
  }
  // check_str_spec already refuses "=", but write_value also sends other kinds here after
  // check_spec, which does not look at the alignment.
  if (spec.align == FormatAlign::AfterSign) {
    return err(value_error("'=' alignment not allowed in string format specifier"));
  }
  try {
    FormatSpec::pad_aligned(out, text, spec.width, spec.align.value_or(FormatAlign::Left), spec.fill);
  } catch (const std::bad_alloc&) {
    return err(allocation_failed(heap, sat_mul(utf8_length(spec.fill), spec.width)));
  }
  return {};
}

Result<std::string, RunError> format_str_value(Heap& heap, std::string_view text, const FormatSpec& spec) {
  std::string out;
  JEQ_TRY(write_str_value(heap, text, spec, out));
  return out;
}

Result<void, RunError> check_format_width(Heap& heap, const FormatSpec& spec) {
  // The padding is estimated in bytes as if the whole width were fill: a three-byte fill and a
  // width of 10 give 30.
  const uint64_t estimate = sat_mul(utf8_length(spec.fill), spec.width);
  // Most widths settle here: too small to compare with the run's limit,
  // and within what the account has left.
  const MemoryAccount& account = heap.account();
  // Live is compared with the bound before the subtraction, whose result would mean nothing once
  // the account is over its bound.
  if (estimate <= kUncheckedAllocationBytes && account.live() <= account.bound() &&
      estimate <= account.bound() - account.live()) {
    return {};
  }
  return check_allocation_estimate(heap, estimate);
}

Result<void, RunError> write_value(const TextEnv& env, const Value& v, const FormatSpec& spec, std::string& out) {
  Heap& heap = env.ctx.heap();
  FormatKind kind = FormatKind::Other;
  // At most one of small, big, real and text is set, and the path below is chosen by which one.
  // With none set, the value's str text is written.
  std::optional<int64_t> small;  // a Bool or Int formatted as an int
  const BigInt* big = nullptr;   // an int held on the heap
  std::optional<double> real;
  std::optional<std::string_view> text;
  switch (v.kind()) {
    case ValueKind::Bool:
      kind = FormatKind::Bool;
      // An empty spec leaves small unset, so True is written as its str text; with a width of 5 it
      // is written as the number 1.
      if (sets_anything(spec)) small = v.as_bool() ? 1 : 0;
      break;
    case ValueKind::Int:
      kind = FormatKind::Int;
      small = v.as_int();
      break;
    case ValueKind::Float:
      kind = FormatKind::Float;
      real = v.as_float();
      break;
    default:
      if ((big = heap_long_int(heap, v)) != nullptr) {
        kind = FormatKind::Int;
      } else if ((text = str_text(v, heap, env.ctx.interns()))) {
        kind = FormatKind::Str;
      }
      break;
  }
  // The width is checked before the spec's letters, so a width over the limit is the error
  // reported even when the spec is also wrong for the value.
  JEQ_TRY(check_format_width(heap, spec));
  // Infinities and NaN write no digits, and for a str the precision only cuts, so neither needs
  // the digit estimate.
  if (small || big || (real && std::isfinite(*real))) {
    JEQ_TRY(check_precision(heap, spec));
  }
  if (kind == FormatKind::Str) {
    JEQ_TRY(check_str_spec(spec));
    return write_str_value(heap, *text, spec, out);
  }
  // The numbers' names are fixed; only another kind's is looked up.
  std::string other_name;
  std::string_view type_name;
  switch (kind) {
    case FormatKind::Bool: type_name = "bool"; break;
    case FormatKind::Int: type_name = "int"; break;
    case FormatKind::Float: type_name = "float"; break;
    default:
      other_name = value_type_name(v, heap, env.ctx.interns());
      type_name = other_name;
      break;
  }
  JEQ_TRY(check_spec(spec, kind, type_name));
  // What is left is a bool with an empty spec or a value of kind Other. Its str text is cut and
  // padded like a str, so None under ".2" gives "No".
  if (!small && !big && !real) {
    auto s = str_text_of(env, v);
    JEQ_TRY(s);
    return write_str_value(heap, *s, spec, out);
  }
  // The writers run no user code: an allocation that fails here is the
  // run's memory error, not the process's end.
  Result<void, RunError> written;
  try {
    if (big) {
      written = format_int_default(out, *big, type_name, spec, heap);
    } else if (small) {
      written = format_small_int(out, *small, spec);
    } else {
      format_float(out, *real, spec);
    }
  } catch (const std::bad_alloc&) {
    return err(
        allocation_failed(heap, std::max(sat_mul(utf8_length(spec.fill), spec.width), spec.precision.value_or(0))));
  }
  return written;
}

Result<std::string, RunError> format_value(const TextEnv& env, const Value& v, const FormatSpec& spec) {
  std::string out;
  JEQ_TRY(write_value(env, v, spec, out));
  return out;
}

// ---- The FormatValue instruction.

namespace {

bool is_date_kind(Heap& heap, const Value& v) {
  if (!v.is(ValueKind::Ref)) return false;
  // A kind counts as a date by having a strftime entry in the kind table, and
  // format_field_with_spec calls that entry without a further check.
  return kind_table(heap.get(v.as_ref()).kind()).strftime != nullptr;
}

// A spec given as a value: decoded, or its str parsed; none for the empty
// text. A parse failure names the value's type for the kinds that concern it.
Result<std::optional<FormatSpec>, RunError> spec_of(Vm& vm, const TextEnv& env, Value spec_value, bool static_spec,
                                                    const Value& v) {
  OwnedValue owned(vm.heap(), spec_value);
  if (static_spec) {
    if (!spec_value.is(ValueKind::Int)) {
      fatal("internal error: entered unreachable code: FORMAT_VALUE_STATIC_SPEC flag without Value::Int on stack");
    }
    return std::optional<FormatSpec>(FormatSpec::decode(static_cast<uint64_t>(spec_value.as_int())));
  }
  auto text = str_text_of(env, spec_value);
  JEQ_TRY(text);
  // An empty result is not an error: it tells the caller to write the value by its conversion
  // alone.
  if (text->empty()) return std::optional<FormatSpec>();
  auto parsed = FormatSpec::parse(*text);
  if (parsed.ok()) return std::optional<FormatSpec>(std::move(*parsed));
  const FormatSpecError& e = parsed.error();
  std::string msg = format_spec_error(e);
  if (e.kind == FormatSpecErrorKind::InvalidSpec || e.kind == FormatSpecErrorKind::Overflow ||
      e.kind == FormatSpecErrorKind::BadTypeCode) {
    msg += " for object of type '" + vm.type_name_of(v) + "'";
  }
  return err(value_error(std::move(msg)));
}

}  // namespace

// Takes over spec_value and only borrows v. An encoded spec without a conversion is decoded in
// place, and a text spec on a date goes to strftime. Otherwise an empty spec leaves just the
// conversion, and a given one applies to the value itself or, under a conversion, to the converted
// str.
Result<Value, RunError> format_field_with_spec(Vm& vm, const Value& v, Value spec_value, uint8_t conversion,
                                               bool static_spec) {
  const TextEnv env = text_env(vm);
  Heap& heap = vm.heap();
  if (static_spec && conversion == 0 && spec_value.is(ValueKind::Int)) {
    // A literal spec, the common field: decoded in place (an int holds no
    // reference to let go) and written straight into the result's text.
    const FormatSpec spec = FormatSpec::decode(static_cast<uint64_t>(spec_value.as_int()));
    std::string text;
    JEQ_TRY(write_value(env, v, spec, text));
    return str_value_from_text(heap, std::move(text));
  }
  if (!static_spec && conversion == 0 && is_date_kind(heap, v)) {
    // A date, datetime or time takes a non-empty text spec as its strftime format.
    OwnedValue owned(heap, spec_value);
    auto text = str_text_of(env, owned.get());
    JEQ_TRY(text);
    if (text->empty()) return converted_field(env, v, 1);
    const HeapObject& o = heap.get(v.as_ref());
    auto formatted = kind_table(o.kind()).strftime(heap, o, *text);
    JEQ_TRY(formatted);
    return str_value_from_text(heap, std::move(*formatted));
  }
  auto spec = spec_of(vm, env, spec_value, static_spec, v);
  JEQ_TRY(spec);
  // With neither a spec nor a conversion the field is written as under conversion 1, while a
  // conversion that was given is kept.
  if (!*spec) return converted_field(env, v, conversion == 0 ? 1 : conversion);
  std::string text;
  if (conversion == 0) {
    JEQ_TRY(write_value(env, v, **spec, text));
    return str_value_from_text(heap, std::move(text));
  }
  auto converted = converted_field(env, v, conversion);
  JEQ_TRY(converted);
  {
    // The converted str goes before the result is placed.
    OwnedValue owned(heap, *converted);
    // The converted value is a str whatever v was, so the str rules apply and an int under a
    // conversion refuses d. This path does not go through write_value, so the width has to be
    // checked here.
    JEQ_TRY(check_format_width(heap, **spec));
    JEQ_TRY(check_str_spec(**spec));
    JEQ_TRY(write_str_value(heap, *str_text(owned.get(), heap, vm.interns()), **spec, text));
  }
  return str_value_from_text(heap, std::move(text));
}

}  // namespace jeq::interp
