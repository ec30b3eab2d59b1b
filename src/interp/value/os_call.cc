/*
 * Ties each OS function code to its printable name and to the one argument shape it may carry. A
 * request is built through make, which compares the shape with the function before the private
 * constructor runs and treats a mismatch as fatal.
 */
#include "interp/value/os_call.h"

#include <array>

#include "base/fatal.h"

namespace jeq::interp {
namespace {

// Indexed by the enumerator's value, so the order must follow OsFunction: Open is 14 and finds
// "open".
constexpr std::array<std::string_view, kOsFunctionCount> kOsFunctionNames = {
    "Path.exists",      "Path.is_file",      "Path.is_dir",  "Path.is_symlink", "Path.read_text",  "Path.read_bytes",
    "Path.stat",        "Path.iterdir",      "Path.resolve", "Path.absolute",   "Path.write_text", "Path.append_text",
    "Path.write_bytes", "Path.append_bytes", "open",         "Path.mkdir",      "Path.unlink",     "Path.rmdir",
    "Path.rename",      "os.getenv",         "os.environ",   "date.today",      "datetime.now",
};

// The index of the argument shape each function carries.
size_t os_args_shape(OsFunction f) {
  // The results are positions in the Args variant, so reordering its alternatives means
  // renumbering here.
  switch (f) {
    case OsFunction::PathWriteText:
    case OsFunction::PathAppendText: return 1;
    case OsFunction::PathWriteBytes:
    case OsFunction::PathAppendBytes: return 2;
    case OsFunction::Open: return 3;
    case OsFunction::PathMkdir: return 4;
    case OsFunction::PathRename: return 5;
    case OsFunction::OsGetenv: return 6;
    case OsFunction::OsEnviron:
    case OsFunction::DateToday: return 7;
    case OsFunction::DateTimeNow: return 8;
    // A function not listed above is taken to carry OsPathArgs, position 0.
    default: return 0;
  }
}

}  // namespace

std::string_view os_function_name(OsFunction f) {
  const auto i = static_cast<size_t>(f);
  if (i >= kOsFunctionNames.size()) fatal("invalid OS function code " + std::to_string(i));
  return kOsFunctionNames[i];
}

OsFunctionCall OsFunctionCall::make(OsFunction f, Args args) {
  // OsTextWrite and OsBytesWrite hold the same fields; the variant index is what tells them apart.
  if (args.index() != os_args_shape(f)) {
    fatal("OS call arguments do not match " + std::string(os_function_name(f)));
  }
  return OsFunctionCall(f, std::move(args));
}

}  // namespace jeq::interp
