/*
 * Prepares tool paths and walks directory trees for tools that touch many nodes. Both walks take
 * directories from an explicit stack and get their children through list_and_charge, so the
 * directory budget bounds them. They differ on protection: walk_below passes over protected
 * entries below its root, while check_recursive_removal ends at the first denial.
 */
#include "engine/bridge/walks.h"

#include "base/result.h"
#include "engine/bridge/paths.h"

namespace jeq::engine {

using policy::AccessKind;
using vfs::NodeKind;
using vfs::VPath;

Result<VPath, OsCallOutcome> prepare_tool_path(interp::OsFunction function, std::string_view text, bool destination,
                                               std::initializer_list<AccessKind> kinds, const EngineConfig& config) {
  auto path = prepare_os_path(function, text, destination, config);
  JEQ_TRY(path);
  for (AccessKind k : kinds) {
    if (auto d = protected_denial(config, *path, k)) return err(std::move(*d));
  }
  return path;
}

Result<std::vector<VPath>, OsCallOutcome> list_and_charge(const VPath& dir, vfs::Overlay& overlay,
                                                          ExecutionUsage& usage) {
  auto children = overlay.list_dir(dir);
  if (!children.ok()) return err(vfs_error_to_exception(children.error(), dir.view()));
  // The count is known only after listing, so the charge follows it; when it is over the limit,
  // the listing is dropped and the caller sees no children.
  if (auto over = usage.charge_directory_entries(children->size())) return err(OsCallOutcome::limit(*over));
  return std::move(*children);
}

namespace {

// Pushes a listing so that its first child is taken next.
void push_reversed(std::vector<VPath>& stack, std::vector<VPath>&& children) {
  // Children a, b, c are pushed as c, b, a, so a is popped first. What lies below a is then pushed
  // above b, which gives pre-order.
  for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
}

}  // namespace

Result<void, OsCallOutcome> walk_below(const VPath& root, vfs::Overlay& overlay, const EngineConfig& config,
                                       ExecutionUsage& usage, const WalkVisitor& visit) {
  auto node = overlay.stat(root);
  if (!node.ok()) return err(vfs_error_to_exception(node.error(), root.view()));
  if (node->kind != NodeKind::Directory) return err(errno_error(Errno::NotADirectory, root.view()));
  if (auto d = protected_denial(config, root, AccessKind::List)) return err(std::move(*d));
  auto listing = list_and_charge(root, overlay, usage);
  JEQ_TRY(listing);
  std::vector<VPath> stack;
  push_reversed(stack, std::move(*listing));
  while (!stack.empty()) {
    const VPath entry = std::move(stack.back());
    stack.pop_back();
    // find_match is used instead of protected_denial because a hidden entry must not end the walk;
    // it is skipped before stat and before the visitor can learn of it.
    if (config.protected_paths.find_match(entry, AccessKind::Metadata)) continue;
    auto meta = overlay.stat(entry);
    if (!meta.ok()) return err(vfs_error_to_exception(meta.error(), entry.view()));
    auto step = visit(entry, *meta);
    JEQ_TRY(step);
    if (*step == WalkStep::Stop) return {};
    // This comes after the visit, so a directory that may not be listed is still reported, just
    // not opened.
    if (meta->kind != NodeKind::Directory || config.protected_paths.find_match(entry, AccessKind::List)) continue;
    auto children = list_and_charge(entry, overlay, usage);
    JEQ_TRY(children);
    push_reversed(stack, std::move(*children));
  }
  return {};
}

Result<void, OsCallOutcome> check_recursive_removal(const VPath& dir, vfs::Overlay& overlay, const EngineConfig& config,
                                                    ExecutionUsage& usage) {
  std::vector<VPath> stack{dir};
  while (!stack.empty()) {
    const VPath current = std::move(stack.back());
    stack.pop_back();
    // The starting directory was never anyone's child here, so it gets its Delete question at this
    // point; directories found below are asked a second time.
    for (AccessKind k : {AccessKind::Delete, AccessKind::List}) {
      if (auto d = protected_denial(config, current, k)) return err(std::move(*d));
    }
    auto children = list_and_charge(current, overlay, usage);
    JEQ_TRY(children);
    for (VPath& child : *children) {
      if (auto d = protected_denial(config, child, AccessKind::Delete)) return err(std::move(*d));
      auto meta = overlay.stat(child);
      if (!meta.ok()) return err(vfs_error_to_exception(meta.error(), child.view()));
      // Only directories go on the stack; other children are finished once their Delete question
      // and stat have passed. The move comes last because the error above still needs the child's
      // path.
      if (meta->kind == NodeKind::Directory) stack.push_back(std::move(child));
    }
  }
  return {};
}

}  // namespace jeq::engine
