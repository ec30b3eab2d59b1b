// Rebuilding the power-loss states of a crash-matrix shape's commit (with its
// clean-up) or of the recovery that rolls it back, and recovering them: the
// machinery of the crash-state explorer and of the tests that pick single
// states from it. Every run lives on a memory file system when there is one
// and skips real flushes: only the protocol is under test.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "power_loss.h"

namespace jeq::commit::testing {

// A commit recorded from its transaction directory to its clean-up, or the
// recovery of a commit stopped right after `stop`.
struct Scenario {
  std::string label;
  std::optional<CommitFaultPoint> stop;
};

inline const char* kind_text(PlanOperationKind k) {
  switch (k) {
    case PlanOperationKind::Quarantine: return "quarantine";
    case PlanOperationKind::CreateDirectory: return "create directory";
    case PlanOperationKind::InstallFile: return "install file";
    case PlanOperationKind::InstallSymlink: return "install link";
    case PlanOperationKind::SetDirectoryMode: return "set mode";
  }
  return "?";
}

// Freeing disk blocks by the thousand is slow; memory is not.
inline const std::string& state_base() {
  static const std::string base = ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
  return base;
}

// One run of a scenario, stopped after `limit` recorded calls (or complete).
struct Live {
  Live() : w(state_base()), stash(state_base()) {}
  Workspace w;
  TestDir stash;
  Tree before;
  Prepared p;
  std::vector<RecordedCall> calls;
};

inline std::unique_ptr<Live> run_live(const Shape& shape, const Scenario& sc, int64_t limit) {
  using FK = CommitFaultPoint::Kind;
  // Flushes are only modelled: no run of the explorer waits for the disk.
  NoFlush quiet;
  std::optional<Observing> unflushed(std::in_place, quiet);
  auto live = std::make_unique<Live>();
  Workspace& w = live->w;
  shape.setup(w);
  live->before = w.tree();
  live->p = shape.prepare(w);
  const Prepared& p = live->p;
  Recorder rec(w.ws.path(), live->stash.fd(), limit);
  if (!sc.stop) {
    unflushed.reset();
    Observing on(rec);
    rec.set_phase("transaction directory and plan");
    Attempt a(w, p, false);
    if (!a.tx.valid()) {
      live->calls = rec.calls();
      return live;
    }
    size_t last = p.plan.operations.size();
    auto r = a.run([&](const CommitFaultPoint& pt) {
      switch (pt.kind) {
        case FK::PlanSynced: rec.set_phase("journal and stage"); break;
        case FK::IntentSynced:
          rec.set_phase(std::string("apply ") + kind_text(p.plan.operations[pt.index].kind) + " and its done record");
          break;
        case FK::DoneSynced:
          if (pt.index + 1 == last) rec.set_phase("ownership markers");
          break;
        case FK::OwnershipMarkersCleared: rec.set_phase("completion marker"); break;
        default: break;
      }
      return false;
    });
    a.tx.reset();
    if (r.ok()) {
      rec.set_phase("clean-up");
      (void)remove_transaction_workspace(w.runtime.transactions->get(), a.name);
    }
  } else {
    {
      Attempt a(w, p);
      auto r = a.run([&](const CommitFaultPoint& pt) { return pt == *sc.stop; });
      EXPECT_FALSE(r.ok());
    }
    unflushed.reset();
    Observing on(rec);
    rec.set_phase("rollback");
    (void)recover(w);
  }
  live->calls = rec.calls();
  return live;
}

// What the reference run of a scenario tells every state of it.
struct Reference {
  std::vector<RecordedCall> calls;
  std::vector<Change> changes;
  std::optional<size_t> marker_change;  // what puts the completion marker's name in place
  Tree committed;                       // without inodes
};

// The reference run of a scenario, complete, and what it tells every state.
inline Reference make_reference(const Shape& shape, const Scenario& sc) {
  Reference ref;
  auto live = run_live(shape, sc, -1);
  ref.calls = live->calls;
  ref.committed = without_inodes(live->w.tree());
  if (!sc.stop) {
    EXPECT_EQ(live->w.state(live->p), store::TransactionState::Committed) << sc.label;
    EXPECT_TRUE(transactions_empty(live->w));
  } else {
    EXPECT_EQ(live->w.tree(), live->before) << sc.label << ": the recorded recovery did not roll back";
  }
  ref.changes = changes_of(ref.calls);
  for (size_t i = 0; i < ref.changes.size(); ++i) {
    const Change& ch = ref.changes[i];
    bool names_marker = ch.kind == Change::Kind::Move ? ch.to_name == kMarkerName
                                                      : ch.kind == Change::Kind::Add && ch.name == kMarkerName;
    if (names_marker) ref.marker_change = i;
  }
  if (!sc.stop) {
    EXPECT_TRUE(ref.marker_change.has_value()) << sc.label;
  }
  return ref;
}

inline bool expects_committed(const Reference& ref, const PowerLossState& s) {
  if (!ref.marker_change) return false;
  const Change& m = ref.changes[*ref.marker_change];
  return m.call < s.crash && std::find(s.dropped.begin(), s.dropped.end(), *ref.marker_change) == s.dropped.end();
}

inline std::string phase_of(const Reference& ref, size_t crash) {
  if (crash == 0) return "before the first call";
  std::string phase = ref.calls[crash - 1].phase;
  for (size_t i = 0; i < crash; ++i) {
    const RecordedCall& c = ref.calls[i];
    if (c.op == DurableOp::Rename && is_retired_name(c.to_name) && phase == "rollback") return "recovery clean-up";
  }
  return phase;
}

inline std::string describe(const Reference& ref, const PowerLossState& s) {
  std::string out = "crash before call " + std::to_string(s.crash);
  if (s.crash < ref.calls.size()) out += " (" + ref.calls[s.crash].shape + ")";
  out += " in " + phase_of(ref, s.crash) + ": " + s.deviation;
  for (size_t d : s.dropped) out += "; lost " + ref.calls[ref.changes[d].call].shape;
  for (const Cut& c : s.cuts) out += "; " + ref.calls[c.write_call].shape + " cut to " + std::to_string(c.length);
  return out;
}

inline std::string recovery_text(const RecoveryRun& r) {
  if (!r.error.empty()) return "error: " + r.error;
  if (!r.conflicts.empty()) {
    const RecoveryConflict& c = r.conflicts[0];
    return "conflict: " + c.reason + " @ " + (c.path ? c.path->text() : "-");
  }
  return "finalized " + std::to_string(r.finalized) + ", rolled back " + std::to_string(r.rolled_back) + ", cleaned " +
         std::to_string(r.cleaned);
}

// Every node the plan does not touch keeps its path and inode.
inline std::string untouched_kept(const Tree& before, const Tree& now, const CommitPlan& plan) {
  for (const auto& [path, node] : before) {
    VPath p = P(path);
    bool touched = std::any_of(plan.operations.begin(), plan.operations.end(),
                               [&](const PlanOperation& op) { return p.is_within(op.path); });
    if (touched) continue;
    auto it = now.find(path);
    if (it == now.end() || it->second.inode != node.inode) return "untouched " + path + " lost its inode";
  }
  return "";
}

// A fresh run stopped where the state's crash is, turned into the state.
inline std::unique_ptr<Live> rebuild(const Shape& shape, const Scenario& sc, const Reference& ref,
                                     const PowerLossState& s, std::string& error) {
  auto live = run_live(shape, sc, static_cast<int64_t>(s.crash));
  error = compare_calls(ref.calls, live->calls, s.crash);
  if (error.empty()) error = apply_power_loss(live->calls, s, live->stash.fd());
  return live;
}

// Recovers a rebuilt state twice; empty when everything held.
// Empty when the workspace holds the tree the state settles to (the commit's
// where it was durably complete, else the one before it) and no transaction
// directory is left.
inline std::string settled_as_expected(const Live& live, const Reference& ref, const PowerLossState& s,
                                       const Tree& settled) {
  if (expects_committed(ref, s)) {
    if (without_inodes(settled) != ref.committed) return "the committed tree is not whole";
    if (auto e = untouched_kept(live.before, settled, live.p.plan); !e.empty()) return e;
  } else if (settled != live.before) {
    return "the tree before the commit is not back";
  }
  if (!transactions_empty(live.w)) return "a transaction directory is left";
  return "";
}

inline std::string recover_twice(Live& live, const Reference& ref, const PowerLossState& s) {
  Workspace& w = live.w;
  NoFlush quiet;
  Observing on(quiet);
  RecoveryRun first = recover(w);
  if (!first.error.empty() || !first.conflicts.empty()) return "first recovery: " + recovery_text(first);
  Tree settled = w.tree();
  if (auto e = settled_as_expected(live, ref, s, settled); !e.empty()) return e;
  RecoveryRun second = recover(w);
  if (!second.error.empty() || !second.conflicts.empty() ||
      second.finalized + second.rolled_back + second.cleaned != 0) {
    return "second recovery: " + recovery_text(second);
  }
  if (w.tree() != settled) return "the second recovery changed the tree";
  return "";
}

inline std::string check_state(const Shape& shape, const Scenario& sc, const Reference& ref, const PowerLossState& s) {
  std::string error;
  auto live = rebuild(shape, sc, ref, s, error);
  if (!error.empty()) return error;
  return recover_twice(*live, ref, s);
}

// The commit, then the recovery after each operation and after verification.
inline std::vector<Scenario> scenarios_of(const Shape& shape) {
  using FK = CommitFaultPoint::Kind;
  std::vector<Scenario> out{{"commit", std::nullopt}};
  Workspace w(state_base());
  shape.setup(w);
  Prepared p = shape.prepare(w);
  for (uint32_t i = 0; i < p.plan.operations.size(); ++i) {
    out.push_back(
        {"rollback after OperationApplied(" + std::to_string(i) + ")", CommitFaultPoint{FK::OperationApplied, i}});
  }
  out.push_back({"rollback after Verified", CommitFaultPoint{FK::Verified, 0}});
  return out;
}

}  // namespace jeq::commit::testing
