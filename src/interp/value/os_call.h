// A request for the host's file system, environment or clock. The sandboxed
// program never touches the operating system: such an operation leaves the
// run with one of these, and the host answers it against the workspace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "interp/value/file_mode.h"
#include "interp/value/tesk_object.h"

namespace jeq::interp {

enum class OsFunction : uint8_t {
  PathExists,
  PathIsFile,
  PathIsDir,
  PathIsSymlink,
  PathReadText,
  PathReadBytes,
  PathStat,
  PathIterdir,
  PathResolve,
  PathAbsolute,
  PathWriteText,
  PathAppendText,
  PathWriteBytes,
  PathAppendBytes,
  Open,
  PathMkdir,
  PathUnlink,
  PathRmdir,
  PathRename,
  OsGetenv,
  OsEnviron,
  DateToday,
  DateTimeNow,
};
inline constexpr uint8_t kOsFunctionCount = 23;

// The name messages give the function ("Path.read_text", "os.getenv").
std::string_view os_function_name(OsFunction f);

struct OsPathArgs {  // exists .. absolute, unlink, rmdir
  std::string path;
};
struct OsTextWrite {  // write_text, append_text
  std::string path;
  std::string data;
};
struct OsBytesWrite {  // write_bytes, append_bytes
  std::string path;
  std::string data;
};
struct OsOpenArgs {
  std::string path;
  FileMode mode;
};
struct OsMkdirArgs {
  std::string path;
  bool parents = false;
  bool exist_ok = false;
};
struct OsRenameArgs {
  std::string path;
  std::string target;
};
struct OsGetenvArgs {
  std::string key;
  TeskObject default_value;
};
struct OsNoArgs {};  // os.environ, date.today
struct OsZoneArgs {  // datetime.now
  struct Zone {
    int32_t offset_seconds = 0;
    std::optional<std::string> name;
  };
  std::optional<Zone> zone;
};

// One request: the function and the arguments of its shape. `make` refuses
// a shape that does not belong to the function (a broken invariant).
class OsFunctionCall {
 public:
  using Args = std::variant<OsPathArgs, OsTextWrite, OsBytesWrite, OsOpenArgs, OsMkdirArgs, OsRenameArgs, OsGetenvArgs,
                            OsNoArgs, OsZoneArgs>;

  static OsFunctionCall make(OsFunction f, Args args);

  OsFunction function() const { return function_; }
  const Args& args() const { return args_; }
  std::string_view name() const { return os_function_name(function_); }

 private:
  OsFunctionCall(OsFunction f, Args args) : function_(f), args_(std::move(args)) {}
  OsFunction function_;
  Args args_;
};

}  // namespace jeq::interp
