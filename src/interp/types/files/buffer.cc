/*
 * Serves reads and seeks on an open file from one in-memory buffer and keeps its position in step.
 * Position and length count characters for a text file and bytes for a binary one, while
 * buffer_meta holds the matching byte offset, so a read can cut text without rescanning from the
 * start. When the host's content arrives, apply_buffer_store keeps it as the buffer, has
 * populate_buffer_meta locate the position, and hands the parked request to compute_slice. Writes
 * move only the position and length, by the count the host reports. file_rows plugs these
 * handlers, and the one for failed calls, into the OpenFile row.
 */
#include "interp/types/files/buffer.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "interp/ops/char_index.h"
#include "interp/ops/index.h"
#include "interp/ops/seq.h"
#include "interp/types/files/files.h"

namespace jeq::interp {
namespace {

// The file's buffer text (a str for a text file, bytes for a binary one).
const std::string* buffer_text(Heap& heap, const OpenFile& file) {
  const HeapObject& o = heap.get(*file.buffer);
  // Returns null when the stored object's type does not fit the file's mode; callers turn that
  // into an internal error. The buffer itself must already be set, as it is dereferenced
  // unchecked.
  if (file.binary) {
    const HeapBytes* b = o.get<HeapBytes>();
    return b ? &b->bytes : nullptr;
  }
  const HeapStr* s = o.get<HeapStr>();
  return s ? &s->text : nullptr;
}

Result<Value, RunError> piece_value(Heap& heap, const OpenFile& file, std::string_view piece) {
  if (file.binary) return heap.new_object(HeapBytes{std::string(piece), 0});
  return str_value_from_view(heap, piece);
}

// The length of a prefix of `rest` holding `units` characters (text) or bytes.
size_t prefix_bytes(const OpenFile& file, std::string_view rest, uint64_t units) {
  return file.binary ? static_cast<size_t>(std::min<uint64_t>(units, rest.size())) : utf8_byte_offset(rest, units);
}

// The inverse of prefix_bytes: "é\n" is 2 units in a text file but 3 in a binary one.
uint64_t units_of(const OpenFile& file, std::string_view piece) {
  return file.binary ? piece.size() : text_char_count(piece);
}

// The byte offset of character `chars`, walked back from `from`.
size_t utf8_offset_back(std::string_view text, size_t from, uint64_t chars) {
  // Each round steps over one character: back one byte, then on past continuation bytes to its
  // lead byte. In "aé" (3 bytes), one character back from 3 goes to 2, then to 1. Stops at 0 if
  // the text runs out first.
  while (chars > 0 && from > 0) {
    --from;
    while (from > 0 && is_utf8_continuation(static_cast<uint8_t>(text[from]))) --from;
    --chars;
  }
  return from;
}

// The byte offset of the clamped position `at` after a call, given the
// offset before it. A read or seek walks only the characters it moves over,
// from the nearest of the old offset, the start and the end.
size_t offset_after(const OpenFile& file, std::string_view text, size_t offset, uint64_t at) {
  if (file.binary) return static_cast<size_t>(at);
  const uint64_t total = file.buffer_meta->total;
  // Clamped the same way as when the offset was recorded, so `here` and `offset` name the same
  // place even if the position lies past the end.
  const uint64_t here = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(file.position, 0)), total);
  const uint64_t from_here = at > here ? at - here : here - at;
  // With 100 characters and `here` at 90, going to 95 walks 5 forward from the old offset, and
  // going to 10 walks 10 from the start. From 10 to 98, it walks 2 back from the end.
  if (from_here <= at && from_here <= total - at) {
    if (at >= here) return offset + utf8_byte_offset(text.substr(offset), at - here);
    return utf8_offset_back(text, offset, here - at);
  }
  if (at <= total - at) return utf8_byte_offset(text, at);
  return utf8_offset_back(text, text.size(), total - at);
}

}  // namespace

Result<void, RunError> populate_buffer_meta(Heap& heap, OpenFile& file) {
  if (!file.buffer) return err(RunError::internal("populate_buffer_meta: buffer must be loaded"));
  if (file.buffer_meta) return {};
  const std::string* text = buffer_text(heap, file);
  if (text == nullptr) return err(RunError::internal("populate_buffer_meta: buffer type does not match file mode"));
  const uint64_t total = file.binary ? text->size() : text_char_count(*text);
  // Only the recorded offset is clamped to the content; file.position keeps its value, so a
  // position past the end maps to the end of the buffer.
  const uint64_t at = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(file.position, 0)), total);
  file.buffer_meta = BufferMeta{file.binary ? at : utf8_byte_offset(*text, at), total};
  return {};
}

Result<int64_t, RunError> seek_target(int64_t offset, int64_t whence, int64_t position, int64_t length) {
  int64_t target = 0;
  bool overflow = false;
  switch (whence) {
    case 0: target = offset; break;
    case 1: overflow = __builtin_add_overflow(position, offset, &target); break;
    case 2: overflow = __builtin_add_overflow(length, offset, &target); break;
    default: return err(exc_error(ExcType::ValueError, "whence value " + std::to_string(whence) + " unsupported"));
  }
  // There is no upper limit: a target past the end is accepted. With length 10 and whence 2,
  // offset -3 gives 7, while -11 gives -1 and raises OSError.
  if (overflow) return err(int_too_large_ssize_error());
  if (target < 0) return err(exc_error(ExcType::OSError, "[Errno 22] Invalid argument"));
  return target;
}

Result<Value, RunError> compute_slice(Heap& heap, OpenFile& file, const ReadRequest& request) {
  if (!file.buffer) return err(RunError::internal("compute_slice: buffer must be loaded"));
  if (!file.buffer_meta) {
    JEQ_TRY(populate_buffer_meta(heap, file));
    if (!file.buffer_meta) return err(RunError::internal("compute_slice: buffer_meta must be loaded"));
  }
  const std::string* text = buffer_text(heap, file);
  if (text == nullptr) {
    return err(RunError::internal(file.binary ? "compute_slice_binary: buffer is not Bytes"
                                              : "compute_slice_text: buffer is not a Str"));
  }
  const uint64_t total = file.buffer_meta->total;
  const size_t offset = std::min<size_t>(file.buffer_meta->offset, text->size());
  const std::string_view rest = std::string_view(*text).substr(offset);
  const int64_t p = file.position;
  const int64_t t = total > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(total);
  int64_t new_position = p;
  // The bytes a read took, which move the offset without a walk.
  std::optional<size_t> advanced;
  Result<Value, RunError> result = Value::none();
  switch (request.kind) {
    case ReadRequest::Kind::All:
      // At the start the whole buffer is the answer, so the buffer object itself is shared instead
      // of copied; the added reference belongs to the result.
      if (offset == 0) {
        heap.inc_ref(*file.buffer);
        result = Value::ref(*file.buffer);
      } else {
        result = piece_value(heap, file, rest);
      }
      // The larger of the two, so that reading from beyond the end does not pull the position
      // back.
      new_position = std::max(p, t);
      break;
    case ReadRequest::Kind::Size: {
      // Nothing is left at or past the end, which gives an empty piece and an unchanged position.
      // Reading 2 from the start of "héllo" takes 3 bytes and moves the position by 2.
      const uint64_t left = p < t ? static_cast<uint64_t>(t - p) : 0;
      const uint64_t units = std::min(request.size, left);
      advanced = prefix_bytes(file, rest, units);
      result = piece_value(heap, file, rest.substr(0, *advanced));
      new_position = p + static_cast<int64_t>(units);
      break;
    }
    case ReadRequest::Kind::Line: {
      // A byte search works for text too, since UTF-8 never uses the newline byte inside a longer
      // character. The newline stays in the line; a last line without one runs to the end.
      const size_t nl = rest.find('\n');
      const std::string_view line = nl == std::string_view::npos ? rest : rest.substr(0, nl + 1);
      result = piece_value(heap, file, line);
      advanced = line.size();
      new_position = p + static_cast<int64_t>(units_of(file, line));
      break;
    }
    case ReadRequest::Kind::Lines: {
      ValueVec lines;
      size_t at = 0;
      while (at < rest.size() && result.ok()) {
        const size_t nl = rest.find('\n', at);
        const size_t end = nl == std::string_view::npos ? rest.size() : nl + 1;
        result = piece_value(heap, file, rest.substr(at, end - at));
        if (result.ok()) {
          if (auto grown = lines.push_back(heap.account(), *result); !grown.ok()) {
            // The list did not take this piece, so it is released here; release_all below covers
            // only those already added.
            heap.release(*result);
            result = err(grown.error().into_run_error());
          }
        }
        at = end;
      }
      if (!result.ok()) {
        release_all(heap, lines);
        return result;
      }
      result = new_list_value(heap, std::move(lines));
      new_position = std::max(p, t);
      break;
    }
    case ReadRequest::Kind::Seek: {
      auto target = seek_target(request.offset, request.whence, p, t);
      // A bad target returns before any field of the file has changed.
      JEQ_TRY(target);
      new_position = *target;
      result = Value::integer(new_position);
      break;
    }
  }
  JEQ_TRY(result);
  const uint64_t at = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(new_position, 0)), total);
  // Must run before file.position is updated, because offset_after measures the move from the old
  // position. Size and Line reads already know their byte count; the other kinds go through
  // offset_after.
  file.buffer_meta = BufferMeta{advanced ? offset + *advanced : offset_after(file, *text, offset, at), total};
  file.position = new_position;
  file.length = t;
  return result;
}

Result<Value, RunError> apply_buffer_store(Vm& vm, HeapId id, Value answer) {
  Heap& heap = vm.heap();
  OwnedValue owned(heap, answer);
  OpenFile* file = heap.get(id).get<OpenFile>();
  if (file == nullptr) return err(RunError::internal("apply_buffer_store: file_id does not point to an OpenFile"));
  if (!file->pending_read) return err(RunError::internal("apply_buffer_store: OpenFile has no pending_read"));
  // Copied out before the reset, since the request is still needed once the content is stored.
  const ReadRequest request = *file->pending_read;
  file->pending_read.reset();
  std::optional<HeapId> loaded;
  // Starts as a success so that the Ref branch, which allocates nothing, passes the check below;
  // `loaded` alone tells whether a usable value came.
  Result<HeapId, MemoryExceeded> made = HeapId{0};
  // Interned content has no heap object of its own, so it is copied into one, as the buffer is
  // held by HeapId. A heap str or bytes is adopted without copying.
  if (answer.is(ValueKind::InternString)) {
    made = heap.allocate_object(HeapStr{std::string(vm.interns().get_str(answer.as_string_id())), 0});
    if (made.ok()) loaded = *made;
  } else if (answer.is(ValueKind::InternBytes)) {
    made = heap.allocate_object(HeapBytes{vm.interns().bytes(answer.as_bytes_id()).bytes, 0});
    if (made.ok()) loaded = *made;
  } else if (answer.is(ValueKind::Ref)) {
    const HeapKind k = heap.get(answer.as_ref()).kind();
    if (k == HeapKind::Str || k == HeapKind::Bytes) loaded = owned.take().as_ref();
  }
  if (!made.ok()) return err(made.error().into_run_error());
  if (!loaded) return err(RunError::internal("apply_buffer_store: OS result must be a string or bytes value"));
  // Allocation may have moved the slot table: look the file up again.
  file = heap.get(id).get<OpenFile>();
  // A buffer that is already there wins: the new content is dropped and the request is served from
  // the existing one.
  if (file->buffer) {
    heap.dec_ref(*loaded);
  } else {
    file->buffer = *loaded;
  }
  // Also rejects content of the wrong type for the mode, such as bytes for a text file.
  JEQ_TRY(populate_buffer_meta(heap, *file));
  return compute_slice(heap, *file, request);
}

Result<void, RunError> apply_write_position(Vm& vm, HeapId id, const Value& answer) {
  auto count = value_to_index(vm, answer);
  JEQ_TRY(count);
  if (*count < 0) return err(RunError::internal("apply_write_position: write count cannot be negative"));
  OpenFile* file = vm.heap().get(id).get<OpenFile>();
  if (file == nullptr) return err(RunError::internal("apply_write_position: file_id does not point to an OpenFile"));
  int64_t position = 0;
  // Added into a local first, so an overflow leaves the file as it was.
  if (__builtin_add_overflow(file->position, *count, &position)) return err(int_too_large_ssize_error());
  file->position = position;
  // Overwriting inside the file keeps its length: from position 3 with length 10, writing 4 gives
  // 7 and 10, while writing 9 gives 12 and 12.
  file->length = std::max(file->length, position);
  file->append = true;
  return {};
}

}  // namespace jeq::interp

namespace jeq::interp::types {
namespace {

// A failed OS call: a read that waited for the content is dropped, so a
// later read asks the host again; a write leaves the position and length
// as they were before it.
void undo_file_continuation(Heap& heap, HeapId id, const OsCallContinuation& c) {
  OpenFile* f = heap.get(id).get<OpenFile>();
  if (f == nullptr) return;
  // Every kind other than BufferStore is treated as a write and gets back the position and length
  // saved in the continuation.
  if (c.kind == OsCallContinuation::Kind::BufferStore) {
    f->pending_read.reset();
  } else {
    f->position = c.position;
    f->length = c.length;
  }
}

}  // namespace

void file_rows(KindRows& rows) {
  KindMachine& m = rows.machine_of(HeapKind::OpenFile);
  m.file_loaded = apply_buffer_store;
  m.file_written = apply_write_position;
  m.manages_context = true;
  m.file_failed = undo_file_continuation;
}

}  // namespace jeq::interp::types
