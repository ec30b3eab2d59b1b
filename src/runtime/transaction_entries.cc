/*
 * Answers what stands under the transactions directory and whether recovery may act on it, working
 * from stat results relative to directory descriptors. Listing, layout check and ownership check
 * are separate entry points that share no state: the first two classify nodes through entry_kind,
 * while the third compares owners. Listing and layout check return inspection failures as errors,
 * whereas the ownership check turns them into "no objection", so its empty result alone does not
 * prove ownership. Paths in the messages are built from kTransactionsPath and are never opened.
 */
#include "runtime/transaction_entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "commit/apply.h"
#include "commit/journal.h"
#include "host/beneath.h"
#include "host/ownership.h"
#include "host/pin.h"
#include "runtime/dir_stream.h"
#include "unicode/utf8.h"

namespace jeq::runtime {

using commit::CommitError;
using commit::IoStep;

Result<mode_t, host::IoError> entry_kind(int dir, const std::string& name) {
  struct stat st;
  // With AT_SYMLINK_NOFOLLOW a link reports S_IFLNK rather than its target's type. Every real node
  // has nonzero type bits, which leaves 0 free to mean "no such entry".
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return st.st_mode & S_IFMT;
  if (errno == ENOENT) return mode_t{0};
  return err(host::last_error());
}

// The kind of each entry is asked of the file system: entry types a
// listing may leave unknown would otherwise hide a directory.
Result<std::vector<TransactionEntry>, CommitError> list_transaction_entries(int transactions) {
  // Pinning "." yields a separate handle for the stream to own, so the caller's descriptor is not
  // handed over.
  auto listing = host::pin_internal_directory(transactions, ".");
  if (!listing.ok()) return err(IoStep{"enumerate recovery journals", listing.take_error()});
  auto stream = DirStream::open(std::move(*listing));
  if (!stream.ok()) return err(IoStep{"enumerate recovery journals", stream.take_error()});
  std::vector<TransactionEntry> entries;
  for (;;) {
    auto next = stream->next();
    if (!next.ok()) return err(IoStep{"enumerate recovery journal", next.take_error()});
    if (*next == nullptr) break;
    const std::string name(*next);
    auto kind = entry_kind(stream->fd(), name);
    if (!kind.ok()) {
      return err(commit::IoAt{"enumerate recovery journal",
                              std::string(kTransactionsPath) + "/" + escaped_entry_name(name), kind.take_error()});
    }
    // The entry vanished between being listed and being inspected; that is no error, and it is
    // left out.
    if (*kind == 0) continue;
    entries.push_back({name, *kind});
  }
  // Directory order is unspecified, so sorting makes the result repeatable. std::string compares
  // chars as unsigned, hence bytes from 0x80 up sort after ASCII.
  std::sort(entries.begin(), entries.end(),
            [](const TransactionEntry& a, const TransactionEntry& b) { return a.name < b.name; });
  return entries;
}

namespace {

std::string foreign_refusal(const std::string& path, const struct stat& st) {
  return path + ": " + host::not_own(st).value_or("") +
         "; recovery reads, undoes and removes nothing by a transaction directory another user could have "
         "written: where it holds no commit of yours, remove it (or have uid " +
         host::describe_user(st.st_uid) +
         " remove it); where it does, make it and everything in it yours again; "
         "then open again";
}

}  // namespace

std::optional<std::string> foreign_transaction_node(int transactions, const std::string& dir) {
  const std::string base = std::string(kTransactionsPath) + "/" + escaped_entry_name(dir);
  // The effective uid is compared because it is the one that normally owns what this process
  // creates.
  const uid_t caller = ::geteuid();
  auto top = host::stat_beneath(transactions, dir);
  if (!top.ok()) return std::nullopt;
  // The owner is compared before pinning, since a failed pin returns none and would hide a foreign
  // owner.
  if (top->st_uid != caller) return foreign_refusal(base, *top);
  auto tx = host::pin_internal_directory(transactions, dir);
  if (!tx.ok()) return std::nullopt;
  // Names that are absent fail the stat and are passed over; the first foreign node in this order
  // is the one reported.
  for (const char* name :
       {commit::kPlanName, commit::kJournalName, commit::kMarkerName, commit::kStageName, commit::kQuarantineName}) {
    auto st = host::stat_beneath(tx->get(), name);
    if (st.ok() && st->st_uid != caller) return foreign_refusal(base + "/" + name, *st);
  }
  // Only the owner is asked: a power loss may leave a commit's file under
  // its temporary name too, and an installed file shares its node with
  // its staged name. What a stage holds the commit made itself. The
  // quarantine holds the workspace's own originals, whoever owns them, and
  // rollback proves each by its identity.
  auto stage = host::pin_internal_directory(tx->get(), commit::kStageName);
  if (!stage.ok()) return std::nullopt;
  auto stream = DirStream::open(std::move(*stage));
  if (!stream.ok()) return std::nullopt;
  for (;;) {
    auto next = stream->next();
    // End of listing and a read failure both end the search with no objection; the only other way
    // out is a refusal.
    if (!next.ok() || *next == nullptr) return std::nullopt;
    auto st = host::stat_beneath(stream->fd(), *next);
    if (st.ok() && st->st_uid != caller) {
      return foreign_refusal(base + "/" + commit::kStageName + "/" + escaped_entry_name(*next), *st);
    }
  }
}

// Alternates between copying a valid run and escaping the bad bytes after it. For the bytes 61 e9
// 62, "a" is copied, e9 becomes "\xe9" (high digit 14, low digit 9), and the next round copies "b"
// and stops. Progress relies on a failed check reporting a nonzero error_length. A backslash
// already in the name is not escaped, so the text cannot be turned back into the name reliably.
std::string escaped_entry_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    const unicode::Utf8Check check = unicode::check_utf8(name);
    out.append(name.substr(0, check.valid_length));
    if (check.ok()) break;
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < check.error_length; ++i) {
      // Plain char may be signed; without the cast a byte such as e9 could shift to a negative
      // index into kHex.
      const auto byte = static_cast<unsigned char>(name[check.valid_length + i]);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
    name.remove_prefix(check.valid_length + check.error_length);
  }
  return out;
}

std::string_view kind_text(mode_t kind) {
  // Masking lets a full st_mode be passed as well as bare type bits.
  switch (kind & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a directory";
    case S_IFLNK: return "a symbolic link";
    case S_IFIFO: return "a FIFO";
    case S_IFSOCK: return "a socket";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    default: return "an unknown kind of file";
  }
}

Result<void, CommitError> check_transaction_layout(int tx, std::string_view dir) {
  struct Expected {
    const char* name;
    const char* what;
    mode_t kind;
  };
  static constexpr Expected kLayout[] = {
      {commit::kPlanName, "durable commit plan", S_IFREG},
      {commit::kJournalName, "commit journal", S_IFREG},
      {commit::kMarkerName, "commit-complete marker", S_IFREG},
      {commit::kStageName, "recovery staging directory", S_IFDIR},
      {commit::kQuarantineName, "recovery quarantine directory", S_IFDIR},
  };
  for (const Expected& e : kLayout) {
    auto kind = entry_kind(tx, e.name);
    if (!kind.ok()) return err(IoStep{"inspect transaction workspace", kind.take_error()});
    // Absence is accepted, so a partly built transaction passes. A link is refused even when its
    // target has the right type, because its own kind is compared: a FIFO at the journal's name
    // gives "it is a FIFO, not a regular file".
    if (*kind == 0 || *kind == e.kind) continue;
    const std::string path = std::string(kTransactionsPath) + "/" + std::string(dir) + "/" + e.name;
    const std::string text =
        "it is " + std::string(kind_text(*kind)) + (e.kind == S_IFREG ? ", not a regular file" : ", not a directory");
    return err(
        commit::IoAt{std::string("open ") + e.what, path, host::IoError::own(host::IoErrorKind::InvalidData, text)});
  }
  return {};
}

}  // namespace jeq::runtime
