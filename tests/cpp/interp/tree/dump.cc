/*
 * Turns a tree into text by walking it recursively and appending to one string. Statements go
 * through node(), which writes the indent and optional position and then picks a stmt_kind()
 * overload; expressions go through expr(), which wraps the output of an expr_kind() overload in
 * parentheses. Interned ids are looked up in the Interns given by the caller, so the tree and that
 * table must belong together. Tests compare the result character by character, so a changed space
 * or label here breaks their expected strings.
 */
#include "dump.h"

#include <string>

#include "interp/value/text_forms.h"

namespace jeq::interp {
namespace {

// Holds the state of a single dump: the growing text, the options and a reference to the interned
// texts, which must outlive the object. Nothing clears the text, so a second dump needs a new
// Dumper.
class Dumper {
 public:
  Dumper(const Interns& interns, DumpOptions options) : in_(interns), opt_(options) {}
  std::string out;

  // Adds no separators, because each statement ends its own last line.
  void body(const Body& b, int indent) {
    for (const Node& n : b) node(n, indent);
  }

  // The position goes just before the closing parenthesis, after all children, as in (Name a
  // @0:1). The visit picks the overload by the type held in the variant, so a new expression kind
  // needs an expr_kind() before this compiles.
  void expr(const ExprLoc& e) {
    out += '(';
    std::visit([&](const auto& x) { expr_kind(x); }, e.expr);
    pos(e.position);
    out += ')';
  }

 private:
  const Interns& in_;
  DumpOptions opt_;

  // Does nothing when positions are off, which lets callers call it unconditionally. The end
  // offset is exclusive: a one-byte name at the start of the text prints as @0:1.
  void pos(const CodeRange& r) {
    if (!opt_.positions) return;
    out += " @" + std::to_string(r.start_byte) + ":" + std::to_string(r.end_byte);
  }
  // Writes the quoted, escaped form, unlike name(), which copies the text as it is.
  void str(StringId id) { write_str_repr(in_.get_str(id), out); }
  void name(StringId id) { out += in_.get_str(id); }
  void ident(const Identifier& id) {
    name(id.name);
    pos(id.position);
  }
  // An attribute name is either an interned id or a string held in the node. The second form is
  // marked with "<owned ...>" so that the two cannot be mistaken for each other in a dump.
  void attr(const AttrName& a) {
    if (const StringId* id = std::get_if<StringId>(&a)) {
      name(*id);
    } else {
      out += "<owned " + std::get<std::string>(a) + ">";
    }
  }
  void sp() { out += ' '; }
  // A null child prints as '-', which keeps the other children in their places: the slice in
  // a[1:2] ends in " -" for its absent step.
  void box(const ExprBox& b) {
    if (b) {
      expr(*b);
    } else {
      out += '-';
    }
  }
  // The space comes before each item rather than between items, so an empty list leaves just the
  // heading, as in (List).
  void items(const std::vector<SequenceItem>& items) {
    for (const SequenceItem& it : items) {
      sp();
      if (it.kind == SequenceItem::Unpack) out += '*';
      expr(it.expr);
    }
  }
  // With positions on, the key's range stands before the equals sign, as in k @2:3=(Literal Int 1
  // @4:5).
  void kwarg(const Kwarg& k) {
    ident(k.key);
    out += '=';
    expr(k.value);
  }
  // Names the shape of the argument list as well as its contents, so a test can tell which shape
  // the converter chose. The final else takes whatever shape is not named above it and reads both
  // args and kwargs from it.
  void args(const ArgExprs& a) {
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, args::Empty>) {
            out += "Empty";
          } else if constexpr (std::is_same_v<S, args::One>) {
            out += "One ";
            expr(s.arg);
          } else if constexpr (std::is_same_v<S, args::Two>) {
            out += "Two ";
            expr(s.first);
            sp();
            expr(s.second);
          } else if constexpr (std::is_same_v<S, args::Args>) {
            out += "Args";
            // The comma keeps both calls in the loop's single statement and runs them left to
            // right.
            for (const ExprLoc& e : s.args) sp(), expr(e);
          } else if constexpr (std::is_same_v<S, args::Kwargs>) {
            out += "Kwargs";
            for (const Kwarg& k : s.kwargs) sp(), kwarg(k);
          } else if constexpr (std::is_same_v<S, args::ArgsKargs>) {
            out += "ArgsKargs args=";
            // An absent list prints '-' while a list that is present but empty would print [], so
            // the two states stay distinct.
            if (s.args) {
              out += '[';
              // Writes a space before all but the first element. Both arms of the conditional must
              // have type void, hence void() for the empty one.
              for (size_t i = 0; i < s.args->size(); ++i) (i ? sp() : void()), expr((*s.args)[i]);
              out += ']';
            } else {
              out += '-';
            }
            out += " var_args=";
            // The cast makes the second arm void to match expr(); without it the conditional would
            // not compile.
            s.var_args ? expr(*s.var_args) : void(out += '-');
            out += " kwargs=";
            if (s.kwargs) {
              out += '[';
              for (size_t i = 0; i < s.kwargs->size(); ++i) (i ? sp() : void()), kwarg((*s.kwargs)[i]);
              out += ']';
            } else {
              out += '-';
            }
            out += " var_kwargs=";
            s.var_kwargs ? expr(*s.var_kwargs) : void(out += '-');
          } else {
            out += "GeneralizedCall";
            items(s.args);
            // Keywords and ** items share one list, so their order relative to each other is kept:
            // f(**a, k=1, **b) prints all three as written.
            for (const KwargItem& k : s.kwargs) {
              sp();
              if (k.keyword) {
                kwarg(*k.keyword);
              } else if (k.unpack) {
                out += "**";
                expr(*k.unpack);
              }
            }
          }
        },
        a.shape);
  }
  // Nested targets recurse, so (x, y) prints as [x y]. Only the nested case prints the target's
  // own position; for a plain or starred name ident() prints the identifier's range, which then
  // follows the name.
  void unpack(const UnpackTarget& t) {
    switch (t.kind) {
      case UnpackTarget::Name: ident(t.id); return;
      case UnpackTarget::Starred:
        out += '*';
        ident(t.id);
        return;
      case UnpackTarget::Nested:
        out += '[';
        for (size_t i = 0; i < t.items.size(); ++i) {
          if (i > 0) sp();
          unpack(t.items[i]);
        }
        out += ']';
        pos(t.position);
        return;
    }
  }
  // Takes a bare list, which has no position of its own; callers append the one they hold.
  void unpacks(const std::vector<UnpackTarget>& ts) {
    out += '[';
    for (size_t i = 0; i < ts.size(); ++i) {
      if (i > 0) sp();
      unpack(ts[i]);
    }
    out += ']';
  }
  // Clauses are printed in stored order with each condition directly after the "for" it belongs
  // to, since a later clause may use names bound by an earlier one.
  void comps(const std::vector<Comprehension>& gens) {
    for (const Comprehension& c : gens) {
      out += " for ";
      unpack(c.target);
      out += " in ";
      expr(c.iter);
      for (const ExprLoc& cond : c.ifs) out += " if ", expr(cond);
    }
  }
  // Calls itself for a dynamic format spec, which is again a list of text and interpolated parts.
  // An empty list writes nothing, so an empty f-string prints as (FString).
  void parts(const std::vector<FStringPart>& ps) {
    for (const FStringPart& p : ps) {
      sp();
      if (p.kind == FStringPart::Text) {
        out += "(Text ";
        str(p.text);
        out += ')';
        continue;
      }
      out += "(Interp ";
      box(p.expr);
      // The conversion is printed as its number; in the expression tests 0 goes with no
      // conversion, 1 with !s, 2 with !r and 3 with !a.
      out += " conv=" + std::to_string(p.conversion);
      if (p.debug_prefix) out += " prefix=", str(*p.debug_prefix);
      switch (p.format_spec.kind) {
        case FStringFormatSpec::None: break;
        // Shows the encoded bits as one decimal number, so any change to that encoding changes the
        // expected strings.
        case FStringFormatSpec::Static: out += " spec=Static:" + std::to_string(p.format_spec.bits); break;
        case FStringFormatSpec::Dynamic:
          out += " spec=(Dynamic";
          parts(p.format_spec.parts);
          out += ')';
          break;
      }
      out += ')';
    }
  }
  // Prints every group, even an empty one, so a lambda without parameters still shows posonly=[]
  // and the rest. The opening parenthesis is part of the first label and is closed at the end.
  void signature(const RawSignature& s) {
    auto group = [&](const char* label, const std::vector<Param>& ps) {
      out += label;
      out += '[';
      for (size_t i = 0; i < ps.size(); ++i) {
        if (i > 0) sp();
        name(ps[i].name);
        if (ps[i].default_value) out += '=', expr(*ps[i].default_value);
      }
      out += ']';
    };
    group("(posonly=", s.posonly);
    group(" params=", s.params);
    out += " var_args=";
    s.var_args ? name(*s.var_args) : void(out += '-');
    group(" kwonly=", s.kwonly);
    out += " var_kwargs=";
    s.var_kwargs ? name(*s.var_kwargs) : void(out += '-');
    out += ')';
  }

  // Only Str is resolved to its text. Bytes and LongInt print their index into the interned
  // tables, so two equal literals stored separately show as #0 and #1. Bool shares the integer
  // field, with nonzero meaning True.
  void expr_kind(const expr::Literal& x) {
    const LiteralValue& v = x.value;
    switch (v.kind) {
      case LiteralKind::Ellipsis: out += "Literal Ellipsis"; break;
      case LiteralKind::None: out += "Literal None"; break;
      case LiteralKind::Bool: out += v.int_value ? "Literal True" : "Literal False"; break;
      case LiteralKind::Int: out += "Literal Int " + std::to_string(v.int_value); break;
      case LiteralKind::Float:
        out += "Literal Float ";
        float_repr(v.float_value, out);
        break;
      case LiteralKind::Str:
        out += "Literal Str ";
        str(v.id);
        break;
      case LiteralKind::Bytes: out += "Literal Bytes #" + std::to_string(v.id); break;
      case LiteralKind::LongInt: out += "Literal LongInt #" + std::to_string(v.id); break;
      case LiteralKind::Marker: out += "Literal Marker " + std::to_string(v.id); break;
    }
  }
  void expr_kind(const expr::Builtin&) { out += "Builtin"; }
  // Uses name(), not ident(), because expr() adds the range of the whole expression; ident() would
  // print a second one.
  void expr_kind(const expr::Name& x) {
    out += "Name ";
    name(x.id.name);
  }
  // A callee that is a plain name is printed without parentheses and with its own position. The
  // argument pointer is dereferenced unchecked here and in the two other call forms, so a call
  // with no arguments must still carry an args::Empty.
  void expr_kind(const expr::Call& x) {
    out += "Call ";
    if (const Identifier* id = std::get_if<Identifier>(&x.callee)) {
      ident(*id);
    } else {
      out += "<builtin>";
    }
    sp();
    args(*x.args);
  }
  void expr_kind(const expr::AttrCall& x) {
    out += "AttrCall ";
    box(x.object);
    out += " .";
    attr(x.attr);
    sp();
    args(*x.args);
  }
  // Covers a callee that is itself an expression, such as the outer call in f()().
  void expr_kind(const expr::IndirectCall& x) {
    out += "IndirectCall ";
    box(x.callee);
    sp();
    args(*x.args);
  }
  void expr_kind(const expr::AttrGet& x) {
    out += "AttrGet ";
    box(x.object);
    out += " .";
    attr(x.attr);
  }
  // The operator appears as its enum number, for example 0 for + and 1 for -, so reordering the
  // enum alters dumps even where the tree means the same.
  void expr_kind(const expr::Op& x) {
    out += "Op ";
    box(x.left);
    out += " " + std::to_string(static_cast<int>(x.op)) + " ";
    box(x.right);
  }
  void expr_kind(const expr::CmpOp& x) {
    out += "CmpOp ";
    box(x.left);
    out += " " + std::to_string(static_cast<int>(x.op)) + " ";
    box(x.right);
  }
  // Stays flat: the left operand is followed by pairs of operator and operand. For a < b is not c
  // that gives a, then 2 and b, then 7 and c.
  void expr_kind(const expr::ChainCmp& x) {
    out += "ChainCmp ";
    box(x.left);
    for (const auto& [op, e] : x.comparisons) out += " " + std::to_string(static_cast<int>(op)) + " ", expr(e);
  }
  void expr_kind(const expr::List& x) {
    out += "List";
    items(x.items);
  }
  void expr_kind(const expr::Tuple& x) {
    out += "Tuple";
    items(x.items);
  }
  void expr_kind(const expr::Subscript& x) {
    out += "Subscript ";
    box(x.object);
    sp();
    box(x.index);
  }
  void expr_kind(const expr::Slice& x) {
    out += "Slice ";
    box(x.lower);
    sp();
    box(x.upper);
    sp();
    box(x.step);
  }
  void expr_kind(const expr::Dict& x) {
    out += "Dict";
    for (const DictItem& it : x.items) {
      sp();
      // An entry without a key is a ** unpacking, and its value is the mapping being unpacked.
      if (it.key) {
        expr(*it.key);
        out += ':';
      } else {
        out += "**";
      }
      expr(it.value);
    }
  }
  void expr_kind(const expr::Set& x) {
    out += "Set";
    items(x.items);
  }
  void expr_kind(const expr::Not& x) {
    out += "Not ";
    box(x.operand);
  }
  void expr_kind(const expr::Neg& x) {
    out += "Neg ";
    box(x.operand);
  }
  void expr_kind(const expr::Pos& x) {
    out += "Pos ";
    box(x.operand);
  }
  void expr_kind(const expr::Invert& x) {
    out += "Invert ";
    box(x.operand);
  }
  void expr_kind(const expr::Await& x) {
    out += "Await ";
    box(x.value);
  }
  void expr_kind(const expr::FString& x) {
    out += "FString";
    parts(x.parts);
  }
  // The test comes first, unlike in the source: a if b else c prints b, a, c.
  void expr_kind(const expr::IfElse& x) {
    out += "IfElse ";
    box(x.test);
    sp();
    box(x.body);
    sp();
    box(x.orelse);
  }
  void expr_kind(const expr::ListComp& x) {
    out += "ListComp ";
    box(x.element);
    comps(x.generators);
  }
  void expr_kind(const expr::SetComp& x) {
    out += "SetComp ";
    box(x.element);
    comps(x.generators);
  }
  void expr_kind(const expr::DictComp& x) {
    out += "DictComp ";
    box(x.key);
    out += ':';
    box(x.value);
    comps(x.generators);
  }
  void expr_kind(const expr::LambdaRaw& x) {
    out += "LambdaRaw ";
    name(x.name);
    sp();
    signature(x.signature);
    sp();
    box(x.body);
  }
  void expr_kind(const expr::Lambda&) { out += "Lambda"; }
  void expr_kind(const expr::Named& x) {
    out += "Named ";
    ident(x.target);
    sp();
    box(x.value);
  }

  // Writes no newline, so callers can go on with the same line. The indent must not be negative:
  // the cast would turn it into a huge count and append() would throw.
  void line(int indent, const std::string& head) {
    out.append(static_cast<size_t>(indent) * 2, ' ');
    out += head;
  }
  // Skips the label together with an empty body, so a loop without an else clause shows no "else"
  // line.
  void block(const char* label, const Body& b, int indent) {
    if (b.empty()) return;
    line(indent, label);
    out += '\n';
    body(b, indent + 1);
  }
  // Writes one target of a chained assignment. Square brackets set it apart from an ordinary
  // expression, which is always in parentheses. The final else handles unpacking and needs a list
  // of targets.
  void assign_target(const AssignTarget& t) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, target::Name>) {
            ident(x.id);
          } else if constexpr (std::is_same_v<T, target::Subscript>) {
            out += "[Subscript ";
            expr(x.object);
            sp();
            expr(x.index);
            pos(x.position);
            out += ']';
          } else if constexpr (std::is_same_v<T, target::Attr>) {
            out += "[Attr ";
            expr(x.object);
            out += " .";
            attr(x.attr);
            pos(x.position);
            out += ']';
          } else {
            out += "[Unpack ";
            unpacks(x.targets);
            pos(x.position);
            out += ']';
          }
        },
        t);
  }

  // A statement's position leads its line; each stmt_kind writes the rest
  // of the line and the blocks below it.
  void node(const Node& n, int indent) {
    // The empty head writes the indent alone. The position is then spelled out instead of using
    // pos(), because here the space must follow the range, not precede it.
    line(indent, "");
    if (opt_.positions) {
      out += "@" + std::to_string(n.position.start_byte) + ":" + std::to_string(n.position.end_byte) + " ";
    }
    std::visit([&](const auto& x) { stmt_kind(x, indent); }, n.v);
  }

  void stmt_kind(const stmt::Pass&, int) { out += "Pass\n"; }
  void stmt_kind(const stmt::Expr& x, int) {
    out += "Expr ";
    expr(x.value);
    out += '\n';
  }
  void stmt_kind(const stmt::Return& x, int) {
    out += "Return";
    if (x.value) sp(), expr(*x.value);
    out += '\n';
  }
  void stmt_kind(const stmt::Raise& x, int) {
    out += "Raise";
    if (x.exc) sp(), expr(*x.exc);
    out += '\n';
  }
  void stmt_kind(const stmt::Assert& x, int) {
    out += "Assert ";
    expr(x.test);
    if (x.msg) sp(), expr(*x.msg);
    out += '\n';
  }
  void stmt_kind(const stmt::Assign& x, int) {
    out += "Assign ";
    ident(x.target);
    out += " = ";
    expr(x.value);
    out += '\n';
  }
  // The range after the bracket covers the target list; the value carries its own inside its
  // parentheses.
  void stmt_kind(const stmt::UnpackAssign& x, int) {
    out += "UnpackAssign ";
    unpacks(x.targets);
    pos(x.targets_position);
    out += " = ";
    expr(x.value);
    out += '\n';
  }
  void stmt_kind(const stmt::AugAssign& x, int) {
    out += "AugAssign " + std::to_string(static_cast<int>(x.op)) + " ";
    ident(x.target);
    sp();
    expr(x.value);
    out += '\n';
  }
  // The range printed after the index belongs to the target as a whole, for example all of a[0],
  // not to the index, whose range is already inside its parentheses.
  void stmt_kind(const stmt::SubscriptAugAssign& x, int) {
    out += "SubscriptAugAssign " + std::to_string(static_cast<int>(x.op)) + " ";
    expr(x.object);
    sp();
    expr(x.index);
    pos(x.target_position);
    sp();
    expr(x.value);
    out += '\n';
  }
  void stmt_kind(const stmt::SubscriptAssign& x, int) {
    out += "SubscriptAssign ";
    expr(x.object);
    sp();
    expr(x.index);
    pos(x.target_position);
    out += " = ";
    expr(x.value);
    out += '\n';
  }
  void stmt_kind(const stmt::AttrAugAssign& x, int) {
    out += "AttrAugAssign " + std::to_string(static_cast<int>(x.op)) + " ";
    expr(x.object);
    out += " .";
    attr(x.attr);
    pos(x.target_position);
    sp();
    expr(x.value);
    out += '\n';
  }
  void stmt_kind(const stmt::AttrAssign& x, int) {
    out += "AttrAssign ";
    expr(x.object);
    out += " .";
    attr(x.attr);
    pos(x.target_position);
    out += " = ";
    expr(x.value);
    out += '\n';
  }
  // Targets keep their stored order and the shared value is printed once, after the equals sign.
  void stmt_kind(const stmt::ChainAssign& x, int) {
    out += "ChainAssign";
    for (const AssignTarget& t : x.targets) sp(), assign_target(t);
    out += " = ";
    expr(x.value);
    out += '\n';
  }
  void stmt_kind(const stmt::For& x, int indent) {
    out += "For ";
    unpack(x.target);
    out += " in ";
    expr(x.iter);
    out += '\n';
    body(x.body, indent + 1);
    block("else", x.orelse, indent);
  }
  void stmt_kind(const stmt::While& x, int indent) {
    out += "While ";
    expr(x.test);
    out += '\n';
    body(x.body, indent + 1);
    block("else", x.orelse, indent);
  }
  void stmt_kind(const stmt::Break&, int) { out += "Break\n"; }
  void stmt_kind(const stmt::Continue&, int) { out += "Continue\n"; }
  // An elif shows up as an If indented under "else", so long chains move two spaces further right
  // with each clause.
  void stmt_kind(const stmt::If& x, int indent) {
    out += "If ";
    expr(x.test);
    out += '\n';
    body(x.body, indent + 1);
    block("else", x.orelse, indent);
  }
  // Decorators follow the signature on the same line. They also begin with '@', but an opening
  // parenthesis comes next, where a position has digits.
  void stmt_kind(const stmt::FunctionDef& x, int indent) {
    out += x.is_async ? "AsyncFunctionDef " : "FunctionDef ";
    ident(x.name);
    sp();
    signature(x.signature);
    for (const ExprLoc& d : x.decorators) out += " @", expr(d);
    out += '\n';
    body(x.body, indent + 1);
  }
  // A class body is stored as a function, and only that function's statements are printed, besides
  // the names listed in body_names.
  void stmt_kind(const stmt::ClassDef& x, int indent) {
    out += "ClassDef ";
    ident(x.name);
    out += " names=[";
    for (size_t i = 0; i < x.body_names.size(); ++i) {
      if (i > 0) sp();
      ident(x.body_names[i]);
    }
    out += ']';
    for (const ExprLoc& d : x.decorators) out += " @", expr(d);
    out += '\n';
    body(x.function.body, indent + 1);
  }
  void names(const char* label, const std::vector<StringId>& ns) {
    out += label;
    for (StringId id : ns) sp(), name(id);
    out += '\n';
  }
  void stmt_kind(const stmt::Global& x, int) { names("Global", x.names); }
  void stmt_kind(const stmt::Nonlocal& x, int) { names("Nonlocal", x.names); }
  // Handlers do not go through block(): the "except" line must appear even if a handler's body is
  // empty, and it may carry a type and a name. A handler without a type prints as a bare "except".
  void stmt_kind(const stmt::Try& x, int indent) {
    out += "Try\n";
    body(x.body, indent + 1);
    for (const ExceptHandler& h : x.handlers) {
      line(indent, "except");
      if (h.type) sp(), expr(*h.type);
      if (h.name) out += " as ", ident(*h.name);
      out += '\n';
      body(h.body, indent + 1);
    }
    block("else", x.orelse, indent);
    block("finally", x.finalbody, indent);
  }
  // Each node has one context and at most one target; with a, b is seen as a With inside a With.
  void stmt_kind(const stmt::With& x, int indent) {
    out += "With ";
    expr(x.context);
    if (x.target) out += " as ", unpack(*x.target);
    out += '\n';
    body(x.body, indent + 1);
  }
  // The bound name is always written after "as", whether or not the source had an alias.
  void stmt_kind(const stmt::Import& x, int) {
    out += "Import";
    for (const ImportName& n : x.names) {
      sp();
      name(n.module);
      out += " as ";
      ident(n.binding);
    }
    out += '\n';
  }
  void stmt_kind(const stmt::ImportFrom& x, int) {
    out += "ImportFrom ";
    name(x.module);
    for (const ImportFromName& n : x.names) {
      sp();
      name(n.name);
      out += " as ";
      ident(n.binding);
    }
    out += '\n';
  }
};

}  // namespace

// Starts at indent zero. The result ends in a newline unless the body is empty, in which case it
// is an empty string.
std::string dump_body(const Body& body, const Interns& interns, DumpOptions options) {
  Dumper d(interns, options);
  d.body(body, 0);
  return d.out;
}

// The result is a single parenthesised form without a final newline.
std::string dump_expr(const ExprLoc& e, const Interns& interns, DumpOptions options) {
  Dumper d(interns, options);
  d.expr(e);
  return d.out;
}

}  // namespace jeq::interp
