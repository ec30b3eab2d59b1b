#include "commit/rollback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "commit/apply.h"
#include "commit/find_directory.h"
#include "commit/moved_tree.h"
#include "commit/observe.h"
#include "commit/parents.h"
#include "commit/seam.h"
#include "commit/walk.h"
#include "host/beneath.h"
#include "host/ownership.h"
#include "host/stamp.h"

namespace jeq::commit {

using vfs::NodeKind;
using K = PlanOperationKind;

namespace {

// What an operation without a done record left: something of its own to
// undo, nothing (it never reached the workspace, or the host removed or
// replaced what it worked on), or, for a quarantine, a node of the host's
// in its slot: one the host saved, wrote into or added an entry to between
// the quarantine's proof and its move, which goes back to its path.
enum class Verdict { ToUndo, NothingToUndo, HostsNodeInSlot };

// A lookup that failed because the host removed or replaced a node on the
// way: a directory gone, a file or a link where a directory was.
bool vanished(int code) { return code == ENOENT || code == ENOTDIR || code == ELOOP; }

// A rename back that failed because the place is taken or its directory is
// gone: the node is kept aside instead.
bool cannot_go_back(int code) { return code == EEXIST || code == ENOTEMPTY || vanished(code); }

constexpr const char* kUnrecordedUnknown = "cannot inspect an operation the journal does not record";

// One operation being undone: its parent handle and leaf, and what the
// journal says of it.
struct Step {
  const CommitPlan& plan;
  uint32_t index;
  const PlanOperation& op;
  const IntentRecord& intent;
  std::optional<NodeWitness> done;
  int parent;
  std::string leaf;
  int stage;
  int quarantine;
  // The tree was copied: moved to another file system or restored as a
  // whole (see tree_copied). No node keeps its identity, so nodes prove
  // themselves by their content.
  bool copied = false;
  KeptAside* kept = nullptr;
  // The parent was moved away, replaced or removed by the host: what the
  // commit put in it went along and is the host's now, and `parent` is no
  // handle.
  bool away = false;
  // The workspace root, and for a CreateDirectory the handle the running
  // commit holds of the directory it created (-1 where none is held).
  int root = -1;
  int created = -1;

  RecoveryConflict conflict(const char* reason) const { return RecoveryConflict{plan.transaction, reason, op.path}; }
};

using Outcome = Result<void, RecoveryConflict>;
using Classified = Result<Verdict, RecoveryConflict>;

Result<std::optional<vfs::FileStamp>, RecoveryConflict> stamp_or(const Step& s, int dir, std::string_view name,
                                                                 const char* reason) {
  auto st = host::stamp_at(dir, name);
  if (!st.ok()) return err(s.conflict(reason));
  return *st;
}

Outcome sync_or(const Step& s, int dir, const char* reason) {
  if (!host::sync_directory(dir).ok()) return err(s.conflict(reason));
  return {};
}

// The last step of every undo, and all there is to one found already done
// or never needed: what the undo changes is flushed (again). An earlier
// attempt may have been cut off between its change and its flush, and what
// comes after (a lower operation's undo, clean-up above all) must not
// become durable first.
Outcome flush_undone(const Step& s) {
  if (s.away) return {};
  switch (s.op.kind) {
    case K::Quarantine: {
      JEQ_TRY(sync_or(s, s.parent, "cannot sync restored node"));
      return sync_or(s, s.quarantine, "cannot sync quarantine restoration");
    }
    case K::CreateDirectory: return sync_or(s, s.parent, "cannot sync directory rollback");
    case K::InstallFile: return sync_or(s, s.parent, "cannot sync installed-node rollback");
    case K::InstallSymlink: return sync_or(s, s.parent, "cannot sync installed-symlink rollback");
    case K::SetDirectoryMode: {
      auto fd = host::open_beneath(s.parent, s.leaf, O_RDONLY | O_DIRECTORY);
      if (!fd.ok()) {
        // Gone or replaced by the host: nothing of the commit is left there.
        if (vanished(fd.error().os_code())) return {};
        return err(s.conflict("cannot sync restored directory mode"));
      }
      if (!host::full_sync(fd->get()).ok()) return err(s.conflict("cannot sync restored directory mode"));
      return {};
    }
  }
  return {};
}

// Both names hold one node: a move whose source's removal a power loss undid.
bool one_node(int dir_a, std::string_view a, int dir_b, std::string_view b) {
  auto same = same_node_at(dir_a, a, dir_b, b);
  return same.ok() && *same;
}

// The quarantine slot holds the original the operation moved there.
Result<bool, host::HostError> holds_original(const Step& s, std::string_view slot) {
  if (s.copied) return carried_over(s.quarantine, slot, s.op.node);
  return check_quarantine_witness(s.quarantine, slot, s.op.node);
}

// The node at the leaf holds what the operation installed, by content.
Result<bool, host::HostError> installed_content(const Step& s) {
  auto seen = observe_host_node(s.parent, s.leaf, s.op.node);
  JEQ_TRY(seen);
  return seen->matches;
}

// Where a node that cannot go back to its path goes; never deleted.
Outcome keep_aside(const Step& s, int dir, const std::string& name) {
  if (auto kept = s.kept->keep(s.plan.transaction, s.op.path, dir, name); !kept.ok()) {
    RecoveryConflict c = s.conflict("cannot keep aside a node that cannot go back");
    if (host::is_not_own_error(kept.error())) c.reason += ": " + kept.error().text();
    return err(std::move(c));
  }
  return {};
}

// A node moved aside into the transaction directory that did not prove
// itself the commit's own goes back to its path, or aside where its place
// is taken or its parent gone.
Outcome put_back(const Step& s, int dir, const std::string& name) {
  if (s.away) return keep_aside(s, dir, name);
  seam::reach("before-put-back-rename");
  auto back = host::rename_noreplace(dir, name, s.parent, s.leaf);
  if (!back.ok()) {
    if (!cannot_go_back(back.error().os_code())) return err(s.conflict("cannot put back a node rollback cannot prove"));
    return keep_aside(s, dir, name);
  }
  // Destination first, as every move of the commit.
  JEQ_TRY(sync_or(s, s.parent, "cannot sync a node put back"));
  return sync_or(s, dir, "cannot sync a node put back");
}

// Moves the node at the leaf, proven the commit's, aside into the stage as
// `aside`, where only the commit reaches it, so that what is proven again
// there is what is acted on: false when the host removed the leaf first. A
// name the node kept in the stage across a power loss is dropped first.
Result<bool, RecoveryConflict> move_aside(const Step& s, const std::string& aside, const char* cannot) {
  seam::reach("before-aside-rename");
  auto renamed = host::rename_noreplace(s.parent, s.leaf, s.stage, aside);
  if (!renamed.ok() && renamed.error().os_code() == EEXIST && one_node(s.parent, s.leaf, s.stage, aside)) {
    if (!host::unlink_beneath(s.stage, aside).ok()) return err(s.conflict(cannot));
    renamed = host::rename_noreplace(s.parent, s.leaf, s.stage, aside);
  }
  if (!renamed.ok()) {
    // Gone, or an earlier attempt's node still waits aside: that one is
    // finished first, and the leaf's node is the host's.
    const int code = renamed.error().os_code();
    if (vanished(code) || code == EEXIST) return false;
    return err(s.conflict(cannot));
  }
  // No flush: a rename keeps the node under one of its two names through a
  // power loss, and the recovery after it finds it at either. The leaf's
  // removal is flushed before a lower operation is undone (`flush_undone`), and
  // a node that goes back is flushed where it goes.
  return true;
}

Classified classify_quarantine(const Step& s) {
  auto leaf = stamp_or(s, s.parent, s.leaf, "cannot inspect incomplete quarantine operation");
  JEQ_TRY(leaf);
  std::string slot = slot_name(s.op.parameter);
  auto held = stamp_or(s, s.quarantine, slot, "cannot inspect incomplete quarantine slot");
  JEQ_TRY(held);
  // An empty slot: the node never moved (it is at its path, or the host
  // removed it first; only the commit reaches its quarantine).
  if (!held->has_value()) return Verdict::NothingToUndo;
  // The node is still at its path; the slot's name is a leftover link to it.
  if (leaf->has_value() && one_node(s.parent, s.leaf, s.quarantine, slot)) return Verdict::NothingToUndo;
  auto same = holds_original(s, slot);
  if (!same.ok()) return err(s.conflict("incomplete quarantine no longer matches the precondition"));
  // The original moved (the host may have put a node of its own at the
  // path since), or a node of the host's took its place in the move.
  return *same ? Verdict::ToUndo : Verdict::HostsNodeInSlot;
}

// The created directory at the leaf is the staged one the intent names.
bool is_staged_directory(const Step& s, const vfs::FileStamp& leaf) {
  return !s.copied && s.intent.source && leaf.kind == NodeKind::Directory && witness_matches(*s.intent.source, leaf);
}

Classified classify_create(const Step& s) {
  auto leaf = stamp_or(s, s.parent, s.leaf, "cannot inspect incomplete directory creation");
  JEQ_TRY(leaf);
  // Absent: still in the stage, moved aside by an undo cut off, or moved
  // or removed by the host; the undo tells them apart.
  if (!leaf->has_value()) return Verdict::ToUndo;
  if (is_staged_directory(s, **leaf)) return Verdict::ToUndo;
  // A node of another kind is the host's.
  if ((*leaf)->kind != NodeKind::Directory) return Verdict::NothingToUndo;
  auto fd = host::open_beneath(s.parent, s.leaf, O_RDONLY | O_DIRECTORY);
  if (!fd.ok()) {
    if (vanished(fd.error().os_code())) return Verdict::NothingToUndo;
    return err(s.conflict("cannot open incomplete created directory"));
  }
  auto ok = verify_ownership_marker(fd->get(), s.plan.transaction, s.index);
  if (!ok.ok()) return err(s.conflict("cannot verify incomplete directory ownership marker"));
  // Without the marker it is the host's own directory.
  return *ok ? Verdict::ToUndo : Verdict::NothingToUndo;
}

Classified classify_file(const Step& s) {
  auto leaf = stamp_or(s, s.parent, s.leaf, "cannot inspect incomplete file install");
  JEQ_TRY(leaf);
  if (!leaf->has_value()) {
    // An undo cut off after it moved the file aside finishes.
    auto aside = stamp_or(s, s.stage, aside_file_name(s.op.parameter), "cannot inspect incomplete file install");
    JEQ_TRY(aside);
    return aside->has_value() ? Verdict::ToUndo : Verdict::NothingToUndo;
  }
  auto same = same_node_at(s.parent, s.leaf, s.stage, slot_name(s.op.parameter));
  if (!same.ok()) return err(s.conflict("cannot prove incomplete file install ownership"));
  if (!*same && s.copied) {
    // A copy that kept no hard link between the file and its staged name:
    // the file is the commit's by the content it installs.
    auto mine = installed_content(s);
    if (!mine.ok()) return err(s.conflict("cannot prove incomplete file install ownership"));
    same = *mine;
  }
  // Another node at the path is the host's, put there before or after the
  // commit's link failed or was replaced.
  return *same ? Verdict::ToUndo : Verdict::NothingToUndo;
}

Classified classify_symlink(const Step& s) {
  if (!s.intent.source) return err(s.conflict("symlink intent lacks its staged ownership witness"));
  auto leaf = stamp_or(s, s.parent, s.leaf, "cannot inspect incomplete symlink install");
  JEQ_TRY(leaf);
  std::string staged_name = staged_link_name(s.op.parameter);
  auto staged = stamp_or(s, s.stage, staged_name, "cannot inspect staged symlink ownership");
  JEQ_TRY(staged);
  const NodeWitness& w = *s.intent.source;
  if (!leaf->has_value()) {
    if (!staged->has_value() || s.copied || witness_matches(w, **staged)) return Verdict::NothingToUndo;
    // Another node in the stage: an undo cut off after it moved aside
    // a node it could not prove; the undo puts it back.
    return Verdict::ToUndo;
  }
  // A staged name that outlived the move names the installed link itself.
  const bool installed = !staged->has_value() || one_node(s.parent, s.leaf, s.stage, staged_name);
  // The link never moved, or the host replaced it: the node is the host's.
  if (!installed || !(s.copied || witness_matches(w, **leaf))) return Verdict::NothingToUndo;
  // The commit's link by identity: the undo proves its target aside, and
  // puts back what does not prove itself.
  return Verdict::ToUndo;
}

Classified classify_mode(const Step& s) {
  auto leaf = stamp_or(s, s.parent, s.leaf, "cannot inspect incomplete mode change");
  JEQ_TRY(leaf);
  // Removed, replaced or given a mode of the host's own: the host's.
  if (!leaf->has_value()) return Verdict::NothingToUndo;
  const vfs::FileStamp& now = **leaf;
  if (const auto* pre = std::get_if<vfs::FileStamp>(&s.op.node.content); pre != nullptr && !s.copied) {
    if (pre->file_id != now.file_id) return Verdict::NothingToUndo;
  }
  if (now.mode == (s.op.parameter & 07777)) return Verdict::ToUndo;
  return Verdict::NothingToUndo;
}

// The original of a quarantine whose move the journal proves completed is
// no longer in its slot: an earlier attempt put it back (it is at its path,
// by identity, or its put-back mark says so: the host may have removed,
// renamed or saved over it since, which is the host's own change) or kept
// it aside; otherwise it was lost inside the transaction directory, which
// only jeq writes, and nothing there may be taken for the host's removal.
// Under a parent the host moved away an earlier take-back may have put it
// back there, out of reach: that counts as undone.
Outcome settle_empty_slot(const Step& s) {
  if (!s.done || s.away) return flush_undone(s);
  auto is_original = [&](int dir, std::string_view name) -> Result<bool, host::HostError> {
    if (s.copied) return carried_over(dir, name, s.op.node);
    auto st = host::stamp_at(dir, name);
    JEQ_TRY(st);
    return st->has_value() && witness_matches(*s.done, **st);
  };
  auto back = is_original(s.parent, s.leaf);
  if (!back.ok()) return err(s.conflict("cannot inspect rollback destination"));
  if (*back) return flush_undone(s);
  auto kept = s.kept->holds(s.plan.transaction, s.op.path, is_original);
  if (!kept.ok()) return err(s.conflict("cannot inspect rollback destination"));
  if (*kept) return flush_undone(s);
  auto mark = stamp_or(s, s.quarantine, put_back_mark_name(s.op.parameter), "cannot inspect quarantine");
  JEQ_TRY(mark);
  if (mark->has_value()) return flush_undone(s);
  return err(s.conflict(kMissingOriginal));
}

Outcome undo_quarantine(const Step& s) {
  std::string slot = slot_name(s.op.parameter);
  auto held = stamp_or(s, s.quarantine, slot, "cannot verify quarantined ownership");
  JEQ_TRY(held);
  if (!held->has_value()) return settle_empty_slot(s);
  if (s.done && !s.copied && !witness_matches(*s.done, **held)) {
    return err(s.conflict("quarantined node identity changed"));
  }
  // Back at its path, with a name the slot kept across a power loss.
  if (!s.away) {
    auto at_leaf = stamp_or(s, s.parent, s.leaf, "cannot inspect rollback destination");
    JEQ_TRY(at_leaf);
    const vfs::FileStamp& h = **held;
    if (at_leaf->has_value() && (*at_leaf)->kind == h.kind && (*at_leaf)->file_id == h.file_id) return flush_undone(s);
  }
  auto same = holds_original(s, slot);
  if (!same.ok()) return err(s.conflict("cannot verify quarantined node"));
  if (!*same) {
    // Without a done record the move was never proven: what it took into
    // the slot is the host's node (a save, an append, a new entry that
    // landed between the proof and the move), and it goes back like any
    // node that fails its proof. With one, the proven original was changed
    // inside the transaction directory.
    if (s.done) return err(s.conflict("quarantined node no longer matches its precondition"));
    return put_back(s, s.quarantine, slot);
  }
  if (s.away) return keep_aside(s, s.quarantine, slot);
  // The mark goes first, and is flushed with the slot's removal below: a
  // power loss that drops it leaves at worst a refusal, never a loss. One
  // that cannot be made costs the same, and the original still goes back.
  const std::string mark = put_back_mark_name(s.op.parameter);
  if (int fd = ::openat(s.quarantine, mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
    ::close(fd);
  }
  seam::reach("before-restore-rename");
  auto back = host::rename_noreplace(s.quarantine, slot, s.parent, s.leaf);
  if (!back.ok()) {
    // The host's node at the path stays; the original goes aside.
    if (!cannot_go_back(back.error().os_code())) return err(s.conflict("cannot restore quarantined node"));
    JEQ_TRY(keep_aside(s, s.quarantine, slot));
  }
  // Destination first: the node is durably back before its slot may durably
  // empty, so no power loss leaves it under neither name.
  return flush_undone(s);
}

// Whether the directory `name` beneath `dir` is the one the operation
// created: its done witness (or, without one, the staged directory's
// witness), or in a copied tree its ownership marker.
Result<bool, RecoveryConflict> created_here(const Step& s, int dir, std::string_view name, const vfs::FileStamp& st) {
  if (st.kind != NodeKind::Directory) return false;
  std::optional<NodeWitness> w = s.done ? s.done : s.intent.source;
  if (!s.copied && w) return witness_matches(*w, st);
  auto fd = host::open_beneath(dir, name, O_RDONLY | O_DIRECTORY);
  if (!fd.ok()) {
    if (vanished(fd.error().os_code())) return false;
    return err(s.conflict("cannot open created directory for rollback"));
  }
  auto ok = verify_ownership_marker(fd->get(), s.plan.transaction, s.index);
  if (!ok.ok()) return err(s.conflict("cannot verify created directory marker"));
  return *ok;
}

// The directory the operation created is neither at its path nor in the
// stage: the host removed it, or renamed or moved it with what the commit
// put in it, and it is the host's from then on. jeq's ownership marker does
// not stay in it: it goes through the handle a running commit holds of the
// directory (wherever the host moved it), or, in recovery, wherever in the
// workspace the directory is found by its identity. One moved out of the
// workspace after a kill is out of reach, and so is one whose mode the host
// set to deny the removal.
Outcome release_moved(const Step& s) {
  std::optional<NodeWitness> w = s.done ? s.done : s.intent.source;
  host::Fd found;
  int dir = s.created;
  if (dir < 0) {
    if (s.copied || !w) return flush_undone(s);
    auto where = find_directory(s.root, *w);
    if (!where.ok()) return err(s.conflict("cannot search for a created directory the host moved"));
    if (!where->valid()) return flush_undone(s);
    found = std::move(*where);
    dir = found.get();
  }
  auto denied = [](int code) { return code == EACCES || code == EPERM || code == EROFS || code == ENOENT; };
  auto marked = verify_ownership_marker(dir, s.plan.transaction, s.index);
  if (!marked.ok()) {
    if (denied(marked.error().os_code())) return flush_undone(s);
    return err(s.conflict("cannot verify created directory marker"));
  }
  if (!*marked) return flush_undone(s);
  auto unmarked = host::unlink_beneath(dir, kOwnerMarkerName);
  if (!unmarked.ok()) {
    if (denied(unmarked.error().os_code())) return flush_undone(s);
    return err(s.conflict("cannot remove created-directory ownership marker"));
  }
  if (!host::sync_directory(dir).ok()) return err(s.conflict("cannot sync created-directory marker removal"));
  return flush_undone(s);
}

// The created directory in the stage. The commit's, holding nothing but
// its ownership marker, it is removed at once (the marker, then the empty
// directory, by a plain rmdir that fails where anything appeared in it), so
// that nothing a process holding it open writes there meanwhile is deleted
// with the transaction directory. Any other directory, or one that no
// longer proves itself empty, is the host's: it goes back (or aside)
// without the commit's marker.
Outcome finish_create(const Step& s, const std::string& staged) {
  auto st = stamp_or(s, s.stage, staged, "cannot verify created directory ownership");
  JEQ_TRY(st);
  if (!st->has_value()) return release_moved(s);
  auto ours = created_here(s, s.stage, staged, **st);
  JEQ_TRY(ours);
  if (*ours) {
    auto fd = host::open_beneath(s.stage, staged, O_RDONLY | O_DIRECTORY);
    if (!fd.ok()) return err(s.conflict("cannot open created directory for rollback"));
    auto only = holds_only_marker(fd->get());
    if (!only.ok()) return err(s.conflict("cannot verify created directory marker"));
    auto unmarked = host::unlink_beneath(fd->get(), kOwnerMarkerName);
    if (!unmarked.ok() && unmarked.error().os_code() != ENOENT) {
      return err(s.conflict("cannot remove created-directory ownership marker"));
    }
    if (*only) {
      seam::reach("before-created-rmdir");
      auto removed = host::unlink_beneath(s.stage, staged, true);
      // No flush: what a power loss brings back is the empty directory in
      // the stage, which the next attempt removes again.
      if (removed.ok()) return flush_undone(s);
      const int code = removed.error().os_code();
      if (code != ENOTEMPTY && code != EEXIST) return err(s.conflict("cannot remove created directory"));
    }
    if (!host::full_sync(fd->get()).ok()) return err(s.conflict("cannot sync created-directory marker removal"));
  }
  return put_back(s, s.stage, staged);
}

// The directory the operation created is not at its path: still in the
// stage (the operation never moved it, or an undo cut off moved it back),
// or elsewhere.
Outcome created_elsewhere(const Step& s) { return finish_create(s, staged_directory_name(s.index)); }

Outcome undo_create(const Step& s) {
  const std::string staged = staged_directory_name(s.index);
  auto leaf = stamp_or(s, s.parent, s.leaf, "cannot verify created directory ownership");
  JEQ_TRY(leaf);
  if (leaf->has_value()) {
    auto ours = created_here(s, s.parent, s.leaf, **leaf);
    JEQ_TRY(ours);
    // Replaced by the host: its node stays, and the commit's directory is
    // looked for elsewhere.
    if (!*ours) return created_elsewhere(s);
    auto aside = move_aside(s, staged, "cannot open created directory for rollback");
    JEQ_TRY(aside);
  }
  return finish_create(s, staged);
}

// The installed file in the stage: proven the commit's by identity and
// content, it is deleted; else it is the host's (a file the host wrote
// into) and goes back.
Outcome finish_file(const Step& s, const std::string& aside) {
  auto st = stamp_or(s, s.stage, aside, "cannot verify installed node ownership");
  JEQ_TRY(st);
  if (!st->has_value()) return flush_undone(s);
  bool ours = s.copied;
  if (!ours && s.done) {
    ours = witness_matches(*s.done, **st);
  } else if (!ours) {
    auto same = same_node_at(s.stage, aside, s.stage, slot_name(s.op.parameter));
    if (!same.ok()) return err(s.conflict("cannot verify incomplete installed-file ownership"));
    ours = *same;
  }
  if (ours) {
    auto seen = observe_host_node(s.stage, aside, s.op.node);
    if (!seen.ok()) return err(s.conflict("cannot verify installed node content"));
    ours = seen->matches;
  }
  if (!ours) return put_back(s, s.stage, aside);
  if (!host::unlink_beneath(s.stage, aside).ok()) return err(s.conflict("cannot remove installed node"));
  return flush_undone(s);
}

// Moved aside first and proven there: a node of the host's at the leaf
// (one it put there, or the commit's file it wrote into) fails the proof in
// the stage and goes straight back.
Outcome undo_file(const Step& s) {
  const std::string aside = aside_file_name(s.op.parameter);
  auto set_aside = move_aside(s, aside, "cannot remove installed node");
  JEQ_TRY(set_aside);
  return finish_file(s, aside);
}

// The installed link in the stage, back under its staged name: proven the
// commit's by identity and target it stays there; else it goes back.
Outcome finish_symlink(const Step& s, const std::string& aside) {
  auto st = stamp_or(s, s.stage, aside, "cannot verify installed symlink ownership");
  JEQ_TRY(st);
  if (!st->has_value()) return flush_undone(s);
  std::optional<NodeWitness> w = s.done ? s.done : s.intent.source;
  bool ours = s.copied || (w && witness_matches(*w, **st));
  if (ours) {
    auto seen = observe_host_node(s.stage, aside, s.op.node);
    if (!seen.ok()) return err(s.conflict("cannot verify installed symlink content"));
    ours = seen->matches;
  }
  if (!ours) return put_back(s, s.stage, aside);
  return flush_undone(s);
}

Outcome undo_symlink(const Step& s) {
  const std::string aside = staged_link_name(s.op.parameter);
  auto leaf = stamp_or(s, s.parent, s.leaf, "cannot verify installed symlink ownership");
  JEQ_TRY(leaf);
  if (leaf->has_value()) {
    std::optional<NodeWitness> w = s.done ? s.done : s.intent.source;
    // Replaced by the host: its node stays.
    if (!(s.copied || (w && witness_matches(*w, **leaf)))) return flush_undone(s);
    auto set_aside = move_aside(s, aside, "cannot remove installed symlink");
    JEQ_TRY(set_aside);
    if (!*set_aside) return flush_undone(s);
  }
  return finish_symlink(s, aside);
}

Outcome undo_mode(const Step& s) {
  auto fd = host::open_beneath(s.parent, s.leaf, O_RDONLY | O_DIRECTORY);
  if (!fd.ok()) {
    // Removed or replaced by the host: nothing of the commit is there.
    if (vanished(fd.error().os_code())) return {};
    return err(s.conflict("cannot open directory for mode rollback"));
  }
  // Proven and changed through the one handle: no other node can be met.
  auto now = host::stamp_open_directory(fd->get(), s.op.path.view());
  if (!now.ok()) return err(s.conflict("cannot verify mode-change ownership"));
  if (s.done && !s.copied && !witness_matches(*s.done, *now)) return {};
  auto old_mode = static_cast<mode_t>(s.op.node.mode & 07777);
  auto new_mode = static_cast<mode_t>(s.op.parameter & 07777);
  if (now->mode == new_mode && new_mode != old_mode) {
    if (!host::set_mode(fd->get(), old_mode).ok()) return err(s.conflict("cannot restore directory mode"));
  } else if (now->mode != old_mode) {
    // A mode the host chose after the commit's is the host's.
    return {};
  }
  // The old mode is durable before a lower operation is undone.
  if (!host::full_sync(fd->get()).ok()) return err(s.conflict("cannot sync restored directory mode"));
  return {};
}

// Operations whose undo removes the node they added.
bool adds_node(const PlanOperation& op) {
  return op.kind == K::InstallFile || op.kind == K::InstallSymlink || op.kind == K::CreateDirectory;
}

// The leaf holds the node an earlier Quarantine of the same path moved away:
// an earlier attempt undid this operation and already restored that node.
bool restored_below(const CommitPlan& plan, const JournalState& journal, uint32_t index, const Step& s) {
  if (!adds_node(s.op)) return false;
  auto leaf = host::stamp_at(s.parent, s.leaf);
  if (!leaf.ok() || !leaf->has_value()) return false;
  for (uint32_t q = 0; q < index; ++q) {
    const PlanOperation& other = plan.operations[q];
    auto done = journal.dones.find(q);
    if (other.kind != K::Quarantine || other.path != s.op.path || done == journal.dones.end()) continue;
    if (!s.copied) {
      if (witness_matches(done->second, **leaf)) return true;
      continue;
    }
    // In a copied tree: the slot gave its node back, and the leaf is what a
    // copy keeps of that original.
    auto held = host::stamp_at(s.quarantine, slot_name(other.parameter));
    if (!held.ok() || held->has_value()) continue;
    auto same = carried_over(s.parent, s.leaf, other.node);
    if (same.ok() && *same) return true;
  }
  return false;
}

// Whether the directory at the operation's path carries the commit's
// ownership marker for it.
Result<bool, host::HostError> carries_marker(const Step& s) {
  auto fd = host::open_beneath(s.parent, s.leaf, O_RDONLY | O_DIRECTORY);
  if (!fd.ok()) return err(host::HostError::io("open created directory", s.op.path.text(), fd.error()));
  auto marked = verify_ownership_marker(fd->get(), s.plan.transaction, s.index);
  if (!marked.ok())
    return err(host::HostError::io("verify directory ownership marker", s.op.path.text(), marked.error()));
  return *marked;
}

// Whether an operation the journal holds no intent for left its mark on the
// host all the same. A real crash keeps every flushed record, so only a
// journal that lost records (a storage that dropped flushed data, a
// tampered data directory) shows one; each mark is the operation's own (a
// slot holding a node, the staged inode or link at the path, the ownership
// marker, the new mode), never a node merely present.
Result<bool, host::HostError> shows_effect(const Step& s) {
  switch (s.op.kind) {
    case K::Quarantine: {
      auto held = host::stamp_at(s.quarantine, slot_name(s.op.parameter));
      JEQ_TRY(held);
      return held->has_value();
    }
    case K::CreateDirectory: {
      auto leaf = host::stamp_at(s.parent, s.leaf);
      JEQ_TRY(leaf);
      if (!leaf->has_value() || (*leaf)->kind != NodeKind::Directory) return false;
      auto staged = host::stamp_at(s.stage, staged_directory_name(s.index));
      JEQ_TRY(staged);
      if (!staged->has_value()) return true;
      return carries_marker(s);
    }
    case K::InstallFile: return same_node_at(s.parent, s.leaf, s.stage, slot_name(s.op.parameter));
    case K::InstallSymlink: {
      auto staged = host::stamp_at(s.stage, staged_link_name(s.op.parameter));
      JEQ_TRY(staged);
      if (staged->has_value()) return false;
      auto seen = observe_host_node(s.parent, s.leaf, s.op.node);
      JEQ_TRY(seen);
      return seen->matches;
    }
    case K::SetDirectoryMode: {
      auto leaf = host::stamp_at(s.parent, s.leaf);
      JEQ_TRY(leaf);
      return leaf->has_value() && (*leaf)->kind == NodeKind::Directory && (*leaf)->mode == (s.op.parameter & 07777) &&
             (*leaf)->mode != s.op.node.mode;
    }
  }
  return false;
}

// Whether a node at an operation's path, where the journal holds no record
// of any operation, is the commit's own, as only the commit could have made
// it: the staged inode, a directory carrying the ownership marker, a link
// that is one node with its staged name (whose identity then stands for the
// intent's witness, filled into `record`), or a node in the operation's
// quarantine slot. A staged link that is missing proves nothing: a commit
// cut off while it staged never made it. A directory at its new mode proves
// nothing either: the host may have set that mode itself.
Result<bool, host::HostError> proves_own(const Step& s, IntentRecord& record) {
  switch (s.op.kind) {
    case K::Quarantine: {
      auto held = host::stamp_at(s.quarantine, slot_name(s.op.parameter));
      JEQ_TRY(held);
      return held->has_value();
    }
    case K::CreateDirectory: {
      auto leaf = host::stamp_at(s.parent, s.leaf);
      JEQ_TRY(leaf);
      if (!leaf->has_value() || (*leaf)->kind != NodeKind::Directory) return false;
      // The commit's directory still in the stage is not the one at the path.
      auto staged = host::stamp_at(s.stage, staged_directory_name(s.index));
      JEQ_TRY(staged);
      if (staged->has_value()) return false;
      return carries_marker(s);
    }
    case K::InstallFile: return same_node_at(s.parent, s.leaf, s.stage, slot_name(s.op.parameter));
    case K::InstallSymlink: {
      const std::string staged_name = staged_link_name(s.op.parameter);
      auto same = same_node_at(s.parent, s.leaf, s.stage, staged_name);
      JEQ_TRY(same);
      if (!*same) return false;
      auto staged = host::stamp_at(s.stage, staged_name);
      JEQ_TRY(staged);
      if (!staged->has_value()) return false;
      record.source = witness_of(**staged);
      return true;
    }
    case K::SetDirectoryMode: return false;
  }
  return false;
}

// How an operation the journal holds no record of is told applied: by the
// marks it leaves, where the journal may have lost records of a commit
// that began, or only by the proofs of `proves_own`, where nothing says the
// commit ever touched the workspace.
enum class Unrecorded { Marked, Proven };

// Classifies an operation without a done record and undoes what it left;
// the parent is resolved.
Outcome undo_at(const JournalState& journal, const Step& s) {
  if (s.away) {
    // The commit's nodes went along with the parent and are the host's
    // now; an original still in the quarantine is the commit's to place
    // (it cannot go back to a parent that is gone), and a directory it
    // created keeps no marker of jeq's.
    if (s.op.kind == K::CreateDirectory) return created_elsewhere(s);
    if (s.op.kind != K::Quarantine) return {};
    return undo_quarantine(s);
  }
  if (restored_below(s.plan, journal, s.index, s)) return flush_undone(s);
  if (!s.done) {
    Classified v = Verdict::NothingToUndo;
    switch (s.op.kind) {
      case K::Quarantine: v = classify_quarantine(s); break;
      case K::CreateDirectory: v = classify_create(s); break;
      case K::InstallFile: v = classify_file(s); break;
      case K::InstallSymlink: v = classify_symlink(s); break;
      case K::SetDirectoryMode: v = classify_mode(s); break;
    }
    JEQ_TRY(v);
    if (*v == Verdict::NothingToUndo) {
      // A directory the commit created that the host renamed or moved
      // before its path was read leaves nothing at the path.
      if (s.op.kind == K::CreateDirectory) return created_elsewhere(s);
      return flush_undone(s);
    }
    // ToUndo, or the host's node in a quarantine slot: the quarantine's
    // undo proves the slot's node and puts back what is not the original.
  }
  switch (s.op.kind) {
    case K::Quarantine: return undo_quarantine(s);
    case K::CreateDirectory: return undo_create(s);
    case K::InstallFile: return undo_file(s);
    case K::InstallSymlink: return undo_symlink(s);
    case K::SetDirectoryMode: return undo_mode(s);
  }
  return {};
}

// A quarantine's slot, once its operation is undone, is empty, or still
// names the node its path holds again (a move whose source's removal a
// power loss undid): any other node there is one the walk did not account
// for, and neither its record nor the transaction directory may go.
Outcome slot_accounted(const Step& s) {
  if (s.op.kind != K::Quarantine) return {};
  const std::string slot = slot_name(s.op.parameter);
  auto held = stamp_or(s, s.quarantine, slot, kUnaccounted);
  JEQ_TRY(held);
  if (!held->has_value()) return {};
  if (!s.away && one_node(s.parent, s.leaf, s.quarantine, slot)) return {};
  return err(s.conflict(kUnaccounted));
}

// One operation undone and its slot accounted for.
Outcome undo_one(const JournalState& journal, const Step& s) {
  JEQ_TRY(undo_at(journal, s));
  return slot_accounted(s);
}

// `intent` is null for an operation the journal holds no record of: it is
// undone only where it shows its effect, and without a parent witness its
// parent is taken as it stands (the nodes themselves are still proven).
Outcome roll_back_one(const CommitPlan& plan, const JournalState& journal, uint32_t index, const IntentRecord* intent,
                      std::optional<NodeWitness> done, int root, int stage, int quarantine, Unrecorded unrecorded,
                      bool copied, KeptAside& kept) {
  const PlanOperation& op = plan.operations[index];
  auto conflict = [&](const char* reason, std::optional<vfs::VPath> path) {
    return RecoveryConflict{plan.transaction, reason, std::move(path)};
  };
  if (op.path.is_root()) return err(conflict("recovery operation targets the workspace root", op.path));
  PathParts pp = split_path(op.path);
  if (intent != nullptr && !intent->parent) {
    return err(conflict("recovery intent lacks a parent-directory witness", pp.parent));
  }
  host::Fd parent;
  bool away = false;
  if (pp.parent.is_root()) {
    int dup = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return err(conflict("cannot open witnessed recovery parent", pp.parent));
    parent = host::Fd(dup);
  } else {
    auto fd = host::open_beneath(root, pp.parent.view(), O_RDONLY | O_DIRECTORY);
    if (fd.ok()) {
      parent = std::move(*fd);
    } else if (vanished(fd.error().os_code())) {
      // Removed, moved away, or a file or link where the directory was.
      away = true;
    } else {
      return err(conflict(intent == nullptr ? kUnrecordedUnknown : "cannot open witnessed recovery parent", pp.parent));
    }
  }
  IntentRecord record = intent != nullptr ? *intent : IntentRecord{};
  Step s{plan, index, op, record, done, parent.get(), pp.leaf, stage, quarantine, copied, &kept, away, root};
  if (intent == nullptr) {
    if (away) {
      // Only an original in the quarantine is left to place.
      if (op.kind != K::Quarantine) return {};
    } else {
      auto marked = unrecorded == Unrecorded::Proven ? proves_own(s, record) : shows_effect(s);
      if (!marked.ok()) return err(s.conflict(kUnrecordedUnknown));
      if (!*marked) return {};
    }
  } else if (!away) {
    auto st = host::stamp_open_directory(parent.get(), pp.parent.view());
    if (!st.ok()) return err(conflict("cannot inspect witnessed recovery parent", pp.parent));
    // A copied tree's parents are all new directories at their paths; the
    // nodes below still prove themselves one by one. Elsewhere another
    // directory at the parent's path is the host's: the commit's own went
    // away with the one it replaced.
    if (!copied && !witness_matches(*intent->parent, *st)) {
      parent.reset();
      s.parent = -1;
      s.away = true;
    }
  }
  return undo_one(journal, s);
}

}  // namespace

Result<bool, host::HostError> same_node_at(int dir_a, std::string_view name_a, int dir_b, std::string_view name_b) {
  auto a = host::stamp_at(dir_a, name_a);
  JEQ_TRY(a);
  auto b = host::stamp_at(dir_b, name_b);
  JEQ_TRY(b);
  if (!a->has_value() || !b->has_value()) return false;
  return (*a)->kind == (*b)->kind && (*a)->file_id == (*b)->file_id;
}

namespace {

Outcome roll_back_all(int root, const CommitPlan& plan, const JournalState& journal, int stage, int quarantine,
                      Unrecorded unrecorded, std::vector<KeptNode>* kept_out) {
  const bool copied = tree_copied(root, plan, journal, stage, quarantine);
  KeptAside kept(root);
  auto undo = [&](uint32_t index) {
    auto intent = journal.intents.find(index);
    const IntentRecord* recorded = intent == journal.intents.end() ? nullptr : &intent->second;
    std::optional<NodeWitness> done;
    if (auto d = journal.dones.find(index); d != journal.dones.end()) done = d->second;
    return roll_back_one(plan, journal, index, recorded, done, root, stage, quarantine, unrecorded, copied, kept);
  };
  auto walked = walk_operations(plan, plan.operations.size(), root, quarantine, undo, Cut());
  if (kept_out != nullptr) *kept_out = kept.take();
  return walked;
}

// Whether `path` is a directory the commit created (`created`) that the
// host renamed or moved since, itself or with a created directory above it:
// it is the host's then, with everything in it, as recovery finds it after
// a kill. A created directory that is still in its parent went along with
// whatever the host did to a parent that was there before the commit, and
// is taken back through that parent's handle like everything else in it.
Result<bool, RecoveryConflict> created_moved(const TakeBack& t, const std::set<vfs::VPath>& created,
                                             const vfs::VPath& path) {
  for (vfs::VPath at = path; created.contains(at);) {
    const PathParts pp = split_path(at);
    auto self = t.parents.find(at);
    auto parent = t.parents.find(pp.parent);
    // A created directory never pinned was never moved into place.
    if (self == t.parents.end() || parent == t.parents.end()) return false;
    auto here = host::stamp_at(parent->second.get(), pp.leaf);
    auto held = host::stamp_open_directory(self->second.get(), at.view());
    if (!here.ok() || !held.ok()) return err(RecoveryConflict{t.plan.transaction, "cannot inspect created parent", at});
    if (!here->has_value() || !witness_matches(witness_of(*held), **here)) return true;
    at = pp.parent;
  }
  return false;
}

}  // namespace

Result<void, RecoveryConflict> rollback_incomplete_commit(int root, const CommitPlan& plan, const JournalState& journal,
                                                          int stage, int quarantine, std::vector<KeptNode>* kept) {
  return roll_back_all(root, plan, journal, stage, quarantine, Unrecorded::Marked, kept);
}

Result<void, RecoveryConflict> undo_proven_operations(int root, const CommitPlan& plan, int stage, int quarantine,
                                                      std::vector<KeptNode>* kept) {
  return roll_back_all(root, plan, JournalState{}, stage, quarantine, Unrecorded::Proven, kept);
}

Result<void, RecoveryConflict> take_back_commit(const TakeBack& t) {
  std::set<vfs::VPath> created;
  for (size_t i = 0; i < t.count && i < t.plan.operations.size(); ++i) {
    const PlanOperation& op = t.plan.operations[i];
    if (op.kind == K::CreateDirectory) created.insert(op.path);
  }
  auto undo = [&](uint32_t index) -> Outcome {
    const PlanOperation& op = t.plan.operations[index];
    const PathParts pp = split_path(op.path);
    auto parent = t.parents.find(pp.parent);
    if (parent == t.parents.end()) {
      return err(RecoveryConflict{t.plan.transaction, "commit parent was not pinned", pp.parent});
    }
    auto intent = t.journal.intents.find(index);
    IntentRecord record = intent == t.journal.intents.end() ? IntentRecord{} : intent->second;
    std::optional<NodeWitness> done;
    if (auto d = t.journal.dones.find(index); d != t.journal.dones.end()) done = d->second;
    Step s{t.plan,       index, op,      record, done,  parent->second.get(), pp.leaf, t.stage,
           t.quarantine, false, &t.kept, false,  t.root};
    if (op.kind == K::CreateDirectory) {
      if (auto created = t.parents.find(op.path); created != t.parents.end()) s.created = created->second.get();
    }
    auto away = created_moved(t, created, pp.parent);
    JEQ_TRY(away);
    if (*away) {
      s.parent = -1;
      s.away = true;
    }
    return undo_one(t.journal, s);
  };
  return walk_operations(t.plan, t.count, t.root, t.quarantine, undo, t.cut);
}

}  // namespace jeq::commit
