/*
 * Folds text into one canonical spelling of a relative path and does prefix arithmetic on the
 * result. Text enters through parse, and join hands its combined text back to parse, so the
 * folding and the refusals live in one place. rebase cuts off the old prefix and goes through
 * join, while parent builds its result directly, because a canonical text cut at a slash is still
 * canonical.
 */
#include "vfs/path.h"

#include <cstring>
#include <vector>

namespace jeq::vfs {

std::string_view vpath_error_text(VPathError e) {
  switch (e) {
    case VPathError::Empty: return "virtual path must not be empty";
    case VPathError::Absolute: return "virtual path must be relative";
    case VPathError::EscapesRoot: return "virtual path escapes the workspace root";
    case VPathError::NulByte: return "virtual path contains a NUL byte";
    case VPathError::PlatformPrefix: return "virtual path contains an absolute platform prefix";
  }
  fatal("invalid VPathError value");
}

namespace {

bool is_drive_designator(std::string_view component) {
  if (component.size() != 2 || component[1] != ':') return false;
  char c = component[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// An empty component counts too, so "a//b" and "a/" need folding while "a/.b" does not. A false
// answer lets parse keep the text without building the component stack.
bool needs_folding(std::string_view text) {
  size_t start = 0;
  while (true) {
    size_t end = text.find('/', start);
    std::string_view comp = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (comp.empty() || comp == "." || comp == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace

Result<VPath, VPathError> VPath::parse(std::string_view text) {
  if (text.empty()) return err(VPathError::Empty);
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return err(VPathError::NulByte);

  // Filled only when a backslash is present. From then on text and the components cut from it view
  // this string, so it has to outlive them.
  std::string owned;
  if (text.find('\\') != std::string_view::npos) {
    owned.assign(text);
    for (char& c : owned)
      if (c == '\\') c = '/';
    text = owned;
  }
  if (text[0] == '/') return err(VPathError::Absolute);
  // The designator test looks at the raw first component, before folding.
  if (is_drive_designator(text.substr(0, text.find('/')))) return err(VPathError::PlatformPrefix);
  if (text == ".") return VPath(std::string("."));
  if (!needs_folding(text)) return VPath(owned.empty() ? std::string(text) : std::move(owned));

  std::vector<std::string_view> stack;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view comp = text.substr(start, end - start);
    if (comp == "..") {
      // Depth is checked at each step: "a/../../b" pushes a, pops it, and fails on the second
      // "..", although a name follows.
      if (stack.empty()) return err(VPathError::EscapesRoot);
      stack.pop_back();
    } else if (!comp.empty() && comp != ".") {
      stack.push_back(comp);
    }
    start = end + 1;
  }
  if (stack.empty()) return VPath(std::string("."));
  std::string out;
  for (size_t i = 0; i < stack.size(); ++i) {
    if (i) out.push_back('/');
    out.append(stack[i]);
  }
  return VPath(std::move(out));
}

// The child is folded together with base, so it may climb: "a/b" with "../c" gives "a/c". Under a
// non-root base an empty child yields base and a leading slash is folded away; under the root both
// are errors.
Result<VPath, VPathError> VPath::join(const VPath& base, std::string_view child) {
  if (base.is_root()) {
    if (child.empty()) return err(VPathError::Empty);
    return parse(child);
  }
  std::string text;
  text.reserve(base.text_.size() + 1 + child.size());
  text.append(base.text_).push_back('/');
  text.append(child);
  return parse(text);
}

std::optional<VPath> VPath::parent() const {
  if (is_root()) return std::nullopt;
  size_t slash = text_.rfind('/');
  if (slash == std::string::npos) return root();
  return VPath(text_.substr(0, slash));
}

// The inner Result can fail even for a path inside `from`: "a/C:" moved from "a" to the root
// leaves "C:", which parse refuses as a platform prefix.
std::optional<Result<VPath, VPathError>> VPath::rebase(const VPath& from, const VPath& to) const {
  if (*this == from) return Result<VPath, VPathError>(to);
  std::string_view remainder;
  if (from.is_root()) {
    remainder = text_;
  } else {
    // The size test makes the index below valid, and the slash test keeps "ab/c" from counting as
    // inside "a".
    if (text_.size() <= from.text_.size() || text_.compare(0, from.text_.size(), from.text_) != 0 ||
        text_[from.text_.size()] != '/')
      return std::nullopt;
    remainder = std::string_view(text_).substr(from.text_.size() + 1);
  }
  return join(to, remainder);
}

bool VPath::is_within(const VPath& ancestor) const {
  if (ancestor.is_root() || *this == ancestor) return true;
  return text_.size() > ancestor.text_.size() && text_.compare(0, ancestor.text_.size(), ancestor.text_) == 0 &&
         text_[ancestor.text_.size()] == '/';
}

std::ostream& operator<<(std::ostream& os, const VPath& p) { return os << p.text(); }
std::ostream& operator<<(std::ostream& os, VPathError e) { return os << vpath_error_text(e); }

}  // namespace jeq::vfs
