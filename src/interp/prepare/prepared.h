// What scope analysis hands the compiler for each def, lambda and class
// body, and the copy and release of the tree that holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "interp/tree/node.h"

namespace jeq::interp {

// Where the enclosing scope keeps a cell that a closure receives.
struct FreeVarSource {
  bool from_comp_var = false;  // a comprehension-variable index, else a namespace slot
  NamespaceId slot = 0;
  friend bool operator==(const FreeVarSource&, const FreeVarSource&) = default;
};

// The parameter record used to bind call arguments. A name list is absent,
// not empty, when there are no such parameters.
struct Signature {
  std::optional<std::vector<StringId>> pos_only;
  std::optional<std::vector<StringId>> args;
  std::optional<std::vector<StringId>> kw_only;
  // Per keyword-only parameter: the index of its default among the
  // keyword-only defaults. Absent without keyword-only parameters.
  std::optional<std::vector<std::optional<uint64_t>>> kw_only_defaults;
  std::optional<StringId> var_args;
  std::optional<StringId> var_kwargs;
  uint64_t pos_only_default_count = 0;
  uint64_t arg_default_count = 0;
  // The argument binder's classification, filled with the call shapes
  // before the first run; 3 means not yet classified.
  uint8_t binding_kind = 3;

  // All parameter names in slot order: positional-only, positional-or-
  // keyword, *, keyword-only, **.
  std::vector<StringId> param_names() const;
  Signature clone() const { return *this; }
};

// The parameter names of a parsed signature, in the same slot order.
std::vector<StringId> param_names(const RawSignature& s);

struct PreparedFunction {
  Body body;
  std::vector<FreeVarSource> free_var_sources;  // parallel to free_var_slots
  std::vector<NamespaceId> free_var_slots;      // ascending
  std::vector<NamespaceId> cell_slots;          // ascending
  // Parallel to cell_slots: the parameter whose value a cell starts with.
  std::vector<std::optional<uint64_t>> cell_param_indices;
  std::vector<ExprLoc> defaults;  // positional-only, positional-or-keyword, keyword-only
  Signature signature;
  Identifier name;
  uint64_t namespace_size = 0;
  bool is_async = false;
};

using PreparedBox = std::unique_ptr<PreparedFunction, void (*)(PreparedFunction*)>;

// Frees a prepared function with everything it owns: the deleter of every
// PreparedBox.
void release_prepared_function(PreparedFunction* f);
PreparedBox box_prepared(PreparedFunction f);

// Deep copies that share nothing with their source.
ExprLoc clone_expr(const ExprLoc& e);
Node clone_node(const Node& n);
Body clone_body(const Body& b);
PreparedFunction clone_prepared(const PreparedFunction& f);
ArgExprs clone_args(const ArgExprs& a);
std::vector<FStringPart> clone_fstring_parts(const std::vector<FStringPart>& parts);
Comprehension clone_comprehension(const Comprehension& c);
UnpackTarget clone_unpack_target(const UnpackTarget& t);
std::vector<UnpackTarget> clone_unpack_targets(const std::vector<UnpackTarget>& ts);

}  // namespace jeq::interp
