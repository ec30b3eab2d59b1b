#include "runtime/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "commit/revalidate.h"
#include "host/beneath.h"
#include "runtime/dir_stream.h"
#include "unicode/utf8.h"

namespace jeq::runtime {

namespace {

using commit::IoStep;

// The names of the transaction directories, ascending by their bytes.
Result<std::vector<std::string>, commit::CommitError> transaction_names(int transactions) {
  auto listing = host::open_beneath(transactions, ".", O_RDONLY | O_DIRECTORY);
  if (!listing.ok()) return err(IoStep{"enumerate recovery journals", listing.take_error()});
  auto stream = DirStream::open(std::move(*listing));
  if (!stream.ok()) return err(IoStep{"enumerate recovery journals", stream.take_error()});
  std::vector<std::string> names;
  for (;;) {
    auto next = stream->next();
    if (!next.ok()) return err(IoStep{"enumerate recovery journal", next.take_error()});
    if (*next == nullptr) break;
    const std::string_view name(*next);
    struct stat st;
    if (::fstatat(stream->fd(), *next, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return err(IoStep{"enumerate recovery journal", host::last_error()});
    }
    if (!S_ISDIR(st.st_mode)) continue;
    if (!unicode::check_utf8(name).ok()) {
      return err(IoStep{"decode recovery transaction name",
                        host::IoError::own(host::IoErrorKind::InvalidData, "non-UTF-8 transaction name")});
    }
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Result<RecoveryReport, commit::CommitError> recover_transactions(const commit::RuntimeDirectory& directory,
                                                                 const commit::WorkspaceCapability& workspace,
                                                                 const store::TransactionStore& store) {
  (void)store;
  auto lock = directory.lock_exclusive();
  if (!lock.ok()) return err(IoStep{"acquire recovery workspace lock", lock.take_error()});
  if (auto pinned = commit::pin_workspace_root(workspace); !pinned.ok()) return err(pinned.take_error());
  auto names = transaction_names(directory.transactions->get());
  if (!names.ok()) return err(names.take_error());
  RecoveryReport report;
  if (!names->empty()) fatal("not built yet: recovery of transaction directories");
  if (auto pinned = commit::pin_workspace_root(workspace); !pinned.ok()) return err(pinned.take_error());
  return report;
}

}  // namespace jeq::runtime
