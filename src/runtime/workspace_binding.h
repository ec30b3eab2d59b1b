// Which workspace a data directory serves. Transactions live in the data
// directory and their commit directories in the workspace, so recovery can
// settle a record only against the workspace it belongs to: a data
// directory therefore serves one workspace, and an open with another is
// refused before recovery reads anything.
//
// A workspace is known by an identity drawn at random when its runtime
// directory first meets a runtime (".jeq-runtime/workspace-id"), not by its
// path: the same workspace reached through a link, spelt otherwise or moved
// keeps it, and a workspace made anew at an old path draws another. A copy
// keeps the bytes too, so the data directory records, beside the identity,
// the runtime directory that holds it: its inode and its birth time, which
// a rename keeps and no copy can (a copy's directory is a new one, even
// where its files are hard links). A workspace moved to another file system
// or restored from a backup is taken for a copy: refusing it costs the
// host one step it is told of, serving a copy would cost it its commits.
//
// A data directory inside its workspace (the default) can serve no other,
// so it never refuses: a missing or damaged identity is drawn anew and the
// record follows the workspace, which lets a copied workspace open with its
// copied data directory. The record is still kept, so that another
// workspace given that directory by its path is refused. A directory or
// another node that is no regular file at the identity's or the record's
// name is moved aside to "<name>.displaced" (".displaced.1" and on where
// that is taken) and the file is put in its place, so such a node never
// keeps the workspace from opening or its interrupted commits from being
// recovered. The names above have no last number. An identity or a record
// another user owns is set aside the same way, but a trusted data
// directory's record of another user's is refused: which workspace its
// records serve is not known. One that another name shares is copied into
// a file of its own, so that name's file is never changed.
#pragma once

#include <string>

#include "base/result.h"
#include "commit/runtime_directory.h"
#include "runtime/runtime_error.h"

namespace jeq::runtime {

inline constexpr const char* kWorkspaceIdName = "workspace-id";
inline constexpr const char* kServedWorkspaceName = "workspace";
// In the data directory: the file whose lock binders take turns on.
inline constexpr const char* kBindingLockName = "binding.lock";

enum class DataDirectoryPlace { InsideWorkspace, Trusted };

// Binds the data directory to the workspace on first use; afterwards a
// trusted data directory refuses any other workspace with
// DataDirectoryServesAnother, and one inside its workspace follows it.
Result<void, TransactionRuntimeError> bind_data_directory(const commit::RuntimeDirectory& directory,
                                                          const std::string& workspace_path, int data_dir,
                                                          const std::string& data_path, DataDirectoryPlace place);

}  // namespace jeq::runtime
