// VPath: a normalised path relative to the workspace root ("/" separators,
// "." for the root). Text becomes a VPath only through VPath::parse, so byte
// equality is path equality and byte order is the canonical order of every
// listing, diff and digest.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/result.h"

namespace jeq::vfs {

enum class VPathError : uint8_t {
  Empty = 0,
  Absolute = 1,
  EscapesRoot = 2,
  NulByte = 3,
  PlatformPrefix = 4,
};

std::string_view vpath_error_text(VPathError e);

class VPath {
 public:
  static Result<VPath, VPathError> parse(std::string_view text);
  static VPath root() { return VPath(std::string(".")); }
  static Result<VPath, VPathError> join(const VPath& base, std::string_view child);

  std::optional<VPath> parent() const;
  // None when this path is not inside `from`; else the path moved into `to`.
  std::optional<Result<VPath, VPathError>> rebase(const VPath& from, const VPath& to) const;
  bool is_within(const VPath& ancestor) const;
  bool is_root() const { return text_ == "."; }

  const std::string& text() const { return text_; }
  std::string_view view() const { return text_; }

  // Unsigned byte order of the texts, a proper prefix first.
  friend bool operator==(const VPath&, const VPath&) = default;
  friend std::strong_ordering operator<=>(const VPath& a, const VPath& b) {
    int c = a.text_.compare(b.text_);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }

 private:
  explicit VPath(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

std::ostream& operator<<(std::ostream& os, const VPath& p);
std::ostream& operator<<(std::ostream& os, VPathError e);

}  // namespace jeq::vfs
