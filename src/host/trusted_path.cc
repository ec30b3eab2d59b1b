/*
 * Opens a directory by walking its absolute path one name at a time from "/", holding a handle on
 * each directory passed. Links are resolved here and not by the kernel: a link's target is split
 * and put in front of the names still to be walked. Under the trusted rules, each directory is
 * judged before a name is looked up in it, and each link before it is followed, so a refusal can
 * name the exact place and the user or group to blame. The stricter entry point skips those proofs
 * but follows no link at all.
 */
#include "host/trusted_path.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "host/beneath.h"
#include "host/ownership.h"
#include "host/paths.h"

namespace jeq::host {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

std::string octal_mode(mode_t mode) {
  // Four digits and the terminator fit, as the mask caps the value at 7777; a sticky /tmp shows as
  // "1777".
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string describe_group(gid_t gid) {
  std::string out = std::to_string(gid);
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  // The name is only an addition: when the lookup fails, the message still carries the number.
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->gr_name != nullptr) {
    out += " (";
    out += found->gr_name;
    out += ")";
  }
  return out;
}

// True when another local account has `gid` as its primary group, or the
// account list cannot be read: such a member is listed in no group entry.
bool primary_group_of_another(gid_t gid, uid_t caller) {
  FILE* accounts = std::fopen("/etc/passwd", "re");
  if (accounts == nullptr) return true;
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  bool other = false;
  while (!other && ::fgetpwent_r(accounts, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    other = found->pw_gid == gid && found->pw_uid != caller;
  std::fclose(accounts);
  return other;
}

// The caller's own user-private group: the caller's primary group, named
// as the caller, with no other member listed or by primary group. Only such
// a group's write bit is the caller's alone.
bool group_is_only_caller(gid_t gid) {
  const uid_t caller = ::geteuid();
  std::vector<char> user_buffer(16384), group_buffer(16384);
  struct passwd user {};
  struct passwd* u = nullptr;
  // A failed lookup or a missing account answers "no", so the group's write bit then counts
  // against the directory.
  if (::getpwuid_r(caller, &user, user_buffer.data(), user_buffer.size(), &u) != 0 || u == nullptr) return false;
  if (u->pw_gid != gid || u->pw_name == nullptr) return false;
  struct group entry {};
  struct group* g = nullptr;
  if (::getgrgid_r(gid, &entry, group_buffer.data(), group_buffer.size(), &g) != 0 || g == nullptr) return false;
  if (g->gr_name == nullptr || std::strcmp(g->gr_name, u->pw_name) != 0) return false;
  // The caller may be listed in their own group; any other name makes it shared.
  for (char** member = g->gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (std::strcmp(*member, u->pw_name) != 0) return false;
  }
  return !primary_group_of_another(gid, caller);
}

const char* const kChooseAnother =
    "choose a data directory whose every directory and link on the way only you or root own and may change";

bool owned_by_caller_or_root(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

PathRefusal refusal(std::string_view step, std::string path, IoError e) {
  return PathRefusal{std::string(step), std::move(path), std::move(e)};
}

IoError denied(std::string text) { return IoError::own(IoErrorKind::PermissionDenied, std::move(text)); }

// A directory on the path, in which the walk looks up the next name: only
// the caller and root may change it.
std::optional<PathRefusal> judge_directory(const struct stat& st, const std::string& path) {
  // Ownership is judged before the mode, since an owner can change the mode at will and the sticky
  // bit does not restrain the directory's owner.
  if (!owned_by_caller_or_root(st)) {
    const uid_t caller = ::geteuid();
    return refusal(kVerifyDataParentOwnerStep, path,
                   denied("owned by uid " + describe_user(st.st_uid) + ", not by the caller, uid " +
                          describe_user(caller) + (caller == 0 ? "" : ", or root") +
                          ", so that user could rename the data directory away or put another in its place; have it "
                          "given to you or root, or " +
                          kChooseAnother));
  }
  // In a sticky directory, other unprivileged users cannot rename or remove entries they do not
  // own, so write permission for all is accepted: a root-owned /tmp with mode 1777 passes here.
  if (st.st_mode & S_ISVTX) return std::nullopt;
  std::string who;
  // Mode 0775 skips this branch and is settled by the group test; 0777 is refused without any
  // group lookup.
  if (st.st_mode & S_IWOTH) {
    who = "every user";
  } else if ((st.st_mode & S_IWGRP) && !group_is_only_caller(st.st_gid)) {
    who = "group " + describe_group(st.st_gid) + ", which is not the caller's alone,";
  } else {
    return std::nullopt;
  }
  return refusal(kVerifyDataParentStep, path,
                 denied("mode " + octal_mode(st.st_mode) + " lets " + who +
                        " write it without the sticky bit, so another user could rename the data directory away or "
                        "put another in its place; take that write permission away (chmod go-w), set the sticky "
                        "bit (chmod +t), or " +
                        kChooseAnother));
}

std::string shown_path(const std::vector<std::string>& names) {
  if (names.empty()) return "/";
  std::string out;
  for (const std::string& n : names) out += "/" + n;
  return out;
}

Result<std::string, IoError> read_link(int link) {
  std::vector<char> target(PATH_MAX);
  for (;;) {
    // The empty name reads the link that the handle itself denotes, so the target belongs to the
    // very node whose owner was checked, whatever its name holds by now.
    const ssize_t n = ::readlinkat(link, "", target.data(), target.size());
    if (n < 0) return err(last_error());
    // A completely filled buffer may hold a cut-off target, so it is doubled and the link read
    // again.
    if (static_cast<size_t>(n) < target.size()) return std::string(target.data(), static_cast<size_t>(n));
    target.resize(target.size() * 2);
  }
}

struct Level {
  Fd fd;
  // Read from `fd` when the level was opened, and judged later when a name is looked up in it.
  struct stat st;
};

struct WalkRules {
  bool prove_changers;  // the trusted data directory's rules
  bool follow_links;    // else a link fails with ELOOP
  // A missing name at any depth then gives an empty result and not an error.
  bool may_be_missing;
};

// The walk itself: the stack holds the handle of each directory from "/"
// down to where the walk stands, so ".." goes back to the directory the
// walk came through, as the kernel resolves it.
Result<std::optional<Fd>, PathRefusal> walk(std::string_view path, const WalkRules& rules) {
  auto failed = [](std::string at, IoError e) { return err(refusal(kWalkDataPathStep, std::move(at), std::move(e))); };
  if (path.empty() || path.front() != '/')
    return failed(std::string(path), IoError::own(IoErrorKind::InvalidInput, "the path is not absolute"));
  // `names` holds one entry for each level above the root and is used for messages only; lookups
  // go through the handles. The two must grow and shrink together.
  std::vector<Level> stack;
  std::vector<std::string> names;
  {
    const int raw = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (raw < 0) return failed("/", last_error());
    Level root{Fd(raw), {}};
    auto st = stat_fd(root.fd.get());
    if (!st.ok()) return failed("/", st.take_error());
    root.st = *st;
    stack.push_back(std::move(root));
  }
  std::deque<std::string> pending;
  for (std::string_view c : path_components(path)) pending.emplace_back(c);
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    // At the root, ".." stays where it is, so the stack is never emptied and its last element can
    // be used below.
    if (name == "..") {
      if (stack.size() > 1) {
        stack.pop_back();
        names.pop_back();
      }
      continue;
    }
    // This reference points into the stack, so it must not be used once the next level has been
    // pushed.
    const Level& parent = stack.back();
    // The judgement comes before the lookup because whoever can change this directory decides what
    // the name leads to. The directory where the path ends is not judged for being the end, as no
    // name is looked up in it.
    if (rules.prove_changers)
      if (auto refused = judge_directory(parent.st, shown_path(names))) return err(std::move(*refused));
    names.push_back(name);
    // With O_PATH and O_NOFOLLOW a link is opened as itself, so its type, owner and target are all
    // read from one handle. O_PATH also needs no read permission on the directories passed.
    const int raw = ::openat(parent.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0) {
      if (errno == ENOENT && rules.may_be_missing) return std::optional<Fd>();
      return failed(shown_path(names), last_error());
    }
    Level next{Fd(raw), {}};
    auto st = stat_fd(next.fd.get());
    if (!st.ok()) return failed(shown_path(names), st.take_error());
    next.st = *st;
    if (S_ISLNK(next.st.st_mode)) {
      // The count runs over the whole walk, so links that point at each other end with ELOOP: the
      // 40th link is still followed, the 41st fails.
      if (!rules.follow_links || ++links > kMaxLinks) return failed(shown_path(names), IoError::from_errno(ELOOP));
      if (rules.prove_changers && !owned_by_caller_or_root(next.st)) {
        return err(refusal(kVerifyDataLinkStep, shown_path(names),
                           denied("a symbolic link owned by uid " + describe_user(next.st.st_uid) +
                                  ", who could re-point it at another directory; give the path without it, put a " +
                                  "link of your own in its place, or " + kChooseAnother)));
      }
      auto target = read_link(next.fd.get());
      if (!target.ok()) return failed(shown_path(names), target.take_error());
      // The link's own name gives way to its target, which starts from the directory that holds
      // the link.
      names.pop_back();
      if (target->empty()) return failed(shown_path(names), IoError::from_errno(ENOENT));
      auto parts = path_components(*target);
      // Pushed to the front in reverse so that they come out in order: target "a/b" with "c"
      // pending leaves a, b, c.
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_front(*it);
      // An absolute target starts again at the root handle opened at the beginning; a relative one
      // goes on from the directory on top of the stack.
      if (target->front() == '/') {
        stack.resize(1);
        names.clear();
      }
      continue;
    }
    // Applies to the last name too, so a path that ends in a regular file is refused.
    if (!S_ISDIR(next.st.st_mode)) return failed(shown_path(names), IoError::from_errno(ENOTDIR));
    stack.push_back(std::move(next));
  }
  // An O_PATH handle cannot be used to read entries. Opening "." through it gives a readable
  // handle on the same directory without looking its name up again.
  const int raw = ::openat(stack.back().fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return failed(shown_path(names), last_error());
  return std::optional<Fd>(Fd(raw));
}

}  // namespace

Result<std::optional<Fd>, PathRefusal> walk_trusted_path(std::string_view path, bool may_be_missing) {
  return walk(path, WalkRules{true, true, may_be_missing});
}

Result<Fd, IoError> open_directory_by_components(std::string_view path) {
  // A missing name is an error under these rules, so a successful walk always holds a handle and
  // the dereference below needs no test.
  auto walked = walk(path, WalkRules{false, false, false});
  // Only the cause is passed on; the step and the path of the refusal are dropped.
  if (!walked.ok()) return err(walked.error().source);
  return std::move(**walked);
}

}  // namespace jeq::host
