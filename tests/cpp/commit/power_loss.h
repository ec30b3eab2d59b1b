// Power-loss states of a recorded protocol, rebuilt on real directories.
//
// A Recorder, installed as the host layer's durable-call observer, numbers
// the calls below one directory tree that decide what stable storage may
// hold, and keeps what undoing each needs: handles of the directories and
// nodes involved, the old mode, a file's length before a write, and for a
// removal a second name in a stash directory that keeps the node alive. It
// refuses every call from a chosen index on (the process dies there) and
// turns flushes into no-ops: their effect is only modelled.
//
// `power_loss_states` derives from a reference recording the states a power
// loss may leave at every crash point. A change that a later flush covers is
// on disk (a name change by a flush of its directory, a mode or file bytes by
// a flush of the node). Any other change may be missing: at most two of them,
// or one and one file cut short. A change stays only if every later change of
// the same name stays; a move between two directories loses one half only
// where a flush forced the other; a file's unflushed bytes end at a write
// boundary or anywhere within its last write. `apply_power_loss` turns the
// live state of a run stopped at the same crash point into one of them by
// undoing the missing changes, so recovery then meets it on disk.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "call_log.h"
#include "host/durable_seam.h"
#include "host/fd.h"

namespace jeq::commit::testing {

using host::seam::DurableOp;

// A node seen by a recording: its inode and a handle kept to reach it later
// (a writable descriptor for written files, a path handle otherwise).
struct NodeRef {
  uint64_t inode = 0;
  std::shared_ptr<const host::Fd> handle;
};

struct RecordedCall {
  DurableOp op = DurableOp::Sync;
  std::string shape;  // the call with run-specific names masked
  std::string phase;
  bool ok = false;
  NodeRef dir, to_dir;
  std::string name, to_name;
  NodeRef node;  // the node named, made, written, changed or flushed
  bool is_dir = false;
  uint64_t length_before = 0, length_after = 0;  // Write
  mode_t old_mode = 0;                           // Chmod
  std::string stash;                             // Unlink, RemoveDirectory
};

class Recorder : public host::seam::DurableObserver {
 public:
  // Records calls below `root`; removed nodes get names in `stash`.
  Recorder(std::string root, int stash, int64_t limit = -1);
  ~Recorder() override;

  host::seam::Verdict before(const host::seam::DurableCall& call) override;
  void after(const host::seam::DurableCall& call) override;

  void set_phase(std::string phase) { phase_ = std::move(phase); }
  const std::vector<RecordedCall>& calls() const { return calls_; }
  // Whether a call was refused: the run died at the limit.
  bool stopped() const { return stopped_; }

 private:
  NodeRef node_of(int fd, bool writable);
  NodeRef dir_of(int fd);
  bool below_root(int fd) const;

  std::string root_;
  int stash_;
  int64_t limit_;
  bool stopped_ = false;
  bool pending_ = false;
  std::string phase_;
  uint64_t stash_counter_ = 0;
  std::vector<RecordedCall> calls_;
  std::vector<NodeRef> handles_;
};

// Skips every flush of the process and records nothing: runs that only need
// a state, not its durability, stop paying for flushes.
class NoFlush : public host::seam::DurableObserver {
 public:
  host::seam::Verdict before(const host::seam::DurableCall& call) override;
  void after(const host::seam::DurableCall&) override {}
};

// One change a call made, as a power loss may keep or lose it.
struct Change {
  enum class Kind { Add, Remove, Move, Mode, Data };
  Kind kind = Kind::Add;
  size_t call = 0;
  uint64_t dir = 0;  // the directory holding the name (Add, Remove, Move)
  std::string name, to_name;
  uint64_t node = 0;
  bool is_dir = false;
  int pair = -1;  // the other half of a move between two directories
  bool undoable = true;
  size_t covered_at = SIZE_MAX;  // the first flush after it that covers it
};

std::vector<Change> changes_of(const std::vector<RecordedCall>& calls);

struct Cut {
  size_t write_call;  // a call writing the file
  uint64_t length;
};

struct PowerLossState {
  size_t crash = 0;             // the calls before this index ran
  std::vector<size_t> dropped;  // changes missing from the disk
  std::vector<Cut> cuts;
  std::string deviation;  // the kind of state, for the report
};

std::vector<PowerLossState> power_loss_states(const std::vector<RecordedCall>& calls);

// Makes the live state of a run stopped at `state.crash` the power-loss
// state; the live calls must match the reference's. Returns what failed.
std::string apply_power_loss(const std::vector<RecordedCall>& live, const PowerLossState& state, int stash);

// Whether the live calls before `crash` are the reference's.
std::string compare_calls(const std::vector<RecordedCall>& reference, const std::vector<RecordedCall>& live,
                          size_t crash);

}  // namespace jeq::commit::testing
