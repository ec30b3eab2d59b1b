// Seeded workspaces and programs that change them, for the property tests
// of the whole commit path. A case is an old tree (files, directories and
// symbolic links with their modes), a program in the sandbox's Python that
// changes it, and the new tree the program must leave, kept by a small model
// that applies each operation as the sandbox does. The program asserts, as
// it runs, what the model expects it to see.
//
// Programs reach every change through the sandbox's own functions (the jeq_
// tools, os, pathlib and open): writes, appends, patches, copies, deletes,
// moves, renames onto existing nodes, new directories, and kind changes at a
// path. Programs cannot set modes or make links; a path's mode changes when
// a node of another mode takes its place (a move, a replacement, a copied
// directory, or a new node after a delete), and a link changes place only
// by a move. Old trees also hold files and links under several names (hard
// links): the sandbox sees each name as a node of its own, and a commit
// that changes one name must not trip over the others.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vfs/observation.h"

namespace jeq::runtime::testing::changes {

struct Node {
  vfs::NodeKind kind = vfs::NodeKind::File;
  uint32_t mode = 0;
  std::string bytes;  // a file's content or a link's target
  friend bool operator==(const Node&, const Node&) = default;
};

// Nodes by their path below the workspace root ("a/b"); the root is implicit.
using Tree = std::map<std::string, Node>;

// Names of the old tree that the host makes as further names (hard links)
// of the node at another path: path -> the path whose node it names. The
// sandbox sees each name as a file (or link) of its own, which programs
// change apart from the others.
using HardLinks = std::map<std::string, std::string>;

// SplitMix64: the same cases from the same seed on every platform.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // Uniform in [0, n); n > 0.
  uint64_t below(uint64_t n) { return next() % n; }
  bool percent(uint64_t p) { return below(100) < p; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }

 private:
  uint64_t state_;
};

struct Options {
  // Paths whose node changes kind (file, directory, link) between the old
  // and the new tree.
  bool kind_changes = true;
  // Files the owner may not read (0o200, 0o000), which programs then only
  // overwrite, move or delete.
  bool unreadable_files = true;
  // Directories the owner may not write (0o555, 0o500).
  bool locked_directories = true;
  // Links whose target holds a backslash.
  bool backslash_links = true;
};

struct Case {
  uint64_t seed = 0;
  Tree old_tree;
  HardLinks hard_links;  // within the old tree
  Tree new_tree;
  std::string program;
  std::vector<std::string> operations;  // the operation kinds, in program order
};

Case generate_case(uint64_t seed, const Options& options);

// Makes `tree` below the empty directory `root` with its modes, each path
// of `links` as a further name of the node it names.
void build_tree(const std::string& root, const Tree& tree, const HardLinks& links = {});

// How a host tree is read. The process may not read a file whose owner may
// not: a plain reading shows its content as a text naming its size. Unsealing
// gives the owner read access for the reading and takes it back, which moves
// the file's ctime: only for a tree no later step compares with a stamp.
enum class Reading { Plain, Unseal };
struct HostTree {
  Tree nodes;
  std::map<std::string, uint64_t> inodes;
};
// The tree below `root`, ".jeq-runtime" at the top left out.
HostTree read_host_tree(const std::string& root, Reading how);
// `tree` as a plain reading of it shows it to this process.
Tree as_read(const Tree& tree);

// Gives the owner write and search access to every directory below `root`
// (and `root`), so that it can be removed.
void unlock_tree(const std::string& root);

// One line per node: "a/b dir 0755", "a/f file 0644 'bytes'", "l link 0777 -> 'target'".
std::string describe(const Tree& tree);
// The lines of `describe` for the paths where two trees differ.
std::string difference(const Tree& want, const Tree& got);
// The case's seed, old tree, hard links and program, for a failure message.
std::string describe(const Case& c);

}  // namespace jeq::runtime::testing::changes
