// The method table of pathlib paths: the pure methods that work on the text
// alone, and the methods that leave the run with one OS call each. The
// request carries the path's normalised text as it is; resolving a
// relative text, and confining what it names, is the host's business.
#include <string>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/native_packs.h"
#include "interp/args/records.h"
#include "interp/ops/index.h"
#include "interp/ops/path_ops.h"
#include "interp/ops/seq.h"
#include "interp/ops/step.h"
#include "interp/types/files/files.h"
#include "interp/types/path/args.h"
#include "interp/types/path/text.h"

namespace jeq::interp::types {
namespace {

using S = StaticString;

// Only builds the request and returns it as the call's result; no file is touched here.
Result<CallResult, RunError> os_call(OsFunction f, OsFunctionCall::Args args) {
  return CallResult(call::OsCall{OsFunctionCall::make(f, std::move(args))});
}

// Stores the text as it comes, so callers must pass it normalised: replace_part does that itself,
// and joinpath gets it so from path_from_segments.
Result<Value, RunError> new_path(Heap& heap, std::string text) { return heap.new_object(Path{std::move(text), 0}); }

// with_name, with_stem, with_suffix: the routine on the receiver's text and
// the argument's.
using NameRoutine = Result<std::string, std::string> (*)(std::string_view, std::string_view);
Result<CallResult, RunError> replace_part(Vm& vm, HeapId id, ArgValues args, std::string_view name,
                                          NameRoutine routine) {
  Heap& heap = vm.heap();
  auto arg = exactly_one_arg(heap, args, name);
  JEQ_TRY(arg);
  // The pack is already released and this reference is the routine's own. The guard keeps the
  // argument alive while `text` borrows from it, and drops it on every return.
  OwnedValue owned(heap, *arg);
  auto text = path_segment_arg(vm, *arg);
  JEQ_TRY(text);
  auto replaced = routine(heap.get(id).get<Path>()->text, *text);
  if (!replaced.ok()) return err(path_name_error(replaced.take_error()));
  // The routines only splice text: with_name of "." on "a/b" gives "a/.", so the result is
  // normalised before it is stored.
  return value_result(new_path(heap, normalize_posix_path(std::move(*replaced))));
}

Result<CallResult, RunError> joinpath(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  auto positional = without_keywords(std::move(args), "joinpath", heap);
  JEQ_TRY(positional);
  auto segments = positional->into_vec(heap);
  JEQ_TRY(segments);
  // The receiver's text is copied as the base, so the receiver itself does not change.
  auto text = path_from_segments(vm, heap.get(id).get<Path>()->text,
                                 std::span<const Value>(segments->data(), segments->size()));
  // Released before the result is looked at, so success and failure both pass here. The joined
  // text is a string of its own and needs the segments no longer.
  release_all(heap, *segments);
  JEQ_TRY(text);
  return value_result(new_path(heap, std::move(*text)));
}

// is_absolute, as_posix, __fspath__.
Result<CallResult, RunError> text_method(Vm& vm, HeapId id, ArgValues args, StaticString method) {
  Heap& heap = vm.heap();
  // Consumes the pack whether or not it is empty, so there is nothing left to release below.
  JEQ_TRY(check_no_args(std::move(args), static_string_text(method), heap));
  const std::string& text = heap.get(id).get<Path>()->text;
  if (method == S::IsAbsolute) return CallResult(call::Value{Value::boolean(text.starts_with('/'))});
  // as_posix and __fspath__ both give the stored text unchanged.
  return value_result(str_value_from_view(heap, text));
}

// The value of a data argument: "Path.{}() missing ..." for an empty pack,
// the exact-count error for any pack but one positional value.
Result<Value, RunError> path_data_arg(Heap& heap, ArgValues& args, std::string_view name) {
  // A pack holding keywords alone is not Empty: it goes on to the count error, with 0 given.
  if (args.form == ArgValues::Form::Empty) {
    return err(exc_error(ExcType::TypeError,
                         "Path." + std::string(name) + "() missing 1 required positional argument: 'data'"));
  }
  return exactly_one_arg(heap, args, name);
}

// Serves write_text and append_text, which differ only in the OS function and the name used in
// errors. The data is copied into the request, which therefore does not depend on the argument
// after the return.
Result<CallResult, RunError> text_write(Vm& vm, std::string path, ArgValues args, StaticString method, OsFunction f) {
  Heap& heap = vm.heap();
  auto data = path_data_arg(heap, args, static_string_text(method));
  JEQ_TRY(data);
  OwnedValue owned(heap, *data);
  auto text = path_or_str_text(*data, heap, vm.interns());
  if (!text) return err(exc_error(ExcType::TypeError, "data must be str, not " + vm.type_name_of(*data)));
  // The limit is asked before the copy into the request is made.
  JEQ_TRY(check_allocation_estimate(heap, text->size()));
  return os_call(f, OsTextWrite{std::move(path), std::string(*text)});
}

// Takes the same course as text_write, with bytes_data deciding which values count as data.
Result<CallResult, RunError> bytes_write(Vm& vm, std::string path, ArgValues args, StaticString method, OsFunction f) {
  Heap& heap = vm.heap();
  auto data = path_data_arg(heap, args, static_string_text(method));
  JEQ_TRY(data);
  OwnedValue owned(heap, *data);
  auto bytes = bytes_data(heap, vm.interns(), *data);
  if (!bytes) {
    return err(exc_error(ExcType::TypeError,
                         "memoryview: a bytes-like object is required, not '" + vm.type_name_of(*data) + "'"));
  }
  JEQ_TRY(check_allocation_estimate(heap, bytes->size()));
  return os_call(f, OsBytesWrite{std::move(path), std::string(*bytes)});
}

// The mode takes part only in the argument checks; the request carries the path and the two flags
// that follow it.
Result<CallResult, RunError> mkdir_request(Vm& vm, std::string path, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<3> bound(kPathMkdirSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  if (const auto& mode = bound.peek(0)) {
    auto index = value_as_index(vm, *mode);
    JEQ_TRY(index);
    // There are three outcomes: an error raised by the conversion, no value for a type that is no
    // integer, or an integer this routine must release.
    if (!*index) {
      const std::string type = mode->is(ValueKind::None) ? "None" : vm.type_name_of(*mode);
      return err(exc_error(ExcType::TypeError, "'" + type + "' object cannot be interpreted as an integer"));
    }
    // The range is read before the release, which may free the integer.
    const bool fits = int_like_i64(vm, **index).has_value();
    heap.release(**index);
    if (!fits) return err(exc_error(ExcType::OverflowError, "Python int too large to convert to C long"));
  }
  bool flags[2] = {false, false};
  // Slot 0 is the mode, so slots 1 and 2 fill flags 0 and 1. An omitted argument stays false, and
  // a truth test that fails ends the call.
  for (size_t i = 0; i < 2; ++i) {
    if (const auto& v = bound.peek(i + 1)) {
      auto truth = vm.truth(*v);
      JEQ_TRY(truth);
      flags[i] = *truth;
    }
  }
  return os_call(OsFunction::PathMkdir, OsMkdirArgs{std::move(path), flags[0], flags[1]});
}

Result<CallResult, RunError> rename_request(Vm& vm, std::string path, ArgValues args) {
  Heap& heap = vm.heap();
  auto target = exactly_one_arg(heap, args, "rename");
  JEQ_TRY(target);
  OwnedValue owned(heap, *target);
  // The text is an owned copy, so it can move into the request while the guard drops the target.
  auto text = str_value_to_string_opt(*target, heap, vm.interns());
  if (!text) return err(exc_error(ExcType::TypeError, "Path.rename() argument 'target' must be str or Path"));
  return os_call(OsFunction::PathRename, OsRenameArgs{std::move(path), std::move(*text)});
}

// The methods that take no argument and send the path alone.
std::optional<OsFunction> path_only_function(StaticString m) {
  switch (m) {
    case S::Exists: return OsFunction::PathExists;
    case S::IsFile: return OsFunction::PathIsFile;
    case S::IsDir: return OsFunction::PathIsDir;
    case S::IsSymlink: return OsFunction::PathIsSymlink;
    case S::StatMethod: return OsFunction::PathStat;
    case S::ReadBytes: return OsFunction::PathReadBytes;
    case S::ReadText: return OsFunction::PathReadText;
    case S::Iterdir: return OsFunction::PathIterdir;
    case S::Resolve: return OsFunction::PathResolve;
    case S::Absolute: return OsFunction::PathAbsolute;
    case S::Unlink: return OsFunction::PathUnlink;
    case S::Rmdir: return OsFunction::PathRmdir;
    // No value tells os_method that the method takes arguments and is to be handled by its own
    // switch.
    default: return std::nullopt;
  }
}

Result<CallResult, RunError> os_method(Vm& vm, HeapId id, StaticString m, ArgValues args) {
  Heap& heap = vm.heap();
  // Copied because the request owns its path; exactly one of the branches below moves it on.
  std::string path = heap.get(id).get<Path>()->text;
  if (auto f = path_only_function(m)) {
    JEQ_TRY(check_no_args(std::move(args), static_string_text(m), heap));
    return os_call(*f, OsPathArgs{std::move(path)});
  }
  switch (m) {
    case S::WriteText: return text_write(vm, std::move(path), std::move(args), m, OsFunction::PathWriteText);
    case S::AppendText: return text_write(vm, std::move(path), std::move(args), m, OsFunction::PathAppendText);
    case S::WriteBytes: return bytes_write(vm, std::move(path), std::move(args), m, OsFunction::PathWriteBytes);
    case S::AppendBytes: return bytes_write(vm, std::move(path), std::move(args), m, OsFunction::PathAppendBytes);
    case S::Mkdir: return mkdir_request(vm, std::move(path), std::move(args));
    // Rename is reached by default, not by name. A method newly added to the id range tested in
    // path_call_attr needs a case there, here or in path_only_function, or it would be sent as a
    // rename.
    default: return rename_request(vm, std::move(path), std::move(args));
  }
}

Result<CallResult, RunError> path_open(Vm& vm, HeapId id, ArgValues args) {
  // The pack owns what it holds, so the receiver needs one more reference to go in as the first
  // argument.
  vm.heap().inc_ref(id);
  auto pack = prepend_arg(vm.heap(), std::move(args), Value::ref(id));
  JEQ_TRY(pack);
  // p.open("r") thus becomes open(p, "r"), and the builtin does all further argument checks.
  return builtin_open(vm, std::move(*pack));
}

}  // namespace

// Takes the pack by reference but releases it on both ways out, so callers must not use it
// afterwards. The value returned is a reference the caller owns.
Result<Value, RunError> exactly_one_arg(Heap& heap, ArgValues& args, std::string_view name) {
  const size_t given = args.positional_count();
  if (given == 1 && !args.has_keywords()) {
    // Cloned before the pack is released, since the pack may hold the last reference.
    const Value v = clone_ref(args.positional_at(0), heap);
    release_args(heap, args);
    return v;
  }
  release_args(heap, args);
  return err(exact_arg_count_error(name, 1, given));
}

// Sorts a method call by its name's id and passes the arguments on; each branch consumes them.
// Methods on the text are answered at once, open goes to the builtin, and the rest become OS
// requests.
Result<CallResult, RunError> path_call_attr(Vm& vm, HeapId id, const AttrName& name, ArgValues args) {
  const StringId* sid = std::get_if<StringId>(&name);
  // For a name without an id, Open merely fills the variable; the null test below keeps it from
  // being dispatched.
  const StaticString m = sid != nullptr ? static_cast<StaticString>(*sid) : S::Open;
  // Relies on the ids of the path methods forming one unbroken run from IsAbsolute to Open. An id
  // moved outside it would be reported as a missing attribute.
  if (sid != nullptr && *sid >= id_of(S::IsAbsolute) && *sid <= id_of(S::Open)) {
    switch (m) {
      case S::IsAbsolute:
      case S::AsPosix:
      case S::Fspath: return text_method(vm, id, std::move(args), m);
      case S::Joinpath: return joinpath(vm, id, std::move(args));
      case S::WithName: return replace_part(vm, id, std::move(args), "with_name", path_with_name);
      case S::WithStem: return replace_part(vm, id, std::move(args), "with_stem", path_with_stem);
      case S::WithSuffix: return replace_part(vm, id, std::move(args), "with_suffix", path_with_suffix);
      case S::Open: return path_open(vm, id, std::move(args));
      default: return os_method(vm, id, m, std::move(args));
    }
  }
  release_args(vm.heap(), args);
  return err(no_attribute_error_for_type_name("PosixPath", attr_text(name, vm.interns())));
}

}  // namespace jeq::interp::types
