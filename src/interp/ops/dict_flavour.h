// The operators a dict flavour (a Counter) has and a plain dict has not:
// arithmetic, the unary signs, the in-place updates, the inclusion order
// and its own equality. The types layer installs one row per flavour with
// the kind tables; a plain dict never reads the table, and an empty entry
// declines as a plain dict does.
#pragma once

#include <cstddef>
#include <optional>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/heap/heap.h"
#include "interp/ops/heap_eq.h"
#include "interp/ops/numeric.h"
#include "interp/ops/step.h"

namespace jeq::interp {

struct DictFlavourOps {
  // left op right with a left dict of this flavour, any right value.
  StepResult (*binary)(InterpContext& ctx, BinaryOp op, HeapId left, const Value& right) = nullptr;
  // Unary - (negate) and +.
  StepResult (*unary)(InterpContext& ctx, HeapId operand, bool negate) = nullptr;
  // The in-place form of op on a left dict of this flavour: true when
  // applied, false when the binary operator runs instead.
  Result<bool, RunError> (*inplace)(InterpContext& ctx, BinaryOp op, HeapId left, const Value& right) = nullptr;
  // The answer of `l op r` (op Lt to Ge) with a left dict of this flavour;
  // none when the right operand has no such order with it.
  Result<std::optional<bool>, RunError> (*inclusion)(InterpContext& ctx, CompareOp op, const Value& l,
                                                     const Value& r) = nullptr;
  // l == r for two dicts of this flavour; none: entry by entry, as two
  // plain dicts compare.
  EqResult (*eq)(InterpContext& ctx, HeapId left, HeapId right) = nullptr;
};

// One row per `DictKind::Tag`.
inline constexpr size_t kDictFlavourCount = 2;

// Installs the table, `kDictFlavourCount` rows (kept for the life of the
// process; installing the same table again is harmless).
void install_dict_flavours(const DictFlavourOps* rows);
// The row of a dict's flavour: an empty row for a plain dict; none
// installed is fatal for a flavoured one.
const DictFlavourOps& dict_flavour_ops(const Dict& d);

// The inclusion answer of `l op r` when `l` is a flavoured dict whose row
// orders it, none for every other pair.
Result<std::optional<bool>, RunError> dict_flavour_inclusion(InterpContext& ctx, CompareOp op, const Value& l,
                                                             const Value& r);

}  // namespace jeq::interp
