// One protected-path glob. The only wildcard is "*", which stands for any run
// of bytes inside one path component; "**" as a whole segment stands for any
// number of components. Everything else is literal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "policy/error.h"

namespace jeq::policy {

class ProtectedPattern {
 public:
  static Result<ProtectedPattern, PolicyError> compile(std::string_view text, uint16_t access);

  const std::string& text() const { return text_; }
  // The non-empty segments other than ".", in order.
  const std::vector<std::string>& segments() const { return segments_; }
  // True when only "**" segments precede a last segment that is not "**":
  // such a pattern looks at the last path component alone, at any depth.
  bool basename() const { return basename_; }
  uint16_t access() const { return access_; }

  // Whether a normalised workspace path ("." for the root) matches, ignoring
  // the access mask. Allocates nothing.
  bool matches(std::string_view path) const;

  // The same answer for a path already split into its components; a set
  // splits each path once and asks every pattern.
  bool matches(const struct PathComponents& path) const;

  friend bool operator==(const ProtectedPattern&, const ProtectedPattern&) = default;

 private:
  friend class ProtectedPathSet;
  ProtectedPattern() = default;

  // How the segments can be matched without the general walk.
  enum class Shape : uint8_t {
    Basename,  // "**/"... then one segment: the last component alone
    Exact,     // no "**": one segment a component
    Prefix,    // no "**" but a trailing one: the leading components
    Contains,  // "**/X/**": any one component
    General,
  };

  // match_component for segment i, with its common forms answered directly.
  bool match_segment(size_t i, std::string_view component) const;

  std::string text_;
  std::vector<std::string> segments_;
  // Per segment: where its one "*" stands, kLiteral without one, kStars with several.
  static constexpr uint32_t kLiteral = UINT32_MAX;
  static constexpr uint32_t kStars = UINT32_MAX - 1;
  std::vector<uint32_t> star_at_;
  // The first and last byte that a component must have to match the segment
  // the shape looks at first (-1: any); a cheap rejection before matching.
  int key_first_ = -1;
  int key_last_ = -1;
  bool rejects(std::string_view component) const {
    if (key_first_ >= 0 && (component.empty() || static_cast<uint8_t>(component.front()) != key_first_)) return true;
    return key_last_ >= 0 && (component.empty() || static_cast<uint8_t>(component.back()) != key_last_);
  }
  bool basename_ = false;
  Shape shape_ = Shape::General;
  uint16_t access_ = 0;
};

// A normalised path split at its separators, kept on the stack. Paths deeper
// than kMax components are not split (`deep`), and are matched by text.
struct PathComponents {
  static constexpr size_t kMax = 64;
  explicit PathComponents(std::string_view path);

  std::string_view part(size_t i) const { return {text.data() + begin[i], length[i]}; }

  bool has_first_byte(uint8_t b) const { return first_bytes[b >> 6] >> (b & 63) & 1; }
  bool has_last_byte(uint8_t b) const { return last_bytes[b >> 6] >> (b & 63) & 1; }

  std::string_view text;
  size_t count = 0;
  bool deep = false;
  // Bit sets of the first and of the last bytes of all components.
  uint64_t first_bytes[4] = {};
  uint64_t last_bytes[4] = {};
  // Left uninitialised: only the first `count` entries are ever read.
  uint32_t begin[kMax];
  uint32_t length[kMax];
};

// Whether one path component matches one pattern segment, "*" standing for
// any run of bytes. Quadratic at worst in the two lengths, never exponential:
// only the most recent "*" is ever retried.
bool match_component(std::string_view segment, std::string_view component);

}  // namespace jeq::policy
