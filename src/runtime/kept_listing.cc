#include "runtime/kept_listing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "commit/runtime_directory.h"
#include "host/beneath.h"
#include "runtime/dir_stream.h"
#include "vfs/digest.h"

namespace jeq::runtime {

namespace {

using host::IoError;

// Levels below the transaction's place a listing enters at most: a kept
// directory of the host's may be deeper than any stack, and one that deep
// is reported whole where the bound stops the walk.
constexpr size_t kMaxDepth = 256;

// `name` without a ".N" a later keep of the same path put after it (N a
// number from 1, written without leading zeros); none when it has no such
// suffix.
std::optional<std::string_view> without_place_number(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  const std::string_view digits = name.substr(dot + 1);
  if (digits.front() == '0') return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return name.substr(0, dot);
}

std::string joined(const std::string& rel, std::string_view name) {
  return rel.empty() ? std::string(name) : rel + "/" + std::string(name);
}

class Listing {
 public:
  Listing(const store::TransactionId& id, const commit::CommitPlan* plan)
      : id_(id),
        place_(std::string(commit::kRuntimeDirectoryName) + "/" + commit::kKeptDirectoryName + "/" +
               vfs::digest_hex(id)),
        planned_(plan != nullptr) {
    if (plan == nullptr) return;
    for (const commit::PlanOperation& op : plan->operations) {
      paths_.insert(op.path.text());
      for (auto a = op.path.parent(); a && !a->is_root(); a = a->parent()) {
        if (!above_.insert(a->text()).second) break;
      }
    }
  }

  // Lists the directory open as `dir`, at `rel` below the transaction's
  // place; returns how many kept nodes it found in it.
  Result<size_t, IoError> walk(host::Fd dir, const std::string& rel, size_t depth) {
    auto stream = DirStream::open(std::move(dir));
    JEQ_TRY(stream);
    std::vector<std::string> names;
    for (;;) {
      auto n = stream->next();
      JEQ_TRY(n);
      if (*n == nullptr) break;
      names.emplace_back(*n);
    }
    std::sort(names.begin(), names.end());
    size_t found = 0;
    for (const std::string& name : names) {
      const std::string at = joined(rel, name);
      auto st = host::stat_beneath(stream->fd(), name);
      if (!st.ok()) {
        if (st.error().os_code() == ENOENT) continue;  // taken by the host meanwhile
        return err(st.take_error());
      }
      const bool directory = S_ISDIR(st->st_mode);
      auto below = [&]() -> Result<std::optional<size_t>, IoError> {
        if (!directory || depth + 1 >= kMaxDepth) return std::optional<size_t>();
        if (planned_ && !above_.contains(at)) return std::optional<size_t>();
        auto sub = host::open_beneath(stream->fd(), name, O_RDONLY | O_DIRECTORY);
        if (!sub.ok()) {
          if (sub.error().os_code() == ENOENT) return std::optional<size_t>(0);
          return err(sub.take_error());
        }
        auto n = walk(std::move(*sub), at, depth + 1);
        JEQ_TRY(n);
        return std::optional<size_t>(*n);
      }();
      JEQ_TRY(below);
      if (below->value_or(0) > 0) {
        found += **below;
        continue;
      }
      // A directory that holds no kept node is one itself where its path
      // was kept (without a plan: wherever it stands).
      std::optional<std::string> path = planned_ ? planned_path(at, name) : std::optional<std::string>(at);
      if (!path) continue;
      auto parsed = vfs::VPath::parse(*path);
      if (!parsed.ok()) continue;
      nodes_.push_back(commit::KeptNode{id_, std::move(*parsed), place_ + "/" + at});
      ++found;
    }
    return found;
  }

  std::vector<commit::KeptNode> take() { return std::move(nodes_); }

 private:
  // The operation's path `at` was kept for: `at` itself, or `at` without
  // its place number where only that is an operation's path.
  std::optional<std::string> planned_path(const std::string& at, std::string_view name) const {
    if (!planned_) return std::nullopt;
    if (paths_.contains(at)) return at;
    auto base = without_place_number(name);
    if (!base) return std::nullopt;
    std::string stripped = at.substr(0, at.size() - name.size()) + std::string(*base);
    if (paths_.contains(stripped)) return stripped;
    return std::nullopt;
  }

  const store::TransactionId& id_;
  const std::string place_;
  const bool planned_;
  std::set<std::string> paths_, above_;
  std::vector<commit::KeptNode> nodes_;
};

}  // namespace

Result<std::vector<commit::KeptNode>, host::IoError> list_kept_nodes(int runtime, const store::TransactionId& id,
                                                                     const commit::CommitPlan* plan) {
  const std::string at = std::string(commit::kKeptDirectoryName) + "/" + vfs::digest_hex(id);
  auto top = host::open_beneath(runtime, at, O_RDONLY | O_DIRECTORY);
  if (!top.ok()) {
    const int code = top.error().os_code();
    if (code == ENOENT || code == ENOTDIR) return std::vector<commit::KeptNode>();
    return err(top.take_error());
  }
  Listing listing(id, plan);
  auto found = listing.walk(std::move(*top), "", 0);
  JEQ_TRY(found);
  return listing.take();
}

}  // namespace jeq::runtime
