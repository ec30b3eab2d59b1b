/*
 * Keeps one process-wide pointer to the table of flavour rows and picks a dict's row by the tag of
 * its kind.
 */
#include "interp/ops/dict_flavour.h"

#include <atomic>

#include "base/fatal.h"

namespace jeq::interp {
namespace {

std::atomic<const DictFlavourOps*> installed_flavours{nullptr};
constexpr DictFlavourOps kPlainDict{};

}  // namespace

// Pairs with the acquire load in dict_flavour_ops: a thread that sees the pointer also sees the
// rows filled in before this store.
void install_dict_flavours(const DictFlavourOps* rows) { installed_flavours.store(rows, std::memory_order_release); }

const DictFlavourOps& dict_flavour_ops(const Dict& d) {
  // Tested before the table is loaded, so a plain dict gets its empty row even with nothing
  // installed.
  if (d.kind == nullptr) return kPlainDict;
  const DictFlavourOps* rows = installed_flavours.load(std::memory_order_acquire);
  if (rows == nullptr) fatal("the interpreter's kinds are not installed");
  const size_t flavour = static_cast<size_t>(d.kind->tag);
  if (flavour >= kDictFlavourCount) fatal("a dict's flavour is one of its tags");
  return rows[flavour];
}

Result<std::optional<bool>, RunError> dict_flavour_inclusion(InterpContext& ctx, CompareOp op, const Value& l,
                                                             const Value& r) {
  if (!l.is(ValueKind::Ref)) return std::optional<bool>();
  const Dict* d = ctx.heap().get(l.as_ref()).get<Dict>();
  if (d == nullptr) return std::optional<bool>();
  const auto inclusion = dict_flavour_ops(*d).inclusion;
  if (inclusion == nullptr) return std::optional<bool>();
  return inclusion(ctx, op, l, r);
}

}  // namespace jeq::interp
