// os: its functions, the environment read from the host on every read, and
// the POSIX path constants. Every function but fspath checks its arguments
// with CPython's wording and then leaves the run with one OS call; paths
// are sent exactly as given. There are no file descriptors here: options
// that name one are refused.
#include <string>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/native_packs.h"
#include "interp/args/records.h"
#include "interp/heap/names.h"
#include "interp/modules/bind_required.h"
#include "interp/modules/modules.h"
#include "interp/modules/os_results.h"
#include "interp/modules/table.h"
#include "interp/ops/index.h"
#include "interp/ops/path_ops.h"
#include "interp/ops/seq.h"
#include "interp/types/exchange/exchange.h"

namespace jeq::interp::modules {

// Builds the os namespace and turns calls into requests for the host. call_os picks a handler,
// which unpacks its arguments, checks them one after another and packs the request; getenv reads
// the pack by hand, the others bind it through BoundArgs. The order of the checks decides which
// error is reported when several arguments are bad, so moving one changes what a program sees.
// Most answers need no further work here, but listdir attaches a continuation to reshape its own,
// and fspath returns a value without asking the host.
ModuleTable os_table() {
  ModuleTable t(StaticString::Os);
  t.functions(ModuleKind::Os)
      .value("environ", Value::property(ModuleProperty{OsProperty::GetEnviron}))
      .value("sep", Value::intern_string(builtin_name_id("/")))
      .value("altsep", Value::none())
      .value("extsep", Value::intern_string(builtin_name_id(".")))
      .value("curdir", Value::intern_string(builtin_name_id(".")))
      .value("pardir", Value::intern_string(StaticString::ParentDirString))
      .value("linesep", Value::intern_string(builtin_name_id("\n")))
      .value("name", Value::intern_string(StaticString::Posix))
      .value("devnull", Value::intern_string(StaticString::DevNullString));
  return t;
}

namespace {

// Which forms CPython's signature takes for a path argument; it only picks
// the wording of the refusal.
enum class PathArgForm : uint8_t { PathOnly, PathOrFd, PathFdOrNone };

using Step = Result<void, RunError>;

RunError type_error(std::string text) { return exc_error(ExcType::TypeError, std::move(text)); }

std::string plain_type_name(Vm& vm, const Value& v) {
  return type_name(py_type(v, vm.heap()), vm.heap(), vm.interns());
}

// A bool counts as an integer, as in Python, and so does an integer too big for the Int kind.
bool is_int_value(Vm& vm, const Value& v) { return v.is(ValueKind::Bool) || v.is(ValueKind::Int) || is_big_int(vm, v); }

bool is_bytes_value(Vm& vm, const Value& v) { return bytes_data(vm.heap(), vm.interns(), v).has_value(); }

// Returns the path text, or a refusal whose wording depends on the kind of value and on form. form
// indexes the three tables below, so the order of PathArgForm and of their entries must agree, and
// a new form needs an entry in each.
Result<std::string, RunError> os_path_arg(Vm& vm, const Value& v, std::string_view function, std::string_view argument,
                                          PathArgForm form) {
  if (auto text = str_value_to_string_opt(v, vm.heap(), vm.interns())) return std::move(*text);
  std::string_view expected;
  if (is_int_value(vm, v)) {
    // Where a descriptor would be a legal form, the wording leaves integers out, so the message
    // does not offer the kind just refused. stat(3) is told "string or os.PathLike", while
    // stat(1.5) is told "string, bytes, os.PathLike or integer".
    static constexpr std::string_view kInt[] = {"string, bytes or os.PathLike", "string or os.PathLike",
                                                "string, os.PathLike or None"};
    expected = kInt[static_cast<size_t>(form)];
  } else if (is_bytes_value(vm, v)) {
    // Bytes are refused as well, and these texts leave them out for the same reason.
    static constexpr std::string_view kBytes[] = {"string or os.PathLike", "string or os.PathLike",
                                                  "string, os.PathLike or None"};
    expected = kBytes[static_cast<size_t>(form)];
  } else {
    static constexpr std::string_view kOther[] = {"string, bytes or os.PathLike",
                                                  "string, bytes, os.PathLike or integer",
                                                  "string, bytes, os.PathLike, integer or None"};
    expected = kOther[static_cast<size_t>(form)];
  }
  return err(type_error(std::string(function) + ": " + std::string(argument) + " should be " + std::string(expected) +
                        ", not " + vm.type_name_of(v)));
}

// The prefix appears when a function name is given, as in "stat: follow_symlinks unavailable on
// this platform".
RunError unavailable_error(std::string_view function, std::string_view option) {
  std::string text = function.empty() ? std::string() : std::string(function) + ": ";
  return exc_error(ExcType::NotImplementedError, text + std::string(option) + " unavailable on this platform");
}

// Whether a descriptor option is present: None or left out is not; a bool
// or a 32-bit int is; larger ints and other kinds are refused.
Result<bool, RunError> dir_fd_arg(Vm& vm, const std::optional<Value>& v) {
  if (!v || v->is(ValueKind::None)) return false;
  if (!is_int_value(vm, *v)) {
    return err(type_error("argument should be integer or None, not " + plain_type_name(vm, *v)));
  }
  if (auto small = int_like_i64(vm, *v); small && *small >= INT32_MIN && *small <= INT32_MAX) return true;
  // Reached by integers outside 32 bits, so 2**31 is "greater than maximum". A bool fits and has
  // returned above, so a value that is not an Int here must be a big integer, and big_int_of can
  // be dereferenced.
  const bool negative = v->is(ValueKind::Int) ? v->as_int() < 0 : big_int_of(vm, *v)->sign() == BigIntSign::Negative;
  return err(exc_error(ExcType::OverflowError, negative ? "fd is less than minimum" : "fd is greater than maximum"));
}

// Malformed values get their own error first: a string is a TypeError and 2**31 an OverflowError,
// while a usable descriptor such as 3 is reported as unavailable. None and a missing argument
// pass.
Step refuse_dir_fd(Vm& vm, const std::optional<Value>& v) {
  auto present = dir_fd_arg(vm, v);
  JEQ_TRY(present);
  if (*present) return err(unavailable_error("", "dir_fd"));
  return {};
}

// A mode is checked as a C int and then dropped: the host takes none.
Step c_int_arg(Vm& vm, const std::optional<Value>& v) {
  // A missing mode passes, but None does not: it falls to the TypeError below, unlike None for a
  // descriptor option.
  if (!v) return {};
  if (!is_int_value(vm, *v)) {
    return err(type_error("'" + plain_type_name(vm, *v) + "' object cannot be interpreted as an integer"));
  }
  if (auto small = int_like_i64(vm, *v); small && *small >= INT32_MIN && *small <= INT32_MAX) return {};
  return err(exc_error(ExcType::OverflowError, "Python int too large to convert to C int"));
}

// The default stands in for a missing argument only. An explicit None goes through the truth test
// and counts as false.
Result<bool, RunError> truth_or(Vm& vm, const std::optional<Value>& v, bool absent) {
  if (!v) return absent;
  return vm.truth(*v);
}

Result<CallResult, RunError> request(OsFunction f, OsFunctionCall::Args args) {
  return CallResult(call::OsCall{OsFunctionCall::make(f, std::move(args))});
}

Result<CallResult, RunError> getenv(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  // The pack is not handed to a binder here, so each early return has to release it itself.
  const size_t given = args.positional_count();
  if (given == 0 && !args.has_keywords()) {
    release_args(heap, args);
    return err(check_at_least_args("os.getenv", 1, 0));
  }
  if (given > 2 || args.has_keywords()) {
    release_args(heap, args);
    return err(check_at_most_args("os.getenv", 2, given));
  }
  // Key and fallback hold references of their own, which lets the pack be released before the
  // checks; the two owners then clean up on every return.
  OwnedValue key(heap, clone_ref(args.positional_at(0), heap));
  OwnedValue fallback(heap, given == 2 ? clone_ref(args.positional_at(1), heap) : Value::none());
  release_args(heap, args);
  auto text = str_text(key.get(), heap, vm.interns());
  if (!text) return err(type_error("str expected, not " + vm.type_name_of(key.get())));
  // The fallback travels inside the request, so it is converted whether or not the variable turns
  // out to exist, and a value that cannot be converted fails the call.
  auto default_value = value_to_tesk(vm, fallback.get());
  JEQ_TRY(default_value);
  return request(OsFunction::OsGetenv, OsGetenvArgs{std::string(*text), std::move(*default_value)});
}

Result<CallResult, RunError> listdir(Vm& vm, ArgValues args) {
  BoundArgs<1> bound(kOsListdirSignature, vm.heap());
  JEQ_TRY(bind_required(vm, bound, std::move(args), 0));
  std::string path = ".";
  // A missing path and None both list the current directory, sent as ".".
  if (const auto& v = bound.peek(0); v && !v->is(ValueKind::None)) {
    auto text = os_path_arg(vm, *v, "listdir", "path", PathArgForm::PathFdOrNone);
    JEQ_TRY(text);
    path = std::move(*text);
  }
  // The host's answer passes through listdir_names before the program gets it, which is why this
  // does not go through request.
  return CallResult(
      call::OsCallWithContinuation{OsCallContinuation::rewrite_answer(listdir_names),
                                   OsFunctionCall::make(OsFunction::PathIterdir, OsPathArgs{std::move(path)})});
}

Result<CallResult, RunError> stat(Vm& vm, ArgValues args) {
  BoundArgs<3> bound(kOsStatSignature, vm.heap());
  JEQ_TRY(bind_required(vm, bound, std::move(args), 1));
  // The truth test runs first, so its own failure comes before a path error. The refusal of a
  // false value waits until the path and dir_fd have been checked.
  auto follow = truth_or(vm, bound.peek(2), true);
  JEQ_TRY(follow);
  auto path = os_path_arg(vm, *bound.peek(0), "stat", "path", PathArgForm::PathOrFd);
  JEQ_TRY(path);
  JEQ_TRY(refuse_dir_fd(vm, bound.peek(1)));
  if (!*follow) return err(unavailable_error("stat", "follow_symlinks"));
  return request(OsFunction::PathStat, OsPathArgs{std::move(*path)});
}

Result<CallResult, RunError> mkdir(Vm& vm, ArgValues args) {
  BoundArgs<3> bound(kOsMkdirSignature, vm.heap());
  JEQ_TRY(bind_required(vm, bound, std::move(args), 1));
  auto path = os_path_arg(vm, *bound.peek(0), "mkdir", "path", PathArgForm::PathOnly);
  JEQ_TRY(path);
  // Checked between path and dir_fd, so a bad mode is reported before an unavailable descriptor.
  JEQ_TRY(c_int_arg(vm, bound.peek(1)));
  JEQ_TRY(refuse_dir_fd(vm, bound.peek(2)));
  // Both flags are false for a plain mkdir. makedirs sends the same request with the first one
  // true and its exist_ok as the second.
  return request(OsFunction::PathMkdir, OsMkdirArgs{std::move(*path), false, false});
}

RunError fspath_type_error(Vm& vm, const Value& v) {
  return type_error("expected str, bytes or os.PathLike object, not " + vm.type_name_of(v));
}

Result<CallResult, RunError> makedirs(Vm& vm, ArgValues args) {
  BoundArgs<3> bound(kOsMakedirsSignature, vm.heap());
  JEQ_TRY(bind_required(vm, bound, std::move(args), 1));
  auto exist_ok = truth_or(vm, bound.peek(2), false);
  JEQ_TRY(exist_ok);
  auto path = str_value_to_string_opt(*bound.peek(0), vm.heap(), vm.interns());
  // Uses the wording of fspath rather than that of os_path_arg, so the message does not name
  // makedirs.
  if (!path) return err(fspath_type_error(vm, *bound.peek(0)));
  JEQ_TRY(c_int_arg(vm, bound.peek(1)));
  return request(OsFunction::PathMkdir, OsMkdirArgs{std::move(*path), true, *exist_ok});
}

// remove, unlink and rmdir: a path and a refused dir_fd.
Result<CallResult, RunError> path_with_dir_fd(Vm& vm, ArgValues args, const NativeSignature& signature,
                                              std::string_view name, OsFunction f) {
  // name goes into error texts only, while f decides what the host does: remove and unlink differ
  // in signature and wording but both send PathUnlink.
  BoundArgs<2> bound(signature, vm.heap());
  JEQ_TRY(bind_required(vm, bound, std::move(args), 1));
  auto path = os_path_arg(vm, *bound.peek(0), name, "path", PathArgForm::PathOnly);
  JEQ_TRY(path);
  JEQ_TRY(refuse_dir_fd(vm, bound.peek(1)));
  return request(f, OsPathArgs{std::move(*path)});
}

// rename and replace send the same request.
Result<CallResult, RunError> rename(Vm& vm, ArgValues args, const NativeSignature& signature, std::string_view name) {
  BoundArgs<4> bound(signature, vm.heap());
  JEQ_TRY(bind_required(vm, bound, std::move(args), 2));
  auto src = os_path_arg(vm, *bound.peek(0), name, "src", PathArgForm::PathOnly);
  JEQ_TRY(src);
  auto dst = os_path_arg(vm, *bound.peek(1), name, "dst", PathArgForm::PathOnly);
  JEQ_TRY(dst);
  bool present = false;
  // Both descriptors are checked before either is refused, so src_dir_fd=3 with dst_dir_fd="x"
  // reports the TypeError for the second and not the missing support for the first.
  for (size_t i = 2; i < 4; ++i) {
    auto fd = dir_fd_arg(vm, bound.peek(i));
    JEQ_TRY(fd);
    present = present || *fd;
  }
  if (present) return err(unavailable_error(name, "src_dir_fd and dst_dir_fd"));
  return request(OsFunction::PathRename, OsRenameArgs{std::move(*src), std::move(*dst)});
}

Result<CallResult, RunError> fspath(Vm& vm, ArgValues args) {
  BoundArgs<1> bound(kFspathSignature, vm.heap());
  JEQ_TRY(bind_required(vm, bound, std::move(args), 1));
  // Can be dereferenced because bind_required has insisted on one argument. Taking the value moves
  // its ownership from bound to owned.
  Value path = *bound.take(0);
  OwnedValue owned(vm.heap(), path);
  // A str or bytes comes back as the same object, its ownership passing from owned to the result.
  if (str_text(path, vm.heap(), vm.interns()) || is_bytes_value(vm, path)) return CallResult(call::Value{owned.take()});
  // A path object gives a new string; the path itself is released when owned goes out of scope.
  if (auto text = path_or_str_text(path, vm.heap(), vm.interns())) {
    auto s = str_value_from_view(vm.heap(), *text);
    JEQ_TRY(s);
    return CallResult(call::Value{*s});
  }
  return err(fspath_type_error(vm, path));
}

}  // namespace

Result<CallResult, RunError> call_os(Vm& vm, OsFn function, ArgValues args) {
  switch (function) {
    case OsFn::Getenv: return getenv(vm, std::move(args));
    case OsFn::Listdir: return listdir(vm, std::move(args));
    case OsFn::Stat: return stat(vm, std::move(args));
    case OsFn::Mkdir: return mkdir(vm, std::move(args));
    case OsFn::Makedirs: return makedirs(vm, std::move(args));
    case OsFn::Remove:
      return path_with_dir_fd(vm, std::move(args), kOsRemoveSignature, "remove", OsFunction::PathUnlink);
    case OsFn::Unlink:
      return path_with_dir_fd(vm, std::move(args), kOsUnlinkSignature, "unlink", OsFunction::PathUnlink);
    case OsFn::Rmdir: return path_with_dir_fd(vm, std::move(args), kOsRmdirSignature, "rmdir", OsFunction::PathRmdir);
    case OsFn::Rename: return rename(vm, std::move(args), kOsRenameSignature, "rename");
    case OsFn::Replace: return rename(vm, std::move(args), kOsReplaceSignature, "replace");
    case OsFn::Fspath: return fspath(vm, std::move(args));
  }
  // Each case above returns, so this is reached by a value outside the listed functions. No
  // handler has taken the pack then, so it is released here.
  release_args(vm.heap(), args);
  return err(RunError::internal("invalid os function"));
}

}  // namespace jeq::interp::modules
