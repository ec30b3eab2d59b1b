/*
 * Records the durable calls a run makes below one directory, works out which disk contents a power
 * loss could leave, and rebuilds one of them on a live tree. Recorder::before files each call with
 * what undoing it needs, and Recorder::after marks it as having succeeded. changes_of turns such a
 * log into name, mode and data changes with the flush that covers each, and Enumerator combines
 * the uncovered ones into states. A state names changes by their index in changes_of, so
 * apply_power_loss fits a live log only if it matches the reference call for call up to the crash,
 * which compare_calls checks.
 */
#include "power_loss.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <utility>

#include "commit/durable_file.h"

namespace jeq::commit::testing {

using host::seam::DurableCall;
using host::seam::Verdict;
using K = Change::Kind;

namespace {

// Tells which part of a DurableCall identifies its target: the directory and name when true, the
// open descriptor when false.
bool names_entry(DurableOp op) {
  switch (op) {
    case DurableOp::Create:
    case DurableOp::Mkdir:
    case DurableOp::Symlink:
    case DurableOp::Link:
    case DurableOp::Rename:
    case DurableOp::Unlink:
    case DurableOp::RemoveDirectory: return true;
    case DurableOp::Write:
    case DurableOp::Chmod:
    case DurableOp::Sync: return false;
  }
  return false;
}

// Returns an empty string when the link cannot be read. readlink adds no terminating zero, so the
// length comes from its result.
std::string fd_path(int fd) {
  char buf[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Names that differ between two runs of one protocol: transaction ids and
// temporaries.
std::string masked(std::string_view name) {
  // A temporary is masked whole, before the digit scan, so nothing of its name reaches the shape.
  if (is_temporary_name(name)) return "<tmp>";
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    size_t j = i;
    while (j < name.size() && std::isxdigit(static_cast<unsigned char>(name[j]))) ++j;
    // Only a run of exactly 64 hex digits counts as an id: 64 digits followed by ".retired" become
    // "<id>.retired", while the short runs "e" and "ed" in the suffix are copied unchanged.
    if (j - i == 64) {
      out += "<id>";
    } else {
      // When name[i] is no hex digit, j equals i. Taking at least one character here and in the
      // step below keeps the loop moving.
      out.append(name.substr(i, std::max(j, i + 1) - i));
    }
    i = std::max(j, i + 1);
  }
  return out;
}

// Masks each component by itself, because the test for a temporary looks at a single name and not
// at a path.
std::string masked_path(std::string_view path) {
  std::string out;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    if (!out.empty()) out += '/';
    out += masked(path.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

// False also when the directory cannot be opened or read as one; the caller then lets the real
// removal run and give its own result. After fdopendir succeeds, closedir closes the descriptor
// too.
bool directory_is_empty(int dir, const std::string& name) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return false;
  }
  bool empty = true;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") empty = false;
  }
  ::closedir(d);
  return empty;
}

// A failed open becomes a null handle, so a NodeRef can carry an inode without a handle.
std::shared_ptr<const host::Fd> share_fd(int fd) { return fd < 0 ? nullptr : host::share(host::Fd(fd)); }

}  // namespace

Recorder::Recorder(std::string root, int stash, int64_t limit) : root_(std::move(root)), stash_(stash), limit_(limit) {}

Recorder::~Recorder() = default;

// The character after the prefix must be a slash: with root "/t/w", "/t/w/a" is below it and
// "/t/work" is not. The root has to be spelled as /proc shows it, with symbolic links resolved.
bool Recorder::below_root(int fd) const {
  std::string p = fd_path(fd);
  return p == root_ || (p.size() > root_.size() && p.compare(0, root_.size(), root_) == 0 && p[root_.size()] == '/');
}

// Gives one shared handle per inode. Keeping it open also keeps the inode number from being reused
// for another node while recording goes on. Devices are not compared, so the nodes have to lie on
// one filesystem.
NodeRef Recorder::dir_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return {};
  auto ino = static_cast<uint64_t>(st.st_ino);
  for (const auto& h : handles_) {
    if (h.inode == ino) return h;
  }
  NodeRef r{ino, share_fd(::openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC))};
  handles_.push_back(r);
  return r;
}

// Shares the handle table with dir_of. Written files need a writable handle because
// apply_power_loss later calls ftruncate on it, which a path handle does not allow.
NodeRef Recorder::node_of(int fd, bool writable) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return {};
  auto ino = static_cast<uint64_t>(st.st_ino);
  for (auto& h : handles_) {
    if (h.inode != ino) continue;
    if (!writable) return h;
    // A writable handle replaces a path handle of the same node.
    int flags = ::fcntl(h.handle->get(), F_GETFL);
    if (flags >= 0 && (flags & O_PATH) == 0) return h;
    // Calls recorded earlier hold their own copy of the NodeRef and keep the path handle; this
    // call and later ones get the writable one.
    h.handle = share_fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    return h;
  }
  int held = writable ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0)
                      : ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_PATH | O_CLOEXEC);
  NodeRef r{ino, share_fd(held)};
  handles_.push_back(r);
  return r;
}

Verdict Recorder::before(const DurableCall& c) {
  // Cleared first, so that a call ignored or refused below cannot make after() complete an older
  // record.
  pending_ = false;
  bool entry = names_entry(c.op);
  // Calls outside the root are not numbered and do not count towards the limit, but their flushes
  // are skipped as well.
  if (!below_root(entry ? c.dir : c.fd)) return c.op == DurableOp::Sync ? Verdict::Done : Verdict::Proceed;
  // With a limit of 3, calls 0, 1 and 2 are recorded and the next is refused. A refused call is
  // not added, so the size stays at 3 and every later call below the root is refused too. A
  // negative limit refuses nothing.
  if (limit_ >= 0 && calls_.size() >= static_cast<size_t>(limit_)) {
    stopped_ = true;
    return Verdict::Fail;
  }
  RecordedCall r;
  r.op = c.op;
  r.phase = phase_;
  r.shape = durable_op_name(c.op);
  if (entry) {
    r.dir = dir_of(c.dir);
    r.name = std::string(c.name);
    r.shape += " " + masked(c.name);
    if (c.op == DurableOp::Rename || c.op == DurableOp::Link) {
      r.to_dir = dir_of(c.to_dir);
      r.to_name = std::string(c.to_name);
      r.shape += " -> " + masked(c.to_name);
    }
    struct stat st;
    // The node behind an existing name has to be looked up before the call runs, since a removal
    // or rename takes the name away. For the three creating calls there is no node yet; after()
    // fills it in.
    if (c.op != DurableOp::Create && c.op != DurableOp::Mkdir && c.op != DurableOp::Symlink &&
        ::fstatat(c.dir, r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      r.node.inode = static_cast<uint64_t>(st.st_ino);
      r.is_dir = S_ISDIR(st.st_mode);
    }
  } else {
    r.node = node_of(c.fd, c.op == DurableOp::Write);
    struct stat st;
    if (::fstat(c.fd, &st) == 0) {
      r.is_dir = S_ISDIR(st.st_mode);
      // Read before the chmod runs, as this is the mode apply_power_loss puts back.
      r.old_mode = st.st_mode & 07777;
    }
    std::string p = fd_path(c.fd);
    r.shape += " " + (p.size() > root_.size() ? masked_path(p.substr(root_.size() + 1)) : std::string("."));
    if (c.op == DurableOp::Write) {
      // The start of the write is the descriptor's offset, which equals the file's length when it
      // is written front to back. Offset 10 with 3 bytes gives 10 and 13.
      off_t at = ::lseek(c.fd, 0, SEEK_CUR);
      r.length_before = at < 0 ? 0 : static_cast<uint64_t>(at);
      r.length_after = r.length_before + c.size;
    }
  }
  // Recorded before the call runs, with ok still false. Unless after() follows, it stays a failed
  // call that keeps its index.
  calls_.push_back(std::move(r));
  pending_ = true;
  RecordedCall& rec = calls_.back();
  // The counter advances with every recorded call, not just removals, so "s7" belongs to call 7.
  std::string stash_name = "s" + std::to_string(stash_counter_++);
  switch (c.op) {
    // The link has to be made while the name still leads to the node. If it fails, stash stays
    // empty and changes_of marks the removal as not undoable, so no state drops it.
    case DurableOp::Unlink:
      // A second name keeps the node, so that a lost removal can be undone.
      if (::linkat(c.dir, rec.name.c_str(), stash_, stash_name.c_str(), 0) == 0) rec.stash = stash_name;
      return Verdict::Proceed;
    case DurableOp::RemoveDirectory:
      // Moved aside instead, when the removal would succeed; the move keeps
      // the directory's identity for a lost removal to bring back.
      if (directory_is_empty(c.dir, rec.name) && ::renameat(c.dir, rec.name.c_str(), stash_, stash_name.c_str()) == 0) {
        rec.stash = stash_name;
        return Verdict::Done;
      }
      // A directory with entries, or one that could not be moved, goes on to the real removal
      // without a stash name.
      return Verdict::Proceed;
    // No flush takes place; the record itself is what changes_of later counts as one.
    case DurableOp::Sync: return Verdict::Done;
    default: return Verdict::Proceed;
  }
}

// Completes the record the preceding before() added, so the two must come in pairs with no other
// recorded call between them.
void Recorder::after(const DurableCall& c) {
  if (!pending_) return;
  pending_ = false;
  RecordedCall& r = calls_.back();
  r.ok = true;
  struct stat st;
  switch (c.op) {
    case DurableOp::Create: r.node = node_of(c.fd, true); break;
    case DurableOp::Mkdir: {
      // The new directory is reached by its name to learn its inode, which later calls inside it
      // are matched against.
      int fd = ::openat(c.dir, r.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        r.node = dir_of(fd);
        ::close(fd);
      }
      r.is_dir = true;
      break;
    }
    case DurableOp::Symlink:
      if (::fstatat(c.dir, r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        r.node.inode = static_cast<uint64_t>(st.st_ino);
      break;
    default: break;
  }
}

// Looks at no path, so flushes are skipped wherever they go.
Verdict NoFlush::before(const DurableCall& call) {
  return call.op == DurableOp::Sync ? Verdict::Done : Verdict::Proceed;
}

// Works in two passes: changes and flushes in call order, then for each change the first later
// flush of its target. For calls 0 create node 9 in directory 5, 1 write 9, 2 sync 9, 3 sync 5,
// the data is covered at 2 and the name at 3. Positions in the result identify changes in pair and
// PowerLossState::dropped.
std::vector<Change> changes_of(const std::vector<RecordedCall>& calls) {
  std::vector<Change> out;
  std::vector<std::pair<size_t, uint64_t>> flushes;
  for (size_t i = 0; i < calls.size(); ++i) {
    const RecordedCall& c = calls[i];
    if (!c.ok) continue;
    Change ch;
    ch.call = i;
    ch.node = c.node.inode;
    ch.is_dir = c.is_dir;
    switch (c.op) {
      case DurableOp::Create:
      case DurableOp::Mkdir:
      case DurableOp::Symlink:
        ch.kind = K::Add;
        ch.dir = c.dir.inode;
        ch.name = c.name;
        out.push_back(ch);
        break;
      case DurableOp::Link:
        ch.kind = K::Add;
        ch.dir = c.to_dir.inode;
        ch.name = c.to_name;
        out.push_back(ch);
        break;
      case DurableOp::Rename:
        // Both names lie in one directory, so one flush covers them and the rename is kept or lost
        // whole.
        if (c.dir.inode == c.to_dir.inode) {
          ch.kind = K::Move;
          ch.dir = c.dir.inode;
          ch.name = c.name;
          ch.to_name = c.to_name;
          out.push_back(ch);
        } else {
          // Two directories are flushed separately, so each half is a change of its own. With 4
          // changes so far, the add becomes 4 with pair 5 and the remove 5 with pair 4; both
          // numbers are taken before either is appended.
          Change add = ch, remove = ch;
          add.kind = K::Add;
          add.dir = c.to_dir.inode;
          add.name = c.to_name;
          add.pair = static_cast<int>(out.size() + 1);
          remove.kind = K::Remove;
          remove.dir = c.dir.inode;
          remove.name = c.name;
          remove.pair = static_cast<int>(out.size());
          out.push_back(add);
          out.push_back(remove);
        }
        break;
      case DurableOp::Unlink:
      case DurableOp::RemoveDirectory:
        ch.kind = K::Remove;
        ch.dir = c.dir.inode;
        ch.name = c.name;
        ch.undoable = !c.stash.empty();
        out.push_back(ch);
        break;
      case DurableOp::Chmod:
        ch.kind = K::Mode;
        out.push_back(ch);
        break;
      case DurableOp::Write:
        ch.kind = K::Data;
        out.push_back(ch);
        break;
      case DurableOp::Sync: flushes.emplace_back(i, c.node.inode); break;
    }
  }
  for (Change& ch : out) {
    uint64_t target = ch.kind == K::Mode || ch.kind == K::Data ? ch.node : ch.dir;
    // Flushes are in call order, so the first match is the earliest. Without one, covered_at stays
    // SIZE_MAX and the change can be lost at every later crash point.
    for (const auto& [at, inode] : flushes) {
      if (at > ch.call && inode == target) {
        ch.covered_at = at;
        break;
      }
    }
  }
  return out;
}

namespace {

using Entry = std::pair<uint64_t, std::string>;

// The names whose history a change is part of, for the ordering test in valid(). Mode and data
// changes touch none.
std::vector<Entry> entries_of(const Change& c) {
  switch (c.kind) {
    case K::Add:
    case K::Remove: return {{c.dir, c.name}};
    case K::Move: return {{c.dir, c.name}, {c.dir, c.to_name}};
    case K::Mode:
    case K::Data: return {};
  }
  return {};
}

struct Deviation {
  int drop = -1;  // a change index, or a cut below
  Cut cut{0, 0};
  // Set for cuts, so that run() can refuse two cuts of the same file.
  uint64_t node = 0;
};

class Enumerator {
 public:
  explicit Enumerator(const std::vector<RecordedCall>& calls) : calls_(calls), changes_(changes_of(calls)) {}

  // Tries every crash point, including the one after the last call. Three deviations give 7
  // candidates: nothing lost, 3 single losses and 3 pairs.
  std::vector<PowerLossState> run() {
    std::vector<PowerLossState> out;
    // Shared by all crash points. Crashing before or after a successful sync with nothing lost has
    // the same signature, so it is listed once, at the lower index.
    std::set<std::string> seen;
    for (size_t k = 0; k <= calls_.size(); ++k) {
      std::vector<Deviation> devs = deviations_at(k);
      auto consider = [&](std::vector<const Deviation*> picked) {
        PowerLossState s;
        s.crash = k;
        std::set<uint64_t> cut_nodes;
        for (const Deviation* d : picked) {
          if (d->drop >= 0) {
            s.dropped.push_back(static_cast<size_t>(d->drop));
          } else {
            if (!cut_nodes.insert(d->node).second) return;
            s.cuts.push_back(d->cut);
          }
        }
        // Checked before the signature is stored, so a rejected candidate cannot hide a valid one.
        if (!valid(s)) return;
        if (!seen.insert(signature(s)).second) return;
        s.deviation = describe(s);
        out.push_back(std::move(s));
      };
      consider({});
      for (size_t a = 0; a < devs.size(); ++a) {
        consider({&devs[a]});
        // Pairs are tried even if a single loss was rejected: while neither half of a move is
        // flushed, losing one half is invalid but losing both is not.
        for (size_t b = a + 1; b < devs.size(); ++b) consider({&devs[a], &devs[b]});
      }
    }
    return out;
  }

 private:
  // Calls before k have run, so a flush at k itself has not. A change at call 2 covered at 5 is
  // uncovered for k of 3, 4 and 5, and on disk from 6.
  bool uncovered(const Change& c, size_t k) const { return c.call < k && c.covered_at >= k; }

  std::vector<Deviation> deviations_at(size_t k) const {
    std::vector<Deviation> out;
    std::map<uint64_t, std::vector<size_t>> writes;  // node -> its unflushed writes
    for (size_t i = 0; i < changes_.size(); ++i) {
      const Change& c = changes_[i];
      if (!uncovered(c, k)) continue;
      if (c.kind == K::Data) {
        writes[c.node].push_back(c.call);
      } else if (c.undoable) {
        out.push_back(Deviation{static_cast<int>(i), {}, 0});
      }
    }
    for (const auto& [node, ws] : writes) {
      const RecordedCall& last = calls_[ws.back()];
      std::set<uint64_t> lengths;
      for (size_t w : ws) lengths.insert(calls_[w].length_before);
      // Writes from 0 to 10 and 10 to 13 give the lengths 0, 10, 11 and 12. The full 13 is left
      // out because it loses nothing.
      for (uint64_t l = last.length_before + 1; l < last.length_after; ++l) lengths.insert(l);
      // The cut names the last write whatever its length, since apply_power_loss needs the call
      // just to find the file's handle.
      for (uint64_t l : lengths) out.push_back(Deviation{-1, Cut{ws.back(), l}, node});
    }
    return out;
  }

  bool dropped(const PowerLossState& s, size_t change) const {
    return std::find(s.dropped.begin(), s.dropped.end(), change) != s.dropped.end();
  }

  bool kept(const PowerLossState& s, size_t change) const {
    return changes_[change].call < s.crash && !dropped(s, change);
  }

  // Creating a and then renaming it to b shows the ordering rule: losing the creation alone is
  // refused because the kept rename uses a, while losing both passes.
  bool valid(const PowerLossState& s) const {
    for (size_t e : s.dropped) {
      const Change& ch = changes_[e];
      std::vector<Entry> mine = entries_of(ch);
      for (size_t f = 0; f < changes_.size(); ++f) {
        const Change& later = changes_[f];
        if (later.call <= ch.call || !kept(s, f)) continue;
        // A later change of the same name needs this one on disk first.
        for (const Entry& e2 : entries_of(later)) {
          if (std::find(mine.begin(), mine.end(), e2) != mine.end()) return false;
        }
        // Undoing the earlier mode would overwrite the later one, which is meant to stay.
        if (ch.kind == K::Mode && later.kind == K::Mode && later.node == ch.node) return false;
      }
      if (ch.pair >= 0 && !dropped(s, static_cast<size_t>(ch.pair))) {
        const Change& other = changes_[static_cast<size_t>(ch.pair)];
        // One half of a move is lost alone only where a flush forced the
        // other; a directory never keeps two names.
        if (uncovered(other, s.crash)) return false;
        // Keeping the source name is rebuilt with a hard link, which directories do not allow.
        if (ch.kind == K::Remove && ch.is_dir) return false;
      }
    }
    return true;
  }

  // What is on disk: the kept changes and every written file's length.
  std::string signature(const PowerLossState& s) const {
    std::string sig;
    std::map<uint64_t, uint64_t> lengths;
    for (size_t i = 0; i < changes_.size(); ++i) {
      const Change& c = changes_[i];
      if (!kept(s, i)) continue;
      if (c.kind == K::Data) {
        // Data changes enter as a length, not as an index. After writes of 0 to 10 and 10 to 13, a
        // cut to 10 thus matches a crash just before the second write.
        lengths[c.node] = std::max(lengths[c.node], calls_[c.call].length_after);
      } else {
        sig += std::to_string(i) + ",";
      }
    }
    // Comes after the loop, so that a cut overrides the length the kept writes reached.
    for (const Cut& cut : s.cuts) lengths[calls_[cut.write_call].node.inode] = cut.length;
    for (const auto& [node, length] : lengths) sig += "|" + std::to_string(node) + ":" + std::to_string(length);
    return sig;
  }

  std::string describe(const PowerLossState& s) const {
    std::vector<std::string> parts;
    for (size_t e : s.dropped) {
      const Change& c = changes_[e];
      if (c.kind == K::Mode) {
        parts.push_back("mode lost");
      } else if (c.pair >= 0 && !dropped(s, static_cast<size_t>(c.pair))) {
        parts.push_back(c.kind == K::Remove ? "move split (both names)" : "move split (neither name)");
      } else if (c.pair >= 0 && c.kind == K::Remove) {
        continue;  // counted with its other half
      } else {
        parts.push_back("name change lost");
      }
    }
    for (size_t i = 0; i < s.cuts.size(); ++i) parts.push_back("file cut short");
    if (parts.empty()) return "all flushed or kept";
    // Sorted so that the same kinds of loss give the same text in whatever order they were picked.
    std::sort(parts.begin(), parts.end());
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : " + ") + p;
    return out;
  }

  // Refers to the caller's log, which must outlive the Enumerator.
  const std::vector<RecordedCall>& calls_;
  std::vector<Change> changes_;
};

// Reads errno, so it has to be called right after the call that failed.
std::string failed(const char* what, const RecordedCall& c) {
  return std::string(what) + " (" + c.shape + "): " + std::to_string(errno);
}

}  // namespace

std::vector<PowerLossState> power_loss_states(const std::vector<RecordedCall>& calls) {
  return Enumerator(calls).run();
}

std::string apply_power_loss(const std::vector<RecordedCall>& live, const PowerLossState& state, int stash) {
  std::vector<Change> changes = changes_of(live);
  std::vector<size_t> order = state.dropped;
  // Newest first: if a was created and then renamed to b, the rename must be undone before a
  // exists again and can be taken away. The two halves of one move compare equal.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return changes[a].call > changes[b].call; });
  int counter = 0;
  // Moves the name into the stash instead of deleting it. The "u" prefix keeps these names apart
  // from the Recorder's "s" names; the stash must be on the tree's filesystem for renameat to
  // work.
  auto aside = [&](int dir, const std::string& name) {
    std::string to = "u" + std::to_string(counter++);
    return ::renameat(dir, name.c_str(), stash, to.c_str()) == 0;
  };
  std::set<size_t> done_calls;
  for (size_t e : order) {
    if (e >= changes.size()) return "no such change";
    const Change& ch = changes[e];
    const RecordedCall& c = live[ch.call];
    bool both_halves =
        ch.pair >= 0 && std::find(order.begin(), order.end(), static_cast<size_t>(ch.pair)) != order.end();
    if (both_halves) {
      // One rename undoes both halves, so the second one met is skipped.
      if (!done_calls.insert(ch.call).second) continue;
      // RENAME_NOREPLACE turns an occupied source name into an error instead of overwriting what
      // is there.
      if (::renameat2(c.to_dir.handle->get(), c.to_name.c_str(), c.dir.handle->get(), c.name.c_str(),
                      RENAME_NOREPLACE) != 0) {
        return failed("move back", c);
      }
      continue;
    }
    switch (ch.kind) {
      case K::Add: {
        // A link or rename adds its destination name; the creating calls add the name they were
        // given.
        bool to_side = c.op == DurableOp::Link || c.op == DurableOp::Rename;
        const NodeRef& dir = to_side ? c.to_dir : c.dir;
        if (!aside(dir.handle->get(), to_side ? c.to_name : c.name)) return failed("take a name away", c);
        break;
      }
      case K::Remove:
        if (ch.pair >= 0) {
          // The destination was flushed and stays, so the node gets its source name back as a
          // second link.
          if (::linkat(c.to_dir.handle->get(), c.to_name.c_str(), c.dir.handle->get(), c.name.c_str(), 0) != 0) {
            return failed("keep the source name", c);
          }
        } else if (c.is_dir) {
          // A directory cannot be hard linked, so it is moved out of the stash; a file is linked
          // and keeps its stash name.
          if (::renameat(stash, c.stash.c_str(), c.dir.handle->get(), c.name.c_str()) != 0) {
            return failed("bring a directory back", c);
          }
        } else if (::linkat(stash, c.stash.c_str(), c.dir.handle->get(), c.name.c_str(), 0) != 0) {
          return failed("bring a name back", c);
        }
        break;
      case K::Move:
        if (::renameat2(c.dir.handle->get(), c.to_name.c_str(), c.dir.handle->get(), c.name.c_str(),
                        RENAME_NOREPLACE) != 0) {
          return failed("rename back", c);
        }
        break;
      case K::Mode: {
        // The handle may be a path handle, which fchmod refuses; chmod through /proc reaches the
        // same node.
        std::string via = "/proc/self/fd/" + std::to_string(c.node.handle->get());
        if (::chmod(via.c_str(), c.old_mode) != 0) return failed("restore a mode", c);
        break;
      }
      case K::Data: return "a write is never dropped, only cut";
    }
  }
  // Cuts go through the node's handle, so they reach the file whatever its name is after the
  // undoing above.
  for (const Cut& cut : state.cuts) {
    const RecordedCall& c = live[cut.write_call];
    if (!c.node.handle || ::ftruncate(c.node.handle->get(), static_cast<off_t>(cut.length)) != 0) {
      return failed("cut a file", c);
    }
  }
  return "";
}

// The reference must hold at least crash calls; live calls from crash on are not looked at.
std::string compare_calls(const std::vector<RecordedCall>& reference, const std::vector<RecordedCall>& live,
                          size_t crash) {
  if (live.size() < crash) {
    return "the run made " + std::to_string(live.size()) + " calls before the crash at " + std::to_string(crash);
  }
  for (size_t i = 0; i < crash; ++i) {
    // The outcome counts as well as the shape: changes_of skips failed calls, so a differing
    // result would shift the change indexes a state refers to.
    if (reference[i].shape != live[i].shape || reference[i].ok != live[i].ok) {
      return "call " + std::to_string(i) + " is " + live[i].shape + ", not " + reference[i].shape;
    }
  }
  return "";
}

}  // namespace jeq::commit::testing
