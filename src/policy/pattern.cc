#include "policy/pattern.h"

#include <cstring>

namespace jeq::policy {

namespace {

constexpr std::string_view kGlobstar = "**";
constexpr size_t kEnd = std::string_view::npos;

// Components of a path are walked by byte offset so that matching allocates
// nothing. The root "." has no components; kEnd marks "no more".
size_t first_component(std::string_view path) { return path == "." ? kEnd : 0; }

size_t next_component(std::string_view path, size_t pos) {
  size_t slash = path.find('/', pos);
  return slash == kEnd ? kEnd : slash + 1;
}

std::string_view component_at(std::string_view path, size_t pos) {
  size_t slash = path.find('/', pos);
  return path.substr(pos, slash == kEnd ? kEnd : slash - pos);
}

// Segments against components from the left. A "**" takes any number of
// components; on a later mismatch only the most recent "**" takes one more,
// which is enough because every other segment consumes exactly one component.
// At most (components + 1) x segments component comparisons.
bool match_anchored(const std::vector<std::string>& segments, std::string_view path) {
  size_t seg = 0;
  size_t pos = first_component(path);
  size_t star_seg = kEnd;
  size_t star_pos = 0;
  while (pos != kEnd) {
    if (seg < segments.size() && segments[seg] == kGlobstar) {
      star_seg = seg++;
      star_pos = pos;
    } else if (seg < segments.size() && match_component(segments[seg], component_at(path, pos))) {
      ++seg;
      pos = next_component(path, pos);
    } else if (star_seg != kEnd) {
      seg = star_seg + 1;
      star_pos = next_component(path, star_pos);
      pos = star_pos;
    } else {
      return false;
    }
  }
  while (seg < segments.size() && segments[seg] == kGlobstar) ++seg;
  return seg == segments.size();
}

}  // namespace

bool match_component(std::string_view segment, std::string_view component) {
  size_t s = 0;
  size_t c = 0;
  size_t star = kEnd;
  size_t mark = 0;
  while (c < component.size()) {
    if (s < segment.size() && segment[s] == '*') {
      star = s++;
      mark = c;
    } else if (s < segment.size() && segment[s] == component[c]) {
      ++s;
      ++c;
    } else if (star != kEnd) {
      s = star + 1;
      c = ++mark;
    } else {
      return false;
    }
  }
  while (s < segment.size() && segment[s] == '*') ++s;
  return s == segment.size();
}

Result<ProtectedPattern, PolicyError> ProtectedPattern::compile(std::string_view text, uint16_t access) {
  if (text.empty()) return err(PolicyError::Empty);
  if (text[0] == '/') return err(PolicyError::Absolute);
  if (text.find('\\') != kEnd) return err(PolicyError::Backslash);
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return err(PolicyError::NulByte);
  if (text.find_first_of("?[]") != kEnd) return err(PolicyError::UnsupportedMetacharacter);

  ProtectedPattern p;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    std::string_view seg = text.substr(start, slash == kEnd ? kEnd : slash - start);
    if (!seg.empty() && seg != ".") {
      if (seg == "..") return err(PolicyError::ParentComponent);
      if (seg != kGlobstar && seg.find(kGlobstar) != kEnd) return err(PolicyError::InvalidGlobstar);
      p.segments_.emplace_back(seg);
    }
    if (slash == kEnd) break;
    start = slash + 1;
  }
  if (p.segments_.empty()) return err(PolicyError::Empty);

  p.text_.assign(text);
  p.basename_ = p.segments_.back() != kGlobstar;
  for (size_t i = 0; i + 1 < p.segments_.size(); ++i)
    if (p.segments_[i] != kGlobstar) p.basename_ = false;
  p.access_ = access;
  return p;
}

bool ProtectedPattern::matches(std::string_view path) const {
  if (!basename_) return match_anchored(segments_, path);
  if (path == ".") return false;
  size_t slash = path.rfind('/');
  return match_component(segments_.back(), slash == kEnd ? path : path.substr(slash + 1));
}

}  // namespace jeq::policy
