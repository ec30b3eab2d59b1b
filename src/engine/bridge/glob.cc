// jeq_glob: the entries below a directory whose paths, relative to it,
// match a pattern of "*", "?" and "**". Matching is by code point and
// case-sensitive, "*" matches names beginning with "." too, and the walk
// prunes nothing: every listable directory is listed and charged.
#include <array>
#include <string>
#include <vector>

#include "engine/bridge/paths.h"
#include "engine/bridge/tool_impl.h"
#include "engine/bridge/walks.h"
#include "unicode/utf8.h"

namespace jeq::engine {
namespace {

using interp::ExcType;
using interp::OsFunction;
using interp::TeskObject;
using policy::AccessKind;
using vfs::VPath;

constexpr std::array<std::string_view, 3> kGlobParams = {"pattern", "path", "max_results"};

// One "/"-separated piece of a pattern: "**", or code points in which "*"
// and "?" are wildcards.
struct GlobSegment {
  bool globstar = false;
  std::u32string chars;
};

// Texts from the program are valid UTF-8; a stray byte stands for itself.
void append_code_points(std::string_view text, std::u32string& out) {
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    if (!unicode::utf8_decode(text, pos, cp)) cp = static_cast<unsigned char>(text[pos++]);
    out.push_back(cp);
  }
}

// Absolute, or with a ".." piece once backslashes count as slashes.
bool invalid_pattern(std::string_view pattern) {
  if (pattern.find('\0') != std::string_view::npos || pattern.front() == '/') return true;
  return !each_piece(with_forward_slashes(pattern), [](std::string_view piece) { return piece != ".."; });
}

std::string_view trim_dot_slash(std::string_view pattern) {
  while (pattern.starts_with("./")) pattern.remove_prefix(2);
  return pattern;
}

// Empty pieces are kept: they match no name.
std::vector<GlobSegment> split_glob_segments(std::string_view pattern) {
  std::vector<GlobSegment> out;
  each_piece(pattern, [&](std::string_view piece) {
    GlobSegment& s = out.emplace_back();
    s.globstar = piece == "**";
    if (!s.globstar) append_code_points(piece, s.chars);
    return true;
  });
  return out;
}

// "*" matches any run of code points, "?" exactly one.
bool piece_matches(std::u32string_view p, std::u32string_view t) {
  size_t x = 0, y = 0;
  bool starred = false;
  size_t sx = 0, sy = 0;
  while (y < t.size()) {
    if (x < p.size() && p[x] == U'*') {
      starred = true;
      sx = x;
      sy = y;
      ++x;
    } else if (x < p.size() && (p[x] == U'?' || p[x] == t[y])) {
      ++x;
      ++y;
    } else if (starred) {
      y = ++sy;
      x = sx + 1;
    } else {
      return false;
    }
  }
  while (x < p.size() && p[x] == U'*') ++x;
  return x == p.size();
}

// A globstar matches zero or more whole components; the last one met
// absorbs one more component on each backtrack.
bool segments_match(const std::vector<GlobSegment>& s, const std::vector<std::u32string_view>& c) {
  const size_t m = s.size();
  const size_t k = c.size();
  size_t i = 0, j = 0;
  bool marked = false;
  size_t bi = 0, bj = 0;
  while (j < k) {
    if (i < m && s[i].globstar) {
      marked = true;
      bi = i;
      bj = j;
      ++i;
    } else if (i < m && piece_matches(s[i].chars, c[j])) {
      ++i;
      ++j;
    } else if (marked) {
      j = ++bj;
      i = bi + 1;
    } else {
      return false;
    }
  }
  while (i < m && s[i].globstar) ++i;
  return i == m;
}

// The candidate's components, relative to the root, as code points. The
// buffers are reused from one candidate to the next.
struct Candidate {
  std::u32string points;
  std::vector<size_t> bounds;
  std::vector<std::u32string_view> components;

  void split(std::string_view relative) {
    points.clear();
    bounds.clear();
    each_piece(relative, [&](std::string_view component) {
      append_code_points(component, points);
      bounds.push_back(points.size());
      return true;
    });
    components.clear();
    size_t start = 0;
    for (size_t end : bounds) {
      components.emplace_back(points.data() + start, end - start);
      start = end;
    }
  }
};

}  // namespace

OsCallOutcome glob_tool(std::span<const TeskObject> positional, std::span<const interp::TeskPair> keywords,
                        CallHost& h) {
  auto bound = bind_tool_args("jeq_glob", positional, keywords, kGlobParams);
  if (!bound.ok()) return bound.take_error();
  auto pattern = tool_arg_str(*bound, "pattern");
  if (!pattern.ok()) return pattern.take_error();
  if (pattern->empty()) return OsCallOutcome::raise(ExcType::ValueError, "jeq_glob() pattern cannot be empty");
  if (auto over = check_limit(LimitKind::PathBytes, h.config.budget.max_path_bytes, pattern->size()))
    return OsCallOutcome::limit(*over);
  if (invalid_pattern(*pattern)) {
    return OsCallOutcome::raise(ExcType::ValueError, "jeq_glob() pattern must be relative and remain inside its root");
  }
  auto text = tool_arg_path_or(*bound, "path", h.config.virtual_root);
  if (!text.ok()) return text.take_error();
  auto max_results = tool_arg_int(*bound, "max_results", 1000);
  if (!max_results.ok()) return max_results.take_error();
  auto root = prepare_tool_path(OsFunction::PathIterdir, *text, false, {AccessKind::Metadata}, h.config);
  if (!root.ok()) return root.take_error();

  if (*max_results == 0) {
    auto node = h.overlay.stat(*root);
    if (!node.ok()) return vfs_error_to_exception(node.error(), *text);
    if (node->kind != vfs::NodeKind::Directory) return errno_error(Errno::NotADirectory, *text);
    if (auto d = protected_denial(h.config, *root, AccessKind::List)) return std::move(*d);
    return OsCallOutcome::value(TeskObject::list({}));
  }

  // "./" is trimmed before backslashes turn into slashes: a leading dot and
  // backslash stay, and name nothing.
  const std::vector<GlobSegment> segments = split_glob_segments(with_forward_slashes(trim_dot_slash(*pattern)));
  const size_t prefix = root->is_root() ? 0 : root->view().size() + 1;
  const auto limit = static_cast<uint64_t>(*max_results);
  std::vector<TeskObject> found = result_list(*max_results);
  Candidate candidate;
  auto walked = walk_below(*root, h.overlay, h.config, h.usage,
                           [&](const VPath& entry, const vfs::NodeObservation&) -> Result<WalkStep, OsCallOutcome> {
                             candidate.split(entry.view().substr(prefix));
                             if (segments_match(segments, candidate.components)) found.push_back(h.path_value(entry));
                             return found.size() >= limit ? WalkStep::Stop : WalkStep::Continue;
                           });
  if (!walked.ok()) return walked.take_error();
  return OsCallOutcome::value(TeskObject::list(std::move(found)));
}

}  // namespace jeq::engine
