// jeq_copy: a file, or with recursive=True a whole tree, copied to a new
// place in the overlay. A tree is planned first (walked, asked, read and
// charged whole) and applied afterwards, so a refusal or a budget violation
// found while planning leaves no new node behind.
#include <algorithm>

#include "base/result.h"
#include "engine/bridge/paths.h"
#include "engine/bridge/quote.h"
#include "engine/bridge/tool_impl.h"
#include "engine/bridge/walks.h"

namespace jeq::engine {
namespace {

using interp::ExcType;
using interp::OsFunction;
using interp::TeskObject;
using policy::AccessKind;
using vfs::NodeKind;
using vfs::VPath;

// One planned change; the plan owns every file's content until applied.
struct CopyPlanStep {
  VPath destination;
  // Chooses the call that applies the step: create_dir() with the mode, or write_file() with the
  // content.
  bool directory = false;
  uint32_t mode = 0;  // MakeDirectory: the source directory's mode
  Bytes content;      // WriteFile
};

OsCallOutcome value_error(std::string text) { return OsCallOutcome::raise(ExcType::ValueError, std::move(text)); }

// The destination's parent must be an existing directory.
Result<void, OsCallOutcome> check_copy_parent(const VPath& destination, std::string_view text, CallHost& h) {
  // Must come first: parent() is dereferenced below without a check, and the root has none.
  if (destination.is_root()) return err(errno_error(Errno::PermissionDenied, text));
  auto parent = h.overlay.stat_kind(*destination.parent());
  if (!parent.ok()) return err(vfs_error_to_exception(parent.error(), text));
  if (parent->kind != NodeKind::Directory) return err(errno_error(Errno::NotADirectory, text));
  return {};
}

// The read of one source file and the write of its bytes, charged before
// either happens.
Result<Bytes, OsCallOutcome> read_for_copy(const VPath& source, uint64_t size, CallHost& h) {
  if (auto d = protected_denial(h.config, source, AccessKind::Read)) return err(std::move(*d));
  if (auto over = h.usage.charge_read(size)) return err(OsCallOutcome::limit(*over));
  auto content = h.overlay.read_file(source);
  if (!content.ok()) return err(vfs_error_to_exception(content.error(), source.view()));
  // Charged by the bytes actually read, while the read was charged by the size the caller got from
  // stat(). For a tree this happens during planning, before the first write.
  if (auto over = h.usage.charge_write(content->size())) return err(OsCallOutcome::limit(*over));
  return std::move(*content);
}

// Any existing node refuses the copy without overwrite; with it, only a directory does. Both are
// settled before the source is read or charged, so a refused copy uses none of the read and write
// budget.
Result<void, OsCallOutcome> copy_file(const VPath& source, const VPath& destination, uint64_t size, bool overwrite,
                                      CallHost& h) {
  auto existing = h.overlay.stat_kind(destination);
  if (existing.ok()) {
    if (!overwrite) return err(errno_error(Errno::FileExists, destination.view()));
    if (existing->kind == NodeKind::Directory) return err(errno_error(Errno::IsADirectory, destination.view()));
  } else if (!existing.error().as<vfs::vfs_error::NotFound>()) {
    return err(vfs_error_to_exception(existing.error(), destination.view()));
  }
  auto content = read_for_copy(source, size, h);
  JEQ_TRY(content);
  auto written = h.overlay.write_file(destination, *content);
  if (!written.ok()) return err(vfs_error_to_exception(written.error(), destination.view()));
  return {};
}

// Walks the source with a stack, turning each node into a step of the plan, and touches the
// overlay only once the whole walk has succeeded. The first refusal returns and drops the plan
// with the contents read so far.
Result<void, OsCallOutcome> copy_tree(const VPath& source, const VPath& destination, uint32_t mode, bool overwrite,
                                      CallHost& h) {
  auto existing = h.overlay.stat_kind(destination);
  if (existing.ok()) {
    // An existing destination is refused either way, even a plain file; overwrite only changes
    // which error the program sees.
    if (overwrite) return err(value_error("jeq_copy() cannot merge or overwrite a directory tree"));
    return err(errno_error(Errno::FileExists, destination.view()));
  }
  if (!existing.error().as<vfs::vfs_error::NotFound>())
    return err(vfs_error_to_exception(existing.error(), destination.view()));

  // A path the host cannot hold is refused while planning, so that no part
  // of the tree is made.
  auto admitted = [&h](const VPath& target) -> Result<void, OsCallOutcome> {
    if (h.overlay.name_limits().admits(target)) return {};
    return err(errno_error(Errno::NameTooLong, target.view()));
  };
  JEQ_TRY(admitted(destination));
  std::vector<CopyPlanStep> plan;
  // The new top directory, with the source's mode. Its write protection was already asked in
  // copy_tool(); the loop asks for everything below it.
  plan.push_back({destination, true, mode, {}});
  std::vector<VPath> stack{source};
  while (!stack.empty()) {
    const VPath dir = std::move(stack.back());
    stack.pop_back();
    if (auto d = protected_denial(h.config, dir, AccessKind::List)) return err(std::move(*d));
    auto children = list_and_charge(dir, h.overlay, h.usage);
    JEQ_TRY(children);
    for (VPath& child : *children) {
      // Asked before stat(), so a denied child ends the copy before its kind or size is looked up.
      if (auto d = protected_denial(h.config, child, AccessKind::Metadata)) return err(std::move(*d));
      auto meta = h.overlay.stat(child);
      if (!meta.ok()) return err(vfs_error_to_exception(meta.error(), child.view()));
      // Moves the child's path from under the source to under the destination: with source src and
      // destination out, src/a/b becomes out/a/b. An empty optional means the child was not below
      // the source, which a listing of it cannot yield; an inner error means the new path is not
      // valid.
      auto rebased = child.rebase(source, destination);
      if (!rebased) fatal("walked copy child must be within source");
      if (!rebased->ok()) return err(OsCallOutcome::vfs(vfs::VfsError(vfs::vfs_error::Path{rebased->error()})));
      VPath target = std::move(**rebased);
      JEQ_TRY(admitted(target));
      if (auto d = protected_write_denial(h.config, target)) return err(std::move(*d));
      if (meta->kind == NodeKind::Directory) {
        plan.push_back({std::move(target), true, meta->mode, {}});
        // The child is moved away only here, after its target has been worked out from it.
        stack.push_back(std::move(child));
      } else if (meta->kind == NodeKind::Symlink) {
        // One link anywhere in the tree refuses the whole copy; it is not skipped.
        return err(value_error("jeq_copy() does not copy symbolic link " + quoted(child.view())));
      } else {
        auto content = read_for_copy(child, meta->size, h);
        JEQ_TRY(content);
        // The 0 is a filler: write_file() is given no mode, so a file's mode is not carried over.
        plan.push_back({std::move(target), false, 0, std::move(*content)});
      }
    }
  }

  // Every directory before everything inside it; planning order otherwise.
  auto depth = [](const CopyPlanStep& s) {
    // Slashes serve as depth because all targets lie under one destination: out has 0, out/a has 1
    // and out/a/b has 2.
    return std::count(s.destination.view().begin(), s.destination.view().end(), '/');
  };
  std::stable_sort(plan.begin(), plan.end(),
                   [&](const CopyPlanStep& a, const CopyPlanStep& b) { return depth(a) < depth(b); });
  for (const CopyPlanStep& step : plan) {
    auto applied = step.directory ? h.overlay.create_dir(step.destination, step.mode)
                                  : h.overlay.write_file(step.destination, step.content);
    // A failure here ends the copy at once; steps already applied are not taken back by this
    // function.
    if (!applied.ok()) return err(vfs_error_to_exception(applied.error(), step.destination.view()));
  }
  return {};
}

}  // namespace

// Checks run from the paths alone to the overlay: both paths are prepared, then write protection,
// containment and the destination's parent are settled, and only then is the source looked up and
// its kind chosen. On success the program gets the destination as a path value.
OsCallOutcome copy_tool(std::string_view source_text, std::string_view destination_text, bool recursive, bool overwrite,
                        CallHost& h) {
  auto source = prepare_tool_path(OsFunction::PathRename, source_text, false, {AccessKind::Metadata}, h.config);
  if (!source.ok()) return source.take_error();
  auto destination = prepare_os_path(OsFunction::PathRename, destination_text, true, h.config);
  if (!destination.ok()) return destination.take_error();
  if (auto d = protected_write_denial(h.config, *destination)) return std::move(*d);
  // Applies to files as well as directories, since the source's kind is not known yet. A path is
  // within itself, so copying a node onto itself ends here too.
  if (destination->is_within(*source)) return value_error("jeq_copy() destination cannot be inside its source");
  auto parent = check_copy_parent(*destination, destination_text, h);
  if (!parent.ok()) return parent.take_error();
  auto node = h.overlay.stat(*source);
  if (!node.ok()) return vfs_error_to_exception(node.error(), source_text);
  Result<void, OsCallOutcome> copied;
  if (node->kind == NodeKind::File) {
    copied = copy_file(*source, *destination, node->size, overwrite, h);
  } else if (node->kind == NodeKind::Directory) {
    if (!recursive) return value_error("jeq_copy() source is a directory; pass recursive=True");
    copied = copy_tree(*source, *destination, node->mode, overwrite, h);
  } else {
    return value_error("jeq_copy() does not copy symbolic links");
  }
  if (!copied.ok()) return copied.take_error();
  return OsCallOutcome::value(h.path_value(*destination));
}

}  // namespace jeq::engine
