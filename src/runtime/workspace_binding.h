// Which workspace a data directory serves. Transactions live in the data
// directory and their commit directories in the workspace, so recovery can
// settle a record only against the workspace it belongs to: a data
// directory therefore serves one workspace, and an open with another is
// refused before recovery reads anything.
//
// A workspace is known by an identity drawn at random when its runtime
// directory first meets a runtime (".jeq-runtime/workspace-id"), not by its
// path: the same workspace reached through a link, spelt otherwise or moved
// keeps it, and a workspace made anew at an old path draws another. The
// data directory records the identity it serves, with the path it was
// first opened by for the refusal's text ("workspace").
#pragma once

#include <string>

#include "base/result.h"
#include "runtime/runtime_error.h"

namespace jeq::runtime {

inline constexpr const char* kWorkspaceIdName = "workspace-id";
inline constexpr const char* kServedWorkspaceName = "workspace";

// Binds the data directory to the workspace on first use; afterwards
// refuses any other workspace with DataDirectoryServesAnother.
Result<void, TransactionRuntimeError> bind_data_directory(int runtime_dir, const std::string& workspace_path,
                                                          int data_dir, const std::string& data_path);

}  // namespace jeq::runtime
