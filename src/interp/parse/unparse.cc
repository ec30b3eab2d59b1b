/*
 * Turns an expression tree back into Python source text. unparse_expr starts a Writer, whose expr
 * switches on the node kind, appends to out and calls itself for the operands. Each call passes
 * the weakest binding strength that may stand there bare, and an operator that binds more weakly
 * puts parentheses around itself. String text goes through write_body, which reuses the
 * interpreter's repr and adapts its quotes, braces and surrogates. Apart from debug fields in
 * f-strings, the spacing and redundant parentheses of the source are not kept.
 */
#include "interp/parse/unparse.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "interp/parse/token.h"
#include "interp/parse/unicode_hooks.h"
#include "interp/value/text_forms.h"

namespace jeq::parse {

namespace {

// Binding strength, weakest first.
enum Prec : int {
  // The order carries the meaning: the code compares levels and writes p + 1 for the next stronger
  // one, so a new level must go in at its rank.
  pNamedExpr,
  pTuple,
  pYield,
  pTest,
  pOr,
  pAnd,
  pNot,
  pCmp,
  pBor,
  pBxor,
  pBand,
  pShift,
  pArith,
  pTerm,
  pFactor,
  pPower,
  pAwait,
  pAtom,
};

int binop_prec(uint8_t op) {
  switch (op) {
    case kAdd:
    case kSub: return pArith;
    case kMult:
    case kMatMult:
    case kDiv:
    case kMod:
    case kFloorDiv: return pTerm;
    case kPow: return pPower;
    case kLShift:
    case kRShift: return pShift;
    case kBitOr: return pBor;
    case kBitXor: return pBxor;
    default: return pBand;
  }
}

// Indexed by the operator code, so the order must match the enum; the same goes for kCmpText.
const char* const kBinText[] = {" + ",  " - ",  " * ", " @ ", " / ", " % ", " ** ",
                                " << ", " >> ", " | ", " ^ ", " & ", " // "};
const char* const kCmpText[] = {" == ", " != ", " < ", " <= ", " > ", " >= ", " is ", " is not ", " in ", " not in "};

// Appends the inside of a string literal for `text` between `quote`s, as
// Python's repr writes it. Lone surrogates (kept as three-byte sequences)
// become \u escapes; with `braces`, { and } are doubled for f-strings.
void write_body(std::string_view text, char quote, bool braces, std::string& out) {
  size_t pos = 0;
  // `<=` lets an empty text make one pass, and likewise the rest after a final surrogate; both
  // write nothing and leave at the break.
  while (pos <= text.size()) {
    size_t sur = pos;
    // In three-byte form, 0xED followed by a byte from 0xA0 up encodes D800 to DFFF. The scan
    // needs three bytes, so it gives up near the end, and the next test then moves sur to
    // text.size().
    while (sur + 2 < text.size() &&
           !(static_cast<unsigned char>(text[sur]) == 0xED && static_cast<unsigned char>(text[sur + 1]) >= 0xA0)) {
      ++sur;
    }
    if (sur + 2 >= text.size()) sur = text.size();
    std::string repr;
    interp::write_str_repr(text.substr(pos, sur - pos), repr);
    // Strips the quotes that the repr chose. That choice is made per run and may differ from
    // quote, which the loop below evens out.
    std::string_view body(repr.data() + 1, repr.size() - 2);
    char used = repr[0];
    for (size_t i = 0; i < body.size(); ++i) {
      char c = body[i];
      // The repr escaped its own quote, which needs no escape between ours, so the backslash is
      // dropped.
      if (c == '\\' && i + 1 < body.size() && body[i + 1] == used && used != quote) {
        out += used;
        ++i;
        continue;
      }
      // Other escapes are copied as a pair, so their second character is not taken for a quote or
      // brace.
      if (c == '\\' && i + 1 < body.size()) {
        out += c;
        out += body[++i];
        continue;
      }
      // With quote `'`, the text `it's` has the repr `"it's"`, where the apostrophe stands bare;
      // it comes out as `it\'s`.
      if (c == quote && used != quote) out += '\\';
      if (braces && (c == '{' || c == '}')) out += c;
      out += c;
    }
    if (sur >= text.size()) break;
    uint32_t cp;
    utf8_decode(reinterpret_cast<const unsigned char*>(text.data() + sur), &cp);
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp & 0xFFFF));
    out += buf;
    pos = sur + 3;
  }
}

void write_str(std::string_view text, std::string& out) {
  bool single = text.find('\'') != std::string_view::npos;
  bool dbl = text.find('"') != std::string_view::npos;
  // Double quotes are used only when the text has a single quote and no double one: `it's` becomes
  // `"it's"`, and a text with both gets `'` outside and escapes inside.
  char quote = (single && !dbl) ? '"' : '\'';
  out += quote;
  write_body(text, quote, false, out);
  out += quote;
}

class Writer {
 public:
  std::string out;

  // prec is the weakest level that may appear here without parentheses. With pTerm, `a + b`
  // (pArith) gets parentheses and `a * b` does not.
  void expr(const Expr* e, int prec);

 private:
  void open_if(bool cond) {
    if (cond) out += '(';
  }
  void close_if(bool cond) {
    if (cond) out += ')';
  }
  void items(Span<Expr*> elts, int prec) {
    for (uint32_t i = 0; i < elts.size(); ++i) {
      if (i) out += ", ";
      expr(elts[i], prec);
    }
  }
  void arguments(const Arguments* a);
  void arg(const Arg& a, const Expr* def);
  void comprehensions(Span<Comprehension> gens);
  void fstring(const StrExpr* s);
  void fstring_text(std::string_view text, char quote, bool spec);
  void fstring_elements(Span<FElement> els, char quote, bool spec);
  void field(const FField* f, char quote);
};

void Writer::arg(const Arg& a, const Expr* def) {
  out += a.name;
  if (a.annotation != nullptr) {
    out += ": ";
    expr(a.annotation, pTest);
  }
  if (def != nullptr) {
    out += a.annotation != nullptr ? " = " : "=";
    expr(def, pTest);
  }
}

void Writer::arguments(const Arguments* a) {
  bool first = true;
  auto sep = [&]() {
    if (!first) out += ", ";
    first = false;
  };
  uint32_t positional = a->posonly.size() + a->args.size();
  // Defaults belong to the last positional parameters, and k counts through both lists. For `a, /,
  // b, c=1`, positional is 3 and no_default 2, so c, at k = 2, takes defaults[0]. There must be no
  // more defaults than parameters, as the subtraction is unsigned.
  uint32_t no_default = positional - a->defaults.size();
  uint32_t k = 0;
  for (const Arg& x : a->posonly) {
    sep();
    arg(x, k >= no_default ? a->defaults[k - no_default] : nullptr);
    ++k;
  }
  if (!a->posonly.empty()) {
    sep();
    out += '/';
  }
  for (const Arg& x : a->args) {
    sep();
    arg(x, k >= no_default ? a->defaults[k - no_default] : nullptr);
    ++k;
  }
  // Keyword-only parameters need a `*` before them even without a vararg, as in `*, k`.
  if (a->vararg != nullptr || !a->kwonly.empty()) {
    sep();
    out += '*';
    if (a->vararg != nullptr) arg(*a->vararg, nullptr);
  }
  for (uint32_t i = 0; i < a->kwonly.size(); ++i) {
    sep();
    arg(a->kwonly[i], i < a->kw_defaults.size() ? a->kw_defaults[i] : nullptr);
  }
  if (a->kwarg != nullptr) {
    sep();
    out += "**";
    arg(*a->kwarg, nullptr);
  }
}

void Writer::comprehensions(Span<Comprehension> gens) {
  for (const Comprehension& g : gens) {
    out += g.is_async ? " async for " : " for ";
    // pTuple leaves `for a, b in` bare, while pOr below puts a conditional expression or lambda in
    // parentheses, as the grammar requires for the iterable and the filters.
    expr(g.target, pTuple);
    out += " in ";
    expr(g.iter, pOr);
    for (const Expr* c : g.ifs) {
      out += " if ";
      expr(c, pOr);
    }
  }
}

// Literal text of an f-string, escaped for the chosen quote.
void Writer::fstring_text(std::string_view text, char quote, bool spec) { write_body(text, quote, !spec, out); }

void Writer::field(const FField* f, char quote) {
  out += '{';
  // Nothing here adds the `=`, so debug_text has to contain it.
  if (f->debug) {
    // The text printed before the value is the field's own source.
    out += f->debug_text;
  } else {
    // A separate Writer lets the first character be checked before the text is added. pTest + 1
    // puts a lambda in parentheses, as its bare colon would begin the format spec. A dict comes
    // out as `{ {1: 2}}`.
    Writer inner;
    inner.expr(f->expr, pTest + 1);
    // `{{` would read as an escaped brace.
    if (!inner.out.empty() && inner.out[0] == '{') out += ' ';
    out += inner.out;
  }
  if (f->conversion != 0) {
    out += '!';
    out += f->conversion;
  }
  if (f->has_spec) {
    out += ':';
    fstring_elements(f->spec, quote, true);
  }
  out += '}';
}

void Writer::fstring_elements(Span<FElement> els, char quote, bool spec) {
  for (const FElement& el : els) {
    if (el.field == nullptr) {
      fstring_text(el.text, quote, spec);
    } else {
      field(el.field, quote);
    }
  }
}

void Writer::fstring(const StrExpr* s) {
  out += s->kind == ExprKind::TString ? 't' : 'f';
  out += '\'';
  // Adjacent literals merge into one f-string, so braces in plain pieces must be doubled: `"{"
  // f"{x}"` becomes `f'{{{x}'`.
  for (const StrPiece& p : s->pieces) {
    if (p.kind == PieceKind::Str) {
      fstring_text(p.value, '\'', false);
    } else {
      fstring_elements(p.elements, '\'', false);
    }
  }
  out += '\'';
}

void float_text(double v, std::string& out) {
  if (std::isinf(v)) {
    // The repr `inf` would read back as a name. 1e309 is above the largest double, about 1.8e308,
    // so it reads back as infinity.
    out += "1e309";
    return;
  }
  interp::float_repr(v, out);
}

void Writer::expr(const Expr* e, int prec) {
  switch (e->kind) {
    case ExprKind::BoolOp: {
      auto* b = static_cast<const BoolOpExpr*>(e);
      int p = b->op == kAnd ? pAnd : pOr;
      open_if(prec > p);
      for (uint32_t i = 0; i < b->values.size(); ++i) {
        if (i) out += b->op == kAnd ? " and " : " or ";
        // p + 1 keeps a nested group of the same operator apart: `a and (b and c)`.
        expr(b->values[i], p + 1);
      }
      close_if(prec > p);
      return;
    }
    case ExprKind::NamedExpr: {
      auto* n = static_cast<const NamedExpr*>(e);
      // Every call in this file asks for at least pTuple, so a walrus always gets parentheses. Its
      // value is asked for at pAtom, hence `(x := (a + b))`.
      open_if(prec > pNamedExpr);
      expr(n->target, pAtom);
      out += " := ";
      expr(n->value, pAtom);
      close_if(prec > pNamedExpr);
      return;
    }
    case ExprKind::BinOp: {
      auto* b = static_cast<const BinOpExpr*>(e);
      int p = binop_prec(b->op);
      // The side that does not associate gets p + 1: `a - (b - c)` and `(a ** b) ** c` keep their
      // parentheses, while `a ** b ** c` needs none. A negated exponent ranks below pPower and
      // comes out as `2 ** (-x)`.
      bool right_assoc = b->op == kPow;
      open_if(prec > p);
      expr(b->left, right_assoc ? p + 1 : p);
      out += kBinText[b->op];
      expr(b->right, right_assoc ? p : p + 1);
      close_if(prec > p);
      return;
    }
    case ExprKind::UnaryOp: {
      auto* u = static_cast<const UnaryOpExpr*>(e);
      int p = u->op == kNot ? pNot : pFactor;
      open_if(prec > p);
      out += u->op == kNot ? "not " : u->op == kUSub ? "-" : u->op == kUAdd ? "+" : "~";
      expr(u->operand, p);
      close_if(prec > p);
      return;
    }
    case ExprKind::Lambda: {
      auto* l = static_cast<const LambdaExpr*>(e);
      open_if(prec > pTest);
      out += "lambda";
      // Built apart to learn whether there are parameters: `lambda x: 0` needs a space after the
      // word, `lambda: 0` has none.
      Writer params;
      params.arguments(l->args);
      if (!params.out.empty()) {
        out += ' ';
        out += params.out;
      }
      out += ": ";
      expr(l->body, pTest);
      close_if(prec > pTest);
      return;
    }
    case ExprKind::IfExp: {
      auto* i = static_cast<const IfExpExpr*>(e);
      open_if(prec > pTest);
      expr(i->body, pTest + 1);
      out += " if ";
      expr(i->test, pTest + 1);
      out += " else ";
      expr(i->orelse, pTest);
      close_if(prec > pTest);
      return;
    }
    case ExprKind::Dict: {
      auto* d = static_cast<const DictExpr*>(e);
      out += '{';
      for (uint32_t k = 0; k < d->values.size(); ++k) {
        if (k) out += ", ";
        // A null key marks unpacking, whose operand the grammar limits to bitwise-or level, so
        // `{**(a or b)}` keeps its parentheses.
        if (d->keys[k] == nullptr) {
          out += "**";
          expr(d->values[k], pBor);
        } else {
          expr(d->keys[k], pTest);
          out += ": ";
          expr(d->values[k], pTest);
        }
      }
      out += '}';
      return;
    }
    case ExprKind::Set: {
      auto* s = static_cast<const SeqExpr*>(e);
      if (s->elts.empty()) {
        // `{}` would read back as a dict; unpacking an empty tuple gives an empty set.
        out += "{*()}";
        return;
      }
      out += '{';
      items(s->elts, pTest);
      out += '}';
      return;
    }
    case ExprKind::List: {
      out += '[';
      items(static_cast<const SeqExpr*>(e)->elts, pTest);
      out += ']';
      return;
    }
    case ExprKind::Tuple: {
      auto* t = static_cast<const SeqExpr*>(e);
      // `()` needs its parentheses at any level, and a lone element needs the comma below to stay
      // a tuple.
      bool parens = t->elts.empty() || prec > pTuple;
      open_if(parens);
      items(t->elts, pTest);
      if (t->elts.size() == 1) out += ',';
      close_if(parens);
      return;
    }
    case ExprKind::ListComp:
    case ExprKind::SetComp:
    case ExprKind::DictComp:
    case ExprKind::GeneratorExp: {
      auto* c = static_cast<const CompExpr*>(e);
      char open = e->kind == ExprKind::ListComp ? '[' : e->kind == ExprKind::GeneratorExp ? '(' : '{';
      char close = open == '[' ? ']' : open == '(' ? ')' : '}';
      out += open;
      if (e->kind == ExprKind::DictComp) {
        if (c->elt == nullptr) {
          out += "**";
          expr(c->value, pBor);
        } else {
          expr(c->elt, pTest);
          out += ": ";
          expr(c->value, pTest);
        }
      } else {
        expr(c->elt, pTest);
      }
      comprehensions(c->generators);
      out += close;
      return;
    }
    case ExprKind::Await: {
      open_if(prec > pAwait);
      out += "await ";
      expr(static_cast<const UnaryExpr*>(e)->value, pAtom);
      close_if(prec > pAwait);
      return;
    }
    case ExprKind::Yield:
    case ExprKind::YieldFrom: {
      auto* y = static_cast<const UnaryExpr*>(e);
      open_if(prec > pYield);
      out += e->kind == ExprKind::Yield ? "yield" : "yield from";
      if (y->value != nullptr) {
        out += ' ';
        // `yield a, b` may stay bare, but `yield from` takes a single expression, so a tuple after
        // it gets parentheses.
        expr(y->value, e->kind == ExprKind::Yield ? pTuple : pTest);
      }
      close_if(prec > pYield);
      return;
    }
    case ExprKind::Compare: {
      auto* c = static_cast<const CompareExpr*>(e);
      open_if(prec > pCmp);
      // Operands ask for more than pCmp, since `(a < b) < c` without parentheses would turn into a
      // chain.
      expr(c->left, pCmp + 1);
      for (uint32_t k = 0; k < c->ops.size(); ++k) {
        out += kCmpText[c->ops[k]];
        expr(c->comparators[k], pCmp + 1);
      }
      close_if(prec > pCmp);
      return;
    }
    case ExprKind::Call: {
      auto* c = static_cast<const CallExpr*>(e);
      expr(c->func, pAtom);
      out += '(';
      bool first = true;
      for (const Expr* a : c->args) {
        if (!first) out += ", ";
        first = false;
        expr(a, pTest);
      }
      for (const Keyword& k : c->keywords) {
        if (!first) out += ", ";
        first = false;
        if (k.arg.empty()) {
          out += "**";
          expr(k.value, pBor);
        } else {
          out += k.arg;
          out += '=';
          expr(k.value, pTest);
        }
      }
      out += ')';
      return;
    }
    case ExprKind::Str: {
      std::string v;
      for (const StrPiece& p : static_cast<const StrExpr*>(e)->pieces) v += p.value;
      // The joined string takes its `u` from the first piece alone, so there must be at least one
      // piece: `u'a' 'b'` becomes `u'ab'`.
      bool u = static_cast<const StrExpr*>(e)->pieces[0].prefix & kPrefixU;
      if (u) out += 'u';
      write_str(v, out);
      return;
    }
    case ExprKind::Bytes: {
      std::string v;
      for (const StrPiece& p : static_cast<const StrExpr*>(e)->pieces) v += p.value;
      out += interp::bytes_repr_string(std::string_view(v));
      return;
    }
    case ExprKind::FString:
    case ExprKind::TString: fstring(static_cast<const StrExpr*>(e)); return;
    case ExprKind::Int: {
      auto* i = static_cast<const IntExpr*>(e);
      out += i->text.empty() ? std::to_string(i->value) : std::string(i->text);
      return;
    }
    case ExprKind::Float: float_text(static_cast<const FloatExpr*>(e)->value, out); return;
    case ExprKind::Imaginary:
      float_text(static_cast<const FloatExpr*>(e)->value, out);
      out += 'j';
      return;
    case ExprKind::True: out += "True"; return;
    case ExprKind::False: out += "False"; return;
    case ExprKind::None: out += "None"; return;
    case ExprKind::Ellipsis: out += "..."; return;
    case ExprKind::Attribute: {
      auto* a = static_cast<const AttributeExpr*>(e);
      expr(a->value, pAtom);
      // `1 .real`: a dot right after an integer would read as a float.
      if (a->value->kind == ExprKind::Int) out += ' ';
      out += '.';
      out += a->attr;
      return;
    }
    case ExprKind::Subscript: {
      auto* s = static_cast<const SubscriptExpr*>(e);
      expr(s->value, pAtom);
      out += '[';
      const Expr* index = s->slice;
      // Index tuples are written bare, since a slice, as in `x[1:2, 3]`, cannot stand inside
      // parentheses. The empty tuple takes the other branch and gives `x[()]`, and a single
      // element keeps its comma.
      if (index->kind == ExprKind::Tuple && !static_cast<const SeqExpr*>(index)->elts.empty()) {
        const SeqExpr* t = static_cast<const SeqExpr*>(index);
        items(t->elts, pTest);
        if (t->elts.size() == 1) out += ',';
      } else {
        expr(index, pTest);
      }
      out += ']';
      return;
    }
    case ExprKind::Starred:
      out += '*';
      expr(static_cast<const UnaryExpr*>(e)->value, pBor);
      return;
    case ExprKind::Name: out += static_cast<const NameExpr*>(e)->id; return;
    case ExprKind::Slice: {
      auto* s = static_cast<const SliceExpr*>(e);
      if (s->lower != nullptr) expr(s->lower, pTest);
      out += ':';
      if (s->upper != nullptr) expr(s->upper, pTest);
      if (s->step != nullptr) {
        out += ':';
        expr(s->step, pTest);
      }
      return;
    }
    case ExprKind::IpyEscape:
      out += ipy_escape_prefix(e->op);
      out += static_cast<const IpyEscapeExpr*>(e)->value;
      return;
  }
}

}  // namespace

std::string unparse_expr(const Expr* e) {
  Writer w;
  // pTest puts a top-level tuple, yield or walrus in parentheses.
  w.expr(e, pTest);
  return std::move(w.out);
}

}  // namespace jeq::parse
