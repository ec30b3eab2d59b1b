/*
 * Draws random test cases from a seed and handles their file trees on the host. A case holds an
 * old tree, a Python program that changes it and the tree expected afterwards. Generator grows the
 * old tree in now_, copies it to old_, then runs weighted operations that each add program lines
 * and make the same change in now_, so the text and the model must stay in step. For real
 * directories, build_tree lays a tree out, read_host_tree reads one back, as_read puts an expected
 * tree in the same terms, and difference lists where two trees disagree.
 */
#include "change_model.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>

#include "base/fatal.h"
#include "unicode/utf8.h"

namespace jeq::runtime::testing::changes {

using vfs::NodeKind;

// A SplitMix64 step: the state moves on by a fixed odd constant and the result is mixed from a
// copy of it. Unsigned arithmetic wraps, so equal seeds give equal number sequences. One extra or
// missing draw anywhere shifts the numbers after it and so changes what a seed stands for.
uint64_t Rng::next() {
  state_ += 0x9e3779b97f4a7c15ULL;
  uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

namespace {

// Limits where new names are put, not how deep a node can end up: a moved directory carries its
// children along and copy_tree allows one level more.
constexpr int kMaxDepth = 4;  // "a/b/c/d"
constexpr uint32_t kLinkMode = 0777;
constexpr uint32_t kNewFileMode = 0644;
constexpr uint32_t kNewDirectoryMode = 0755;

// The root is the empty path at depth 0; "a" is 1 and "a/b" is 2.
int depth(const std::string& path) {
  return path.empty() ? 0 : 1 + static_cast<int>(std::count(path.begin(), path.end(), '/'));
}
std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}
std::string join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }
// True for dir itself too. The slash test keeps "ab" out of "a", while "a/b" is inside it. With an
// empty dir only the empty path matches, so this can't be used to ask for everything below the
// root.
bool within(const std::string& path, const std::string& dir) {
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

// A Python literal: printable ASCII and UTF-8 as they are, the rest escaped.
std::string literal(const std::string& s, bool bytes) {
  // A bytes literal may hold ASCII only, so there the bytes from 0x80 up are escaped one by one; a
  // str literal keeps them as UTF-8. The hex escape has exactly two digits, so a digit that
  // follows in the text is not drawn into it, and buf fits the four characters and the terminator.
  std::string out = bytes ? "b'" : "'";
  for (unsigned char c : s) {
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f || (bytes && c >= 0x80)) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

// Content a program writes: its bytes and the expressions that make them.
struct Data {
  std::string bytes;
  // Empty text is still text: its expression is the two quotes, which is not an empty string here.
  std::string str;  // a str expression, empty for content that is not text
  std::string raw;  // a bytes expression
};

// Both expressions stand for the same bytes, so write_lines may choose either one without a change
// to the model.
Data text_data(const std::string& text) { return {text, literal(text, false), literal(text, true)}; }

// A path's node kind and what the model knows of its content.
struct Entry {
  Node node;
  // Content still on the host: the sandbox reads it from there, which the
  // owner may not be allowed to do.
  bool host_content = false;
};
using Model = std::map<std::string, Entry>;

class Generator {
 public:
  Generator(uint64_t seed, const Options& options) : rng_(seed), options_(options) {}

  Case run(uint64_t seed);

 private:
  using Operation = bool (Generator::*)();
  struct Kind {
    const char* name;
    Operation apply;
    uint64_t weight;
  };
  // The weights add up to 97, and run() walks the table in order, taking each weight off its roll
  // until the rest is smaller than the next one. A roll of 25 becomes 11, then 1, which is below 5
  // and picks append_file. Reordering entries or changing weights gives existing seeds other
  // programs.
  static const std::vector<Kind>& kinds();

  // The old tree.
  void grow_old_tree();
  Node old_file();
  Node old_link(const std::string& parent);
  // Content of any size; large content only when `large`.
  std::string fresh_content(bool large);

  // One function per operation kind: each picks its operands in the
  // current model, or returns false when the model offers none, then
  // changes the model and writes the program's lines.
  bool write_new_file();
  bool rewrite_file();
  bool append_file();
  bool patch_file();
  bool remove_file();
  bool remove_empty_directory() { return remove_directory(false); }
  bool remove_tree() { return remove_directory(true); }
  bool remove_directory(bool with_children);
  bool make_directory();
  bool move_to_free_path();
  bool move_onto_node();
  bool copy_file();
  bool copy_tree();
  bool change_kind();
  bool observe();

  // Operands.
  std::vector<std::string> directories(int below_depth = kMaxDepth) const;
  std::vector<std::string> nodes_where(bool (*keep)(const Entry&)) const;
  std::optional<std::string> free_path();
  std::string fresh_name(const std::string& dir);
  std::vector<std::string> subtree(const std::string& path) const;
  bool readable(const std::string& path) const;
  std::vector<std::string> readable_files() const;
  // Whether the node `kind` may end at `path` (the kind-change switch).
  bool may_hold(const std::string& path, NodeKind kind) const;
  bool may_move(const std::string& from, const std::string& to) const;

  // The model's effects, as the sandbox's file system has them.
  void put_file(const std::string& path, const std::string& bytes);
  void put_directory(const std::string& path, uint32_t mode);
  void erase_tree(const std::string& path);
  void rename(const std::string& from, const std::string& to);

  // Program text.
  Data data();
  std::string path_text(const std::string& path);
  std::string path_object(const std::string& path);
  void line(const std::string& text) { lines_ += text + "\n"; }
  void write_lines(const std::string& path, const Data& d, bool append);
  void remove_lines(const std::string& path);

  Rng rng_;
  Options options_;
  // The tree before the program runs. It is set once, at the end of grow_old_tree, and may_hold
  // reads it to learn which kind a path started with.
  Model old_;
  // The tree as it stands after the lines written so far. A node's parents are in it as
  // directories as well, except the root, which has no entry: looking up the empty path with at()
  // would throw.
  Model now_;
  // From a further name to the first name of the same old node. Operations leave it alone, since
  // it describes the old tree only; in now_ each name has an entry of its own, and a write to one
  // name leaves the others' bytes as they were.
  HardLinks hard_links_;
  std::string lines_;
};

const std::vector<Generator::Kind>& Generator::kinds() {
  static const std::vector<Kind> table = {
      {"write_new_file", &Generator::write_new_file, 14},
      {"rewrite_file", &Generator::rewrite_file, 10},
      {"append_file", &Generator::append_file, 5},
      {"patch_file", &Generator::patch_file, 4},
      {"remove_file", &Generator::remove_file, 8},
      {"remove_empty_directory", &Generator::remove_empty_directory, 4},
      {"remove_tree", &Generator::remove_tree, 5},
      {"make_directory", &Generator::make_directory, 8},
      {"move_to_free_path", &Generator::move_to_free_path, 10},
      {"move_onto_node", &Generator::move_onto_node, 6},
      {"copy_file", &Generator::copy_file, 4},
      {"copy_tree", &Generator::copy_tree, 3},
      {"change_kind", &Generator::change_kind, 10},
      {"observe", &Generator::observe, 6},
  };
  return table;
}

// Names collide often (a small pool), and some need care in paths and
// literals.
const std::vector<std::string>& common_names() {
  static const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
  return names;
}
const std::vector<std::string>& rare_names() {
  static const std::vector<std::string> names = {"f g", "\xc3\xa9t\xc3\xa9", "n.txt", "_", "-x", "'q'"};
  return names;
}

std::string Generator::fresh_content(bool large) {
  static const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "\xe2\x82\xac", "x", ""};
  switch (rng_.below(large ? 10 : 9)) {
    case 0: return "";
    case 1:
    case 2: {
      std::string b;
      for (uint64_t n = 1 + rng_.below(48); n > 0; --n) b += static_cast<char>(rng_.below(256));
      return b;
    }
    case 9: {
      std::string unit = rng_.pick(words) + "\n";
      std::string b;
      for (uint64_t n = 2000 + rng_.below(30000); n > 0; --n) b += unit;
      return b;
    }
    default: {
      std::string b;
      for (uint64_t n = 1 + rng_.below(6); n > 0; --n) b += rng_.pick(words) + (rng_.percent(30) ? "\n" : " ");
      return b;
    }
  }
}

Node Generator::old_file() {
  // Repeated entries act as weights: 0644 comes up three times in eight. The two optional modes
  // lack the owner's read bit, which is what makes readable() refuse such a file.
  std::vector<uint32_t> modes = {0644, 0644, 0644, 0600, 0755, 0640, 0444, 0400};
  if (options_.unreadable_files) modes.insert(modes.end(), {0200, 0000});
  return Node{NodeKind::File, rng_.pick(modes), fresh_content(true)};
}

// The model stores a target as plain text and never resolves it, so a link may dangle, leave the
// tree or point at its own directory. Names already present beside the new link are added to the
// choices, which makes some links lead to real nodes.
Node Generator::old_link(const std::string& parent) {
  std::vector<std::string> targets = {"missing", "/etc/hostname", ".", "..", "../a", "a/b", "b"};
  for (const auto& [path, e] : now_) {
    // With no slash rfind gives npos, and npos + 1 wraps to 0, so a name at the top level is taken
    // whole.
    if (parent_of(path) == parent) targets.push_back(path.substr(path.rfind('/') + 1));
  }
  if (options_.backslash_links && rng_.percent(5)) return Node{NodeKind::Symlink, kLinkMode, "a\\b"};
  return Node{NodeKind::Symlink, kLinkMode, rng_.pick(targets)};
}

// Grown in `now_`, which the operations then start from.
void Generator::grow_old_tree() {
  // Up to 15 tries, of which some may be lost to a taken name, so the tree can be smaller than the
  // number drawn, or empty.
  for (uint64_t n = rng_.below(16); n > 0; --n) {
    // Parents have a depth of at most 2 here, so old nodes reach depth 3 and the program still has
    // a level to add below them.
    const std::string parent = rng_.pick(directories(kMaxDepth - 1));
    const std::string path = join(parent, fresh_name(parent));
    if (now_.count(path)) continue;
    const uint64_t roll = rng_.below(100);
    // Another name of a file or link already made, as the host would link it.
    auto others = nodes_where([](const Entry& e) { return e.node.kind != NodeKind::Directory; });
    // Below 12 gives a further name, below 55 a file, below 85 a directory and the rest a link.
    // While there is no file or link to name again, the first range falls through to a new file.
    if (roll < 12 && !others.empty()) {
      const std::string& named = rng_.pick(others);
      now_[path] = now_.at(named);
      // Always stores the first name, never a further one: if b names a and c is then linked to b,
      // c is recorded as naming a. build_tree relies on this, because it makes the first names
      // before the further ones and goes through the latter in path order, where a chain could
      // refer to a name not yet made.
      hard_links_[path] = hard_links_.count(named) ? hard_links_.at(named) : named;
    } else if (roll < 55) {
      now_[path] = Entry{old_file(), true};
    } else if (roll < 85) {
      std::vector<uint32_t> modes = {0755, 0755, 0755, 0700, 0750, 0711};
      if (options_.locked_directories) modes.insert(modes.end(), {0555, 0500});
      now_[path] = Entry{Node{NodeKind::Directory, rng_.pick(modes), ""}, true};
    } else {
      now_[path] = Entry{old_link(parent), true};
    }
  }
  old_ = now_;
}

// --- operands -------------------------------------------------------------

std::vector<std::string> Generator::directories(int below_depth) const {
  // The root is always offered, so a pick from the result can't come up empty. Callers that need a
  // directory with an entry of its own must skip the empty path.
  std::vector<std::string> out{""};
  for (const auto& [path, e] : now_) {
    if (e.node.kind == NodeKind::Directory && depth(path) < below_depth) out.push_back(path);
  }
  return out;
}

std::vector<std::string> Generator::nodes_where(bool (*keep)(const Entry&)) const {
  std::vector<std::string> out;
  for (const auto& [path, e] : now_) {
    if (keep(e)) out.push_back(path);
  }
  return out;
}

// Tries four names and then settles for a common one that may be taken, so the result is a
// suggestion: grow_old_tree and free_path look it up again before they use it.
std::string Generator::fresh_name(const std::string& dir) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::string& name = rng_.percent(85) ? rng_.pick(common_names()) : rng_.pick(rare_names());
    if (!now_.count(join(dir, name))) return name;
  }
  return rng_.pick(common_names());
}

// Gives up after eight tries, as the directories it hits may be full of the small pool's names.
// The parent is always an existing directory, but the path may have been in the old tree with
// another kind; callers ask may_hold or may_move about that.
std::optional<std::string> Generator::free_path() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string dir = rng_.pick(directories());
    const std::string path = join(dir, fresh_name(dir));
    if (!now_.count(path)) return path;
  }
  return std::nullopt;
}

// The path itself comes first, so a size above 1 means that a directory has children. The names
// are copies, which lets callers erase entries while they go through them.
std::vector<std::string> Generator::subtree(const std::string& path) const {
  std::vector<std::string> out;
  // The scan goes on past names that don't match, because a sibling can sort between a directory
  // and its children: "a.b" lies between "a" and "a/b", since '.' is less than '/'.
  for (auto it = now_.lower_bound(path); it != now_.end(); ++it) {
    if (within(it->first, path)) out.push_back(it->first);
  }
  return out;
}

// The mode only matters while the content is still the host's. A host file with mode 0200 can't be
// read, but once the program has rewritten it put_file clears host_content and it counts as
// readable, though its mode is still 0200. The path must be in now_.
bool Generator::readable(const std::string& path) const {
  const Entry& e = now_.at(path);
  return e.node.kind == NodeKind::File && !(e.host_content && (e.node.mode & 0400) == 0);
}

std::vector<std::string> Generator::readable_files() const {
  std::vector<std::string> out;
  for (const auto& [path, e] : now_) {
    if (readable(path)) out.push_back(path);
  }
  return out;
}

// Without kind_changes a path of the old tree can only be given its old kind again, even if it has
// been free for some time. If "a" was a directory and is now removed, a new file "a" is refused.
// Paths the old tree lacked take any kind.
bool Generator::may_hold(const std::string& path, NodeKind kind) const {
  if (options_.kind_changes) return true;
  auto it = old_.find(path);
  return it == old_.end() || it->second.node.kind == kind;
}

// Refuses a move onto itself, into its own subtree or onto a directory above it, then checks where
// each moved node would land: moving "a" to "c" asks may_hold about "c/b" for "a/b". It doesn't
// look at what now stands at the destination; that is left to the callers.
bool Generator::may_move(const std::string& from, const std::string& to) const {
  if (from == to || within(to, from) || within(from, to)) return false;
  for (const std::string& p : subtree(from)) {
    if (!may_hold(to + p.substr(from.size()), now_.at(p).node.kind)) return false;
  }
  return true;
}

// --- the model's effects ----------------------------------------------------

void Generator::put_file(const std::string& path, const std::string& bytes) {
  auto it = now_.find(path);
  // Writing to an existing file keeps its mode, as opening it for writing does; only a new path
  // gets the default.
  const uint32_t mode = it == now_.end() ? kNewFileMode : it->second.node.mode;
  now_[path] = Entry{Node{NodeKind::File, mode, bytes}, false};
}

void Generator::put_directory(const std::string& path, uint32_t mode) {
  now_[path] = Entry{Node{NodeKind::Directory, mode, ""}, false};
}

void Generator::erase_tree(const std::string& path) {
  for (const std::string& p : subtree(path)) now_.erase(p);
}

// The entries move as they are, host_content included, so a host file the owner may not read stays
// unreadable under its new name. The caller must make sure that the destination has no children,
// since only its own entry is erased.
void Generator::rename(const std::string& from, const std::string& to) {
  now_.erase(to);  // a file, a link or an empty directory
  // Collected apart so that the walk over the old names is finished before now_ changes. The
  // insert at the end doesn't replace existing keys, which is why the destination had to be erased
  // first.
  Model moved;
  for (const std::string& p : subtree(from)) moved[to + p.substr(from.size())] = now_.at(p);
  erase_tree(from);
  now_.insert(moved.begin(), moved.end());
}

// --- program text ------------------------------------------------------------

Data Generator::data() {
  if (rng_.percent(8)) {
    // Large content from a short expression.
    const std::string unit = rng_.percent(50) ? "line of text\n" : "\xc3\xa9\xe2\x82\xac-";
    const uint64_t times = 1000 + rng_.below(20000);
    // Spelled out in full for the model only. The program gets the unit times a number: 1000 times
    // the 13 bytes of the first unit is 13000 bytes of content from one short expression.
    std::string bytes;
    for (uint64_t i = 0; i < times; ++i) bytes += unit;
    const std::string n = std::to_string(times);
    return {bytes, literal(unit, false) + " * " + n, literal(unit, false) + ".encode() * " + n};
  }
  std::string bytes = fresh_content(false);
  bool text = unicode::check_utf8(bytes).ok();
  // Bytes below the newline, tabs and NULs among them, make the content count as bytes only, even
  // where they are valid UTF-8.
  for (unsigned char c : bytes) text = text && c >= 0x0a;
  if (!text) return {bytes, "", literal(bytes, true)};
  return text_data(bytes);
}

std::string Generator::path_text(const std::string& path) {
  // Both spellings name the same node only if the program runs with /workspace as its current
  // directory.
  return literal(rng_.percent(60) ? path : "/workspace/" + path, false);
}

std::string Generator::path_object(const std::string& path) {
  if (rng_.percent(50)) return "Path(" + path_text(path) + ")";
  // The outer parentheses are needed because callers append a method call, and in Python attribute
  // access binds tighter than the slash. "a/b" becomes (Path('/workspace') / 'a' / 'b').
  std::string out = "(Path('/workspace')";
  size_t start = 0;
  for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
    out += " / " + literal(path.substr(start, slash - start), false);
  return out + " / " + literal(path.substr(start), false) + ")";
}

// Writes program text only; the caller makes the matching put_file call. Text mode is possible
// only when there is a str expression, and the open mode gets its "b" in exactly the other case.
void Generator::write_lines(const std::string& path, const Data& d, bool append) {
  const bool text = !d.str.empty() && rng_.percent(60);
  const std::string& expr = text ? d.str : d.raw;
  switch (rng_.below(3)) {
    case 0: line("jeq_write(" + path_text(path) + ", " + expr + (append ? ", append=True)" : ")")); return;
    case 1:
      if (!append) {
        line(path_object(path) + (text ? ".write_text(" : ".write_bytes(") + expr + ")");
        return;
      }
      // write_text and write_bytes replace the whole content, so an append uses open() instead.
      [[fallthrough]];
    default:
      line("with open(" + path_text(path) + ", '" + (append ? "a" : "w") + (text ? "" : "b") + "') as fh:");
      line("    fh.write(" + expr + ")");
  }
}

// Unlike write_lines this also changes the model, so its callers have nothing left to erase. The
// form depends on the node: a directory with children needs the recursive call, because rmdir
// takes only an empty one. The erase comes last, as the choice reads the entry and its children.
void Generator::remove_lines(const std::string& path) {
  const Entry& e = now_.at(path);
  if (e.node.kind == NodeKind::Directory) {
    if (subtree(path).size() > 1) {
      line("jeq_remove(" + path_text(path) + ", recursive=True)");
    } else {
      switch (rng_.below(3)) {
        case 0: line("os.rmdir(" + path_text(path) + ")"); break;
        case 1: line(path_object(path) + ".rmdir()"); break;
        default: line("jeq_remove(" + path_text(path) + ")");
      }
    }
  } else {
    switch (rng_.below(4)) {
      case 0: line("os.remove(" + path_text(path) + ")"); break;
      case 1: line("os.unlink(" + path_text(path) + ")"); break;
      case 2: line(path_object(path) + ".unlink()"); break;
      default: line("jeq_remove(" + path_text(path) + ")");
    }
  }
  erase_tree(path);
}

// --- operations --------------------------------------------------------------

bool Generator::write_new_file() {
  auto path = free_path();
  if (!path || !may_hold(*path, NodeKind::File)) return false;
  const Data d = data();
  write_lines(*path, d, false);
  put_file(*path, d.bytes);
  return true;
}

bool Generator::rewrite_file() {
  // Any file will do, whatever its mode or origin: the old content is replaced, so nobody has to
  // read it.
  auto files = nodes_where([](const Entry& e) { return e.node.kind == NodeKind::File; });
  if (files.empty()) return false;
  const std::string path = rng_.pick(files);
  const Data d = data();
  write_lines(path, d, false);
  put_file(path, d.bytes);
  return true;
}

bool Generator::append_file() {
  // The new content is the old plus the addition, so only files whose bytes the program may read
  // are offered.
  const std::vector<std::string> files = readable_files();
  if (files.empty()) return false;
  const std::string path = rng_.pick(files);
  const Data d = data();
  write_lines(path, d, true);
  put_file(path, now_.at(path).node.bytes + d.bytes);
  return true;
}

// jeq_patch replaces the first `count` occurrences of a word in a text file.
bool Generator::patch_file() {
  static const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "\xe2\x82\xac", "x", "text"};
  std::vector<std::pair<std::string, std::string>> choices;
  for (const std::string& path : readable_files()) {
    const std::string& text = now_.at(path).node.bytes;
    if (!unicode::check_utf8(text).ok() || text.find('\r') != std::string::npos) continue;
    for (const std::string& word : words) {
      if (text.find(word) != std::string::npos) choices.emplace_back(path, word);
    }
  }
  if (choices.empty()) return false;
  const auto [path, old_text] = rng_.pick(choices);
  const std::string new_text = rng_.percent(20) ? "" : rng_.pick(words);
  const uint64_t count = rng_.percent(50) ? 1 : 1 + rng_.below(4);
  std::string text = now_.at(path).node.bytes;
  std::string patched;
  uint64_t found = 0;
  size_t from = 0;
  // The search goes on after the word just replaced, so inserted text is not searched again. In "x
  // beta x x", replacing "x" by "alpha" with a count of 2 gives "alpha beta alpha x" and found is
  // 2. With a count of 4 the search runs out first and found is 3.
  for (size_t at; found < count && (at = text.find(old_text, from)) != std::string::npos; ++found) {
    patched += text.substr(from, at - from) + new_text;
    from = at + old_text.size();
  }
  patched += text.substr(from);
  line("assert jeq_patch(" + path_text(path) + ", " + literal(old_text, false) + ", " + literal(new_text, false) +
       (count == 1 ? "" : ", count=" + std::to_string(count)) + ") == " + std::to_string(found));
  put_file(path, patched);
  return true;
}

bool Generator::remove_file() {
  auto nodes = nodes_where([](const Entry& e) { return e.node.kind != NodeKind::Directory; });
  if (nodes.empty()) return false;
  remove_lines(rng_.pick(nodes));
  return true;
}

bool Generator::remove_directory(bool with_children) {
  std::vector<std::string> dirs;
  for (const std::string& dir : directories()) {
    // One function serves both removals: a directory qualifies when having children agrees with
    // the flag. The root is left out, as it has no entry to remove.
    if (!dir.empty() && (subtree(dir).size() > 1) == with_children) dirs.push_back(dir);
  }
  if (dirs.empty()) return false;
  remove_lines(rng_.pick(dirs));
  return true;
}

bool Generator::make_directory() {
  auto path = free_path();
  if (!path || !may_hold(*path, NodeKind::Directory)) return false;
  std::string deepest = *path;
  if (depth(*path) < kMaxDepth && rng_.percent(30)) {
    deepest = join(*path, rng_.pick(common_names()));
    // Checked before a line is written, because a refused operation must leave both the program
    // and the model as they were. The deeper path needs no test for being free: its parent is new,
    // so nothing can be below it.
    if (!may_hold(deepest, NodeKind::Directory)) return false;
    switch (rng_.below(3)) {
      case 0: line("os.makedirs(" + path_text(deepest) + ")"); break;
      case 1: line(path_object(deepest) + ".mkdir(parents=True)"); break;
      default: line("jeq_mkdir(" + path_text(deepest) + ")");
    }
    // The call makes both levels, so the model needs both; the deeper one is added after the
    // branch, which also serves the single directory.
    put_directory(*path, kNewDirectoryMode);
  } else {
    switch (rng_.below(4)) {
      case 0: line("os.mkdir(" + path_text(*path) + ")"); break;
      case 1: line(path_object(*path) + ".mkdir()"); break;
      case 2: line("os.makedirs(" + path_text(*path) + ", exist_ok=True)"); break;
      default: line("jeq_mkdir(" + path_text(*path) + ", parents=False)");
    }
  }
  put_directory(deepest, kNewDirectoryMode);
  return true;
}

// The forms of a move; each replaces a file, a link or an empty directory
// that is in the way.
bool Generator::move_to_free_path() {
  if (now_.empty()) return false;
  std::vector<std::string> all;
  for (const auto& [path, e] : now_) all.push_back(path);
  const std::string from = rng_.pick(all);
  auto to = free_path();
  if (!to || !may_move(from, *to)) return false;
  const std::string a = path_text(from);
  const std::string b = path_text(*to);
  switch (rng_.below(5)) {
    case 0: line("os.rename(" + a + ", " + b + ")"); break;
    case 1: line("os.replace(" + a + ", " + b + ")"); break;
    case 2: line(path_object(from) + ".rename(" + b + ")"); break;
    // The expected result is the absolute path, whichever spelling the arguments were given in.
    case 3: line("assert jeq_move(" + a + ", " + b + ") == Path(" + literal("/workspace/" + *to, false) + ")"); break;
    default: line(path_object(from) + ".rename(" + path_object(*to) + ")");
  }
  rename(from, *to);
  return true;
}

bool Generator::move_onto_node() {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [from, e] : now_) {
    for (const auto& [to, t] : now_) {
      const bool from_dir = e.node.kind == NodeKind::Directory;
      const bool to_dir = t.node.kind == NodeKind::Directory;
      // Only pairs that a rename accepts: a directory onto an empty directory, or a file or link
      // onto a file or link. may_move then drops a node paired with itself and, without
      // kind_changes, a file that would land where the old tree had a link.
      if (from_dir != to_dir || (to_dir && subtree(to).size() > 1)) continue;
      if (may_move(from, to)) pairs.emplace_back(from, to);
    }
  }
  if (pairs.empty()) return false;
  const auto [from, to] = rng_.pick(pairs);
  const std::string a = path_text(from);
  const std::string b = path_text(to);
  switch (rng_.below(4)) {
    case 0: line("os.replace(" + a + ", " + b + ")"); break;
    case 1: line("os.rename(" + a + ", " + b + ")"); break;
    case 2: line(path_object(from) + ".rename(" + b + ")"); break;
    default: line("jeq_move(" + a + ", " + b + ")");
  }
  rename(from, to);
  return true;
}

bool Generator::copy_file() {
  const std::vector<std::string> files = readable_files();
  if (files.empty()) return false;
  const std::string from = rng_.pick(files);
  // Never empty at this point, since the source is itself a file. The destination's own content is
  // not read, so unreadable files may be overwritten, and put_file keeps the mode they had.
  std::vector<std::string> onto = nodes_where([](const Entry& e) { return e.node.kind == NodeKind::File; });
  std::optional<std::string> to;
  bool overwrite = rng_.percent(40);
  if (overwrite) {
    to = rng_.pick(onto);
    if (*to == from) return false;
  } else {
    to = free_path();
    if (!to || !may_hold(*to, NodeKind::File)) return false;
  }
  line("jeq_copy(" + path_text(from) + ", " + path_text(*to) + (overwrite ? ", overwrite=True)" : ")"));
  put_file(*to, now_.at(from).node.bytes);
  return true;
}

bool Generator::copy_tree() {
  std::vector<std::string> sources;
  for (const std::string& dir : directories()) {
    if (dir.empty()) continue;
    bool copyable = true;
    for (const std::string& p : subtree(dir)) {
      const NodeKind k = now_.at(p).node.kind;
      // One link or one unreadable file anywhere below rules the whole directory out as a source.
      copyable = copyable && k != NodeKind::Symlink && (k == NodeKind::Directory || readable(p));
    }
    if (copyable) sources.push_back(dir);
  }
  if (sources.empty()) return false;
  const std::string from = rng_.pick(sources);
  auto to = free_path();
  if (!to || within(*to, from)) return false;
  // The full set of landing paths is checked before the line is written, as a copy can't be half
  // refused. A copy into the source's own subtree has been turned away above.
  for (const std::string& p : subtree(from)) {
    if (depth(*to + p.substr(from.size())) > kMaxDepth + 1) return false;
    if (!may_hold(*to + p.substr(from.size()), now_.at(p).node.kind)) return false;
  }
  line("jeq_copy(" + path_text(from) + ", " + path_text(*to) + ", recursive=True)");
  // Built from the unchanged model and merged in one step. The destination was free, so it had no
  // children and the insert meets no existing key.
  Model copied;
  for (const std::string& p : subtree(from)) {
    const Node& n = now_.at(p).node;
    // Directories keep their modes; files are new files.
    copied[*to + p.substr(from.size())] =
        Entry{n.kind == NodeKind::Directory ? n : Node{NodeKind::File, kNewFileMode, n.bytes}, false};
  }
  now_.insert(copied.begin(), copied.end());
  return true;
}

// A path's node goes (deleted, or moved out of the way) and a node of
// another kind takes the path: a file, a directory that receives children,
// or a link moved there.
bool Generator::change_kind() {
  if (!options_.kind_changes || now_.empty()) return false;
  std::vector<std::string> all;
  for (const auto& [path, e] : now_) all.push_back(path);
  const std::string path = rng_.pick(all);
  const NodeKind was = now_.at(path).node.kind;
  std::vector<NodeKind> kinds;
  for (NodeKind k : {NodeKind::File, NodeKind::Directory, NodeKind::Symlink}) {
    if (k != was) kinds.push_back(k);
  }
  const NodeKind next = rng_.pick(kinds);
  std::string link;
  if (next == NodeKind::Symlink) {
    std::vector<std::string> links;
    for (const auto& [p, e] : now_) {
      // Links inside the node that goes are left out: they would vanish or move along with it, and
      // the later replace would find nothing at the old name.
      if (e.node.kind == NodeKind::Symlink && !within(p, path)) links.push_back(p);
    }
    if (links.empty()) return false;
    link = rng_.pick(links);
  }

  // The node steps aside only if the free path is not below itself; otherwise it is deleted. No
  // may_move is needed, since this operation runs only with kind_changes, where any path may hold
  // any kind. From here on lines have been written, so the function may no longer return false.
  std::optional<std::string> away = rng_.percent(30) ? free_path() : std::nullopt;
  if (away && !within(*away, path) && !within(link, path)) {
    line("os.rename(" + path_text(path) + ", " + path_text(*away) + ")");
    rename(path, *away);
  } else {
    remove_lines(path);
  }
  switch (next) {
    case NodeKind::File: {
      const Data d = data();
      write_lines(path, d, false);
      put_file(path, d.bytes);
      break;
    }
    case NodeKind::Directory: {
      line("os.mkdir(" + path_text(path) + ")");
      put_directory(path, kNewDirectoryMode);
      if (depth(path) < kMaxDepth && rng_.percent(70)) {
        const std::string child = join(path, rng_.pick(common_names()));
        if (rng_.percent(60)) {
          const Data d = data();
          write_lines(child, d, false);
          put_file(child, d.bytes);
        } else {
          line("jeq_mkdir(" + path_text(child) + ")");
          put_directory(child, kNewDirectoryMode);
        }
      }
      break;
    }
    case NodeKind::Symlink:
      line("os.replace(" + path_text(link) + ", " + path_text(path) + ")");
      rename(link, path);
      break;
  }
  return true;
}

// What the program sees agrees with the model: a checked read adds a
// dependency the commit proves again.
bool Generator::observe() {
  std::vector<std::string> all{""};
  for (const auto& [path, e] : now_) all.push_back(path);
  const std::string path = rng_.pick(all);
  // The empty path has to be tested first, because the root has no entry to look up.
  if (path.empty() || now_.at(path).node.kind == NodeKind::Directory) {
    std::string names;
    // Map order is byte order, and names with the same parent differ only after the common prefix,
    // so they come out sorted by name. Python sorts by code point, which for UTF-8 is the same
    // order, so the list can be compared as it is.
    for (const auto& [p, e] : now_) {
      if (!p.empty() && parent_of(p) == path)
        names += (names.empty() ? "" : ", ") + literal(p.substr(p.rfind('/') + 1), false);
    }
    line("assert sorted(os.listdir(" + (path.empty() ? std::string("'/workspace'") : path_text(path)) + ")) == [" +
         names + "]");
    return true;
  }
  const Node& n = now_.at(path).node;
  if (n.kind == NodeKind::Symlink) {
    line("assert " + path_object(path) + ".is_symlink()");
  } else if (!readable(path)) {
    line("assert " + path_object(path) + ".is_file()");
  } else if (n.bytes.size() > 200) {
    line("assert len(" + path_object(path) + ".read_bytes()) == " + std::to_string(n.bytes.size()));
  } else {
    line("assert jeq_read(" + path_text(path) + ", binary=True) == " + literal(n.bytes, true));
  }
  return true;
}

// Meant to be called once per Generator, since the tree, the links and the random state carry
// over. The seed given here is only recorded in the case; the constructor's seed drives the draws.
Case Generator::run(uint64_t seed) {
  grow_old_tree();
  Case c;
  c.seed = seed;
  lines_ = "import os\nfrom pathlib import Path\n";
  for (uint64_t n = 1 + rng_.below(8); n > 0; --n) {
    uint64_t total = 0;
    for (const Kind& k : kinds()) total += k.weight;
    // A refused operation costs one attempt and a new one is drawn, with nothing to undo. After 20
    // refusals the step is dropped, so a case can have fewer operations than were drawn, and
    // c.operations names just those that took effect.
    for (int attempt = 0; attempt < 20; ++attempt) {
      uint64_t roll = rng_.below(total);
      const Kind* kind = &kinds().front();
      for (const Kind& k : kinds()) {
        if (roll < k.weight) {
          kind = &k;
          break;
        }
        roll -= k.weight;
      }
      if ((this->*kind->apply)()) {
        c.operations.push_back(kind->name);
        break;
      }
    }
  }
  line("'done'");
  for (const auto& [path, e] : old_) c.old_tree[path] = e.node;
  c.hard_links = hard_links_;
  for (const auto& [path, e] : now_) c.new_tree[path] = e.node;
  c.program = lines_;
  return c;
}

}  // namespace

Case generate_case(uint64_t seed, const Options& options) { return Generator(seed, options).run(seed); }

// --- the host side -------------------------------------------------------------

void build_tree(const std::string& root, const Tree& tree, const HardLinks& links) {
  // Parents come before their children in path order; further names of a
  // node once every node is made; modes are set last, directories deepest
  // first, so that a locked directory is filled first.
  for (const auto& [path, node] : tree) {
    const std::string at = root + "/" + path;
    // A further name is in the tree as well, with a copy of the node. Making it here would create
    // a separate node and the link call below would then fail on the existing path.
    if (links.count(path)) continue;
    switch (node.kind) {
      case NodeKind::File: {
        // Opened with a plain owner mode and without accepting an existing file. The final mode is
        // set by chmod later, which the umask doesn't touch, so the tree gets exactly the modes it
        // lists.
        const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, node.bytes.data(), node.bytes.size()) != static_cast<ssize_t>(node.bytes.size()))
          fatal("test tree: cannot write a file");
        ::close(fd);
        break;
      }
      case NodeKind::Directory:
        if (::mkdir(at.c_str(), 0700) != 0) fatal("test tree: cannot make a directory");
        break;
      case NodeKind::Symlink:
        if (::symlink(node.bytes.c_str(), at.c_str()) != 0) fatal("test tree: cannot make a link");
        break;
    }
  }
  // Without following a link: another name of the link itself.
  for (const auto& [path, named] : links) {
    if (::linkat(AT_FDCWD, (root + "/" + named).c_str(), AT_FDCWD, (root + "/" + path).c_str(), 0) != 0)
      fatal("test tree: cannot make another name of a node");
  }
  // Links are passed over, because chmod would follow them and change the target.
  for (const auto& [path, node] : tree) {
    if (node.kind == NodeKind::File && ::chmod((root + "/" + path).c_str(), node.mode) != 0)
      fatal("test tree: cannot set a file's mode");
  }
  // A child's path sorts after its parent's, so going backwards reaches children first. Were a
  // parent to lose its search permission earlier, the chmod calls below it would fail.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    if (it->second.kind == NodeKind::Directory && ::chmod((root + "/" + it->first).c_str(), it->second.mode) != 0)
      fatal("test tree: cannot set a directory's mode");
  }
}

namespace {

// Stands in for content that can't be read. read_below and as_read both build it from the size, so
// two unreadable files still differ when their sizes do.
std::string sealed_text(uint64_t size) { return "<" + std::to_string(size) + " bytes its owner may not read>"; }

// The bytes of a regular file; when its owner may not read it, `unseal`
// gives read access for the reading and takes it back.
std::optional<std::string> file_bytes(int dir, const std::string& name, const struct stat& st, Reading how) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES && how == Reading::Unseal &&
      ::fchmodat(dir, name.c_str(), (st.st_mode & 07777) | 0400, 0) == 0) {
    // Access is checked when a file is opened, so the mode can go back right away and the
    // descriptor still reads. The mode is put back even if this second open fails.
    fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::fchmodat(dir, name.c_str(), st.st_mode & 07777, 0);
  }
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// Reads one directory into out and calls itself for those inside, with paths relative to the root.
// The caller keeps dir and closes it. A directory that can't be opened is still listed with its
// mode, just without children, and a name that is gone by the time of its stat is skipped.
void read_below(int dir, const std::string& prefix, Reading how, HostTree& out) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so it gets one of its
  // own, while dir stays usable for the calls below. A new open rather than a dup also gives it a
  // separate read position.
  const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = copy < 0 ? nullptr : ::fdopendir(copy);
  if (d == nullptr) {
    if (copy >= 0) ::close(copy);
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    // Left out at the top level only; deeper down the same name is an ordinary node.
    if (n != "." && n != ".." && !(prefix.empty() && n == ".jeq-runtime")) names.push_back(n);
  }
  ::closedir(d);
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    out.inodes[path] = st.st_ino;
    Node& node = out.nodes[path];
    node.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      node.kind = NodeKind::Directory;
      const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        read_below(sub, path, how, out);
        ::close(sub);
      }
    } else if (S_ISLNK(st.st_mode)) {
      node.kind = NodeKind::Symlink;
      // readlinkat adds no terminator and returns the length, so the buffer is cut to that; on
      // failure the target becomes empty.
      std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
      const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
      target.resize(n > 0 ? static_cast<size_t>(n) : 0);
      node.bytes = target;
    } else {
      node.kind = NodeKind::File;
      auto bytes = file_bytes(dir, name, st, how);
      node.bytes = bytes ? *bytes : sealed_text(static_cast<uint64_t>(st.st_size));
    }
  }
}

}  // namespace

// A root that can't be opened gives an empty result, the same as an empty directory does.
HostTree read_host_tree(const std::string& root, Reading how) {
  HostTree out;
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  read_below(fd, "", how, out);
  ::close(fd);
  return out;
}

// Turns an expected tree into what a reading without Unseal reports: files lacking the owner's
// read bit get the sealed text in place of their bytes. For uid 0 the tree stays as it is, since
// root reads files whatever their mode.
Tree as_read(const Tree& tree) {
  if (::geteuid() == 0) return tree;
  Tree out = tree;
  for (auto& [path, node] : out) {
    if (node.kind == NodeKind::File && (node.mode & 0400) == 0) node.bytes = sealed_text(node.bytes.size());
  }
  return out;
}

// Gives the owner full access to the directories again, so that they can be listed and emptied.
// The root comes first, because a locked one could not be read. lstat keeps a link in the root's
// place from being followed.
void unlock_tree(const std::string& root) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  ::chmod(root.c_str(), 0700);
  for (const auto& [path, node] : read_host_tree(root, Reading::Plain).nodes) {
    if (node.kind == NodeKind::Directory) ::chmod((root + "/" + path).c_str(), 0700);
  }
  // read_host_tree leaves this directory out, so it gets a call of its own. The recursion ends at
  // the first level that has none, where lstat fails.
  unlock_tree(root + "/.jeq-runtime");
}

namespace {

std::string describe_node(const std::string& path, const Node& n) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", n.mode);
  // Shown as a bytes literal, so a cut in the middle of a UTF-8 character still prints as valid
  // text.
  std::string shown = n.bytes.size() > 40 ? n.bytes.substr(0, 40) : n.bytes;
  std::string line = path + " " + std::string(vfs::node_kind_name(n.kind)) + " " + mode;
  if (n.kind == NodeKind::Symlink) return line + " -> " + literal(n.bytes, false);
  if (n.kind == NodeKind::File) {
    line += " " + literal(shown, true);
    if (n.bytes.size() > 40) line += "... (" + std::to_string(n.bytes.size()) + " bytes)";
  }
  return line;
}

}  // namespace

std::string describe(const Tree& tree) {
  std::string out;
  for (const auto& [path, node] : tree) out += "  " + describe_node(path, node) + "\n";
  return out.empty() ? "  (empty)\n" : out;
}

// Goes through the union of both sets of paths, so a node missing on either side is reported as
// absent. An empty result means that the trees are equal, which makes it usable as the test
// itself.
std::string difference(const Tree& want, const Tree& got) {
  std::set<std::string> paths;
  for (const auto& [p, n] : want) paths.insert(p);
  for (const auto& [p, n] : got) paths.insert(p);
  std::string out;
  for (const std::string& p : paths) {
    auto w = want.find(p);
    auto g = got.find(p);
    if (w != want.end() && g != got.end() && w->second == g->second) continue;
    out += "  want " + (w == want.end() ? p + " absent" : describe_node(p, w->second)) + "\n";
    out += "  got  " + (g == got.end() ? p + " absent" : describe_node(p, g->second)) + "\n";
  }
  return out;
}

std::string describe(const Case& c) {
  std::string links;
  for (const auto& [path, named] : c.hard_links) links += "  " + path + " names the node of " + named + "\n";
  return "old tree:\n" + describe(c.old_tree) + (links.empty() ? "" : "hard links:\n" + links) + "program:\n" +
         c.program + "new tree:\n" + describe(c.new_tree);
}

}  // namespace jeq::runtime::testing::changes
