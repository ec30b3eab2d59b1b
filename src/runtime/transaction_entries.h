// What lies under ".jeq-runtime/transactions" and inside a transaction
// directory, told by kind from the entry itself: nothing is opened and no
// link is followed, so a FIFO never blocks recovery and a link never leads
// it elsewhere. Recovery reads every entry, not only the directories, and
// names by its own path whatever stands where a commit's file or directory
// should.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commit/commit_error.h"

namespace jeq::runtime {

inline constexpr std::string_view kTransactionsPath = ".jeq-runtime/transactions";

struct TransactionEntry {
  std::string name;
  mode_t kind = 0;  // the file-type bits, of the entry itself

  bool is_directory() const { return S_ISDIR(kind); }
};

// Every entry under "transactions", ascending by the bytes of its name.
// Names are bytes: one that is no UTF-8 is listed like any other, and a
// text names it by its escaped form.
Result<std::vector<TransactionEntry>, commit::CommitError> list_transaction_entries(int transactions);

// The file-type bits of `name` beneath `dir`, or 0 when there is none.
Result<mode_t, host::IoError> entry_kind(int dir, const std::string& name);

// An entry's name as a text gives it: every byte that is no part of valid
// UTF-8 written as "\xNN" (two lower-case hexadecimal digits), the rest as
// it is; what Python's "backslashreplace" error handler makes of it.
std::string escaped_entry_name(std::string_view name);

// "a FIFO", "a symbolic link", ...: a kind as texts name it.
std::string_view kind_text(mode_t kind);

// Why the directory `dir` under "transactions" is no commit of the
// caller's to read, undo or remove: it, its plan, journal, marker, stage
// or quarantine, or a node in its stage, which only a commit of the
// caller's makes, is another user's, who could have written what recovery
// would act by. The text
// names the node by its path, its owner and what to do. None when all of
// them are the caller's, or where one cannot be inspected: the opens that
// follow prove each handle again and report that.
std::optional<std::string> foreign_transaction_node(int transactions, const std::string& dir);

// The plan, journal and completion marker of the transaction directory
// `tx` (named `dir` under "transactions") are regular files where present,
// and its staging and quarantine directories directories: anything else is
// refused, naming its path, before a reader opens it.
Result<void, commit::CommitError> check_transaction_layout(int tx, std::string_view dir);

}  // namespace jeq::runtime
