#include "commit/walk.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commit/apply.h"
#include "commit/cleanup.h"
#include "commit/rollback.h"

namespace jeq::commit {

using K = PlanOperationKind;

namespace {

// After a complete walk every quarantined node is back at its path: a slot
// may only still name the node its path holds again (a move whose source's
// removal a power loss undid). Anything else in the quarantine is a node
// the walk did not account for, and the transaction directory that keeps
// it must stay.
Result<void, RecoveryConflict> quarantine_accounted(int root, const CommitPlan& plan, int quarantine) {
  std::map<std::string, const PlanOperation*> slots;
  for (const PlanOperation& op : plan.operations) {
    if (op.kind == K::Quarantine) slots.emplace(slot_name(op.parameter), &op);
  }
  // Without a quarantine operation the commit moved nothing there.
  if (slots.empty()) return {};
  auto unaccounted = [&](std::optional<vfs::VPath> path) {
    return RecoveryConflict{plan.transaction, kUnaccounted, std::move(path)};
  };
  auto names = list_names(quarantine);
  if (!names.ok()) return err(unaccounted(std::nullopt));
  for (const std::string& name : *names) {
    if (is_put_back_mark(name)) continue;
    auto slot = slots.find(name);
    if (slot == slots.end()) return err(unaccounted(std::nullopt));
    const vfs::VPath& path = slot->second->path;
    auto same = same_node_at(root, path.view(), quarantine, name);
    if (!same.ok() || !*same) return err(unaccounted(path));
  }
  return {};
}

// Whether an operation at `path` waits for a conflict at one of `blocked`:
// it is the conflicting node, lies below it, or is on its parent chain.
// Every other operation is independent of it and is undone.
bool waits(const std::vector<vfs::VPath>& blocked, const vfs::VPath& path) {
  for (const vfs::VPath& b : blocked) {
    if (path.is_within(b) || b.is_within(path)) return true;
  }
  return false;
}

// The originals the walk found missing from their slots, named together.
RecoveryConflict missing_originals(const CommitPlan& plan, std::vector<vfs::VPath> missing) {
  std::sort(missing.begin(), missing.end());
  std::string reason = missing.size() == 1 ? kMissingOriginal : "quarantined originals are missing";
  for (size_t i = 0; i < missing.size(); ++i) reason += (i == 0 ? ": " : ", ") + missing[i].text();
  return RecoveryConflict{plan.transaction, std::move(reason), missing.front()};
}

}  // namespace

Result<void, RecoveryConflict> walk_operations(const CommitPlan& plan, size_t count, int root, int quarantine,
                                               const UndoIndex& undo, const Cut& cut) {
  std::vector<vfs::VPath> blocked;
  std::vector<vfs::VPath> missing;
  std::optional<RecoveryConflict> first;
  for (size_t i = std::min(count, plan.operations.size()); i-- > 0;) {
    if (i > std::numeric_limits<uint32_t>::max()) {
      first = RecoveryConflict{plan.transaction, "operation index overflow during recovery", std::nullopt};
      break;
    }
    auto index = static_cast<uint32_t>(i);
    if (waits(blocked, plan.operations[index].path)) continue;
    auto one = undo(index);
    if (!one.ok()) {
      RecoveryConflict c = one.take_error();
      blocked.push_back(c.path.value_or(vfs::VPath::root()));
      if (c.reason == kMissingOriginal) missing.push_back(plan.operations[index].path);
      if (!first) first = std::move(c);
      continue;
    }
    if (first || !cut) continue;
    if (!cut(index)) {
      first = RecoveryConflict{plan.transaction, "cannot cut commit journal", std::nullopt};
      blocked.push_back(vfs::VPath::root());
    }
  }
  if (!missing.empty()) return err(missing_originals(plan, std::move(missing)));
  if (first) return err(std::move(*first));
  return quarantine_accounted(root, plan, quarantine);
}

}  // namespace jeq::commit
