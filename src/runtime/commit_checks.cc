#include "runtime/commit_checks.h"

#include <algorithm>

namespace jeq::runtime {

namespace {

// Owner write and search: what placing the ownership marker inside needs.
constexpr uint32_t kOwnerWriteSearch = 0300;
// More than any target a host accepts; a longer one fails at staging anyway.
constexpr uint64_t kMaxTargetBytes = 65536;

bool creates_directory(const vfs::DiffEntry& e) {
  return e.after && e.after->kind == vfs::NodeKind::Directory &&
         (!e.before || e.before->kind != vfs::NodeKind::Directory);
}

}  // namespace

Result<void, commit::PlanError> check_commit_installable(const vfs::CanonicalDiff& diff,
                                                         const store::BlobStore& blobs,
                                                         bool may_override_permissions) {
  using commit::PlanError;
  for (const vfs::DiffEntry& e : diff.entries) {
    if (!may_override_permissions && creates_directory(e) && (e.after->mode & kOwnerWriteSearch) != kOwnerWriteSearch)
      return err(PlanError::unwritable_new_directory(e.path, e.after->mode));
    if (!e.after || e.after->kind != vfs::NodeKind::Symlink) continue;
    const auto* digest = std::get_if<vfs::ContentDigest>(&e.after->content);
    if (digest == nullptr) continue;
    // A target that cannot be read here is left for staging to report, as
    // it always did.
    auto target = blobs.read(*digest, kMaxTargetBytes);
    if (!target.ok()) continue;
    if (std::find(target->begin(), target->end(), uint8_t{'\\'}) != target->end())
      return err(PlanError::at(PlanError::Kind::BackslashSymlinkTarget, e.path));
    // Staging refuses a target that is absolute or climbs above the root,
    // after the reservation; an empty one is left to it.
    const std::string_view text(reinterpret_cast<const char*>(target->data()), target->size());
    if (!text.empty() && !vfs::VPath::join(e.path.parent().value_or(vfs::VPath::root()), text).ok())
      return err(PlanError::at(PlanError::Kind::EscapingSymlinkTarget, e.path));
  }
  return {};
}

}  // namespace jeq::runtime
