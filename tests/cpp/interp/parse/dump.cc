#include "dump.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "interp/parse/unicode_hooks.h"

namespace jeq::parse::testing {

namespace {

const char* const kBinOps[] = {"Add",    "Sub",    "Mult",   "MatMult", "Div",
                               "Mod",    "Pow",    "LShift", "RShift",  "BitOr",
                               "BitXor", "BitAnd", "FloorDiv"};
const char* const kUnaryOps[] = {"Invert", "Not", "UAdd", "USub"};
const char* const kCmpOps[] = {"Eq", "NotEq", "Lt", "LtE", "Gt", "GtE", "Is", "IsNot", "In", "NotIn"};

// Decimal digits of an integer literal's source text, of any size.
std::string big_decimal(std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (c != '_') clean += c;
  }
  unsigned radix = 10;
  size_t i = 0;
  if (clean.size() > 1 && clean[0] == '0') {
    char p = static_cast<char>(clean[1] | 0x20);
    if (p == 'x' || p == 'o' || p == 'b') {
      radix = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      i = 2;
    }
  }
  std::vector<uint32_t> limbs{0};  // base 10^9, least significant first
  for (; i < clean.size(); ++i) {
    char c = static_cast<char>(clean[i] | 0x20);
    uint64_t carry = static_cast<uint64_t>(c >= 'a' ? c - 'a' + 10 : c - '0');
    for (uint32_t& l : limbs) {
      uint64_t v = static_cast<uint64_t>(l) * radix + carry;
      l = static_cast<uint32_t>(v % 1000000000);
      carry = v / 1000000000;
    }
    while (carry != 0) {
      limbs.push_back(static_cast<uint32_t>(carry % 1000000000));
      carry /= 1000000000;
    }
  }
  std::string out = std::to_string(limbs.back());
  for (size_t k = limbs.size() - 1; k-- > 0;) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%09u", limbs[k]);
    out += buf;
  }
  return out;
}

class Dumper {
 public:
  Dumper(std::string_view src, DumpOptions opts) : src_(src), opts_(opts) {}
  std::string out;

  void body(Body b) {
    out += '[';
    for (uint32_t i = 0; i < b.size(); ++i) {
      if (i) out += ',';
      stmt(b[i]);
    }
    out += ']';
  }

  void expr(const Expr* e, bool with_pos = true);
  void stmt(const Stmt* s);

 private:
  std::string_view src_;
  DumpOptions opts_;
  bool first_ = true;  // no field written yet in the current node

  void pos(uint32_t s, uint32_t e) {
    if (opts_.positions) out += "@" + std::to_string(s) + ":" + std::to_string(e);
  }
  void open(const char* name) {
    out += name;
    out += '{';
    first_ = true;
  }
  void field(const char* name) {
    if (!first_) out += ',';
    first_ = false;
    out += name;
    out += '=';
  }
  void close() { out += '}'; }

  void str(std::string_view s) {
    out += '"';
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
      uint32_t cp;
      int len = utf8_decode(p + i, &cp);
      if (cp >= 0x20 && cp < 0x7f && cp != '"' && cp != '\\') {
        out += static_cast<char>(cp);
      } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
        out += buf;
      }
      i += static_cast<size_t>(len);
    }
    out += '"';
  }
  void bytes(std::string_view s) {
    out += "b\"";
    for (unsigned char c : s) {
      if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
        out += static_cast<char>(c);
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
      }
    }
    out += '"';
  }
  void integer(int64_t v) { out += "int:" + std::to_string(v); }
  void float_bits(const char* tag, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s:%016" PRIx64, tag, bits);
    out += buf;
  }
  void constant_start() { open("Constant"); }

  void opt_expr(const char* name, const Expr* e) {
    if (e == nullptr) return;
    field(name);
    bool saved = first_;
    expr(e);
    first_ = saved;
  }
  void expr_list(const char* name, Span<Expr*> list, bool keep_nulls = false) {
    if (list.empty()) return;
    field(name);
    out += '[';
    for (uint32_t i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      if (list[i] == nullptr) {
        out += keep_nulls ? "None" : "";
      } else {
        expr(list[i]);
      }
    }
    out += ']';
    first_ = false;
  }
  void body_field(const char* name, Body b) {
    if (b.empty()) return;
    field(name);
    body(b);
    first_ = false;
  }
  void name_field(const char* name, std::string_view v) {
    if (v.empty()) return;
    field(name);
    str(v);
  }

  void arguments(const Arguments* a);
  void arg(const Arg& a);
  void keywords(const char* name, Span<Keyword> ks);
  void joined(const StrExpr* s, bool with_pos);
  void elements(Span<FElement> els, std::vector<const FElement*>* flat);
  void values_of(const std::vector<std::pair<std::string, const FField*>>& parts, bool tstring);
  void field_node(const FField* f, bool tstring);
  void collect(Span<FElement> els, std::vector<std::pair<std::string, const FField*>>* parts);
  void pattern(const Pattern* p);
  void type_params(Span<TypeParam> tps);
  void if_chain(const IfStmt* s);
};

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
void Dumper::collect(Span<FElement> els,
                     std::vector<std::pair<std::string, const FField*>>* parts) {
  for (const FElement& el : els) {
    std::string text;
    if (el.field == nullptr) {
      text = std::string(el.text());
    } else if (el.field->debug) {
      text = std::string(el.field->debug_text());
    }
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

void Dumper::values_of(const std::vector<std::pair<std::string, const FField*>>& parts,
                       bool tstring) {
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
  expr(f->expr, opts_.fstring_positions || f->expr->kind != ExprKind::Tuple);
  first_ = false;
  if (tstring) {
    field("str");
    str(src_.substr(f->expr->start, f->expr->end - f->expr->start));
  }
  int conv = f->conversion != 0 ? f->conversion : (f->debug && !f->has_spec) ? 'r' : -1;
  field("conversion");
  integer(conv);
  if (f->has_spec) {
    field("format_spec");
    std::vector<std::pair<std::string, const FField*>> parts;
    collect(f->spec(), &parts);
    open("JoinedStr");
    values_of(parts, tstring);
    close();
    if (opts_.fstring_positions) pos(f->spec_start(), f->spec_end());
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

void Dumper::expr(const Expr* e, bool with_pos) {
  switch (e->kind) {
    case ExprKind::BoolOp: {
      auto* b = static_cast<const BoolOpExpr*>(e);
      open("BoolOp");
      field("op");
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
      open(e->kind == ExprKind::ListComp  ? "ListComp"
           : e->kind == ExprKind::SetComp ? "SetComp"
           : e->kind == ExprKind::DictComp ? "DictComp"
                                           : "GeneratorExp");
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
      open(e->kind == ExprKind::Await   ? "Await"
           : e->kind == ExprKind::Yield ? "Yield"
           : e->kind == ExprKind::YieldFrom ? "YieldFrom"
                                            : "Starred");
      opt_expr("value", static_cast<const UnaryExpr*>(e)->value);
      break;
    }
    case ExprKind::Compare: {
      auto* c = static_cast<const CompareExpr*>(e);
      open("Compare");
      opt_expr("left", c->left);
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
    case ExprKind::TString:
      joined(static_cast<const StrExpr*>(e), with_pos);
      return;
    case ExprKind::Int: {
      auto* i = static_cast<const IntExpr*>(e);
      open("Constant");
      field("value");
      out += "int:" + (i->is_big() ? big_decimal(i->text()) : std::to_string(i->value));
      break;
    }
    case ExprKind::Float:
    case ExprKind::Imaginary:
      open("Constant");
      field("value");
      float_bits(e->kind == ExprKind::Float ? "float" : "complex",
                 static_cast<const FloatExpr*>(e)->value);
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
      str(static_cast<const NameExpr*>(e)->id());
      break;
    case ExprKind::Slice: {
      auto* s = static_cast<const SliceExpr*>(e);
      open("Slice");
      opt_expr("lower", s->lower);
      opt_expr("upper", s->upper);
      opt_expr("step", s->step);
      break;
    }
  }
  close();
  if (with_pos) pos(e->start, e->end);
}

void Dumper::pattern(const Pattern* p) {
  switch (p->kind) {
    case PatternKind::MatchValue:
    case PatternKind::MatchSingleton: {
      auto* v = static_cast<const MatchValuePattern*>(p);
      if (p->kind == PatternKind::MatchValue) {
        open("MatchValue");
        opt_expr("value", v->value);
      } else {
        open("MatchSingleton");
        field("value");
        out += v->value->kind == ExprKind::True    ? "True"
               : v->value->kind == ExprKind::False ? "False"
                                                   : "None";
      }
      break;
    }
    case PatternKind::MatchSequence:
    case PatternKind::MatchOr: {
      auto* s = static_cast<const MatchSeqPattern*>(p);
      open(p->kind == PatternKind::MatchSequence ? "MatchSequence" : "MatchOr");
      if (!s->patterns.empty()) {
        field("patterns");
        out += '[';
        for (uint32_t i = 0; i < s->patterns.size(); ++i) {
          if (i) out += ',';
          pattern(s->patterns[i]);
        }
        out += ']';
        first_ = false;
      }
      break;
    }
    case PatternKind::MatchMapping: {
      auto* m = static_cast<const MatchMappingPattern*>(p);
      open("MatchMapping");
      expr_list("keys", m->keys);
      if (!m->patterns.empty()) {
        field("patterns");
        out += '[';
        for (uint32_t i = 0; i < m->patterns.size(); ++i) {
          if (i) out += ',';
          pattern(m->patterns[i]);
        }
        out += ']';
        first_ = false;
      }
      name_field("rest", m->rest);
      break;
    }
    case PatternKind::MatchClass: {
      auto* c = static_cast<const MatchClassPattern*>(p);
      open("MatchClass");
      opt_expr("cls", c->cls);
      auto plist = [&](const char* name, Span<Pattern*> ps) {
        if (ps.empty()) return;
        field(name);
        out += '[';
        for (uint32_t i = 0; i < ps.size(); ++i) {
          if (i) out += ',';
          pattern(ps[i]);
        }
        out += ']';
        first_ = false;
      };
      plist("patterns", c->patterns);
      if (!c->kwd_attrs.empty()) {
        field("kwd_attrs");
        out += '[';
        for (uint32_t i = 0; i < c->kwd_attrs.size(); ++i) {
          if (i) out += ',';
          str(c->kwd_attrs[i]);
        }
        out += ']';
      }
      plist("kwd_patterns", c->kwd_patterns);
      break;
    }
    case PatternKind::MatchStar:
    case PatternKind::MatchAs: {
      auto* a = static_cast<const MatchAsPattern*>(p);
      open(p->kind == PatternKind::MatchStar ? "MatchStar" : "MatchAs");
      if (a->pattern != nullptr) {
        field("pattern");
        pattern(a->pattern);
        first_ = false;
      }
      name_field("name", a->name);
      break;
    }
  }
  close();
  pos(p->start, p->end);
}

void Dumper::type_params(Span<TypeParam> tps) {
  if (tps.empty()) return;
  field("type_params");
  out += '[';
  for (uint32_t i = 0; i < tps.size(); ++i) {
    const TypeParam& t = tps[i];
    if (i) out += ',';
    open(t.kind == TypeParamKind::TypeVar     ? "TypeVar"
         : t.kind == TypeParamKind::ParamSpec ? "ParamSpec"
                                              : "TypeVarTuple");
    field("name");
    str(t.name);
    opt_expr("bound", t.bound);
    opt_expr("default_value", t.default_value);
    close();
    pos(t.start, t.end);
  }
  out += ']';
  first_ = false;
}

// `elif` clauses nest into `orelse`, written in a loop so that long chains
// need no recursion.
void Dumper::if_chain(const IfStmt* s) {
  size_t n = s->elifs.size();
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (size_t k = 0; k <= n; ++k) {
    const Expr* test = k == 0 ? s->test : s->elifs[k - 1].test;
    Body body = k == 0 ? s->body : s->elifs[k - 1].body;
    uint32_t start = k == 0 ? s->start : s->elifs[k - 1].start;
    ranges.emplace_back(start, s->end);
    open("If");
    opt_expr("test", test);
    body_field("body", body);
    if (k < n) {
      field("orelse");
      out += '[';
    } else {
      body_field("orelse", s->orelse);
    }
  }
  for (size_t k = n + 1; k-- > 0;) {
    close();
    pos(ranges[k].first, ranges[k].second);
    if (k > 0) out += ']';
  }
}

void Dumper::stmt(const Stmt* s) {
  switch (s->kind) {
    case StmtKind::FunctionDef: {
      auto* f = static_cast<const FunctionDefStmt*>(s);
      open(f->is_async ? "AsyncFunctionDef" : "FunctionDef");
      field("name");
      str(f->name);
      field("args");
      arguments(f->args);
      first_ = false;
      body_field("body", f->body);
      expr_list("decorator_list", f->decorators);
      opt_expr("returns", f->returns);
      type_params(f->type_params);
      break;
    }
    case StmtKind::ClassDef: {
      auto* c = static_cast<const ClassDefStmt*>(s);
      open("ClassDef");
      field("name");
      str(c->name);
      expr_list("bases", c->bases);
      keywords("keywords", c->keywords);
      body_field("body", c->body);
      expr_list("decorator_list", c->decorators);
      type_params(c->type_params);
      break;
    }
    case StmtKind::Return:
    case StmtKind::Expr:
      open(s->kind == StmtKind::Return ? "Return" : "Expr");
      opt_expr("value", static_cast<const ValueStmt*>(s)->value);
      break;
    case StmtKind::Delete:
      open("Delete");
      expr_list("targets", static_cast<const TargetsStmt*>(s)->targets);
      break;
    case StmtKind::Assign: {
      auto* a = static_cast<const AssignStmt*>(s);
      open("Assign");
      expr_list("targets", a->targets);
      opt_expr("value", a->value);
      break;
    }
    case StmtKind::TypeAlias: {
      auto* t = static_cast<const TypeAliasStmt*>(s);
      open("TypeAlias");
      opt_expr("name", t->name);
      type_params(t->type_params);
      opt_expr("value", t->value);
      break;
    }
    case StmtKind::AugAssign: {
      auto* a = static_cast<const AugAssignStmt*>(s);
      open("AugAssign");
      opt_expr("target", a->target);
      field("op");
      out += kBinOps[a->op];
      out += "{}";
      opt_expr("value", a->value);
      break;
    }
    case StmtKind::AnnAssign: {
      auto* a = static_cast<const AnnAssignStmt*>(s);
      open("AnnAssign");
      opt_expr("target", a->target);
      opt_expr("annotation", a->annotation);
      opt_expr("value", a->value);
      field("simple");
      integer(a->simple ? 1 : 0);
      break;
    }
    case StmtKind::For: {
      auto* f = static_cast<const ForStmt*>(s);
      open(f->is_async ? "AsyncFor" : "For");
      opt_expr("target", f->target);
      opt_expr("iter", f->iter);
      body_field("body", f->body);
      body_field("orelse", f->orelse);
      break;
    }
    case StmtKind::While: {
      auto* w = static_cast<const WhileStmt*>(s);
      open("While");
      opt_expr("test", w->test);
      body_field("body", w->body);
      body_field("orelse", w->orelse);
      break;
    }
    case StmtKind::If:
      if_chain(static_cast<const IfStmt*>(s));
      return;
    case StmtKind::With: {
      auto* w = static_cast<const WithStmt*>(s);
      open(w->is_async ? "AsyncWith" : "With");
      field("items");
      out += '[';
      for (uint32_t i = 0; i < w->items.size(); ++i) {
        if (i) out += ',';
        open("withitem");
        opt_expr("context_expr", w->items[i].context_expr);
        opt_expr("optional_vars", w->items[i].optional_vars);
        close();
      }
      out += ']';
      first_ = false;
      body_field("body", w->body);
      break;
    }
    case StmtKind::Match: {
      auto* m = static_cast<const MatchStmt*>(s);
      open("Match");
      opt_expr("subject", m->subject);
      field("cases");
      out += '[';
      for (uint32_t i = 0; i < m->cases.size(); ++i) {
        const MatchCase& c = m->cases[i];
        if (i) out += ',';
        open("match_case");
        field("pattern");
        pattern(c.pattern);
        first_ = false;
        opt_expr("guard", c.guard);
        body_field("body", c.body);
        close();
      }
      out += ']';
      first_ = false;
      break;
    }
    case StmtKind::Raise: {
      auto* r = static_cast<const RaiseStmt*>(s);
      open("Raise");
      opt_expr("exc", r->exc);
      opt_expr("cause", r->cause);
      break;
    }
    case StmtKind::Try: {
      auto* t = static_cast<const TryStmt*>(s);
      open(t->is_async ? "TryStar" : "Try");
      body_field("body", t->body);
      if (!t->handlers.empty()) {
        field("handlers");
        out += '[';
        for (uint32_t i = 0; i < t->handlers.size(); ++i) {
          const ExceptHandler& h = t->handlers[i];
          if (i) out += ',';
          open("ExceptHandler");
          opt_expr("type", h.type);
          name_field("name", h.name);
          body_field("body", h.body);
          close();
          pos(h.start, h.end);
        }
        out += ']';
        first_ = false;
      }
      body_field("orelse", t->orelse);
      body_field("finalbody", t->finalbody);
      break;
    }
    case StmtKind::Assert: {
      auto* a = static_cast<const AssertStmt*>(s);
      open("Assert");
      opt_expr("test", a->test);
      opt_expr("msg", a->msg);
      break;
    }
    case StmtKind::Import:
    case StmtKind::ImportFrom: {
      auto* im = static_cast<const ImportStmt*>(s);
      open(s->kind == StmtKind::Import ? "Import" : "ImportFrom");
      if (s->kind == StmtKind::ImportFrom) name_field("module", im->module);
      field("names");
      out += '[';
      for (uint32_t i = 0; i < im->names.size(); ++i) {
        const Alias& a = im->names[i];
        if (i) out += ',';
        open("alias");
        field("name");
        str(a.name);
        name_field("asname", a.asname);
        close();
        pos(a.start, a.end);
      }
      out += ']';
      first_ = false;
      if (s->kind == StmtKind::ImportFrom) {
        field("level");
        integer(im->level);
      }
      break;
    }
    case StmtKind::Global:
    case StmtKind::Nonlocal: {
      auto* n = static_cast<const NamesStmt*>(s);
      open(s->kind == StmtKind::Global ? "Global" : "Nonlocal");
      field("names");
      out += '[';
      for (uint32_t i = 0; i < n->names.size(); ++i) {
        if (i) out += ',';
        str(n->names[i]);
      }
      out += ']';
      break;
    }
    case StmtKind::Pass: open("Pass"); break;
    case StmtKind::Break: open("Break"); break;
    case StmtKind::Continue: open("Continue"); break;
  }
  close();
  pos(s->start, s->end);
}

}  // namespace

std::string dump_module(const ParseResult& r, std::string_view source, DumpOptions opts) {
  Dumper d(source, opts);
  d.out = "Module{";
  if (!r.body.empty()) {
    d.out += "body=";
    d.body(r.body);
  }
  d.out += "}";
  return std::move(d.out);
}

std::string dump_expr(const Expr* e, std::string_view source, DumpOptions opts) {
  Dumper d(source, opts);
  d.expr(e);
  return std::move(d.out);
}

}  // namespace jeq::parse::testing
