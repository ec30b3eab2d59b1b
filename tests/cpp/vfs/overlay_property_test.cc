// Seeded random runs of overlay operations checked against a plain model of
// the visible tree: the same successes and failure texts, the same final
// tree, gap-free effects, dependencies that describe only the base, and a
// canonical diff that covers every change and rebuilds to the same digest.
#include <gtest/gtest.h>

#include <random>

#include "vfs/overlay.h"
#include "vfs_fixture.h"

namespace jeq::vfs {
namespace {

using namespace jeq::vfs::testing;

// What the model knows of a node. A symlink keeps its target in bytes and a directory keeps bytes
// empty, so the defaulted equality can compare nodes of every kind.
struct MNode {
  NodeKind kind;
  std::string bytes;
  uint32_t mode;
  bool operator==(const MNode&) const = default;
};

using Outcome = std::optional<std::string>;  // none: success

// Gives "." for a top-level name, so the result can go straight to require_dir: "a/b/a.b" yields
// "a/b" and "a" yields ".".
std::string parent_text(const std::string& p) {
  size_t cut = p.rfind('/');
  return cut == std::string::npos ? "." : p.substr(0, cut);
}

// True for a itself as well as for what lies below it. The slash test keeps siblings with a common
// prefix apart: "a.b" starts with "a", but its next character is '.', so it is not within "a".
bool within(const std::string& p, const std::string& a) {
  return a == "." || p == a || (p.size() > a.size() && p.starts_with(a) && p[a.size()] == '/');
}

std::string kind_name(NodeKind k) { return std::string(node_kind_name(k)); }

// Reference for the overlay's visible behavior, kept as a flat map from path text to node. Each
// operation makes its checks before it changes nodes, so a failure leaves the model as it was. The
// order of the checks matters as much as the checks, because the test compares the failure text
// and only the first failing check supplies it.
class Model {
 public:
  std::map<std::string, MNode> nodes;  // the root is implicit

  bool exists(const std::string& p) const { return p == "." || nodes.count(p); }
  // The path must exist: at() throws for an absent one, so callers test exists first.
  NodeKind kind(const std::string& p) const { return p == "." ? NodeKind::Directory : nodes.at(p).kind; }
  bool has_children(const std::string& p) const {
    for (const auto& [q, n] : nodes)
      if (q != p && within(q, p)) return true;
    return false;
  }
  // Looks at p alone and not at its ancestors. With a file at "a/a", creating "a/a/b/a" reports
  // "a/a/b" as not found rather than "a/a" as not a directory.
  Outcome require_dir(const std::string& p) const {
    if (!exists(p)) return "virtual path not found: " + p;
    if (kind(p) != NodeKind::Directory) return "virtual path " + p + " is not a directory (" + kind_name(kind(p)) + ")";
    return std::nullopt;
  }

  Outcome create_dir(const std::string& p, uint32_t mode) {
    if (p == ".") return kRoot;
    if (auto e = require_dir(parent_text(p))) return e;
    if (exists(p)) return "virtual path exists: " + p;
    nodes[p] = {NodeKind::Directory, "", mode};
    return std::nullopt;
  }
  Outcome write(const std::string& p, const std::string& bytes) {
    if (p == ".") return kRoot;
    if (auto e = require_dir(parent_text(p))) return e;
    if (exists(p) && kind(p) != NodeKind::File) return not_file(p);
    // Rewriting keeps the mode the file had, and only a new file gets 0644. The mode has to be
    // read before the assignment below replaces the node.
    uint32_t mode = exists(p) ? nodes[p].mode : 0644;
    nodes[p] = {NodeKind::File, bytes, mode};
    return std::nullopt;
  }
  Outcome append(const std::string& p, const std::string& bytes) {
    if (p == ".") return kRoot;
    if (!exists(p)) return "virtual path not found: " + p;
    if (kind(p) != NodeKind::File) return not_file(p);
    // The joined bytes are a temporary made before write replaces the node, so the old content is
    // not lost while it is being extended.
    return write(p, nodes[p].bytes + bytes);
  }
  Outcome read(const std::string& p) const {
    if (!exists(p)) return "virtual path not found: " + p;
    // Links are not followed: reading a symlink is refused with its kind, even if its target is a
    // file.
    if (kind(p) != NodeKind::File) return not_file(p);
    return std::nullopt;
  }
  Outcome stat(const std::string& p) const {
    if (!exists(p)) return "virtual path not found: " + p;
    return std::nullopt;
  }
  Outcome remove_file(const std::string& p) {
    if (p == ".") return kRoot;
    if (!exists(p)) return "virtual path not found: " + p;
    if (kind(p) == NodeKind::Directory) return "virtual path is a directory: " + p;
    nodes.erase(p);
    return std::nullopt;
  }
  Outcome remove_dir(const std::string& p) {
    if (p == ".") return kRoot;
    if (auto e = require_dir(p)) return e;
    if (has_children(p)) return "virtual directory is not empty: " + p;
    nodes.erase(p);
    return std::nullopt;
  }
  Outcome remove_tree(const std::string& p) {
    if (p == ".") return kRoot;
    if (!exists(p)) return "virtual path not found: " + p;
    // Since within includes p itself, this removes the node and all its descendants, and works for
    // a single file too.
    std::erase_if(nodes, [&](const auto& kv) { return within(kv.first, p); });
    return std::nullopt;
  }
  Outcome rename(const std::string& from, const std::string& to) {
    if (from == "." || to == ".") return kRoot;
    // Comes before any lookup, so renaming a path to itself succeeds even when nothing is there.
    if (from == to) return std::nullopt;
    if (within(to, from) || within(from, to)) return "rename subtrees overlap: " + from + " -> " + to;
    // The destination's parent is checked before the source, so when both are missing the text
    // names the parent.
    if (auto e = require_dir(parent_text(to))) return e;
    if (!exists(from)) return "virtual path not found: " + from;
    if (exists(to)) {
      bool from_dir = kind(from) == NodeKind::Directory, to_dir = kind(to) == NodeKind::Directory;
      if (from_dir != to_dir) return "rename type mismatch: " + from + " -> " + to;
      if (to_dir && has_children(to)) return "virtual directory is not empty: " + to;
      // The old destination has to go first, because merge below does not overwrite a key that is
      // already in the map.
      nodes.erase(to);
    }
    // Moved nodes are gathered apart so that the loop does not meet its own new keys. Renaming "a"
    // to "b/b" turns "a/a" into "b/b" plus "/a", and "a" itself into "b/b" plus an empty suffix.
    std::map<std::string, MNode> moved;
    for (auto it = nodes.begin(); it != nodes.end();) {
      if (within(it->first, from)) {
        moved[to + it->first.substr(from.size())] = it->second;
        it = nodes.erase(it);
      } else {
        ++it;
      }
    }
    nodes.merge(moved);
    return std::nullopt;
  }

 private:
  static inline const std::string kRoot = "the virtual root cannot be mutated";
  std::string not_file(const std::string& p) const {
    return "virtual path " + p + " is not a file (" + kind_name(kind(p)) + ")";
  }
};

Outcome outcome(const Result<void, VfsError>& r) { return r.ok() ? Outcome{} : Outcome{r.error().text()}; }
template <class T>
Outcome outcome(const Result<T, VfsError>& r) {
  return r.ok() ? Outcome{} : Outcome{r.error().text()};
}

// Builds the root and all paths of one to three names: 1 + 3 + 9 + 27 = 40. The small pool makes
// random operations hit the same nodes often.
std::vector<std::string> path_pool() {
  // "a.b" shares a prefix with "a" without being below it, and '.' sorts before '/', so in text
  // order it falls between "a" and "a/a".
  const std::vector<std::string> names = {"a", "b", "a.b"};
  std::vector<std::string> out = {"."};
  std::vector<std::string> level = {""};
  for (int depth = 0; depth < 3; ++depth) {
    std::vector<std::string> next;
    for (const auto& prefix : level)
      for (const auto& n : names) next.push_back(prefix.empty() ? n : prefix + "/" + n);
    out.insert(out.end(), next.begin(), next.end());
    level = next;
  }
  return out;
}

// Checks the final tree, the records and the diff of one run.
void check_run(const Overlay& o, const Model& base_model, const Model& model) {
  const BlobAccess& blobs = *o.base()->blob_store();
  std::map<std::string, MNode> visible;
  for (const VisibleItem& item : o.visible_subtree(VPath::root())) {
    // The model does not store its root, so the overlay's root must be left out of the comparison.
    if (item.path.is_root()) continue;
    MNode n{item.node->kind(), "", item.node->observation().mode};
    if (n.kind != NodeKind::Directory) n.bytes = S(item.node->load_content(item.path, blobs)->bytes);
    visible[item.path.text()] = n;
  }
  EXPECT_EQ(visible, model.nodes);

  for (size_t i = 0; i < o.effects().size(); ++i) ASSERT_EQ(o.effects()[i].sequence, i);

  // Dependencies name base states only.
  const Snapshot& base = *o.base();
  // The recorded state must be the base's even if the run wrote the path many times; a path the
  // base lacks has none.
  for (const auto& [path, dep] : o.writes()) {
    NodePtr node = base.get(path);
    EXPECT_EQ(dep.state, node ? std::optional(node->observation()) : std::nullopt) << path;
  }
  for (const auto& [path, dep] : o.reads()) {
    NodePtr node = base.get(path);
    if (std::holds_alternative<Absent>(dep.metadata)) {
      EXPECT_FALSE(node) << path;
    }
    if (const auto* obs = std::get_if<NodeObservation>(&dep.metadata)) {
      ASSERT_TRUE(node) << path;
      EXPECT_EQ(*obs, node->observation());
    }
    if (dep.content) {
      // A content dependency on a path the base never had makes at() throw, so it cannot pass
      // unnoticed.
      EXPECT_EQ(*dep.content, blake3_digest(B(base_model.nodes.at(path.text()).bytes))) << path;
    }
    if (dep.listing) {
      EXPECT_TRUE(node && node->kind() == NodeKind::Directory) << path;
    }
  }

  auto diff = o.canonical_diff();
  ASSERT_TRUE(diff.ok()) << diff.error().text();
  std::map<std::string, const DiffEntry*> by_path;
  for (size_t i = 0; i < diff->entries.size(); ++i) {
    if (i > 0) {
      // Strictly less, which rules out duplicate paths as well as wrong order.
      EXPECT_LT(diff->entries[i - 1].path, diff->entries[i].path);
    }
    by_path[diff->entries[i].path.text()] = &diff->entries[i];
  }
  // Every visible change has an entry, and every after state is the model's.
  std::set<std::string> all;
  for (const auto& [p, n] : base_model.nodes) all.insert(p);
  for (const auto& [p, n] : model.nodes) all.insert(p);
  for (const std::string& p : all) {
    auto b = base_model.nodes.find(p);
    auto a = model.nodes.find(p);
    // Changed means present on one side only, or present on both with a different kind, bytes or
    // mode. The second part dereferences a only when the first is false, and then a is present
    // whenever b is.
    bool changed = (b == base_model.nodes.end()) != (a == model.nodes.end()) ||
                   (b != base_model.nodes.end() && !(b->second == a->second));
    auto e = by_path.find(p);
    if (changed) {
      EXPECT_NE(e, by_path.end()) << "missing diff entry for " << p;
    }
    // An unchanged path may go without an entry. If it has one, its after state is still checked
    // below.
    if (e == by_path.end()) continue;
    if (a == model.nodes.end()) {
      EXPECT_EQ(e->second->after, std::nullopt) << p;
      continue;
    }
    ASSERT_TRUE(e->second->after) << p;
    EXPECT_EQ(e->second->after->kind, a->second.kind) << p;
    EXPECT_EQ(e->second->after->mode, a->second.mode) << p;
    if (a->second.kind != NodeKind::Directory) {
      EXPECT_EQ(e->second->after->content, ObservedContent(blake3_digest(B(a->second.bytes)))) << p;
    }
  }
  // A path that the run both created and removed is in neither tree, so it must leave no entry.
  for (const auto& [p, e] : by_path) EXPECT_TRUE(all.count(p)) << "diff entry for a path never present: " << p;

  auto rebuilt = CanonicalDiff::from_entries(diff->entries);
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().text();
  EXPECT_EQ(rebuilt->digest, diff->digest);
  EXPECT_EQ(rebuilt->entry_count, diff->entry_count);
  // A rebuilt diff counts the bytes of its entries only; the built one also
  // counts examined paths that ended unchanged.
  uint64_t entry_bytes = 0;
  for (const auto& e : diff->entries) entry_bytes += e.after ? e.after->size : 0;
  EXPECT_EQ(rebuilt->after_bytes, entry_bytes);
  EXPECT_GE(diff->after_bytes, entry_bytes);
  uint64_t examined_bytes = 0;
  for (const auto& [path, entry] : o.entries()) {
    // Paths that the run touched but that are no longer visible add nothing to the sum.
    if (auto v = o.lookup(path)) examined_bytes += v->node->current_observation().size;
  }
  EXPECT_EQ(diff->after_bytes, examined_bytes);
}

TEST(OverlayProperty, RandomRunsMatchTheModel) {
  const std::vector<std::string> pool = path_pool();
  const std::vector<std::string> contents = {"", "x", "yy", "one", "gee"};
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    BaseTree tree;
    SnapshotPtr base = tree.build({"a/", "a/a=one", "a/b/", "a/b/a.b=gee", "a.b=x", "b/", "b/a@a/a"});
    Model model;
    // Must describe the same tree as the build call above, including the modes the fixture gives:
    // 0755 for directories, 0600 for files and 0777 for links.
    model.nodes = {{"a", {NodeKind::Directory, "", 0755}},   {"a/a", {NodeKind::File, "one", 0600}},
                   {"a/b", {NodeKind::Directory, "", 0755}}, {"a/b/a.b", {NodeKind::File, "gee", 0600}},
                   {"a.b", {NodeKind::File, "x", 0600}},     {"b", {NodeKind::Directory, "", 0755}},
                   {"b/a", {NodeKind::Symlink, "a/a", 0777}}};
    const Model base_model = model;
    Overlay o(base);
    // The standard fixes the output of mt19937 for a seed, and the draws use plain remainders
    // instead of library distributions, so a failing seed replays the same run.
    std::mt19937 rng(seed);
    auto pick = [&](const auto& v) -> const auto& { return v[rng() % v.size()]; };
    const int steps = 10 + static_cast<int>(rng() % 50);
    for (int step = 0; step < steps; ++step) {
      // All three are drawn on each step, even if the chosen operation ignores some. The
      // declarators are evaluated left to right, which keeps the sequence of draws fixed.
      const std::string p = pick(pool), q = pick(pool), bytes = pick(contents);
      const VPath vp = P(p), vq = P(q);
      Outcome want, got;
      std::string what;
      switch (rng() % 10) {
        case 0:
          what = "create_dir";
          // 0750 differs from the 0755 of the base directories, so one that is removed and made
          // again counts as changed.
          want = model.create_dir(p, 0750);
          got = outcome(o.create_dir(vp, 0750));
          break;
        case 1:
          what = "write";
          want = model.write(p, bytes);
          got = outcome(o.write_file(vp, B(bytes)));
          break;
        case 2:
          what = "append";
          want = model.append(p, bytes);
          got = outcome(o.append_file(vp, B(bytes)));
          break;
        case 3:
          what = "remove_file";
          want = model.remove_file(p);
          got = outcome(o.remove_file(vp));
          break;
        case 4:
          what = "remove_dir";
          want = model.remove_dir(p);
          got = outcome(o.remove_dir(vp));
          break;
        case 5:
          what = "remove_tree";
          want = model.remove_tree(p);
          got = outcome(o.remove_tree(vp));
          break;
        case 6:
        // Two of the ten values lead here, so renames come up twice as often as the other
        // operations.
        case 7:
          what = "rename";
          want = model.rename(p, q);
          got = outcome(o.rename(vp, vq));
          break;
        case 8: {
          what = "read";
          want = model.read(p);
          auto r = o.read_file(vp);
          got = outcome(r);
          if (r.ok()) {
            EXPECT_EQ(S(*r), model.nodes.at(p).bytes);
          }
          break;
        }
        default: {
          what = "list";
          want = model.require_dir(p);
          auto r = o.list_dir(vp);
          got = outcome(r);
          if (r.ok()) {
            std::vector<std::string> expect;
            // Takes direct children only: for "a" it accepts "a/b" but not "a/b/a.b". The map
            // yields them in text order, so list_dir must return that order too.
            for (const auto& [k, n] : model.nodes)
              if (parent_text(k) == p) expect.push_back(k);
            std::vector<std::string> seen;
            for (const auto& c : *r) seen.push_back(c.text());
            EXPECT_EQ(seen, expect);
          }
          if (rng() % 2) {
            EXPECT_EQ(outcome(o.stat(vp)), model.stat(p));
          }
        }
      }
      // Compares success or the exact failure text after both sides have run. A mismatch ends the
      // whole test, since later steps would start from trees that no longer agree.
      ASSERT_EQ(got, want) << what << " " << p << " " << q;
    }
    check_run(o, base_model, model);
  }
}

}  // namespace
}  // namespace jeq::vfs
