// The dump of expressions, literals and f-strings.
#include "dump_impl.h"

namespace jeq::parse::testing::detail {

// Turns an expression tree into text by recursion, appending to the writer's `out`. `expr`
// switches on the node kind, opens a named node, writes its fields and ends in a shared step that
// closes it and adds the byte range. F-strings and t-strings branch off to `joined`, which
// flattens their pieces with `collect` and prints them through `values_of` and `field_node`; the
// latter calls `expr` again for the embedded expression. A nested node overwrites the shared
// `first_` flag, so code that writes one directly has to clear the flag before the next field.
const char* const kBinOps[13] = {"Add",    "Sub",    "Mult",  "MatMult", "Div",    "Mod",     "Pow",
                                 "LShift", "RShift", "BitOr", "BitXor",  "BitAnd", "FloorDiv"};
namespace {

// Both tables are indexed directly by the node's operator value, so their order has to match the
// numbering of those operators; a mismatch would print a wrong name, not fail.
const char* const kUnaryOps[] = {"Invert", "Not", "UAdd", "USub"};
const char* const kCmpOps[] = {"Eq", "NotEq", "Lt", "LtE", "Gt", "GtE", "Is", "IsNot", "In", "NotIn"};

// Decimal digits of an integer literal's source text, of any size.
std::string big_decimal(std::string_view text) {
  // Underscores go first, so that the prefix test and the digit loop see only the radix letter and
  // digits.
  std::string clean;
  for (char c : text) {
    if (c != '_') clean += c;
  }
  unsigned radix = 10;
  size_t i = 0;
  if (clean.size() > 1 && clean[0] == '0') {
    // Setting bit 0x20 lowers an ASCII letter and leaves digits unchanged, so 0X and 0x take the
    // same path.
    char p = static_cast<char>(clean[1] | 0x20);
    if (p == 'x' || p == 'o' || p == 'b') {
      radix = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      i = 2;
    }
  }
  // Starting with a single zero limb makes "0" print as 0 and keeps limbs.back() valid. For 0x1F
  // the limb goes 0, 1, then 1 * 16 + 15 = 31.
  std::vector<uint32_t> limbs{0};  // base 10^9, least significant first
  for (; i < clean.size(); ++i) {
    char c = static_cast<char>(clean[i] | 0x20);
    uint64_t carry = static_cast<uint64_t>(c >= 'a' ? c - 'a' + 10 : c - '0');
    for (uint32_t& l : limbs) {
      // The product can exceed 32 bits (999999999 * 16 + 15), hence the 64-bit intermediate.
      uint64_t v = static_cast<uint64_t>(l) * radix + carry;
      l = static_cast<uint32_t>(v % 1000000000);
      carry = v / 1000000000;
    }
    // What is left over becomes a new top limb. At the last digit of 1000000000 the limb is
    // 100000000 * 10, which leaves 0 and carries 1, giving limbs {0, 1}.
    while (carry != 0) {
      limbs.push_back(static_cast<uint32_t>(carry % 1000000000));
      carry /= 1000000000;
    }
  }
  // The top limb prints without padding and the lower ones with nine digits, since their leading
  // zeros count: {0, 1} becomes "1" followed by "000000000".
  std::string out = std::to_string(limbs.back());
  for (size_t k = limbs.size() - 1; k-- > 0;) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%09u", limbs[k]);
    out += buf;
  }
  return out;
}

}  // namespace

void Dumper::arg(const Arg& a) {
  open("arg");
  field("arg");
  str(a.name);
  opt_expr("annotation", a.annotation);
  close();
  pos(a.start, a.end);
}

void Dumper::arguments(const Arguments* a) {
  open("arguments");
  auto args = [&](const char* name, Span<Arg> list) {
    if (list.empty()) return;
    field(name);
    out += '[';
    for (uint32_t i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      arg(list[i]);
    }
    out += ']';
    // The last `arg` may have changed `first_`; clearing it guarantees the comma before the next
    // field of `arguments`.
    first_ = false;
  };
  args("posonlyargs", a->posonly);
  args("args", a->args);
  if (a->vararg != nullptr) {
    field("vararg");
    arg(*a->vararg);
    first_ = false;
  }
  args("kwonlyargs", a->kwonly);
  // Nulls are kept as None because this list runs parallel to kwonlyargs: `*, a, b=1` needs None
  // for a, or the default of b would appear to belong to a.
  expr_list("kw_defaults", a->kw_defaults, true);
  if (a->kwarg != nullptr) {
    field("kwarg");
    arg(*a->kwarg);
    first_ = false;
  }
  expr_list("defaults", a->defaults);
  close();
}

void Dumper::keywords(const char* name, Span<Keyword> ks) {
  if (ks.empty()) return;
  field(name);
  out += '[';
  for (uint32_t i = 0; i < ks.size(); ++i) {
    if (i) out += ',';
    open("keyword");
    // An empty name stands for a `**mapping` argument, where CPython has arg=None; like other
    // absent values it is left out.
    if (!ks[i].arg.empty()) {
      field("arg");
      str(ks[i].arg);
    }
    field("value");
    expr(ks[i].value);
    first_ = false;
    close();
    pos(ks[i].start, ks[i].end);
  }
  out += ']';
  first_ = false;
}

// Literal text is merged across pieces and fields, as CPython joins it; the
// text of a self-documenting field precedes the field.
void Dumper::collect(Span<FElement> els, std::vector<std::pair<std::string, const FField*>>* parts) {
  // A part with a null second member is text, any other is a field. Because `parts` may already
  // hold entries from earlier pieces, text can join the tail of a previous call: 'a' f'b{x}' gives
  // "ab" and then the field x.
  for (const FElement& el : els) {
    std::string text;
    if (el.field == nullptr) {
      text = std::string(el.text);
    } else if (el.field->debug) {
      text = std::string(el.field->debug_text);
    }
    // Empty text adds no part, so two adjacent fields have no empty Constant between them.
    if (!text.empty()) {
      if (!parts->empty() && parts->back().second == nullptr) {
        parts->back().first += text;
      } else {
        parts->emplace_back(text, nullptr);
      }
    }
    if (el.field != nullptr) parts->emplace_back(std::string(), el.field);
  }
}

void Dumper::values_of(const std::vector<std::pair<std::string, const FField*>>& parts, bool tstring) {
  // With no parts the whole field is dropped, as for other empty lists, so f'' is written as
  // JoinedStr{}.
  if (parts.empty()) return;
  field("values");
  out += '[';
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ',';
    if (parts[i].second == nullptr) {
      open("Constant");
      field("value");
      str(parts[i].first);
      close();
    } else {
      field_node(parts[i].second, tstring);
    }
  }
  out += ']';
  first_ = false;
}

void Dumper::field_node(const FField* f, bool tstring) {
  open(tstring ? "Interpolation" : "FormattedValue");
  field("value");
  // With f-string positions off, a tuple loses only its own range; its elements are still written
  // with theirs.
  expr(f->expr, opts_.fstring_positions || f->expr->kind != ExprKind::Tuple);
  first_ = false;
  if (tstring) {
    field("str");
    // The expression's source text is cut out by byte offsets, so `src_` has to be the very text
    // the tree was parsed from.
    str(src_.substr(f->expr->start, f->expr->end - f->expr->start));
  }
  // An explicit conversion wins. Otherwise a self-documenting field without a spec defaults to
  // repr, so {x=} gives 114, the code of 'r', while {x=:>5} and {x} give -1.
  int conv = f->conversion != 0 ? f->conversion : (f->debug && !f->has_spec) ? 'r' : -1;
  field("conversion");
  integer(conv);
  if (f->has_spec) {
    field("format_spec");
    std::vector<std::pair<std::string, const FField*>> parts;
    collect(f->spec, &parts);
    // The spec is a JoinedStr of its own, because it can contain nested fields; an empty one is
    // still written as JoinedStr{}.
    open("JoinedStr");
    values_of(parts, tstring);
    close();
    if (opts_.fstring_positions) pos(f->spec_start, f->spec_end);
    first_ = false;
  }
  close();
  if (opts_.fstring_positions) pos(f->start, f->end);
}

void Dumper::joined(const StrExpr* s, bool with_pos) {
  bool tstring = s->kind == ExprKind::TString;
  std::vector<std::pair<std::string, const FField*>> parts;
  for (const StrPiece& p : s->pieces) {
    if (p.kind == PieceKind::Str) {
      // Plain pieces follow the same rules as `collect`: empty ones vanish and neighbouring text
      // is merged, so '' f'{x}' has no leading Constant.
      if (!p.value.empty()) {
        if (!parts.empty() && parts.back().second == nullptr) {
          parts.back().first += std::string(p.value);
        } else {
          parts.emplace_back(std::string(p.value), nullptr);
        }
      }
    } else {
      collect(p.elements, &parts);
    }
  }
  open(tstring ? "TemplateStr" : "JoinedStr");
  values_of(parts, tstring);
  close();
  if (with_pos) pos(s->start, s->end);
}

// `e` must not be null; `opt_expr` and `expr_list` filter nulls before they call this. `with_pos`
// governs the range of this node alone, since children are written with the default.
void Dumper::expr(const Expr* e, bool with_pos) {
  switch (e->kind) {
    case ExprKind::BoolOp: {
      auto* b = static_cast<const BoolOpExpr*>(e);
      open("BoolOp");
      field("op");
      // Operators are written as childless nodes straight into `out`, bypassing `open`, so
      // `first_` stays false and the next field gets its comma.
      out += b->op == kAnd ? "And{}" : "Or{}";
      expr_list("values", b->values);
      break;
    }
    case ExprKind::NamedExpr: {
      auto* n = static_cast<const NamedExpr*>(e);
      open("NamedExpr");
      opt_expr("target", n->target);
      opt_expr("value", n->value);
      break;
    }
    case ExprKind::BinOp: {
      auto* b = static_cast<const BinOpExpr*>(e);
      open("BinOp");
      opt_expr("left", b->left);
      field("op");
      // The operator value is the index into the 13 names, so a new operator needs its entry at
      // the matching place.
      out += kBinOps[b->op];
      out += "{}";
      opt_expr("right", b->right);
      break;
    }
    case ExprKind::UnaryOp: {
      auto* u = static_cast<const UnaryOpExpr*>(e);
      open("UnaryOp");
      field("op");
      out += kUnaryOps[u->op];
      out += "{}";
      opt_expr("operand", u->operand);
      break;
    }
    case ExprKind::Lambda: {
      auto* l = static_cast<const LambdaExpr*>(e);
      open("Lambda");
      field("args");
      arguments(l->args);
      // A lambda without parameters writes arguments{}, which leaves `first_` true; without this
      // reset the comma before body would be missing.
      first_ = false;
      opt_expr("body", l->body);
      break;
    }
    case ExprKind::IfExp: {
      auto* i = static_cast<const IfExpExpr*>(e);
      open("IfExp");
      opt_expr("test", i->test);
      opt_expr("body", i->body);
      opt_expr("orelse", i->orelse);
      break;
    }
    case ExprKind::Dict: {
      auto* d = static_cast<const DictExpr*>(e);
      open("Dict");
      // A null key, CPython's form of a `**d` entry, is written as None so that keys and values
      // keep the same length and order.
      expr_list("keys", d->keys, true);
      expr_list("values", d->values);
      break;
    }
    case ExprKind::Set:
    case ExprKind::List:
    case ExprKind::Tuple: {
      open(e->kind == ExprKind::Set ? "Set" : e->kind == ExprKind::List ? "List" : "Tuple");
      expr_list("elts", static_cast<const SeqExpr*>(e)->elts);
      break;
    }
    case ExprKind::ListComp:
    case ExprKind::SetComp:
    case ExprKind::DictComp:
    case ExprKind::GeneratorExp: {
      auto* c = static_cast<const CompExpr*>(e);
      open(e->kind == ExprKind::ListComp   ? "ListComp"
           : e->kind == ExprKind::SetComp  ? "SetComp"
           : e->kind == ExprKind::DictComp ? "DictComp"
                                           : "GeneratorExp");
      // A dict comprehension keeps its key in `elt`, the slot the other three kinds use for their
      // element; only this kind reads `value`.
      if (e->kind == ExprKind::DictComp) {
        opt_expr("key", c->elt);
        opt_expr("value", c->value);
      } else {
        opt_expr("elt", c->elt);
      }
      field("generators");
      out += '[';
      for (uint32_t i = 0; i < c->generators.size(); ++i) {
        const Comprehension& g = c->generators[i];
        if (i) out += ',';
        open("comprehension");
        opt_expr("target", g.target);
        opt_expr("iter", g.iter);
        expr_list("ifs", g.ifs);
        field("is_async");
        integer(g.is_async ? 1 : 0);
        close();
      }
      out += ']';
      first_ = false;
      break;
    }
    case ExprKind::Await:
    case ExprKind::Yield:
    case ExprKind::YieldFrom:
    case ExprKind::Starred: {
      open(e->kind == ExprKind::Await       ? "Await"
           : e->kind == ExprKind::Yield     ? "Yield"
           : e->kind == ExprKind::YieldFrom ? "YieldFrom"
                                            : "Starred");
      opt_expr("value", static_cast<const UnaryExpr*>(e)->value);
      break;
    }
    case ExprKind::Compare: {
      auto* c = static_cast<const CompareExpr*>(e);
      open("Compare");
      opt_expr("left", c->left);
      // A chain keeps its first operand in left and the rest in comparators, so a < b < c gives
      // two Lt{} entries and the comparators b and c.
      field("ops");
      out += '[';
      for (uint32_t i = 0; i < c->ops.size(); ++i) {
        if (i) out += ',';
        out += kCmpOps[c->ops[i]];
        out += "{}";
      }
      out += ']';
      expr_list("comparators", c->comparators);
      break;
    }
    case ExprKind::Call: {
      auto* c = static_cast<const CallExpr*>(e);
      open("Call");
      opt_expr("func", c->func);
      expr_list("args", c->args);
      keywords("keywords", c->keywords);
      break;
    }
    case ExprKind::Str:
    case ExprKind::Bytes: {
      auto* s = static_cast<const StrExpr*>(e);
      std::string v;
      // Adjacent literals become one Constant: 'a' 'b' prints as "ab" under the range of the whole
      // expression.
      for (const StrPiece& p : s->pieces) v += std::string(p.value);
      open("Constant");
      field("value");
      if (e->kind == ExprKind::Str) {
        str(v);
      } else {
        bytes(v);
      }
      break;
    }
    case ExprKind::FString:
    // `joined` closes the node and writes its range itself, so this case returns instead of
    // breaking; the shared ending would add a second brace.
    case ExprKind::TString: joined(static_cast<const StrExpr*>(e), with_pos); return;
    case ExprKind::Int: {
      auto* i = static_cast<const IntExpr*>(e);
      open("Constant");
      field("value");
      // Literal text, when present, is converted digit by digit and so is not bounded by the width
      // of `value`, which serves only when there is no text.
      out += "int:" + (i->text.empty() ? std::to_string(i->value) : big_decimal(i->text));
      break;
    }
    case ExprKind::Float:
    case ExprKind::Imaginary:
      open("Constant");
      field("value");
      // An imaginary literal has just one double, its imaginary part; the tag is what separates
      // 1.5j from 1.5.
      float_bits(e->kind == ExprKind::Float ? "float" : "complex", static_cast<const FloatExpr*>(e)->value);
      break;
    case ExprKind::True:
    case ExprKind::False:
    case ExprKind::None:
    case ExprKind::Ellipsis:
      open("Constant");
      field("value");
      out += e->kind == ExprKind::True    ? "True"
             : e->kind == ExprKind::False ? "False"
             : e->kind == ExprKind::None  ? "None"
                                          : "...";
      break;
    case ExprKind::Attribute: {
      auto* a = static_cast<const AttributeExpr*>(e);
      open("Attribute");
      opt_expr("value", a->value);
      field("attr");
      str(a->attr);
      break;
    }
    case ExprKind::Subscript: {
      auto* s = static_cast<const SubscriptExpr*>(e);
      open("Subscript");
      opt_expr("value", s->value);
      opt_expr("slice", s->slice);
      break;
    }
    case ExprKind::Name:
      open("Name");
      field("id");
      str(static_cast<const NameExpr*>(e)->id);
      break;
    case ExprKind::Slice: {
      auto* s = static_cast<const SliceExpr*>(e);
      open("Slice");
      opt_expr("lower", s->lower);
      opt_expr("upper", s->upper);
      opt_expr("step", s->step);
      break;
    }
    case ExprKind::IpyEscape:
      open("IpyEscapeCommand");
      field("kind");
      str(ipy_escape_prefix(e->op));
      field("value");
      str(static_cast<const IpyEscapeExpr*>(e)->value);
      break;
  }
  // Every case that breaks ends here, so the range follows the closing brace, as in
  // Name{id="x"}@0:1.
  close();
  if (with_pos) pos(e->start, e->end);
}

}  // namespace jeq::parse::testing::detail
