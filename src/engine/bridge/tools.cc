/*
 * Answers a call of an agent tool against the run's overlay. serve_tool_call turns away names that
 * are not tools, then has serve_counted run dispatch_tool_call, which bundles overlay, config and
 * usage into a CallHost, picks the tool, binds the arguments to its parameter names and runs it.
 * Reading, writing, listing, making directories and moving become one OS call each; removal works
 * on the overlay directly; copy, search, patch and glob hand over to functions of their own. A
 * failure at any of these stages comes back as the outcome of the call.
 */
#include "engine/bridge/tools.h"

#include <algorithm>
#include <array>

#include "base/result.h"
#include "engine/bridge/call_host.h"
#include "engine/bridge/os_bridge.h"
#include "engine/bridge/paths.h"
#include "engine/bridge/tool_impl.h"
#include "engine/bridge/walks.h"

namespace jeq::engine {
namespace {

using interp::ExcType;
using interp::OsFunction;
using interp::OsFunctionCall;
using interp::TeskKind;
using interp::TeskObject;
using interp::TeskPair;
using policy::AccessKind;

using Params = std::span<const std::string_view>;

// The spellings here must match the literals the tool functions look up: write_tool asks for
// "data" and "append", and a name changed in only one of the two places would no longer be found.
constexpr std::array<std::string_view, 2> kReadParams = {"path", "binary"};
constexpr std::array<std::string_view, 3> kWriteParams = {"path", "data", "append"};
constexpr std::array<std::string_view, 1> kListParams = {"path"};
constexpr std::array<std::string_view, 3> kMkdirParams = {"path", "parents", "exist_ok"};
constexpr std::array<std::string_view, 3> kRemoveParams = {"path", "recursive", "missing_ok"};
constexpr std::array<std::string_view, 2> kMoveParams = {"source", "destination"};
constexpr std::array<std::string_view, 4> kCopyParams = {"source", "destination", "recursive", "overwrite"};
constexpr std::array<std::string_view, 4> kSearchParams = {"query", "path", "case_sensitive", "max_results"};
constexpr std::array<std::string_view, 4> kPatchParams = {"path", "old", "new", "count"};

// A tool whose work is one OS call of the bridge.
OsCallOutcome as_os_call(CallHost& h, OsFunction f, OsFunctionCall::Args args) {
  return execute_os_call(OsFunctionCall::make(f, std::move(args)), h.overlay, h.config, h.usage);
}

OsCallOutcome read_tool(const BoundToolArgs& a, CallHost& h) {
  JEQ_TRY_ASSIGN(auto path, tool_arg_path(a, "path"));
  JEQ_TRY_ASSIGN(auto binary, tool_arg_bool(a, "binary", false));
  return as_os_call(h, binary ? OsFunction::PathReadBytes : OsFunction::PathReadText,
                    interp::OsPathArgs{std::string(path)});
}

OsCallOutcome write_tool(const BoundToolArgs& a, CallHost& h) {
  JEQ_TRY_ASSIGN(auto path, tool_arg_path(a, "path"));
  const TeskObject* data = a.get("data");
  // The missing argument is reported before "append" is looked at, so a call with neither data nor
  // a valid append complains about data.
  if (data == nullptr) return missing_tool_argument(a.tool(), "data");
  JEQ_TRY_ASSIGN(auto append, tool_arg_bool(a, "append", false));
  // The type of the value, not a flag, chooses between the text and bytes functions; "append" then
  // chooses between adding and replacing.
  if (data->kind() == TeskKind::String) {
    return as_os_call(h, append ? OsFunction::PathAppendText : OsFunction::PathWriteText,
                      interp::OsTextWrite{std::string(path), data->text()});
  }
  // Bytes values hand out their content through text() as well, so only the kind tells the two
  // payloads apart.
  if (data->kind() == TeskKind::Bytes) {
    return as_os_call(h, append ? OsFunction::PathAppendBytes : OsFunction::PathWriteBytes,
                      interp::OsBytesWrite{std::string(path), data->text()});
  }
  return OsCallOutcome::raise(ExcType::TypeError, "jeq_write() argument 'data' must be str or bytes, not " +
                                                      std::string(data->type_name()));
}

OsCallOutcome list_tool(const BoundToolArgs& a, CallHost& h) {
  // Without a path the listing is of the virtual root, as configured for this run, not of a fixed
  // "/workspace".
  JEQ_TRY_ASSIGN(auto path, tool_arg_path_or(a, "path", h.config.virtual_root));
  return as_os_call(h, OsFunction::PathIterdir, interp::OsPathArgs{std::string(path)});
}

OsCallOutcome mkdir_tool(const BoundToolArgs& a, CallHost& h) {
  JEQ_TRY_ASSIGN(auto path, tool_arg_path(a, "path"));
  // Both flags default to true, unlike pathlib's mkdir: a call with just a path creates missing
  // parents and accepts a directory that is already there.
  JEQ_TRY_ASSIGN(auto parents, tool_arg_bool(a, "parents", true));
  JEQ_TRY_ASSIGN(auto exist_ok, tool_arg_bool(a, "exist_ok", true));
  return as_os_call(h, OsFunction::PathMkdir, interp::OsMkdirArgs{std::string(path), parents, exist_ok});
}

// Removes a file, an empty directory or, with recursive, a whole tree. It does not go through
// execute_os_call, so it asks the protected-path question and maps overlay errors itself.
OsCallOutcome remove_tool(const BoundToolArgs& a, CallHost& h) {
  JEQ_TRY_ASSIGN(auto text, tool_arg_path(a, "path"));
  JEQ_TRY_ASSIGN(auto recursive, tool_arg_bool(a, "recursive", false));
  JEQ_TRY_ASSIGN(auto missing_ok, tool_arg_bool(a, "missing_ok", false));
  // The Delete question comes before the node is looked up, so a protected path is denied whether
  // or not it exists, even with missing_ok.
  JEQ_TRY_ASSIGN(auto path, prepare_tool_path(OsFunction::PathUnlink, text, false, {AccessKind::Delete}, h.config));
  auto node = h.overlay.stat_kind(path);
  if (!node.ok()) {
    // missing_ok forgives only NotFound; any other lookup error is still raised. Errors carry the
    // text the program passed, not the prepared path.
    if (missing_ok && node.error().as<vfs::vfs_error::NotFound>()) return OsCallOutcome::value(TeskObject::none());
    return vfs_error_to_exception(node.error(), text);
  }
  Result<void, vfs::VfsError> removed;
  // recursive matters only for directories; with it set, a plain file still goes to remove_file
  // below.
  if (node->kind == vfs::NodeKind::Directory && recursive) {
    // The whole subtree is checked before remove_tree starts, so a denial or a spent directory
    // budget deep inside leaves the tree untouched.
    auto checked = check_recursive_removal(path, h.overlay, h.config, h.usage);
    if (!checked.ok()) return checked.take_error();
    removed = h.overlay.remove_tree(path);
  } else if (node->kind == vfs::NodeKind::Directory) {
    removed = h.overlay.remove_dir(path);
  } else {
    removed = h.overlay.remove_file(path);
  }
  if (!removed.ok()) return vfs_error_to_exception(removed.error(), text);
  return OsCallOutcome::value(TeskObject::none());
}

OsCallOutcome move_tool(const BoundToolArgs& a, CallHost& h) {
  JEQ_TRY_ASSIGN(auto source, tool_arg_path(a, "source"));
  JEQ_TRY_ASSIGN(auto destination, tool_arg_path(a, "destination"));
  OsCallOutcome moved =
      as_os_call(h, OsFunction::PathRename, interp::OsRenameArgs{std::string(source), std::string(destination)});
  // Any outcome other than a value, such as an exception, is passed on unchanged, and no path is
  // built for a move that did not happen.
  if (!moved.is_value()) return moved;
  // The rename's own value is dropped. The destination is prepared again, with the destination
  // flag set, to return the path where the node now is.
  JEQ_TRY_ASSIGN(auto to, prepare_os_path(OsFunction::PathRename, destination, true, h.config));
  return OsCallOutcome::value(h.path_value(to));
}

OsCallOutcome copy_dispatch(const BoundToolArgs& a, CallHost& h) {
  JEQ_TRY_ASSIGN(auto source, tool_arg_path(a, "source"));
  JEQ_TRY_ASSIGN(auto destination, tool_arg_path(a, "destination"));
  JEQ_TRY_ASSIGN(auto recursive, tool_arg_bool(a, "recursive", false));
  // Both flags default to false, so recursing into directories and overwriting must be asked for
  // explicitly.
  JEQ_TRY_ASSIGN(auto overwrite, tool_arg_bool(a, "overwrite", false));
  return copy_tool(source, destination, recursive, overwrite, h);
}

OsCallOutcome search_dispatch(const BoundToolArgs& a, CallHost& h) {
  JEQ_TRY_ASSIGN(auto query, tool_arg_str(a, "query"));
  return search_tool(a, query, h);
}

OsCallOutcome patch_dispatch(const BoundToolArgs& a, CallHost& h) {
  JEQ_TRY_ASSIGN(auto path, tool_arg_path(a, "path"));
  JEQ_TRY_ASSIGN(auto old_text, tool_arg_str(a, "old"));
  JEQ_TRY_ASSIGN(auto new_text, tool_arg_str(a, "new"));
  // Without a count, patch_tool gets 1. Only the conversion to an integer happens here; judging
  // the number is left to patch_tool.
  JEQ_TRY_ASSIGN(auto count, tool_arg_int(a, "count", 1));
  return patch_tool(path, old_text, new_text, count, h);
}

#undef JEQ_TOOL_TRY

using ToolFn = OsCallOutcome (*)(const BoundToolArgs&, CallHost&);

// One row of the dispatch table. The name and params are views of static data, so a row owns
// nothing and the table can be constexpr. run must be given arguments bound against these same
// params.
struct BoundTool {
  std::string_view name;
  Params params;
  ToolFn run;
};

// The tools bound by the dispatcher; jeq_glob binds its own arguments.
constexpr std::array<BoundTool, 9> kBoundTools = {{
    {"jeq_read", kReadParams, read_tool},
    {"jeq_write", kWriteParams, write_tool},
    {"jeq_list", kListParams, list_tool},
    {"jeq_mkdir", kMkdirParams, mkdir_tool},
    {"jeq_remove", kRemoveParams, remove_tool},
    {"jeq_move", kMoveParams, move_tool},
    {"jeq_copy", kCopyParams, copy_dispatch},
    {"jeq_search", kSearchParams, search_dispatch},
    {"jeq_patch", kPatchParams, patch_dispatch},
}};

}  // namespace

std::vector<TeskObject> result_list(int64_t max_results) {
  std::vector<TeskObject> out;
  // The reservation is capped at 64 so that a huge max_results does not allocate memory up front:
  // 10 reserves 10 slots, 1000000 reserves 64. The cap does not limit the results, since the
  // vector can still grow.
  out.reserve(static_cast<size_t>(std::min<int64_t>(max_results, 64)));
  return out;
}

OsCallOutcome dispatch_tool_call(std::string_view name, std::span<const TeskObject> positional,
                                 std::span<const TeskPair> keywords, vfs::Overlay& overlay, const EngineConfig& config,
                                 ExecutionUsage& usage) {
  // The host only lends the run's overlay, config and usage to the tool, so charges made by the
  // tool count for the whole run.
  CallHost host{overlay, config, usage};
  if (name == "jeq_glob") return glob_tool(positional, keywords, host);
  for (const BoundTool& t : kBoundTools) {
    if (t.name != name) continue;
    auto bound = bind_tool_args(t.name, positional, keywords, t.params);
    // A binding error ends the call before the tool's function runs, so nothing in the overlay has
    // changed by then.
    if (!bound.ok()) return bound.take_error();
    return t.run(*bound, host);
  }
  // Reached when neither jeq_glob nor a row matches. serve_tool_call filters by is_tool_name
  // first, so a tool added to kTools also needs a row in kBoundTools or a branch like jeq_glob's,
  // or its calls end here.
  return OsCallOutcome::raise(ExcType::RuntimeError, "unknown JEQ Tesk tool: " + std::string(name));
}

FinishedCall serve_tool_call(std::string_view name, std::span<const TeskObject> positional,
                             std::span<const TeskPair> keywords, vfs::Overlay& overlay, const EngineConfig& config,
                             ExecutionUsage& usage, std::vector<DeniedAccess>& denials) {
  // This check stands before serve_counted, so an unknown name fails the run without being charged
  // as a call. Calling dispatch_tool_call directly raises an exception in the program instead.
  if (!is_tool_name(name))
    return FinishedCall(FinishedCall::Fail{TeskError::unsupported(kUnsupportedExternalCall, std::string(name))});
  return serve_counted(overlay, vfs::EffectOrigin::TeskToolCall, usage, denials,
                       [&] { return dispatch_tool_call(name, positional, keywords, overlay, config, usage); });
}

}  // namespace jeq::engine
