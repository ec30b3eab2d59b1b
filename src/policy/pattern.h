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

  friend bool operator==(const ProtectedPattern&, const ProtectedPattern&) = default;

 private:
  friend class ProtectedPathSet;
  ProtectedPattern() = default;

  std::string text_;
  std::vector<std::string> segments_;
  bool basename_ = false;
  uint16_t access_ = 0;
};

// Whether one path component matches one pattern segment, "*" standing for
// any run of bytes. Quadratic at worst in the two lengths, never exponential:
// only the most recent "*" is ever retried.
bool match_component(std::string_view segment, std::string_view component);

}  // namespace jeq::policy
