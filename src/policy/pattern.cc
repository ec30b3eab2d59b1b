/*
 * Compiles protected-path globs and matches them against normalised paths. compile checks the
 * text, splits it into segments and picks a shape that tells how little of a path has to be looked
 * at. A path split into PathComponents is matched by that shape, with first and last byte tests
 * ahead of the segment comparisons; general patterns and paths too deep to split go to the text
 * matcher. Both routes must give the same answer, so a change to one needs its counterpart in the
 * other.
 */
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
  // The path is used up here, so a segment left over other than "**" means no match.
  return seg == segments.size();
}

}  // namespace

bool match_component(std::string_view segment, std::string_view component) {
  size_t s = 0;
  size_t c = 0;
  size_t star = kEnd;
  size_t mark = 0;
  while (c < component.size()) {
    // The star is tested before plain equality because a component may itself hold a "*" byte;
    // taken as a literal, pattern "*" would fail on "*x".
    if (s < segment.size() && segment[s] == '*') {
      star = s++;
      mark = c;
    } else if (s < segment.size() && segment[s] == component[c]) {
      ++s;
      ++c;
    } else if (star != kEnd) {
      // "a*c" on "abcc" comes here twice: the star grows to "b", then to "bc", and the last "c"
      // fits.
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
    // Empty and "." segments are dropped, so "a//./b/" gets the same segments as "a/b"; text_
    // keeps the spelling as given.
    if (!seg.empty() && seg != ".") {
      if (seg == "..") return err(PolicyError::ParentComponent);
      // Refuses "***" as well as "a**", so a segment other than "**" never has two adjacent stars.
      if (seg != kGlobstar && seg.find(kGlobstar) != kEnd) return err(PolicyError::InvalidGlobstar);
      p.segments_.emplace_back(seg);
    }
    if (slash == kEnd) break;
    start = slash + 1;
  }
  if (p.segments_.empty()) return err(PolicyError::Empty);

  p.text_.assign(text);
  // A lone segment such as "foo" qualifies too and so matches at any depth, while "a/foo" is
  // anchored at the root.
  p.basename_ = p.segments_.back() != kGlobstar;
  for (size_t i = 0; i + 1 < p.segments_.size(); ++i)
    if (p.segments_[i] != kGlobstar) p.basename_ = false;
  p.access_ = access;

  const auto& segs = p.segments_;
  for (const auto& seg : segs) {
    size_t star = seg.find('*');
    p.star_at_.push_back(star == kEnd                      ? kLiteral
                         : seg.find('*', star + 1) != kEnd ? kStars
                                                           : static_cast<uint32_t>(star));
  }
  size_t stars = 0;
  for (const auto& seg : segs) stars += seg == kGlobstar;
  if (p.basename_) {
    p.shape_ = Shape::Basename;
  } else if (stars == 0) {
    p.shape_ = Shape::Exact;
  } else if (stars == 1 && segs.back() == kGlobstar) {
    // A lone "**" ends up here with no leading segments and matches every path, the root included.
    p.shape_ = Shape::Prefix;
  } else if (segs.size() == 3 && stars == 2 && segs.front() == kGlobstar && segs.back() == kGlobstar) {
    p.shape_ = Shape::Contains;
  }
  size_t key = p.shape_ == Shape::Basename ? segs.size() - 1 : p.shape_ == Shape::Contains ? 1 : 0;
  const std::string& k = segs[key];
  if (k != kGlobstar) {
    if (k.front() != '*') p.key_first_ = static_cast<uint8_t>(k.front());
    if (k.back() != '*') p.key_last_ = static_cast<uint8_t>(k.back());
  }
  return p;
}

PathComponents::PathComponents(std::string_view path) : text(path) {
  if (path == ".") return;
  // Offsets are stored in 32 bits, so a longer path is left unsplit.
  if (path.size() > UINT32_MAX) {
    deep = true;
    return;
  }
  size_t start = 0;
  while (true) {
    // Tested only when another component is due, so exactly kMax components still fit. The entries
    // written so far go unused, as matches turns to the text first.
    if (count == kMax) {
      deep = true;
      return;
    }
    size_t slash = path.find('/', start);
    size_t end = slash == kEnd ? path.size() : slash;
    begin[count] = static_cast<uint32_t>(start);
    length[count++] = static_cast<uint32_t>(end - start);
    if (end > start) {
      auto first = static_cast<uint8_t>(path[start]);
      auto last = static_cast<uint8_t>(path[end - 1]);
      // One bit for each byte value, over four words: "a" is 97, so word 1, bit 33.
      first_bytes[first >> 6] |= uint64_t{1} << (first & 63);
      last_bytes[last >> 6] |= uint64_t{1} << (last & 63);
    }
    if (slash == kEnd) return;
    start = slash + 1;
  }
}

bool ProtectedPattern::match_segment(size_t i, std::string_view component) const {
  const std::string& seg = segments_[i];
  uint32_t star = star_at_[i];
  if (star == kLiteral) return component == seg;
  if (star == kStars) return match_component(seg, component);
  // One "*": the text before it must start the component and the text after
  // it end the component, without overlapping.
  std::string_view head(seg.data(), star);
  std::string_view tail(seg.data() + star + 1, seg.size() - star - 1);
  // The length test prevents an overlap: "ab*ba" must not match "aba", though head and tail each
  // fit it.
  return component.size() >= head.size() + tail.size() && component.starts_with(head) && component.ends_with(tail);
}

bool ProtectedPattern::matches(const PathComponents& path) const {
  if (path.deep) return matches(path.text);
  const size_t n = path.count;
  switch (shape_) {
    case Shape::Basename:
      return n > 0 && !rejects(path.part(n - 1)) && match_segment(segments_.size() - 1, path.part(n - 1));
    case Shape::Exact:
      // segments_ is never empty, so once the counts agree part(0) exists.
      if (n != segments_.size() || rejects(path.part(0))) return false;
      for (size_t i = 0; i < n; ++i)
        if (!match_segment(i, path.part(i))) return false;
      return true;
    case Shape::Prefix: {
      // The trailing "**" also takes zero components.
      size_t lead = segments_.size() - 1;
      if (n < lead || (lead > 0 && rejects(path.part(0)))) return false;
      for (size_t i = 0; i < lead; ++i)
        if (!match_segment(i, path.part(i))) return false;
      return true;
    }
    case Shape::Contains:
      // The two bytes may come from different components, so this can only rule a path out; after
      // passing, the components are still compared one by one.
      if ((key_first_ >= 0 && !path.has_first_byte(static_cast<uint8_t>(key_first_))) ||
          (key_last_ >= 0 && !path.has_last_byte(static_cast<uint8_t>(key_last_))))
        return false;
      for (size_t i = 0; i < n; ++i)
        if (match_segment(1, path.part(i))) return true;
      return false;
    case Shape::General: break;
  }
  return matches(path.text);
}

bool ProtectedPattern::matches(std::string_view path) const {
  if (!basename_) return match_anchored(segments_, path);
  if (path == ".") return false;
  size_t slash = path.rfind('/');
  return match_component(segments_.back(), slash == kEnd ? path : path.substr(slash + 1));
}

}  // namespace jeq::policy
