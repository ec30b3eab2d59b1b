// The method table of open files. The first read of a readable file asks
// the host for the whole content (one OS call) and every later read, line
// read and seek is cut from that buffer; each write() is one OS call the
// host performs at once, so nothing is held back and closing sends nothing.
#include <string>

#include "base/result.h"
#include "interp/args/native_packs.h"
#include "interp/heap/names.h"
#include "interp/ops/index.h"
#include "interp/ops/seq.h"
#include "interp/ops/step.h"
#include "interp/types/files/buffer.h"
#include "interp/types/files/files.h"

namespace jeq::interp::types {
namespace {

using S = StaticString;

// The id must belong to an open file, since the pointer is dereferenced unchecked. The result is
// borrowed from the heap object and holds no count of its own.
OpenFile& file_of(Vm& vm, HeapId id) { return *vm.heap().get(id).get<OpenFile>(); }

// The kinds 0 to 5 stand for r, r+, w, w+, a and a+, so the readable ones are plain r and the
// three odd kinds, which carry the "+".
bool readable_kind(uint8_t kind) { return kind == 0 || kind == 1 || kind == 3 || kind == 5; }
bool update_kind(uint8_t kind) { return kind == 1 || kind == 3 || kind == 5; }

RunError closed_error() { return exc_error(ExcType::ValueError, "I/O operation on closed file."); }
RunError not_readable_error() { return exc_error(ExcType::UnsupportedOperation, "not readable"); }

// A failed check, the pack released.
Result<CallResult, RunError> refuse(Vm& vm, ArgValues& args, RunError e) {
  release_args(vm.heap(), args);
  return err(std::move(e));
}

// A read served from the buffer, or the request that loads it first: the
// request waits in the file, which the pending call holds a reference to.
Result<CallResult, RunError> file_read_request(Vm& vm, HeapId id, const ReadRequest& request) {
  Heap& heap = vm.heap();
  OpenFile& file = file_of(vm, id);
  if (file.closed) return err(closed_error());
  if (!readable_kind(file.mode_kind)) return err(not_readable_error());
  // With the content loaded, reads, line reads and seeks are answered here at once; only a file
  // without a buffer goes on to the request below.
  if (file.buffer) return value_result(compute_slice(heap, file, request));
  // The request is stored before the OS call goes out, so that it is at hand when the content
  // arrives. The extra reference keeps the file alive meanwhile, even if the program drops its
  // own. It is taken after the checks, so a refused read leaves the count alone.
  file.pending_read = request;
  heap.inc_ref(id);
  const OsFunction f = file.binary ? OsFunction::PathReadBytes : OsFunction::PathReadText;
  return CallResult(call::OsCallWithContinuation{OsCallContinuation::buffer_store(id),
                                                 OsFunctionCall::make(f, OsPathArgs{file.path})});
}

// An optional index argument; none when absent or None.
Result<std::optional<int64_t>, RunError> optional_index(Vm& vm, const Value& v) {
  if (v.is(ValueKind::None)) return std::optional<int64_t>();
  auto i = value_to_index(vm, v);
  JEQ_TRY(i);
  return std::optional<int64_t>(*i);
}

Result<CallResult, RunError> read(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  const size_t given = args.positional_count();
  if (given > 1 || args.has_keywords()) {
    return refuse(vm, args, check_at_most_args("read", 1, given));
  }
  std::optional<int64_t> size;
  if (given == 1) {
    // The argument gets its own reference before the pack is released, and OwnedValue drops it
    // again even when the conversion fails.
    OwnedValue arg(heap, clone_ref(args.positional_at(0), heap));
    release_args(heap, args);
    auto n = optional_index(vm, arg.get());
    JEQ_TRY(n);
    size = *n;
  }
  release_args(heap, args);
  // read(), read(None) and read(-1) all become the same request.
  if (!size || *size < 0) return file_read_request(vm, id, ReadRequest{ReadRequest::Kind::All});
  if (*size > 0) {
    return file_read_request(vm, id, ReadRequest{ReadRequest::Kind::Size, static_cast<uint64_t>(*size)});
  }
  // read(0) needs no content, so it never starts an OS call, but it still has to refuse a closed
  // or unreadable file just as file_read_request would.
  const OpenFile& file = file_of(vm, id);
  if (file.closed) return err(closed_error());
  if (!readable_kind(file.mode_kind)) return err(not_readable_error());
  if (file.binary) return value_result(heap.new_object(HeapBytes{std::string(), 0}));
  return CallResult(call::Value{Value::intern_string(id_of(S::EmptyString))});
}

// Both arguments are converted before the file is looked at, so a bad offset is reported even on a
// closed file. A readable file sends the seek through file_read_request, since its content may
// still have to be loaded; a write-only file works from its stored position and length without an
// OS call.
Result<CallResult, RunError> seek(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  const size_t given = args.positional_count();
  if (given == 0) return refuse(vm, args, check_at_least_args("seek", 1, 0));
  if (given > 2 || args.has_keywords()) return refuse(vm, args, check_at_most_args("seek", 2, given));
  OwnedValue offset_arg(heap, clone_ref(args.positional_at(0), heap));
  OwnedValue whence_arg(heap, given == 2 ? clone_ref(args.positional_at(1), heap) : Value::integer(0));
  release_args(heap, args);
  auto offset = value_to_index(vm, offset_arg.get());
  JEQ_TRY(offset);
  auto whence = value_to_index(vm, whence_arg.get());
  JEQ_TRY(whence);
  OpenFile& file = file_of(vm, id);
  if (readable_kind(file.mode_kind)) {
    ReadRequest r{ReadRequest::Kind::Seek};
    r.offset = *offset;
    r.whence = *whence;
    return file_read_request(vm, id, r);
  }
  if (file.closed) return err(closed_error());
  // seek_target is reached only with a position and a length of zero or more; a negative one is
  // refused here with the too-large error.
  if (file.position < 0 || file.length < 0) return err(int_too_large_ssize_error());
  auto target = seek_target(*offset, *whence, file.position, file.length);
  JEQ_TRY(target);
  file.position = *target;
  return CallResult(call::Value{Value::integer(*target)});
}

// The data of a write (borrowed): the str of a text file or the bytes of a
// binary one.
Result<std::string_view, RunError> validate_write_data(Vm& vm, const OpenFile& file, const Value& data) {
  if (file.binary) {
    if (auto b = bytes_data(vm.heap(), vm.interns(), data)) return *b;
    return err(exc_error(ExcType::TypeError, "a bytes-like object is required, not '" + vm.type_name_of(data) + "'"));
  }
  if (auto s = str_text(data, vm.heap(), vm.interns())) return *s;
  return err(exc_error(ExcType::TypeError, "write() argument must be str, not " + vm.type_name_of(data)));
}

// The refusals come in a fixed order: argument count, argument type, closed file, mode. So
// write(1) on a closed text file is a TypeError, not the closed-file error.
Result<CallResult, RunError> write(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  auto one = exactly_one_arg(heap, args, "write");
  JEQ_TRY(one);
  // Held to the end of the call because data is a view into this value. The request copies the
  // text, so nothing borrowed leaves the function.
  OwnedValue arg(heap, *one);
  const OpenFile& file = file_of(vm, id);
  auto data = validate_write_data(vm, file, arg.get());
  JEQ_TRY(data);
  if (file.closed) return err(closed_error());
  if (file.mode_kind == 0) {
    return err(exc_error(ExcType::UnsupportedOperation, file.binary ? "write" : "not writable"));
  }
  // An update-mode write would replace the whole file and leave the read
  // buffer stale: refused until update modes are supported as a whole.
  if (update_kind(file.mode_kind)) {
    return err(exc_error(ExcType::ValueError, "update modes ('+') are not yet supported"));
  }
  // Past the refusals above the mode is w or a: a always appends, while w replaces the content
  // unless the file's append flag is set.
  const bool append = file.mode_kind == 4 || file.mode_kind == 5 || file.append;
  OsFunction f = OsFunction::PathWriteText;
  if (file.binary) {
    f = append ? OsFunction::PathAppendBytes : OsFunction::PathWriteBytes;
  } else if (append) {
    f = OsFunction::PathAppendText;
  }
  JEQ_TRY(check_allocation_estimate(heap, data->size()));
  OsFunctionCall::Args request = file.binary ? OsFunctionCall::Args(OsBytesWrite{file.path, std::string(*data)})
                                             : OsFunctionCall::Args(OsTextWrite{file.path, std::string(*data)});
  // The continuation gets the position and length from before the write; neither field changes
  // here, as the host has yet to answer. The reference below is its hold on the file, as for a
  // read.
  const auto continuation = OsCallContinuation::write_position(id, file.position, file.length);
  heap.inc_ref(id);
  return CallResult(call::OsCallWithContinuation{continuation, OsFunctionCall::make(f, std::move(request))});
}

// The methods without arguments other than the line reads.
Result<CallResult, RunError> plain_method(Vm& vm, HeapId id, StaticString m) {
  OpenFile& file = file_of(vm, id);
  // Close comes ahead of the closed check so that a second close() returns None, while the other
  // methods refuse a closed file.
  if (m == S::Close) {
    close_open_file(vm.heap(), file);
    return CallResult(call::Value{Value::none()});
  }
  if (file.closed) return err(closed_error());
  switch (m) {
    case S::Flush: return CallResult(call::Value{Value::none()});
    case S::Readable: return CallResult(call::Value{Value::boolean(readable_kind(file.mode_kind))});
    case S::Writable: return CallResult(call::Value{Value::boolean(file.mode_kind != 0)});
    case S::Seekable: return CallResult(call::Value{Value::boolean(true)});
    default: return CallResult(call::Value{Value::integer(file.position)});  // tell
  }
}

}  // namespace

void close_open_file(Heap& heap, OpenFile& file) {
  file.closed = true;
  file.buffer_meta.reset();
  if (file.buffer) {
    const HeapId buffer = *file.buffer;
    // The field is emptied before the reference is dropped, so the file never names a buffer it no
    // longer holds.
    file.buffer.reset();
    heap.dec_ref(buffer);
  }
}

Result<CallResult, RunError> open_file_call_attr(Vm& vm, HeapId id, const AttrName& name, ArgValues args) {
  Heap& heap = vm.heap();
  const StringId* sid = std::get_if<StringId>(&name);
  // The method names must form one unbroken run of ids from Read to Seek. An id added inside that
  // run without a case of its own would end in plain_method, whose default answers with the
  // position.
  if (sid == nullptr || *sid < id_of(S::Read) || *sid > id_of(S::Seek)) {
    release_args(heap, args);
    return err(no_attribute_error_for_type_name(heap_type_name(heap.get(id), heap, vm.interns()),
                                                attr_text(name, vm.interns())));
  }
  const auto m = static_cast<StaticString>(*sid);
  switch (m) {
    case S::Read: return read(vm, id, std::move(args));
    case S::Write: return write(vm, id, std::move(args));
    case S::Seek: return seek(vm, id, std::move(args));
    default: break;
  }
  // This takes the pack, so nothing below has arguments to release. It runs before the closed
  // check, so readline(1) on a closed file reports the argument.
  JEQ_TRY(check_no_args(std::move(args), static_string_text(m), heap));
  if (m == S::Readline) return file_read_request(vm, id, ReadRequest{ReadRequest::Kind::Line});
  if (m == S::Readlines) return file_read_request(vm, id, ReadRequest{ReadRequest::Kind::Lines});
  return plain_method(vm, id, m);
}

}  // namespace jeq::interp::types
