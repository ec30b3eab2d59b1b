/*
 * Turns a prepared tree into text by walking it once and appending to a string. Statements go from
 * body() through node() to the stmt_kind() overload for their type, expressions from expr() to
 * kind(), and both end in the same small writers for identifiers, arguments, targets and
 * signatures. The order of the appends is the format, as nothing is sorted afterwards. Statements
 * close their own line, while expressions and function facts add no line end, so they can be
 * nested inside a line. Tests compare the text exactly, so a changed space here changes expected
 * strings there.
 */
#include "dump.h"

#include <cstdio>

#include "interp/prepare/walk.h"
#include "interp/value/kinds.h"
#include "interp/value/text_forms.h"
#include "interp/value/value.h"

namespace jeq::interp {
namespace {

// Indexed by the position of the alternative in the expression variant, so the order must match
// it. An alternative added or moved there without the same change here gives wrong names or reads
// past the end. The first three entries hold their places, since kind() writes those nodes without
// a name.
constexpr const char* kExprNames[] = {"Literal",   "Builtin",  "Name",      "Call",     "AttrCall", "IndirectCall",
                                      "AttrGet",   "Op",       "CmpOp",     "ChainCmp", "List",     "Tuple",
                                      "Subscript", "Slice",    "Dict",      "Set",      "Not",      "Neg",
                                      "Pos",       "Invert",   "Await",     "FString",  "IfElse",   "ListComp",
                                      "SetComp",   "DictComp", "LambdaRaw", "Lambda",   "Named"};
// Indexed by the position of the alternative in the argument shape variant, and bound to its order
// in the same way.
constexpr const char* kArgShapes[] = {"Empty", "One", "Two", "Args", "Kwargs", "ArgsKargs", "General"};

// Each method appends to `out` and returns nothing, so callers build a line by calling the writers
// in the order the text should have.
class Dumper {
 public:
  // The interner is held by reference and must outlive the dumper.
  explicit Dumper(const Interns& interns) : in_(interns) {}
  std::string out;

  void body(const Body& b, int indent) {
    for (const Node& n : b) node(n, indent);
  }

  void expr(const ExprLoc& e) {
    // The whole node is passed along with its alternative, because kind() needs the variant index
    // for the name and the node itself for each_child().
    std::visit([&](const auto& x) { kind(e, x); }, e.expr);
  }

  // Empty lists are left out.
  void function(const PreparedFunction& f) {
    ident(f.name);
    out += " size=" + std::to_string(f.namespace_size);
    if (f.is_async) out += " async";
    signature(f.signature);
    if (!f.defaults.empty()) {
      out += " defaults=[";
      for (size_t i = 0; i < f.defaults.size(); ++i) {
        if (i > 0) out += ' ';
        expr(f.defaults[i]);
      }
      out += ']';
    }
    // Each entry is the slot of a cell, with "=p" and a parameter index when the cell is tied to a
    // parameter. `cells=[1=p0]` means the cell in slot 1 belongs to parameter 0.
    if (!f.cell_slots.empty()) {
      out += " cells=[";
      for (size_t i = 0; i < f.cell_slots.size(); ++i) {
        if (i > 0) out += ' ';
        out += std::to_string(f.cell_slots[i]);
        // The index list may be shorter than the slot list; a cell past its end is written like
        // one with an empty entry, as the bare slot.
        if (i < f.cell_param_indices.size() && f.cell_param_indices[i]) {
          out += "=p" + std::to_string(*f.cell_param_indices[i]);
        }
      }
      out += ']';
    }
    // Each entry reads "own slot < source slot", with a "v" before the source when it is a
    // comprehension variable. `free=[0<1 1<v0]` fills slot 0 from slot 1 outside and slot 1 from
    // comprehension variable 0.
    if (!f.free_var_slots.empty()) {
      out += " free=[";
      for (size_t i = 0; i < f.free_var_slots.size(); ++i) {
        if (i > 0) out += ' ';
        out += std::to_string(f.free_var_slots[i]) + "<";
        // Without a matching source the entry ends after "<", which keeps the missing source
        // visible in the dump.
        if (i < f.free_var_sources.size()) {
          const FreeVarSource& src = f.free_var_sources[i];
          out += (src.from_comp_var ? "v" : "") + std::to_string(src.slot);
        }
      }
      out += ']';
    }
  }

 private:
  const Interns& in_;

  void name(StringId id) { out += in_.get_str(id); }
  void ident(const Identifier& id) {
    name(id.name);
    out += ':';
    // An identifier without a slot gets "?" and no scope letter, so its scope field cannot be
    // mistaken for a resolved one.
    if (!id.namespace_id) {
      out += '?';
      return;
    }
    // The letters follow the numeric values of the scope enum. The mask keeps the index within the
    // four letters, so a fifth scope would wrap round to the first letter and needs a wider mask
    // as well as a new letter.
    static constexpr char kScopes[] = {'L', 'G', 'C', 'V'};
    out += kScopes[static_cast<uint8_t>(id.scope) & 3];
    out += std::to_string(*id.namespace_id);
  }
  void names(const std::optional<std::vector<StringId>>& ns) {
    if (!ns) {
      out += '-';
      return;
    }
    out += '[';
    for (size_t i = 0; i < ns->size(); ++i) {
      if (i > 0) out += ' ';
      name((*ns)[i]);
    }
    out += ']';
  }
  void signature(const Signature& s) {
    out += " sig(";
    // An absent list writes nothing, while a present but empty one writes its label and "[]", so
    // the two can be told apart. Each part ends in a space, which is why the kind comes last and
    // closes the parenthesis.
    auto list = [&](const char* label, const std::optional<std::vector<StringId>>& ns) {
      if (!ns) return;
      out += label;
      names(ns);
      out += ' ';
    };
    list("posonly=", s.pos_only);
    list("args=", s.args);
    if (s.var_args) out += "*", name(*s.var_args), out += ' ';
    list("kwonly=", s.kw_only);
    // One entry per keyword-only default slot, "-" where there is none: an empty entry followed by
    // index 0 gives `[- 0]`.
    if (s.kw_only_defaults) {
      out += "kwdefaults=[";
      for (size_t i = 0; i < s.kw_only_defaults->size(); ++i) {
        if (i > 0) out += ' ';
        const auto& d = (*s.kw_only_defaults)[i];
        out += d ? std::to_string(*d) : "-";
      }
      out += "] ";
    }
    if (s.var_kwargs) out += "**", name(*s.var_kwargs), out += ' ';
    // The counts are left out when both are zero; otherwise both are written, the positional-only
    // one first.
    if (s.pos_only_default_count != 0 || s.arg_default_count != 0) {
      out += "counts=" + std::to_string(s.pos_only_default_count) + "," + std::to_string(s.arg_default_count) + ' ';
    }
    out += "kind=" + std::to_string(s.binding_kind) + ")";
  }
  void builtin(const Value& v) {
    const BuiltinKind k = v.as_builtin();
    out += "builtin:";
    switch (k.variant) {
      case BuiltinVariant::Function: out += builtin_function_name(k.function); break;
      case BuiltinVariant::ExcType: out += exc_type_name(k.exc); break;
      case BuiltinVariant::Type: out += type_name_without_heap(k.type); break;
    }
  }
  void literal(const LiteralValue& l) {
    switch (l.kind) {
      case LiteralKind::Ellipsis: out += "..."; return;
      case LiteralKind::None: out += "None"; return;
      case LiteralKind::Bool: out += l.int_value ? "True" : "False"; return;
      case LiteralKind::Int: out += std::to_string(l.int_value); return;
      case LiteralKind::Float: {
        char buf[64];
        // %g keeps six significant digits and drops trailing zeros, so 0.1234567 becomes 0.123457
        // and 1.0 becomes 1, the same text as the integer. The longest such result fits the buffer
        // easily.
        std::snprintf(buf, sizeof buf, "%g", l.float_value);
        out += buf;
        return;
      }
      case LiteralKind::Str: write_str_repr(in_.get_str(l.id), out); return;
      // Bytes, long integers and markers are shown by id and not by content, so their text depends
      // on how ids were given out.
      case LiteralKind::Bytes: out += "bytes#" + std::to_string(l.id); return;
      case LiteralKind::LongInt: out += "long#" + std::to_string(l.id); return;
      case LiteralKind::Marker: out += "marker#" + std::to_string(l.id); return;
    }
  }
  void attr(const AttrName& a) {
    if (const StringId* id = std::get_if<StringId>(&a)) {
      name(*id);
    } else {
      out += std::get<std::string>(a);
    }
  }
  void args(const ArgExprs& a) {
    out += ' ';
    out += kArgShapes[a.shape.index()];
    std::visit(
        [&](const auto& s) {
          using T = std::decay_t<decltype(s)>;
          // Keyword arguments have a branch of their own because the key has to be written next to
          // the value. The callback of each_arg() receives just the expression, so in the other
          // shapes the shape name alone tells how the arguments are passed.
          if constexpr (std::is_same_v<T, args::Kwargs>) {
            for (const Kwarg& k : s.kwargs) {
              out += ' ';
              name(k.key.name);
              out += '=';
              expr(k.value);
            }
          } else {
            each_arg(a, [&](const ExprLoc& e) {
              out += ' ';
              expr(e);
            });
          }
        },
        a.shape);
  }
  void target(const UnpackTarget& t) {
    // Nested targets recurse inside brackets, so `k, v` in a comprehension gives `[k:V0 v:V1]`. A
    // nested target has no identifier to print, hence the return before ident().
    if (t.kind == UnpackTarget::Nested) {
      out += '[';
      for (size_t i = 0; i < t.items.size(); ++i) {
        if (i > 0) out += ' ';
        target(t.items[i]);
      }
      out += ']';
      return;
    }
    if (t.kind == UnpackTarget::Starred) out += '*';
    ident(t.id);
  }
  void fstring(const std::vector<FStringPart>& parts) {
    for (const FStringPart& p : parts) {
      out += ' ';
      if (p.kind == FStringPart::Text) {
        write_str_repr(in_.get_str(p.text), out);
        continue;
      }
      out += '{';
      if (p.expr) expr(*p.expr);
      // A format spec is itself a list of parts that may hold expressions, so the same method
      // writes it, inside the braces of the part it belongs to.
      if (!p.format_spec.parts.empty()) {
        out += " :";
        fstring(p.format_spec.parts);
      }
      out += '}';
    }
  }
  void clauses(const std::vector<Comprehension>& gens, const std::vector<uint16_t>& captured) {
    for (const Comprehension& g : gens) {
      out += " for ";
      target(g.target);
      out += " in ";
      expr(g.iter);
      for (const ExprLoc& c : g.ifs) {
        out += " if ";
        expr(c);
      }
    }
    // The list is written even when empty, so a test also pins down that nothing is captured.
    out += " captured=[";
    for (size_t i = 0; i < captured.size(); ++i) out += (i ? " " : "") + std::to_string(captured[i]);
    out += ']';
  }
  void inline_body(const Body& b) {
    // The statement writers end lines in `out`, so the body is built in a second dumper. Replacing
    // line ends in this dumper's own string would also join the lines of statements already
    // written.
    Dumper inner(in_);
    inner.body(b, 0);
    std::string text = std::move(inner.out);
    // The last line end is dropped before the others become semicolons, so a single statement
    // reads `{Return x:C0}` with no semicolon after it.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    for (char& c : text) {
      if (c == '\n') c = ';';
    }
    out += text;
  }

  // The branches are chosen at compile time, and those not taken are not instantiated for T. That
  // lets each branch use members that exist on its own node type alone.
  template <class T>
  void kind(const ExprLoc& e, const T& x) {
    // Literals, builtins and names are leaves and return before the parenthesis is opened, so the
    // closing one at the end pairs with the types that get past here.
    if constexpr (std::is_same_v<T, expr::Literal>) {
      literal(x.value);
      return;
    } else if constexpr (std::is_same_v<T, expr::Builtin>) {
      builtin(x.value);
      return;
    } else if constexpr (std::is_same_v<T, expr::Name>) {
      ident(x.id);
      return;
    }
    out += '(';
    out += kExprNames[e.expr.index()];
    if constexpr (std::is_same_v<T, expr::Call>) {
      out += ' ';
      // The callee is either an identifier, written with its slot, or a builtin value that needs
      // none. std::get throws if another kind of callee is added to the variant.
      if (const Identifier* id = std::get_if<Identifier>(&x.callee)) {
        ident(*id);
      } else {
        builtin(std::get<Value>(x.callee));
      }
      if (x.args) args(*x.args);
    } else if constexpr (std::is_same_v<T, expr::AttrCall>) {
      out += ' ';
      expr(*x.object);
      out += " .";
      attr(x.attr);
      if (x.args) args(*x.args);
    } else if constexpr (std::is_same_v<T, expr::IndirectCall>) {
      out += ' ';
      expr(*x.callee);
      if (x.args) args(*x.args);
    } else if constexpr (std::is_same_v<T, expr::AttrGet>) {
      out += ' ';
      expr(*x.object);
      out += " .";
      attr(x.attr);
    } else if constexpr (std::is_same_v<T, expr::Op> || std::is_same_v<T, expr::CmpOp>) {
      out += ' ';
      expr(*x.left);
      // Operators are written as their enum number, so reordering the enum changes the expected
      // texts.
      out += ' ' + std::to_string(static_cast<int>(x.op)) + ' ';
      expr(*x.right);
    } else if constexpr (std::is_same_v<T, expr::FString>) {
      fstring(x.parts);
    } else if constexpr (std::is_same_v<T, expr::ListComp> || std::is_same_v<T, expr::SetComp>) {
      out += ' ';
      expr(*x.element);
      clauses(x.generators, x.slots);
    } else if constexpr (std::is_same_v<T, expr::DictComp>) {
      out += ' ';
      expr(*x.key);
      out += ": ";
      expr(*x.value);
      clauses(x.generators, x.slots);
    } else if constexpr (std::is_same_v<T, expr::LambdaRaw>) {
      out += " unprepared";
    } else if constexpr (std::is_same_v<T, expr::Lambda>) {
      // A lambda without a function is written as a bare `(Lambda)`. With one, the frame facts
      // come first and the body follows in braces on the same line.
      if (x.function) {
        out += ' ';
        function(*x.function);
        out += " {";
        inline_body(x.function->body);
        out += '}';
      }
    } else if constexpr (std::is_same_v<T, expr::Named>) {
      out += ' ';
      ident(x.target);
      out += ' ';
      expr(*x.value);
    } else {
      // Every other node is its name followed by its children in the order each_child() visits
      // them. Data that is not a child expression does not appear, such as the operators of a
      // ChainCmp; a node that must show more needs its own branch above.
      each_child(e, [&](const ExprLoc& c) {
        out += ' ';
        expr(c);
      });
    }
    out += ')';
  }

  void line(int indent, const std::string& text) {
    out.append(static_cast<size_t>(indent) * 2, ' ');
    out += text;
    out += '\n';
  }
  // The statement text is built in `out` after the indent; this closes it.
  void start(int indent, const char* word) {
    out.append(static_cast<size_t>(indent) * 2, ' ');
    out += word;
  }
  void end() { out += '\n'; }
  void sub(const Body& b, int indent, const char* label) {
    // An empty block leaves out its label too, so an `else` without statements looks the same as
    // no `else`.
    if (b.empty()) return;
    line(indent, label);
    body(b, indent + 1);
  }

  void node(const Node& n, int indent) {
    // Overload resolution picks the writer, so a new statement type without a matching stmt_kind()
    // stops the build instead of vanishing from the dump.
    std::visit([&](const auto& s) { stmt_kind(s, indent); }, n.v);
  }

  void stmt_kind(const stmt::Pass&, int i) { line(i, "Pass"); }
  void stmt_kind(const stmt::Break&, int i) { line(i, "Break"); }
  void stmt_kind(const stmt::Continue&, int i) { line(i, "Continue"); }
  void stmt_kind(const stmt::Expr& s, int i) {
    start(i, "Expr ");
    expr(s.value);
    end();
  }
  void stmt_kind(const stmt::Return& s, int i) {
    start(i, "Return");
    // The comma keeps both appends under the one condition; a bare return is just "Return".
    // Several writers below rely on the comma's fixed left-to-right order in the same way.
    if (s.value) out += ' ', expr(*s.value);
    end();
  }
  void stmt_kind(const stmt::Raise& s, int i) {
    start(i, "Raise");
    if (s.exc) out += ' ', expr(*s.exc);
    end();
  }
  void stmt_kind(const stmt::Assert& s, int i) {
    start(i, "Assert ");
    expr(s.test);
    if (s.msg) out += ' ', expr(*s.msg);
    end();
  }
  void stmt_kind(const stmt::Assign& s, int i) {
    start(i, "Assign ");
    ident(s.target);
    out += " = ";
    expr(s.value);
    end();
  }
  void stmt_kind(const stmt::UnpackAssign& s, int i) {
    start(i, "UnpackAssign");
    for (const UnpackTarget& t : s.targets) out += ' ', target(t);
    out += " = ";
    expr(s.value);
    end();
  }
  void stmt_kind(const stmt::AugAssign& s, int i) {
    start(i, "AugAssign ");
    ident(s.target);
    out += ' ' + std::to_string(static_cast<int>(s.op)) + "= ";
    expr(s.value);
    end();
  }
  void stmt_kind(const stmt::SubscriptAugAssign& s, int i) {
    start(i, "SubscriptAugAssign ");
    expr(s.object), out += ' ', expr(s.index), out += ' ', expr(s.value);
    end();
  }
  void stmt_kind(const stmt::SubscriptAssign& s, int i) {
    start(i, "SubscriptAssign ");
    expr(s.object), out += ' ', expr(s.index), out += ' ', expr(s.value);
    end();
  }
  void stmt_kind(const stmt::AttrAugAssign& s, int i) {
    start(i, "AttrAugAssign ");
    expr(s.object), out += " .", attr(s.attr), out += ' ', expr(s.value);
    end();
  }
  void stmt_kind(const stmt::AttrAssign& s, int i) {
    start(i, "AttrAssign ");
    expr(s.object), out += " .", attr(s.attr), out += ' ', expr(s.value);
    end();
  }
  void stmt_kind(const stmt::ChainAssign& s, int i) {
    start(i, "ChainAssign");
    for (const AssignTarget& t : s.targets) {
      out += ' ';
      if (const auto* n = std::get_if<target::Name>(&t)) {
        ident(n->id);
      } else if (const auto* sub = std::get_if<target::Subscript>(&t)) {
        out += "(Subscript ", expr(sub->object), out += ' ', expr(sub->index), out += ')';
      } else if (const auto* a = std::get_if<target::Attr>(&t)) {
        out += "(Attr ", expr(a->object), out += " .", attr(a->attr), out += ')';
      } else {
        // The last alternative is taken with std::get, so a further kind of target would throw
        // here until it gets its own branch.
        const auto& targets = std::get<target::Unpack>(t).targets;
        out += '[';
        for (size_t k = 0; k < targets.size(); ++k) {
          if (k > 0) out += ' ';
          target(targets[k]);
        }
        out += ']';
      }
    }
    out += " = ";
    expr(s.value);
    end();
  }
  void stmt_kind(const stmt::For& s, int i) {
    start(i, "For ");
    target(s.target);
    out += " in ";
    expr(s.iter);
    // The header line must be closed before the body is written, because each nested statement
    // starts with its own indent and expects to be at the start of a line.
    end();
    body(s.body, i + 1);
    sub(s.orelse, i, "else:");
  }
  void stmt_kind(const stmt::While& s, int i) {
    start(i, "While ");
    expr(s.test);
    end();
    body(s.body, i + 1);
    sub(s.orelse, i, "else:");
  }
  void stmt_kind(const stmt::If& s, int i) {
    start(i, "If ");
    expr(s.test);
    end();
    body(s.body, i + 1);
    sub(s.orelse, i, "else:");
  }
  void decorators(const std::vector<ExprLoc>& ds) {
    for (const ExprLoc& d : ds) out += " @", expr(d);
  }
  void stmt_kind(const stmt::FunctionDef& s, int i) {
    start(i, "FunctionDef");
    decorators(s.decorators);
    out += ' ';
    // Before preparation there are no frame facts or prepared body, so the name from the statement
    // is written and the dump stops there. Afterwards the name comes from the prepared function
    // instead.
    if (!s.prepared) {
      ident(s.name);
      out += " unprepared";
      end();
      return;
    }
    function(*s.prepared);
    end();
    body(s.prepared->body, i + 1);
  }
  void stmt_kind(const stmt::ClassDef& s, int i) {
    start(i, "ClassDef ");
    ident(s.name);
    decorators(s.decorators);
    // The members are written whether or not the class is prepared. The body is then dumped as a
    // function, since it has a name, a size and a frame of its own.
    out += " members=[";
    for (size_t k = 0; k < s.body_names.size(); ++k) {
      if (k > 0) out += ' ';
      ident(s.body_names[k]);
    }
    out += ']';
    if (!s.prepared) {
      out += " unprepared";
      end();
      return;
    }
    out += " body=";
    function(*s.prepared);
    end();
    body(s.prepared->body, i + 1);
  }
  void stmt_kind(const stmt::Global& s, int i) {
    start(i, "Global");
    for (StringId n : s.names) out += ' ', name(n);
    end();
  }
  void stmt_kind(const stmt::Nonlocal& s, int i) {
    start(i, "Nonlocal");
    for (StringId n : s.names) out += ' ', name(n);
    end();
  }
  void stmt_kind(const stmt::Try& s, int i) {
    line(i, "Try");
    body(s.body, i + 1);
    for (const ExceptHandler& h : s.handlers) {
      start(i, "except");
      if (h.type) out += ' ', expr(*h.type);
      if (h.name) out += " as ", ident(*h.name);
      end();
      body(h.body, i + 1);
    }
    sub(s.orelse, i, "else:");
    sub(s.finalbody, i, "finally:");
  }
  void stmt_kind(const stmt::With& s, int i) {
    start(i, "With ");
    expr(s.context);
    if (s.target) out += " as ", target(*s.target);
    end();
    body(s.body, i + 1);
  }
  void stmt_kind(const stmt::Import& s, int i) {
    start(i, "Import");
    // The binding is written even when the source gave no alias, because its slot is what
    // preparation adds.
    for (const ImportName& n : s.names) out += ' ', name(n.module), out += " as ", ident(n.binding);
    end();
  }
  void stmt_kind(const stmt::ImportFrom& s, int i) {
    start(i, "ImportFrom ");
    name(s.module);
    for (const ImportFromName& n : s.names) out += ' ', name(n.name), out += " as ", ident(n.binding);
    end();
  }
};

}  // namespace

std::string dump_prepared(const Body& body, const Interns& interns) {
  Dumper d(interns);
  d.body(body, 0);
  // The string is a member of a local object, which a plain return would copy; the explicit move
  // avoids that.
  return std::move(d.out);
}

std::string dump_prepared_expr(const ExprLoc& e, const Interns& interns) {
  Dumper d(interns);
  // The result has no line end, unlike that of a body, where each statement adds one.
  d.expr(e);
  return std::move(d.out);
}

std::string dump_prepared_function(const PreparedFunction& f, const Interns& interns) {
  Dumper d(interns);
  // The body of the function is not walked; a caller who wants it dumps it separately.
  d.function(f);
  return std::move(d.out);
}

}  // namespace jeq::interp
