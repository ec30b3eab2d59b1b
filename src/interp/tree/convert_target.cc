// Assignment and unpacking targets, assignments, and imports.
#include <algorithm>
#include <string>

#include "base/result.h"
#include "interp/tree/convert_impl.h"

namespace jeq::interp::conv {
namespace {

using parse::as;
using parse::ExprKind;

// Converts assignment and unpacking targets, the assignments that use them, and imports. There are
// two sets of rules: convert_assign_target takes a whole target, which may be a name, attribute,
// subscript, list or tuple, while convert_unpack_target takes names, starred names and nested
// lists or tuples. The first passes its elements to the second, which recurses through
// convert_elements with one budget unit per level. For plain assignments to one target,
// convert_single_assign pairs target and value and single_node picks the statement node. Imports
// hold interned names and no expressions.
ParseError multiple_stars(CodeRange at) { return syntax_error("multiple starred expressions in assignment", at); }

// Counts the direct items and not those in nested lists, since each level may have its own star:
// *a, (*b, c) counts one outside and one inside.
size_t count_starred(const std::vector<UnpackTarget>& items) {
  return static_cast<size_t>(
      std::count_if(items.begin(), items.end(), [](const UnpackTarget& t) { return t.kind == UnpackTarget::Starred; }));
}

// Leaves the checks on the list to its callers, which differ: convert_assign_target accepts an
// empty list, as in [] = x, while convert_unpack_element refuses one.
R<std::vector<UnpackTarget>> convert_elements(ConvertContext& ctx, parse::Span<PExpr*> elts) {
  std::vector<UnpackTarget> items;
  items.reserve(elts.size());
  for (PExpr* elt : elts) {
    JEQ_TRY_ASSIGN(UnpackTarget t, convert_unpack_target(ctx, elt));
    items.push_back(std::move(t));
  }
  return items;
}

// Enter through convert_unpack_target, which takes the budget unit for e; a direct call would
// leave a level uncounted.
R<UnpackTarget> convert_unpack_element(ConvertContext& ctx, PExpr* e) {
  const CodeRange at = range(ctx, e);
  UnpackTarget t;
  switch (e->kind) {
    case ExprKind::Starred: {
      PExpr* inner = as<parse::UnaryExpr>(e)->value;
      if (inner->kind != ExprKind::Name) {
        return err(syntax_error("starred assignment target must be a name", at));
      }
      t.kind = UnpackTarget::Starred;
      t.id = make_identifier(ctx, as<parse::NameExpr>(inner)->id, range(ctx, inner));
      return t;
    }
    case ExprKind::Name:
      t.kind = UnpackTarget::Name;
      t.id = make_identifier(ctx, as<parse::NameExpr>(e)->id, at);
      return t;
    case ExprKind::List:
    case ExprKind::Tuple: {
      JEQ_TRY_ASSIGN(t.items, convert_elements(ctx, as<parse::SeqExpr>(e)->elts));
      if (t.items.empty()) {
        return err(
            syntax_error(e->kind == ExprKind::List ? "empty list in unpack target" : "empty tuple in unpack target",
                         at));
      }
      if (count_starred(t.items) > 1) return err(multiple_stars(at));
      t.kind = UnpackTarget::Nested;
      t.position = at;
      return t;
    }
    // Attributes and subscripts land here, so a.b, c = x is refused, although a.b = x alone is
    // accepted by convert_assign_target.
    default: return err(syntax_error(std::string("invalid unpacking target: ") + expr_kind_name(e->kind), at));
  }
}

// The single-target node for each kind of assignment target.
Node single_node(AssignTarget target, ExprLoc value, CodeRange at) {
  // The indexes follow the order of the alternatives in AssignTarget: name, subscript, attribute,
  // unpack. Reordering that variant means renumbering these cases.
  switch (target.index()) {
    case 0: return Node{stmt::Assign{std::get<0>(std::move(target)).id, std::move(value)}, at};
    case 1: {
      auto t = std::get<1>(std::move(target));
      return Node{stmt::SubscriptAssign{std::move(t.object), std::move(t.index), std::move(value), t.position}, at};
    }
    case 2: {
      auto t = std::get<2>(std::move(target));
      return Node{stmt::AttrAssign{std::move(t.object), std::move(t.attr), std::move(value), t.position}, at};
    }
    default: {
      auto t = std::get<3>(std::move(target));
      return Node{stmt::UnpackAssign{std::move(t.targets), t.position, std::move(value)}, at};
    }
  }
}

// Features listed here are accepted. barry_as_FLUFL is left out because convert_import_from gives
// it a message of its own.
bool is_known_future(std::string_view name) {
  static constexpr std::string_view kKnown[] = {
      "nested_scopes",  "generators",       "division",       "absolute_import", "with_statement",
      "print_function", "unicode_literals", "generator_stop", "annotations",
  };
  return std::find(std::begin(kKnown), std::end(kKnown), name) != std::end(kKnown);
}

}  // namespace

// The words go into error texts, so changing one changes what users read. Without a default a
// compiler can warn about a new kind that lacks a name; the last return serves values outside the
// enum.
const char* expr_kind_name(ExprKind k) {
  switch (k) {
    case ExprKind::BoolOp: return "boolean expression";
    case ExprKind::NamedExpr: return "named expression";
    case ExprKind::BinOp: return "binary expression";
    case ExprKind::UnaryOp: return "unary expression";
    case ExprKind::Lambda: return "lambda";
    case ExprKind::IfExp: return "conditional expression";
    case ExprKind::Dict: return "dict";
    case ExprKind::Set: return "set";
    case ExprKind::ListComp: return "list comprehension";
    case ExprKind::SetComp: return "set comprehension";
    case ExprKind::DictComp: return "dict comprehension";
    case ExprKind::GeneratorExp: return "generator expression";
    case ExprKind::Await: return "await expression";
    case ExprKind::Yield: return "yield expression";
    case ExprKind::YieldFrom: return "yield from expression";
    case ExprKind::Compare: return "comparison";
    case ExprKind::Call: return "function call";
    case ExprKind::FString: return "f-string";
    case ExprKind::TString: return "t-string";
    case ExprKind::Str: return "string literal";
    case ExprKind::Bytes: return "bytes literal";
    case ExprKind::Int:
    case ExprKind::Float:
    case ExprKind::Imaginary: return "number literal";
    case ExprKind::True:
    case ExprKind::False: return "boolean literal";
    case ExprKind::None: return "None";
    case ExprKind::Ellipsis: return "...";
    case ExprKind::Attribute: return "attribute";
    case ExprKind::Subscript: return "subscript";
    case ExprKind::Starred: return "starred expression";
    case ExprKind::Name: return "name";
    case ExprKind::List: return "list";
    case ExprKind::Tuple: return "tuple";
    case ExprKind::Slice: return "slice";
    case ExprKind::IpyEscape: return "IPython escape command";
  }
  return "expression";
}

// Also the fallback of convert_assign_target and convert_aug_assign, so f() = 1 ends here with
// Expected name, got function call.
R<Identifier> convert_name_target(ConvertContext& ctx, PExpr* e) {
  const CodeRange at = range(ctx, e);
  if (e->kind != ExprKind::Name) {
    return err(syntax_error(std::string("Expected name, got ") + expr_kind_name(e->kind), at));
  }
  return make_identifier(ctx, as<parse::NameExpr>(e)->id, at);
}

// One unit per level: in for (a, b), c in x, the outer tuple, the inner tuple and a hold three
// units together while a is converted.
R<UnpackTarget> convert_unpack_target(ConvertContext& ctx, PExpr* e) {
  return in_budget(ctx, range(ctx, e), [&] { return convert_unpack_element(ctx, e); });
}

// Takes no unit for e itself, just for the expressions and elements inside it. Those elements go
// through the stricter convert_unpack_target.
R<AssignTarget> convert_assign_target(ConvertContext& ctx, PExpr* e) {
  const CodeRange at = range(ctx, e);
  switch (e->kind) {
    case ExprKind::Attribute: {
      auto* a = as<parse::AttributeExpr>(e);
      JEQ_TRY_ASSIGN(ExprLoc object, convert_expr_in_budget(ctx, a->value));
      return AssignTarget(target::Attr{std::move(object), AttrName(ctx.interns.intern_str(a->attr)), at});
    }
    case ExprKind::Subscript: {
      auto* s = as<parse::SubscriptExpr>(e);
      JEQ_TRY_ASSIGN(ExprLoc object, convert_expr_in_budget(ctx, s->value));
      JEQ_TRY_ASSIGN(ExprLoc index, convert_expr_in_budget(ctx, s->slice));
      return AssignTarget(target::Subscript{std::move(object), std::move(index), at});
    }
    case ExprKind::List:
    case ExprKind::Tuple: {
      JEQ_TRY_ASSIGN(std::vector<UnpackTarget> items, convert_elements(ctx, as<parse::SeqExpr>(e)->elts));
      // Only the first star of a list would be compiled, binding the rest
      // silently wrong; refuse the list instead.
      if (count_starred(items) > 1) return err(multiple_stars(at));
      return AssignTarget(target::Unpack{std::move(items), at});
    }
    // A star on its own comes here too: *a = x fails with Expected name, got starred expression,
    // while *a, = x is a tuple and is accepted.
    default: {
      JEQ_TRY_ASSIGN(Identifier id, convert_name_target(ctx, e));
      return AssignTarget(target::Name{std::move(id)});
    }
  }
}

// The target is converted before the value, so its errors are reported first.
R<Node> convert_single_assign(ConvertContext& ctx, PExpr* target_expr, PExpr* value_expr, CodeRange at) {
  JEQ_TRY_ASSIGN(AssignTarget target, convert_assign_target(ctx, target_expr));
  JEQ_TRY_ASSIGN(ExprLoc value, convert_expr_in_budget(ctx, value_expr));
  return single_node(std::move(target), std::move(value), at);
}

R<Node> convert_assign(ConvertContext& ctx, parse::AssignStmt* s) {
  const CodeRange at = range(ctx, s);
  if (s->targets.empty()) return err(syntax_error("Assignment with no targets", at));
  // a = 1 becomes a single-target node. a = b = 1 becomes a ChainAssign with targets a and b in
  // source order, and the value stands in the tree once.
  if (s->targets.size() == 1) return convert_single_assign(ctx, s->targets[0], s->value, at);
  stmt::ChainAssign chain;
  chain.targets.reserve(s->targets.size());
  for (PExpr* t : s->targets) {
    JEQ_TRY_ASSIGN(AssignTarget target, convert_assign_target(ctx, t));
    chain.targets.push_back(std::move(target));
  }
  JEQ_TRY_ASSIGN(chain.value, convert_expr_in_budget(ctx, s->value));
  return Node{std::move(chain), at};
}

R<Node> convert_aug_assign(ConvertContext& ctx, parse::AugAssignStmt* s) {
  const CodeRange at = range(ctx, s);
  const Operator op = static_cast<Operator>(s->op);
  // Here the value is converted before the target, the reverse of plain assignment, so its errors
  // come first.
  JEQ_TRY_ASSIGN(ExprLoc value, convert_expr_in_budget(ctx, s->value));
  PExpr* t = s->target;
  if (t->kind == ExprKind::Attribute) {
    auto* a = as<parse::AttributeExpr>(t);
    JEQ_TRY_ASSIGN(ExprLoc object, convert_expr_in_budget(ctx, a->value));
    AttrName attr(ctx.interns.intern_str(a->attr));
    return Node{stmt::AttrAugAssign{op, range(ctx, t), std::move(object), std::move(attr), std::move(value)}, at};
  }
  // Object and index are stored once in a single node, so x[i] += 1 does not repeat x or i in the
  // tree.
  if (t->kind == ExprKind::Subscript) {
    auto* sub = as<parse::SubscriptExpr>(t);
    JEQ_TRY_ASSIGN(ExprLoc object, convert_expr_in_budget(ctx, sub->value));
    JEQ_TRY_ASSIGN(ExprLoc index, convert_expr_in_budget(ctx, sub->slice));
    return Node{stmt::SubscriptAugAssign{op, range(ctx, t), std::move(object), std::move(index), std::move(value)}, at};
  }
  // Lists and tuples have no augmented form: a, b += 1 fails here with Expected name, got tuple.
  JEQ_TRY_ASSIGN(Identifier id, convert_name_target(ctx, t));
  return Node{stmt::AugAssign{op, std::move(id), std::move(value)}, at};
}

R<Node> convert_import(ConvertContext& ctx, parse::ImportStmt* s) {
  const CodeRange at = range(ctx, s);
  stmt::Import node;
  node.names.reserve(s->names.size());
  for (const parse::Alias& a : s->names) {
    ImportName n;
    n.module = ctx.interns.intern_str(a.name);
    n.binding = make_identifier(ctx, a.asname.empty() ? a.name : a.asname, at);
    node.names.push_back(n);
  }
  return Node{std::move(node), at};
}

R<Node> convert_import_from(ConvertContext& ctx, parse::ImportStmt* s) {
  const CodeRange at = range(ctx, s);
  // Both from . import x, with level 1, and a missing module name are refused before the names are
  // looked at.
  if (s->level > 0 || s->module.empty()) {
    return err(ParseError{kParseImport, at, "attempted relative import with no known parent package"});
  }
  // Future imports are checked name by name and then become Pass, so no import node is made for
  // them.
  if (s->module == "__future__") {
    for (const parse::Alias& a : s->names) {
      const CodeRange name_at = range(ctx, a.start, a.end);
      const bool known = is_known_future(a.name);
      // The order of the tests picks the message: a known feature passes, a known one with an
      // alias is unsupported, and other names are errors. The first failing name ends the loop.
      if (known && a.asname.empty()) continue;
      if (known) return err(not_supported_error("aliasing a `__future__` feature", name_at));
      if (a.name == "barry_as_FLUFL") {
        return err(not_supported_error("the '" + std::string(a.name) + "' future feature", name_at));
      }
      return err(syntax_error("future feature " + std::string(a.name) + " is not defined", name_at));
    }
    return Node{stmt::Pass{}, at};
  }
  stmt::ImportFrom node;
  node.module = ctx.interns.intern_str(s->module);
  node.names.reserve(s->names.size());
  for (const parse::Alias& a : s->names) {
    if (a.name == "*") {
      return err(ParseError{kParseNotImplemented, at, "Wildcard imports (`from ... import *`) are not supported"});
    }
    ImportFromName n;
    n.name = ctx.interns.intern_str(a.name);
    // from m import a as b stores name a and binding b; an empty asname means no alias, and both
    // are a.
    n.binding = make_identifier(ctx, a.asname.empty() ? a.name : a.asname, at);
    node.names.push_back(n);
  }
  return Node{std::move(node), at};
}

}  // namespace jeq::interp::conv
