// Calls: builtin fast paths, plain, keyword and extended calls of functions
// and methods, and the merge name of keyword-merging messages.
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/compile/compiler.h"

namespace jeq::interp {
namespace {

// Emits the stack code of a call: callee first, then arguments left to right, then one call
// instruction that carries counts or flags. compile_call takes the short form for builtins with
// simple arguments and sends the rest to compile_call_args, which tries compile_simple_args, then
// the keyword form, then the two extended builders. Those builders leave a tuple and perhaps a
// dict in place of loose arguments. Along the whole path an optional `method` id chooses between
// the attribute and the function opcodes. A count is tested against its limit before it is
// narrowed into an operand.
CompileError args_error(std::string_view what, CodeRange at) {
  return syntax_at("more than 255 " + std::string(what), at);
}

// The CallBuiltinType number of a builtin type, or -1.
int builtin_type_number(TypeCode code) {
  // The results run from 0 to 13 and become a u8 operand; -1 tells compile_call to load the type
  // as a constant and use the general path. TypeCode::Type and TypeCode::Property end in the
  // default here although merge_type_name knows both.
  switch (code) {
    case TypeCode::Bool: return 0;
    case TypeCode::Int: return 1;
    case TypeCode::Float: return 2;
    case TypeCode::Str: return 3;
    case TypeCode::Bytes: return 4;
    case TypeCode::List: return 5;
    case TypeCode::Tuple: return 6;
    case TypeCode::Dict: return 7;
    case TypeCode::Set: return 8;
    case TypeCode::FrozenSet: return 9;
    case TypeCode::Range: return 10;
    case TypeCode::Slice: return 11;
    case TypeCode::Iterator: return 12;
    case TypeCode::Path: return 13;
    default: return -1;
  }
}

// The Python name of the builtin types whose name serves as merge name.
std::string_view merge_type_name(TypeCode code) {
  // TypeCode::Path has a call number above but no text here, so it yields the empty view, which
  // callee_name_id turns into kNoMergeName.
  switch (code) {
    case TypeCode::Type: return "type";
    case TypeCode::Bool: return "bool";
    case TypeCode::Int: return "int";
    case TypeCode::Float: return "float";
    case TypeCode::Range: return "range";
    case TypeCode::Slice: return "slice";
    case TypeCode::Str: return "str";
    case TypeCode::Bytes: return "bytes";
    case TypeCode::List: return "list";
    case TypeCode::Tuple: return "tuple";
    case TypeCode::Dict: return "dict";
    case TypeCode::Set: return "set";
    case TypeCode::FrozenSet: return "frozenset";
    case TypeCode::Iterator: return "iter";
    case TypeCode::Property: return "property";
    default: return {};
  }
}

// An ArgsKargs counts as extended only when it carries an unpacked part: f(1, x=2) is false and
// goes out as a keyword call, while f(1, *a) is true. A GeneralizedCall counts without a look at
// its items.
bool is_extended(const ArgExprs& a) {
  if (std::holds_alternative<args::GeneralizedCall>(a.shape)) return true;
  const auto* k = std::get_if<args::ArgsKargs>(&a.shape);
  return k != nullptr && (k->var_args || k->var_kwargs);
}

}  // namespace

// An identifier gives its own id, a builtin goes by way of its text and the intern table. Whatever
// has no usable id answers kNoMergeName instead of an error, so a missing name does not stop the
// call from compiling.
uint16_t Compiler::callee_name_id(const Callee& callee) const {
  std::string_view text;
  if (const Identifier* id = std::get_if<Identifier>(&callee))
    return id->name > kMaxNameId ? kNoMergeName : static_cast<uint16_t>(id->name);
  const Value& v = std::get<Value>(callee);
  if (!v.is(ValueKind::Builtin)) return kNoMergeName;
  const BuiltinKind k = v.as_builtin();
  switch (k.variant) {
    case BuiltinVariant::Function: text = builtin_function_name(k.function); break;
    case BuiltinVariant::ExcType: text = exc_type_name(k.exc); break;
    case BuiltinVariant::Type: text = merge_type_name(k.type.code); break;
  }
  if (text.empty()) return kNoMergeName;
  // A text the table does not hold, or one whose id is above kMaxNameId, ends as kNoMergeName; the
  // test also keeps the cast to 16 bits exact.
  const auto found = interns_.find_str(text);
  if (!found || *found > kMaxNameId) return kNoMergeName;
  return static_cast<uint16_t>(*found);
}

// There are three outcomes: an error, the number of arguments now on the stack, or an empty
// optional for a shape with keywords or unpacking. In the last case nothing has been emitted, so
// the caller can still choose another form.
Result<std::optional<uint8_t>, CompileError> Compiler::compile_simple_args(const ArgExprs& a, const char* too_many,
                                                                           CodeRange at) {
  using Simple = std::optional<uint8_t>;
  if (std::holds_alternative<args::Empty>(a.shape)) return Simple(0);
  if (const auto* one = std::get_if<args::One>(&a.shape)) {
    JEQ_TRY(compile_expr(one->arg));
    return Simple(1);
  }
  if (const auto* two = std::get_if<args::Two>(&a.shape)) {
    JEQ_TRY(compile_expr(two->first));
    JEQ_TRY(compile_expr(two->second));
    return Simple(2);
  }
  if (const auto* many = std::get_if<args::Args>(&a.shape)) {
    // Tested before any argument is compiled and before the cast below, where 256 arguments would
    // turn into a count of 0.
    if (many->args.size() > kMaxArgs) return err(args_error(too_many, at));
    for (const ExprLoc& e : many->args) JEQ_TRY(compile_expr(e));
    return Simple(static_cast<uint8_t>(many->args.size()));
  }
  return Simple();
}

CompileResult Compiler::compile_call(const Callee& callee, const ArgExprs& a, CodeRange at) {
  if (const Value* v = std::get_if<Value>(&callee)) {
    if (v->is(ValueKind::Builtin)) {
      const BuiltinKind k = v->as_builtin();
      // Exception types keep -1 as well, so ValueError("x") is loaded and called like any other
      // value.
      int type_number = k.variant == BuiltinVariant::Type ? builtin_type_number(k.type.code) : -1;
      if (k.variant == BuiltinVariant::Function || type_number >= 0) {
        // The direct instructions name the builtin in their operand, so no callee is pushed before
        // the arguments. When the shape turns out not to be simple, the stack is still untouched
        // and the constant load further down can put the callee beneath the arguments.
        JEQ_TRY_ASSIGN(auto simple, compile_simple_args(a, "positional arguments in function call", at));
        if (simple) {
          // Compiling the arguments moved the current location; the call instruction must point at
          // the whole call again.
          b().set_location(at);
          if (k.variant == BuiltinVariant::Function)
            return b().emit(Opcode::CallBuiltinFunction, Operand::u8u8(static_cast<uint8_t>(k.function), *simple));
          return b().emit(Opcode::CallBuiltinType, Operand::u8u8(static_cast<uint8_t>(type_number), *simple));
        }
      }
    }
    // The callee goes on the stack before compile_call_args runs, since the call instructions
    // emitted there expect it under the arguments.
    JEQ_TRY(emit_constant(*v));
  } else {
    const Identifier& id = std::get<Identifier>(callee);
    b().set_location(id.position);
    // A global called from inside a function gets its own load, which carries the name id beside
    // the slot. Module code and the other scopes use the ordinary load.
    if (id.scope == NameScope::Global && !b().is_module()) {
      if (!id.namespace_id) fatal("Identifier not prepared with namespace_id");
      JEQ_TRY_ASSIGN(auto name, b().name_id_at(id.name, id.position));
      JEQ_TRY(b().emit(Opcode::LoadGlobalCallable, Operand::u16u16(*id.namespace_id, name)));
    } else {
      JEQ_TRY(compile_load(id));
    }
  }
  uint16_t merge = kNoMergeName;
  // The merge name is worked out only for shapes that can emit a DictMerge; elsewhere it stays
  // kNoMergeName and goes unread.
  if (is_extended(a)) {
    if (const Identifier* id = std::get_if<Identifier>(&callee)) {
      // Here the identifier's id comes from name_id_at, which can fail with an error at the
      // identifier, whereas callee_name_id would fall back to kNoMergeName.
      JEQ_TRY_ASSIGN(auto n, b().name_id_at(id->name, id->position));
      merge = n;
    } else {
      merge = callee_name_id(callee);
    }
  }
  return compile_call_args(a, std::nullopt, merge, at);
}

// The caller has already pushed the callee's value. It is the result of an arbitrary expression,
// so there is no name to give to the merge.
CompileResult Compiler::compile_indirect_call_args(const ArgExprs& a, CodeRange at) {
  return compile_call_args(a, std::nullopt, kNoMergeName, at);
}

// Gathers positionals into one tuple and keywords into one dict. For f(1, *a, x=2, **k) the code
// is: 1, BuildList 1, a, ListExtend, ListToTuple, "x", 2, BuildDict 1, k, DictMerge,
// CallFunctionExtended with kCallHasKwargs.
CompileResult Compiler::compile_extended_args(const args::ArgsKargs& k, std::optional<uint16_t> method, uint16_t merge,
                                              CodeRange at) {
  const size_t pos = k.args ? k.args->size() : 0;
  if (k.args)
    for (const ExprLoc& e : *k.args) JEQ_TRY(compile_expr(e));
  // The elements are compiled first, so an error inside one of them is reported ahead of this
  // limit; the test still precedes the cast to 16 bits.
  if (pos > kMaxElements) return err(collection_literal_error(pos, at));
  JEQ_TRY(b().emit(Opcode::BuildList, Operand::u16(static_cast<uint16_t>(pos))));
  if (k.var_args) {
    JEQ_TRY(compile_expr(*k.var_args));
    JEQ_TRY(b().emit(Opcode::ListExtend));
  }
  JEQ_TRY(b().emit(Opcode::ListToTuple));
  // For a method call the method's own name id serves as the merge operand, and `merge` is not
  // read.
  const Opcode merge_op = method ? Opcode::MethodDictMerge : Opcode::DictMerge;
  const uint16_t merge_operand = method ? *method : merge;
  uint8_t flags = 0;
  if (k.kwargs) {
    for (const Kwarg& kwarg : *k.kwargs) {
      // The key goes below its value, the pair order BuildDict takes; the keyword count is thus
      // half the number of values pushed.
      JEQ_TRY(emit_constant(Value::intern_string(kwarg.key.name)));
      JEQ_TRY(compile_expr(kwarg.value));
    }
    if (k.kwargs->size() > kMaxElements) return err(collection_literal_error(k.kwargs->size(), at));
    JEQ_TRY(b().emit(Opcode::BuildDict, Operand::u16(static_cast<uint16_t>(k.kwargs->size()))));
    flags = kCallHasKwargs;
    if (k.var_kwargs) {
      JEQ_TRY(compile_expr(*k.var_kwargs));
      JEQ_TRY(b().emit(merge_op, Operand::u16(merge_operand)));
    }
  } else if (k.var_kwargs) {
    // With only **k present an empty dict is built first, so the merge has a dict of this call to
    // fill.
    JEQ_TRY(b().emit(Opcode::BuildDict, Operand::u16(0)));
    JEQ_TRY(compile_expr(*k.var_kwargs));
    JEQ_TRY(b().emit(merge_op, Operand::u16(merge_operand)));
    // The flag tells the call instruction that a dict lies above the tuple. With no keywords of
    // either kind no dict is pushed and the flags stay 0.
    flags = kCallHasKwargs;
  }
  b().set_location(at);
  if (method) return b().emit(Opcode::CallAttrExtended, Operand::u16u8(*method, flags));
  return b().emit(Opcode::CallFunctionExtended, Operand::u8(flags));
}

// Handles unpacking at any position by growing both containers one item at a time in source order.
// f(*a, 1, *b) becomes BuildList 0, a, ListExtend, 1, ListAppend 0, b, ListExtend, ListToTuple, so
// no positional count has to fit an operand.
CompileResult Compiler::compile_general_call_args(const args::GeneralizedCall& g, std::optional<uint16_t> method,
                                                  uint16_t merge, CodeRange at) {
  JEQ_TRY(b().emit(Opcode::BuildList, Operand::u16(0)));
  for (const SequenceItem& item : g.args) {
    JEQ_TRY(compile_expr(item.expr));
    if (item.kind == SequenceItem::Unpack) {
      JEQ_TRY(b().emit(Opcode::ListExtend));
    } else {
      JEQ_TRY(b().emit(Opcode::ListAppend, Operand::u8(0)));
    }
  }
  JEQ_TRY(b().emit(Opcode::ListToTuple));
  const Opcode merge_op = method ? Opcode::MethodDictMerge : Opcode::DictMerge;
  const uint16_t merge_operand = method ? *method : merge;
  if (!g.kwargs.empty()) {
    JEQ_TRY(b().emit(Opcode::BuildDict, Operand::u16(0)));
    for (const KwargItem& item : g.kwargs) {
      if (item.keyword) {
        JEQ_TRY(emit_constant(Value::intern_string(item.keyword->key.name)));
        JEQ_TRY(compile_expr(item.keyword->value));
        // A single keyword becomes a dict of one entry and is then merged just as an unpacked
        // mapping is. For f(**k, x=1) that means BuildDict 0, k, DictMerge, "x", 1, BuildDict 1,
        // DictMerge.
        JEQ_TRY(b().emit(Opcode::BuildDict, Operand::u16(1)));
      } else {
        if (!item.unpack) fatal("internal error: entered unreachable code: keyword item without value");
        JEQ_TRY(compile_expr(*item.unpack));
      }
      JEQ_TRY(b().emit(merge_op, Operand::u16(merge_operand)));
    }
  }
  const uint8_t flags = g.kwargs.empty() ? 0 : kCallHasKwargs;
  b().set_location(at);
  if (method) return b().emit(Opcode::CallAttrExtended, Operand::u16u8(*method, flags));
  return b().emit(Opcode::CallFunctionExtended, Operand::u8(flags));
}

CompileResult Compiler::compile_attr_call(const AttrName& attr, const ArgExprs& a, CodeRange at) {
  // The object is already on the stack. The name is resolved before the arguments are compiled, so
  // its error comes first; the resulting id also labels keyword merges, hence the kNoMergeName
  // passed on.
  JEQ_TRY_ASSIGN(auto name, attr_name_id(attr, at, "CallAttr requires interned attr name"));
  return compile_call_args(a, name, kNoMergeName, at);
}

// The values go onto the stack and the names into the returned ids, both in source order: the i-th
// id belongs to the i-th value. The callers have limited the number of keywords before they come
// here.
Result<std::vector<uint16_t>, CompileError> Compiler::compile_kwarg_values(const std::vector<Kwarg>& kwargs,
                                                                           CodeRange at) {
  std::vector<uint16_t> ids;
  ids.reserve(kwargs.size());
  for (const Kwarg& k : kwargs) {
    JEQ_TRY(compile_expr(k.value));
    JEQ_TRY_ASSIGN(auto id, b().name_id_at(k.key.name, at));
    ids.push_back(id);
  }
  return ids;
}

// A function call (no `method`) or a method call by name: the plain and
// keyword forms here, the others through the extended paths. The limits'
// messages name the call's kind as its users know it.
CompileResult Compiler::compile_call_args(const ArgExprs& a, std::optional<uint16_t> method, uint16_t merge,
                                          CodeRange at) {
  const char* kind = method ? "method call" : "function call";
  JEQ_TRY_ASSIGN(auto simple,
                 compile_simple_args(a, method ? "arguments in method call" : "positional arguments in function call",
                                     at));
  if (simple) {
    b().set_location(at);
    if (method) return b().emit(Opcode::CallAttr, Operand::u16u8(*method, *simple));
    return b().emit(Opcode::CallFunction, Operand::u8(*simple));
  }
  // Stays 0 for a call with keywords alone, such as f(x=2); f(1, x=2) reaches the end with pos 1
  // and one id.
  size_t pos = 0;
  std::vector<uint16_t> ids;
  if (const auto* kw = std::get_if<args::Kwargs>(&a.shape)) {
    if (kw->kwargs.size() > kMaxArgs) return err(args_error(std::string("keyword arguments in ") + kind, at));
    JEQ_TRY_ASSIGN(auto got, compile_kwarg_values(kw->kwargs, at));
    ids = std::move(got);
  } else if (const auto* g = std::get_if<args::GeneralizedCall>(&a.shape)) {
    return compile_general_call_args(*g, method, merge, at);
  } else {
    const auto& k = std::get<args::ArgsKargs>(a.shape);
    if (k.var_args || k.var_kwargs) return compile_extended_args(k, method, merge, at);
    pos = k.args ? k.args->size() : 0;
    const size_t kws = k.kwargs ? k.kwargs->size() : 0;
    // Both counts are tested before any argument is compiled, so the cast of pos below loses
    // nothing.
    if (pos > kMaxArgs) return err(args_error(std::string("positional arguments in ") + kind, at));
    if (kws > kMaxArgs) return err(args_error(std::string("keyword arguments in ") + kind, at));
    if (k.args)
      for (const ExprLoc& e : *k.args) JEQ_TRY(compile_expr(e));
    if (k.kwargs) {
      JEQ_TRY_ASSIGN(auto got, compile_kwarg_values(*k.kwargs, at));
      ids = std::move(got);
    }
  }
  b().set_location(at);
  if (method) {
    return b().emit(Opcode::CallAttrKw, Operand::call_attr_kw(*method, static_cast<uint8_t>(pos), std::move(ids)));
  }
  return b().emit(Opcode::CallFunctionKw, Operand::call_kw(static_cast<uint8_t>(pos), std::move(ids)));
}

}  // namespace jeq::interp
