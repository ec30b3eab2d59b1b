/*
 * Carries an exception between the engine's record and the wire record, and reads the wire record
 * from a message. Receiving has two steps: merge_raised_exception fills a RaisedException field by
 * field, then raised_exception_from_wire judges the values. There a bad type name or frame rejects
 * the whole exception, while bad extra data is only left out. raised_exception_to_error runs the
 * second step for an error event and turns either result into a TeskError. No state is shared;
 * records are handed along and mostly emptied by moves.
 */
#include "engine/proto/exception_wire.h"

#include "base/result.h"
#include "engine/bridge/admission.h"
#include "unicode/utf8.h"

namespace jeq::engine {
namespace {

// Limits the text that is kept, before the three-byte ellipsis: a clipped result can reach 4099
// bytes.
constexpr size_t kClipBytes = 4096;
// Applies to each text on its own and counts bytes, not characters. Exactly 65536 bytes still
// passes.
constexpr uint64_t kMaxDataText = 65536;

bool merge_code_loc(WireReader& r, const WireKey& k, uint32_t budget, std::optional<WireCodeLoc>& out) {
  if (!out) out.emplace();
  return r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    if (f.field == 1) return r.u32(f, out->line) || r.context("CodeLoc", "line");
    if (f.field == 2) return r.u32(f, out->column) || r.context("CodeLoc", "column");
    return r.skip(f, in);
  });
}

// Fills the element the caller has just appended. Missing start or end is not noticed here, only
// later in frame_from_wire, because the fields may arrive in any order.
bool decode_stack_frame(WireReader& r, const WireKey& k, uint32_t budget, WireStackFrame& out) {
  return r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    switch (f.field) {
      case 1: return r.string(f, out.filename) || r.context("StackFrame", "filename");
      case 2: return merge_code_loc(r, f, in, out.start) || r.context("StackFrame", "start");
      case 3: return merge_code_loc(r, f, in, out.end) || r.context("StackFrame", "end");
      // An empty name sets the optional, so it stays distinct from a frame without a name.
      case 4: return r.string(f, out.frame_name.emplace()) || r.context("StackFrame", "frame_name");
      case 5: return r.string(f, out.preview_line.emplace()) || r.context("StackFrame", "preview_line");
      case 6: return r.boolean(f, out.hide_caret) || r.context("StackFrame", "hide_caret");
      case 7: return r.boolean(f, out.hide_frame_name) || r.context("StackFrame", "hide_frame_name");
      default: return r.skip(f, in);
    }
  });
}

bool merge_unicode_data(WireReader& r, const WireKey& k, uint32_t budget, WireUnicodeErrorData& out) {
  using Object = WireUnicodeErrorData::Object;
  return r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    switch (f.field) {
      case 1: return r.string(f, out.encoding) || r.context("UnicodeErrorData", "encoding");
      // Fields 2 and 3 share one string, and the kind is set along with it, so whichever comes
      // last decides both the content and how its length is counted later.
      case 2: out.object_kind = Object::Bytes; return r.bytes(f, out.object) || r.context("UnicodeErrorData", "object");
      case 3: out.object_kind = Object::Text; return r.string(f, out.object) || r.context("UnicodeErrorData", "object");
      case 4: return r.u64(f, out.start) || r.context("UnicodeErrorData", "start");
      case 5: return r.u64(f, out.end) || r.context("UnicodeErrorData", "end");
      case 6: return r.string(f, out.reason) || r.context("UnicodeErrorData", "reason");
      default: return r.skip(f, in);
    }
  });
}

bool merge_json_data(WireReader& r, const WireKey& k, uint32_t budget, WireJsonErrorData& out) {
  return r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    switch (f.field) {
      case 1: return r.string(f, out.msg) || r.context("JsonErrorData", "msg");
      case 2: return r.string(f, out.doc.emplace()) || r.context("JsonErrorData", "doc");
      case 3: return r.u64(f, out.pos) || r.context("JsonErrorData", "pos");
      case 4: return r.u64(f, out.lineno) || r.context("JsonErrorData", "lineno");
      case 5: return r.u64(f, out.colno) || r.context("JsonErrorData", "colno");
      default: return r.skip(f, in);
    }
  });
}

// A second occurrence of the same member merges into it; another member replaces it.
bool merge_exc_data(WireReader& r, const WireKey& k, uint32_t budget, WireExcData& out) {
  return r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    if (f.field == 1) {
      // Assigns a fresh record only when another member, or none, is held; doing it every time
      // would lose the fields merged so far.
      if (!std::holds_alternative<WireUnicodeErrorData>(out)) out = WireUnicodeErrorData{};
      return merge_unicode_data(r, f, in, std::get<WireUnicodeErrorData>(out)) || r.context("ExcData", "kind");
    }
    if (f.field == 2) {
      if (!std::holds_alternative<WireJsonErrorData>(out)) out = WireJsonErrorData{};
      return merge_json_data(r, f, in, std::get<WireJsonErrorData>(out)) || r.context("ExcData", "kind");
    }
    return r.skip(f, in);
  });
}

// Data that fails a check is dropped: the exception keeps the rest.
interp::ExceptionData data_from_wire(std::optional<WireExcData> wire) {
  if (!wire) return {};
  if (auto* j = std::get_if<WireJsonErrorData>(&*wire)) {
    // A line or column that was never sent is still 0, the record's default, so this drops
    // incomplete data as well as a zero that was sent.
    if (j->msg.size() > kMaxDataText || j->lineno == 0 || j->colno == 0) return {};
    // The position counts characters, not bytes, and may equal the length, which points just past
    // the end. The size test comes first, so at most 65536 bytes are counted. Without a document
    // the position has no bound.
    if (j->doc && (j->doc->size() > kMaxDataText || j->pos > unicode::utf8_length(*j->doc))) return {};
    interp::JsonErrorData d;
    d.msg = std::move(j->msg);
    d.doc = std::move(j->doc);
    d.pos = j->pos;
    d.lineno = j->lineno;
    d.colno = j->colno;
    return interp::ExceptionData::json(std::move(d));
  }
  if (auto* u = std::get_if<WireUnicodeErrorData>(&*wire)) {
    using Object = WireUnicodeErrorData::Object;
    if (u->encoding.size() > kMaxDataText || u->reason.size() > kMaxDataText) return {};
    if (u->object_kind == Object::None || u->object.size() > kMaxDataText) return {};
    // The unit follows the kind of object: "é" has length 2 as UTF-8 bytes but 1 as text.
    const uint64_t length = u->object_kind == Object::Bytes ? u->object.size() : unicode::utf8_length(u->object);
    // The range must hold at least one unit and end within the object. For length 3, 2 to 3
    // passes, while 3 to 3 and 2 to 4 are dropped.
    if (u->start >= u->end || u->end > length) return {};
    interp::UnicodeErrorData d;
    d.encoding = std::move(u->encoding);
    if (u->object_kind == Object::Bytes) {
      d.object = std::vector<uint8_t>(u->object.begin(), u->object.end());
    } else {
      d.object = std::move(u->object);
    }
    d.start = u->start;
    d.end = u->end;
    d.reason = std::move(u->reason);
    return interp::ExceptionData::unicode(std::move(d));
  }
  return {};
}

// Moves the strings out of w, so the wire frame is spent after success. All checks come before the
// first move.
Result<interp::StackFrame, ConversionError> frame_from_wire(WireStackFrame& w) {
  if (!w.start) return err(ConversionError::missing_field("StackFrame.start"));
  if (!w.end) return err(ConversionError::missing_field("StackFrame.end"));
  const WireCodeLoc start = *w.start, end = *w.end;
  // Columns are compared only when they lie on the same line and a preview is there to measure
  // them against; otherwise they pass unchecked.
  if (w.preview_line && start.line == end.line) {
    if (end.column < start.column) {
      return err(ConversionError::invalid_value("StackFrame.end.column", std::to_string(end.column) +
                                                                             " is before start column " +
                                                                             std::to_string(start.column)));
    }
    // The sum is formed in 64 bits, so adding 2 cannot wrap, and both limits are capped to what a
    // 32-bit column can hold. With a preview of 10 characters, end column 12 is accepted and 13 is
    // refused.
    const uint64_t chars = std::min<uint64_t>(unicode::utf8_length(*w.preview_line), UINT32_MAX);
    if (end.column > std::min<uint64_t>(chars + 2, UINT32_MAX)) {
      return err(ConversionError::invalid_value("StackFrame.end.column", std::to_string(end.column) +
                                                                             " is beyond the " + std::to_string(chars) +
                                                                             "-character preview line"));
    }
  }
  interp::StackFrame f;
  f.filename = std::move(w.filename);
  f.start = {start.line, start.column};
  f.end = {end.line, end.column};
  f.frame_name = std::move(w.frame_name);
  if (w.preview_line) f.preview_line = std::make_shared<const std::string>(std::move(*w.preview_line));
  f.hide_caret = w.hide_caret;
  f.hide_frame_name = w.hide_frame_name;
  return f;
}

}  // namespace

RaisedException raised_exception_to_wire(interp::TeskException exception) {
  RaisedException w;
  w.exc_type = std::string(interp::exc_type_name(exception.exc_type));
  w.message = std::move(exception.message);
  w.traceback.reserve(exception.traceback.size());
  for (interp::StackFrame& f : exception.traceback) {
    WireStackFrame wf;
    wf.filename = std::move(f.filename);
    wf.start = WireCodeLoc{f.start.line, f.start.column};
    wf.end = WireCodeLoc{f.end.line, f.end.column};
    wf.frame_name = std::move(f.frame_name);
    // Copied, not moved: the engine's frame holds its preview through a shared pointer to a const
    // string.
    if (f.preview_line) wf.preview_line = *f.preview_line;
    wf.hide_caret = f.hide_caret;
    wf.hide_frame_name = f.hide_frame_name;
    w.traceback.push_back(std::move(wf));
  }
  if (const interp::UnicodeErrorData* u = exception.data.as_unicode()) {
    WireUnicodeErrorData d;
    d.encoding = u->encoding;
    // The engine tells bytes from text by the variant's type, the wire record by object_kind, so
    // the kind has to be set together with the content.
    if (const auto* b = std::get_if<std::vector<uint8_t>>(&u->object)) {
      d.object_kind = WireUnicodeErrorData::Object::Bytes;
      d.object.assign(b->begin(), b->end());
    } else {
      d.object_kind = WireUnicodeErrorData::Object::Text;
      d.object = std::get<std::string>(u->object);
    }
    d.start = u->start;
    d.end = u->end;
    d.reason = u->reason;
    w.data = std::move(d);
  } else if (const interp::JsonErrorData* j = exception.data.as_json()) {
    w.data = WireJsonErrorData{j->msg, j->doc, j->pos, j->lineno, j->colno};
  }
  return w;
}

Result<interp::TeskException, ConversionError> raised_exception_from_wire(RaisedException wire) {
  auto type = interp::exc_type_from_name(wire.exc_type);
  if (!type) return err(ConversionError::unknown_exception_type(wire.exc_type));
  interp::TeskException e;
  e.exc_type = *type;
  e.message = std::move(wire.message);
  e.traceback.reserve(wire.traceback.size());
  for (WireStackFrame& f : wire.traceback) {
    auto frame = frame_from_wire(f);
    // Returns at the first bad frame, so the error names that one and the frames already converted
    // are discarded.
    JEQ_TRY(frame);
    e.traceback.push_back(std::move(*frame));
  }
  e.data = data_from_wire(std::move(wire.data));
  return e;
}

TeskError raised_exception_to_error(ErrorEvent event, uint64_t max_exception_bytes) {
  if (!event.exception) return TeskError::worker(WorkerFailureKind::Protocol, "error event has no exception");
  auto exception = raised_exception_from_wire(std::move(*event.exception));
  if (!exception.ok()) {
    // The error's text can contain what the worker sent, such as an unknown type name, so its
    // length is limited before it enters the failure.
    return TeskError::worker(WorkerFailureKind::Protocol, clip_failure_text(exception.error().display()));
  }
  return exception_accounted_size(max_exception_bytes, TeskPhase::Runtime, std::move(*exception));
}

std::string clip_failure_text(std::string text) {
  if (text.size() <= kClipBytes) return text;
  // Index 4096 exists because the text is longer than that. The loop steps back over UTF-8
  // continuation bytes to the start of a character, which is then dropped whole: with a three-byte
  // character at 4095 to 4097, cut becomes 4095. A text of nothing but continuation bytes stops at
  // 0 and leaves just the ellipsis.
  size_t cut = kClipBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "\xE2\x80\xA6";
  return text;
}

// Only wire errors are reported here. After a failure, out may hold a half-read frame or data, so
// the caller must not use it.
bool merge_raised_exception(WireReader& r, const WireKey& k, uint32_t budget, RaisedException& out) {
  return r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    switch (f.field) {
      case 1: return r.string(f, out.exc_type) || r.context("RaisedException", "exc_type");
      case 2: return r.string(f, out.message.emplace()) || r.context("RaisedException", "message");
      case 3:
        // Each occurrence appends a frame, unlike the fields around it, so the order on the wire
        // is the order of the traceback.
        return decode_stack_frame(r, f, in, out.traceback.emplace_back()) || r.context("RaisedException", "traceback");
      case 4:
        // The new value holds no member yet. An empty data message leaves it so, and
        // data_from_wire then treats it like absent data.
        if (!out.data) out.data.emplace();
        return merge_exc_data(r, f, in, *out.data) || r.context("RaisedException", "data");
      default: return r.skip(f, in);
    }
  });
}

}  // namespace jeq::engine
