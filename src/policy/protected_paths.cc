/*
 * Builds the set of path patterns that access is checked against, and answers which pattern
 * forbids a given access to a path. The built-in table is compiled entry by entry, then sorted and
 * merged into a shared, constant vector. A lookup walks that vector in order and stops at the
 * first hit, so the sort also decides which pattern a match reports.
 */
#include "policy/protected_paths.h"

#include <algorithm>
#include <array>

#include "base/fatal.h"

namespace jeq::policy {

namespace {

struct BuiltinPattern {
  std::string_view text;
  uint16_t access;
};

// Compiled in this order; the last kGitPatterns are the git metadata
// patterns, which leave reading and listing allowed.
constexpr std::array<BuiltinPattern, 24> kBuiltin = {{
    {".env", kAllAccess},
    {".env/**", kAllAccess},
    {".env.*", kAllAccess},
    {".env.*/**", kAllAccess},
    {"**/.env", kAllAccess},
    {"**/.env/**", kAllAccess},
    {"**/.env.*", kAllAccess},
    {"**/.env.*/**", kAllAccess},
    {"**/secrets/**", kAllAccess},
    {"**/id_rsa", kAllAccess},
    {"**/id_rsa.pub", kAllAccess},
    {"*.pem", kAllAccess},
    {"*.key", kAllAccess},
    {"**/*.pem", kAllAccess},
    {"**/*.key", kAllAccess},
    {"**/credentials.json", kAllAccess},
    {"**/*_credentials.json", kAllAccess},
    {"**/.ssh/**", kAllAccess},
    {".jeq-runtime", kAllAccess},
    {".jeq-runtime/**", kAllAccess},
    {".jeq-runtime-owner", kAllAccess},
    {"**/.jeq-runtime-owner", kAllAccess},
    {".git", kMutatingAccess},
    {".git/**", kMutatingAccess},
}};
// Must equal the number of git entries at the table's end: it only picks which message a failed
// compile ends with, not what is protected.
constexpr size_t kGitPatterns = 2;

}  // namespace

std::ostream& operator<<(std::ostream& os, const ProtectedMatch& m) {
  return os << "{path " << m.path << ", pattern " << m.pattern << ", " << m.access << "}";
}

ProtectedPathSet ProtectedPathSet::builtin() {
  std::vector<ProtectedPattern> compiled;
  compiled.reserve(kBuiltin.size());
  for (size_t i = 0; i < kBuiltin.size(); ++i) {
    auto p = ProtectedPattern::compile(kBuiltin[i].text, kBuiltin[i].access);
    if (!p.ok()) {
      fatal(i < kBuiltin.size() - kGitPatterns ? "built-in protected patterns are valid"
                                               : "built-in git patterns are valid");
    }
    compiled.push_back(std::move(p).value());
  }
  return from_patterns(std::move(compiled));
}

ProtectedPathSet ProtectedPathSet::from_patterns(std::vector<ProtectedPattern> patterns) {
  // std::string compares as unsigned bytes, a proper prefix first.
  std::stable_sort(patterns.begin(), patterns.end(),
                   [](const ProtectedPattern& a, const ProtectedPattern& b) { return a.text() < b.text(); });
  std::vector<ProtectedPattern> merged;
  merged.reserve(patterns.size());
  for (auto& p : patterns) {
    // Sorting put equal texts side by side, so comparing with the last kept pattern finds every
    // duplicate.
    if (!merged.empty() && merged.back().text() == p.text()) {
      merged.back().access_ |= p.access();
    } else {
      merged.push_back(std::move(p));
    }
  }
  ProtectedPathSet set;
  set.patterns_ = std::make_shared<const std::vector<ProtectedPattern>>(std::move(merged));
  return set;
}

const std::vector<ProtectedPattern>& ProtectedPathSet::patterns() const {
  // Static, so the reference returned for a set without patterns stays valid after the call.
  static const std::vector<ProtectedPattern> kNone;
  return patterns_ ? *patterns_ : kNone;
}

std::optional<ProtectedMatch> ProtectedPathSet::find_match(std::string_view path, AccessKind access) const {
  uint16_t bit = access_bit(access);
  const PathComponents components(path);
  for (const auto& p : patterns()) {
    if ((p.access() & bit) != 0 && p.matches(components)) {
      return ProtectedMatch{std::string(path), p.text(), access};
    }
  }
  return std::nullopt;
}

}  // namespace jeq::policy
