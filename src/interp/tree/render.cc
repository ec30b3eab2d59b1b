// Renders a parsed expression back to Python source: single quotes unless
// the text needs double ones, parentheses only where precedence needs them.
#include <string>

#include "interp/tree/ast_walks.h"
#include "interp/tree/int_literal.h"
#include "interp/value/text_forms.h"

namespace jeq::interp {
namespace {

using parse::ExprKind;

// Binding strength, weakest first.
enum Prec : int {
  // The values are compared as numbers and `p + 1` means "the next tighter level", so the order
  // must hold and a level added in between changes which operands get parentheses. kTest is 3,
  // kArith 12, kTerm 13 and kAtom 17.
  kNamed, kTuple, kYield, kTest, kOr, kAnd, kNot, kCmp, kBor, kBxor, kBand, kShift, kArith, kTerm,
  kFactor, kPower, kAwait, kAtom,
};

// Operators without a case of their own land on kBand, which is how `&` gets its level.
int binop_prec(uint8_t op) {
  switch (op) {
    case parse::kAdd: case parse::kSub: return kArith;
    case parse::kMult: case parse::kMatMult: case parse::kDiv: case parse::kMod: case parse::kFloorDiv:
      return kTerm;
    case parse::kPow: return kPower;
    case parse::kLShift: case parse::kRShift: return kShift;
    case parse::kBitOr: return kBor;
    case parse::kBitXor: return kBxor;
    default: return kBand;
  }
}

// Indexed by the parser's operator code, so the entries must stay in the order of those codes; a
// code past the end gives "?".
const char* binop_text(uint8_t op) {
  static const char* const kText[] = {"+", "-", "*", "@", "/", "%", "**", "<<", ">>", "|", "^", "&", "//"};
  return op < 13 ? kText[op] : "?";
}

// Also indexed by operator code, with ten entries in the parser's order.
const char* cmp_text(uint8_t op) {
  static const char* const kText[] = {"==", "!=", "<", "<=", ">", ">=", "is", "is not", "in", "not in"};
  return op < 10 ? kText[op] : "?";
}

// Appends to `out` while walking the tree once; nothing already written is taken back, so each
// node must decide on its opening parenthesis before its first operand is rendered.
class Renderer {
 public:
  std::string out;

  // `prec` is the weakest binding the surrounding spot accepts, and a node wraps itself when its
  // own level is lower. In `(a + b) * c` the product asks its left side for kTerm, 13, and the sum
  // has kArith, 12, so the sum gets parentheses.
  void expr(const parse::Expr* e, int prec) {
    switch (e->kind) {
      case ExprKind::BoolOp: {
        auto* b = static_cast<const parse::BoolOpExpr*>(e);
        const int p = e->op == parse::kAnd ? kAnd : kOr;
        open(prec > p);
        for (uint32_t i = 0; i < b->values.size(); ++i) {
          if (i > 0) out += e->op == parse::kAnd ? " and " : " or ";
          // Operands are asked for one level more than the operator has, so a nested group of the
          // same operator stays visible: `a or (b or c)` keeps its parentheses.
          expr(b->values[i], p + 1);
        }
        close(prec > p);
        return;
      }
      case ExprKind::NamedExpr: {
        auto* n = static_cast<const parse::NamedExpr*>(e);
        open(prec > kNamed);
        expr(n->target, kAtom);
        out += " := ";
        // Asking for kAtom puts parentheses around any operator in the value, as in `(x := (a +
        // b))`.
        expr(n->value, kAtom);
        close(prec > kNamed);
        return;
      }
      case ExprKind::BinOp: {
        auto* b = static_cast<const parse::BinOpExpr*>(e);
        const int p = binop_prec(e->op);
        const bool right_assoc = e->op == parse::kPow;
        open(prec > p);
        // The side on which the operator groups may hold the same level bare, the other side may
        // not. `a - b - c` stays bare when the left operand is the nested one, while `a - (b - c)`
        // keeps its parentheses. For `**` the sides swap, so `(a ** b) ** c` keeps them and `a **
        // b ** c` groups to the right.
        expr(b->left, right_assoc ? p + 1 : p);
        out += ' ';
        out += binop_text(e->op);
        out += ' ';
        expr(b->right, right_assoc ? p : p + 1);
        close(prec > p);
        return;
      }
      case ExprKind::UnaryOp: {
        auto* u = static_cast<const parse::UnaryOpExpr*>(e);
        const int p = e->op == parse::kNot ? kNot : kFactor;
        open(prec > p);
        out += e->op == parse::kNot ? "not " : e->op == parse::kUSub ? "-" : e->op == parse::kUAdd ? "+" : "~";
        // The operand may have the same level, so `not not a` and `--a` need no parentheses, while
        // `-(a + b)` does.
        expr(u->operand, p);
        close(prec > p);
        return;
      }
      case ExprKind::Lambda: {
        auto* l = static_cast<const parse::LambdaExpr*>(e);
        open(prec > kTest);
        out += "lambda";
        // Remembers where the parameters begin, so that the space after `lambda` is inserted if
        // they wrote something: `lambda x: x`, but `lambda: x`.
        const size_t mark = out.size();
        arguments(l->args);
        if (out.size() > mark) out.insert(mark, " ");
        out += ": ";
        expr(l->body, kTest);
        close(prec > kTest);
        return;
      }
      case ExprKind::IfExp: {
        auto* i = static_cast<const parse::IfExpExpr*>(e);
        open(prec > kTest);
        // The body and the test refuse a bare conditional or lambda, but the else part takes one,
        // so `a if b else c if d else e` comes out as a chain.
        expr(i->body, kTest + 1);
        out += " if ";
        expr(i->test, kTest + 1);
        out += " else ";
        expr(i->orelse, kTest);
        close(prec > kTest);
        return;
      }
      case ExprKind::Dict: {
        auto* d = static_cast<const parse::DictExpr*>(e);
        out += '{';
        for (uint32_t i = 0; i < d->values.size(); ++i) {
          if (i > 0) out += ", ";
          // A null key marks a `**` entry, whose operand is asked for kBor so that a weaker
          // expression such as a comparison is wrapped.
          if (d->keys[i] == nullptr) {
            out += "**";
            expr(d->values[i], kBor);
          } else {
            expr(d->keys[i], kTest);
            out += ": ";
            expr(d->values[i], kTest);
          }
        }
        out += '}';
        return;
      }
      case ExprKind::Set: {
        auto* s = static_cast<const parse::SeqExpr*>(e);
        // `{}` would read back as a dict, so an empty set is written as an unpacked empty tuple.
        if (s->elts.empty()) {
          out += "{*()}";
          return;
        }
        out += '{';
        items(s->elts);
        out += '}';
        return;
      }
      case ExprKind::ListComp: comp(e, "[", "]"); return;
      case ExprKind::SetComp: comp(e, "{", "}"); return;
      case ExprKind::DictComp: comp(e, "{", "}"); return;
      case ExprKind::GeneratorExp: comp(e, "(", ")"); return;
      case ExprKind::Await: {
        open(prec > kAwait);
        out += "await ";
        expr(static_cast<const parse::UnaryExpr*>(e)->value, kAtom);
        close(prec > kAwait);
        return;
      }
      case ExprKind::Yield:
      case ExprKind::YieldFrom: {
        const parse::Expr* v = static_cast<const parse::UnaryExpr*>(e)->value;
        open(prec > kYield);
        out += e->kind == ExprKind::Yield ? "yield" : "yield from";
        if (v != nullptr) {
          out += ' ';
          expr(v, kYield);
        }
        close(prec > kYield);
        return;
      }
      case ExprKind::Compare: {
        auto* c = static_cast<const parse::CompareExpr*>(e);
        open(prec > kCmp);
        // Operands must bind tighter than a comparison, because `a < (b < c)` without its
        // parentheses would become the chain `a < b < c`, which means something else.
        expr(c->left, kCmp + 1);
        for (uint32_t i = 0; i < c->ops.size() && i < c->comparators.size(); ++i) {
          out += ' ';
          out += cmp_text(c->ops[i]);
          out += ' ';
          expr(c->comparators[i], kCmp + 1);
        }
        close(prec > kCmp);
        return;
      }
      case ExprKind::Call: call(static_cast<const parse::CallExpr*>(e)); return;
      case ExprKind::Str: {
        auto* s = static_cast<const parse::StrExpr*>(e);
        std::string joined;
        // Adjacent literals are joined into one, and the `u` prefix follows the first piece alone.
        for (const parse::StrPiece& p : s->pieces) joined.append(p.value);
        if (!s->pieces.empty() && (s->pieces[0].prefix & parse::kPrefixU) != 0) out += 'u';
        write_str_repr(joined, out);
        return;
      }
      case ExprKind::Bytes: {
        auto* s = static_cast<const parse::StrExpr*>(e);
        std::string joined;
        for (const parse::StrPiece& p : s->pieces) joined.append(p.value);
        out += bytes_repr_string(std::string_view(joined));
        return;
      }
      case ExprKind::FString:
      case ExprKind::TString: fstring(static_cast<const parse::StrExpr*>(e)); return;
      case ExprKind::Int: {
        auto* i = static_cast<const parse::IntExpr*>(e);
        // An empty text means `value` holds the number. Otherwise the source digits are parsed
        // again and written in decimal, or copied as they stand if that fails; the error is
        // dropped, so an empty range is enough.
        if (i->text.empty()) {
          out += std::to_string(i->value);
        } else {
          auto v = parse_int_literal(i->text, CodeRange{});
          out += v.ok() ? v->to_decimal() : std::string(i->text);
        }
        return;
      }
      case ExprKind::Float: float_text(static_cast<const parse::FloatExpr*>(e)->value); return;
      case ExprKind::Imaginary: {
        const double v = static_cast<const parse::FloatExpr*>(e)->value;
        if (v == static_cast<double>(static_cast<int64_t>(v)) && v < 1e16 && v > -1e16) {
          out += std::to_string(static_cast<int64_t>(v));
        } else {
          float_text(v);
        }
        out += 'j';
        return;
      }
      case ExprKind::True: out += "True"; return;
      case ExprKind::False: out += "False"; return;
      case ExprKind::None: out += "None"; return;
      case ExprKind::Ellipsis: out += "..."; return;
      case ExprKind::Attribute: {
        auto* a = static_cast<const parse::AttributeExpr*>(e);
        expr(a->value, kAtom);
        // `1 .real`: a dot right after an integer would start a float.
        if (a->value->kind == ExprKind::Int) out += ' ';
        out += '.';
        out += a->attr;
        return;
      }
      case ExprKind::Subscript: {
        auto* s = static_cast<const parse::SubscriptExpr*>(e);
        expr(s->value, kAtom);
        out += '[';
        const parse::Expr* sl = s->slice;
        // A non-empty tuple index is written bare, as in `x[1, 2]`, with a trailing comma for one
        // element, because `x[1]` would no longer be a tuple. An empty tuple takes the other
        // branch and comes out as `x[()]`.
        if (sl->kind == ExprKind::Tuple && !static_cast<const parse::SeqExpr*>(sl)->elts.empty()) {
          auto* t = static_cast<const parse::SeqExpr*>(sl);
          items(t->elts);
          if (t->elts.size() == 1) out += ',';
        } else {
          expr(sl, kTuple);
        }
        out += ']';
        return;
      }
      case ExprKind::Starred:
        out += '*';
        expr(static_cast<const parse::UnaryExpr*>(e)->value, kBor);
        return;
      case ExprKind::Name: out += static_cast<const parse::NameExpr*>(e)->id; return;
      case ExprKind::List:
        out += '[';
        items(static_cast<const parse::SeqExpr*>(e)->elts);
        out += ']';
        return;
      case ExprKind::Tuple: {
        auto* t = static_cast<const parse::SeqExpr*>(e);
        // Spots that ask for kTuple, such as a comprehension's target, get the bare form;
        // elsewhere the tuple is wrapped, as in `yield (1, 2)`. An empty tuple has nothing but its
        // parentheses to show.
        const bool parens = t->elts.empty() || prec > kTuple;
        open(parens);
        items(t->elts);
        if (t->elts.size() == 1) out += ',';
        close(parens);
        return;
      }
      case ExprKind::Slice: {
        auto* s = static_cast<const parse::SliceExpr*>(e);
        if (s->lower != nullptr) expr(s->lower, kTest);
        out += ':';
        if (s->upper != nullptr) expr(s->upper, kTest);
        if (s->step != nullptr) {
          out += ':';
          expr(s->step, kTest);
        }
        return;
      }
    }
  }

 private:
  // Must be paired with close() on the same condition, or the parentheses will not balance.
  void open(bool b) {
    if (b) out += '(';
  }
  void close(bool b) {
    if (b) out += ')';
  }

  void items(parse::Span<parse::Expr*> elts) {
    // Elements are asked for kTest, so a nested tuple, yield or `:=` gets parentheses. The
    // trailing comma of a one-element tuple is left to the caller.
    for (uint32_t i = 0; i < elts.size(); ++i) {
      if (i > 0) out += ", ";
      expr(elts[i], kTest);
    }
  }

  void float_text(double v) {
    // The first test catches NaN and the second infinity, since infinity minus itself is NaN and
    // so differs from 0. The text 1e309 is beyond the range of a double and reads back as
    // infinity.
    if (v != v || v - v != 0) {
      out += "1e309";  // infinity has no literal
      return;
    }
    float_repr(v, out);
  }

  void arg_with_default(const parse::Arg& a, const parse::Expr* def) {
    out += a.name;
    if (def != nullptr) {
      out += '=';
      expr(def, kTest);
    }
  }

  void arguments(const parse::Arguments* a) {
    if (a == nullptr) return;
    bool first = true;
    auto sep = [&] {
      if (!first) out += ", ";
      first = false;
    };
    const uint32_t positional = a->posonly.size() + a->args.size();
    // Defaults line up with the end of the positional parameters, counted across both positional
    // lists. For `a, b, c=1` there are 3 parameters and 1 default, so `skip` is 2 and index 2
    // takes defaults[0].
    auto default_of = [&](uint32_t i) -> const parse::Expr* {
      const uint32_t skip = positional - a->defaults.size();
      return i >= skip ? a->defaults[i - skip] : nullptr;
    };
    for (uint32_t i = 0; i < a->posonly.size(); ++i) {
      sep();
      arg_with_default(a->posonly[i], default_of(i));
    }
    if (!a->posonly.empty()) {
      sep();
      out += '/';
    }
    for (uint32_t i = 0; i < a->args.size(); ++i) {
      sep();
      arg_with_default(a->args[i], default_of(a->posonly.size() + i));
    }
    // Without a `*args` name a bare `*` is still needed, since it is what makes the parameters
    // after it keyword-only.
    if (a->vararg != nullptr || !a->kwonly.empty()) {
      sep();
      out += '*';
      if (a->vararg != nullptr) out += a->vararg->name;
    }
    for (uint32_t i = 0; i < a->kwonly.size(); ++i) {
      sep();
      // A null entry or a list that ends early both mean that the parameter has no default.
      arg_with_default(a->kwonly[i], i < a->kw_defaults.size() ? a->kw_defaults[i] : nullptr);
    }
    if (a->kwarg != nullptr) {
      sep();
      out += "**";
      out += a->kwarg->name;
    }
  }

  // The brackets come from the caller so that call() can leave them out. For a dict comprehension
  // `elt` is the key, and a null key marks the `**` form.
  void comp(const parse::Expr* e, const char* l, const char* r) {
    auto* c = static_cast<const parse::CompExpr*>(e);
    out += l;
    if (e->kind == ExprKind::DictComp) {
      if (c->elt == nullptr) {
        out += "**";
        expr(c->value, kBor);
      } else {
        expr(c->elt, kTest);
        out += ": ";
        expr(c->value, kTest);
      }
    } else {
      expr(c->elt, kTest);
    }
    for (const parse::Comprehension& g : c->generators) {
      out += g.is_async ? " async for " : " for ";
      // A tuple target stays bare, as in `for k, v in d`.
      expr(g.target, kTuple);
      out += " in ";
      // The iterable and the conditions refuse a bare conditional expression, whose `if` would
      // otherwise be read as the start of the comprehension's own filter.
      expr(g.iter, kTest + 1);
      for (const parse::Expr* cond : g.ifs) {
        out += " if ";
        expr(cond, kTest + 1);
      }
    }
    out += r;
  }

  void call(const parse::CallExpr* c) {
    expr(c->func, kAtom);
    out += '(';
    bool first = true;
    // A generator may share the call's parentheses, as in `f(x for x in y)`, when it is the sole
    // argument; beside another argument or a keyword it needs its own.
    const bool lone_generator = c->args.size() == 1 && c->keywords.empty() &&
                                c->args[0]->kind == ExprKind::GeneratorExp;
    if (lone_generator) {
      auto* g = c->args[0];
      comp(g, "", "");
      first = false;
    } else {
      for (const parse::Expr* a : c->args) {
        if (!first) out += ", ";
        first = false;
        expr(a, kTest);
      }
    }
    for (const parse::Keyword& k : c->keywords) {
      if (!first) out += ", ";
      first = false;
      // An empty name marks a `**` argument.
      if (k.arg.empty()) {
        out += "**";
        expr(k.value, kBor);
      } else {
        out += k.arg;
        out += '=';
        expr(k.value, kTest);
      }
    }
    out += ')';
  }

  // Literal text of an f-string with its braces doubled and the quote and
  // control characters escaped.
  static void literal(std::string& body, std::string_view text, char quote) {
    for (char c : text) {
      switch (c) {
        case '{': body += "{{"; break;
        case '}': body += "}}"; break;
        case '\\': body += "\\\\"; break;
        case '\n': body += "\\n"; break;
        case '\r': body += "\\r"; break;
        case '\t': body += "\\t"; break;
        default:
          if (c == quote) {
            body += '\\';
            body += c;
          } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            // Other control characters become a two-digit escape, so 0x1b gives `\x1b`. Bytes of
            // 0x80 and above, such as those of UTF-8 text, are copied unchanged by the last
            // branch.
            static const char kHex[] = "0123456789abcdef";
            body += "\\x";
            body += kHex[(c >> 4) & 0xF];
            body += kHex[c & 0xF];
          } else {
            body += c;
          }
      }
    }
  }

  void elements(std::string& body, parse::Span<parse::FElement> els, char quote) {
    for (const parse::FElement& el : els) {
      if (el.field == nullptr) {
        literal(body, el.text, quote);
        continue;
      }
      const parse::FField& f = *el.field;
      // A separate renderer lets the first character be looked at before it is placed: a dict or
      // set starts with `{`, and without the space `{{` would read as an escaped brace.
      Renderer inner;
      // Asking for more than kTest wraps a lambda, whose colon would otherwise start the format
      // spec.
      inner.expr(f.expr, kTest + 1);
      body += '{';
      if (f.debug) body += f.debug_before;
      if (!inner.out.empty() && inner.out[0] == '{') body += ' ';
      body += inner.out;
      if (f.debug) body += f.debug_after;
      if (f.conversion != 0) {
        body += '!';
        body += f.conversion;
      }
      // The flag is tested instead of the spec's length, so an empty spec keeps its colon. A spec
      // may hold fields of its own, as in `{x:{w}}`, hence the recursion.
      if (f.has_spec) {
        body += ':';
        elements(body, f.spec, quote);
      }
      body += '}';
    }
  }

  void fstring(const parse::StrExpr* s) {
    // Quote choice: single quotes unless the literal text holds one and no
    // double quote.
    bool has_single = false, has_double = false;
    for (const parse::StrPiece& p : s->pieces) {
      auto scan = [&](std::string_view t) {
        has_single = has_single || t.find('\'') != std::string_view::npos;
        has_double = has_double || t.find('"') != std::string_view::npos;
      };
      if (p.kind == parse::PieceKind::Str) scan(p.value);
      for (const parse::FElement& el : p.elements) {
        if (el.field == nullptr) scan(el.text);
      }
    }
    // `it's` gets double quotes and needs no escape. If the text holds both kinds, single quotes
    // are used and literal() escapes the inner ones.
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string body;
    for (const parse::StrPiece& p : s->pieces) {
      if (p.kind == parse::PieceKind::Str) {
        // A plain string joined to an f-string becomes part of its literal text, so its braces
        // must be doubled: `'{' f'{x}'` gives `f'{{{x}'`.
        literal(body, p.value, quote);
      } else {
        elements(body, p.elements, quote);
      }
    }
    out += s->kind == ExprKind::TString ? 't' : 'f';
    out += quote;
    out += body;
    out += quote;
  }
};

}  // namespace

// Starts at kTest, so a top-level tuple, yield or `:=` is wrapped. `e` must not be null, as its
// kind is read straight away.
std::string render_annotation(const parse::Expr* e) {
  Renderer r;
  r.expr(e, kTest);
  return r.out;
}

}  // namespace jeq::interp
