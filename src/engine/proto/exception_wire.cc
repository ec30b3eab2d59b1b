#include "engine/proto/exception_wire.h"

#include "engine/bridge/admission.h"
#include "unicode/utf8.h"

namespace jeq::engine {
namespace {

constexpr size_t kClipBytes = 4096;
constexpr uint64_t kMaxDataText = 65536;

bool merge_code_loc(WireReader& r, const WireKey& k, uint32_t budget, std::optional<WireCodeLoc>& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  if (!out) out.emplace();
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    if (f.field == 1) {
      if (!r.u32(f, out->line)) return r.context("CodeLoc", "line");
    } else if (f.field == 2) {
      if (!r.u32(f, out->column)) return r.context("CodeLoc", "column");
    } else if (!r.skip(f, inner)) {
      return false;
    }
  }
  return r.close(end);
}

bool decode_stack_frame(WireReader& r, const WireKey& k, uint32_t budget, WireStackFrame& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    switch (f.field) {
      case 1:
        if (!r.string(f, out.filename)) return r.context("StackFrame", "filename");
        break;
      case 2:
        if (!merge_code_loc(r, f, inner, out.start)) return r.context("StackFrame", "start");
        break;
      case 3:
        if (!merge_code_loc(r, f, inner, out.end)) return r.context("StackFrame", "end");
        break;
      case 4:
        if (!r.string(f, out.frame_name.emplace())) return r.context("StackFrame", "frame_name");
        break;
      case 5:
        if (!r.string(f, out.preview_line.emplace())) return r.context("StackFrame", "preview_line");
        break;
      case 6:
        if (!r.boolean(f, out.hide_caret)) return r.context("StackFrame", "hide_caret");
        break;
      case 7:
        if (!r.boolean(f, out.hide_frame_name)) return r.context("StackFrame", "hide_frame_name");
        break;
      default:
        if (!r.skip(f, inner)) return false;
    }
  }
  return r.close(end);
}

bool merge_unicode_data(WireReader& r, const WireKey& k, uint32_t budget, WireUnicodeErrorData& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    switch (f.field) {
      case 1:
        if (!r.string(f, out.encoding)) return r.context("UnicodeErrorData", "encoding");
        break;
      case 2:
        if (!r.bytes(f, out.object)) return r.context("UnicodeErrorData", "object");
        out.object_kind = WireUnicodeErrorData::Object::Bytes;
        break;
      case 3:
        if (!r.string(f, out.object)) return r.context("UnicodeErrorData", "object");
        out.object_kind = WireUnicodeErrorData::Object::Text;
        break;
      case 4:
        if (!r.u64(f, out.start)) return r.context("UnicodeErrorData", "start");
        break;
      case 5:
        if (!r.u64(f, out.end)) return r.context("UnicodeErrorData", "end");
        break;
      case 6:
        if (!r.string(f, out.reason)) return r.context("UnicodeErrorData", "reason");
        break;
      default:
        if (!r.skip(f, inner)) return false;
    }
  }
  return r.close(end);
}

bool merge_json_data(WireReader& r, const WireKey& k, uint32_t budget, WireJsonErrorData& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    switch (f.field) {
      case 1:
        if (!r.string(f, out.msg)) return r.context("JsonErrorData", "msg");
        break;
      case 2:
        if (!r.string(f, out.doc.emplace())) return r.context("JsonErrorData", "doc");
        break;
      case 3:
        if (!r.u64(f, out.pos)) return r.context("JsonErrorData", "pos");
        break;
      case 4:
        if (!r.u64(f, out.lineno)) return r.context("JsonErrorData", "lineno");
        break;
      case 5:
        if (!r.u64(f, out.colno)) return r.context("JsonErrorData", "colno");
        break;
      default:
        if (!r.skip(f, inner)) return false;
    }
  }
  return r.close(end);
}

// A second occurrence of the same member merges into it; another member replaces it.
bool merge_exc_data(WireReader& r, const WireKey& k, uint32_t budget, WireExcData& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    if (f.field == 1) {
      if (!std::holds_alternative<WireUnicodeErrorData>(out)) out = WireUnicodeErrorData{};
      if (!merge_unicode_data(r, f, inner, std::get<WireUnicodeErrorData>(out))) return r.context("ExcData", "kind");
    } else if (f.field == 2) {
      if (!std::holds_alternative<WireJsonErrorData>(out)) out = WireJsonErrorData{};
      if (!merge_json_data(r, f, inner, std::get<WireJsonErrorData>(out))) return r.context("ExcData", "kind");
    } else if (!r.skip(f, inner)) {
      return false;
    }
  }
  return r.close(end);
}

// Data that fails a check is dropped: the exception keeps the rest.
interp::ExceptionData data_from_wire(std::optional<WireExcData> wire) {
  if (!wire) return {};
  if (auto* j = std::get_if<WireJsonErrorData>(&*wire)) {
    if (j->msg.size() > kMaxDataText || j->lineno == 0 || j->colno == 0) return {};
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
    const uint64_t length = u->object_kind == Object::Bytes ? u->object.size() : unicode::utf8_length(u->object);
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

Result<interp::StackFrame, ConversionError> frame_from_wire(WireStackFrame& w) {
  if (!w.start) return err(ConversionError::missing_field("StackFrame.start"));
  if (!w.end) return err(ConversionError::missing_field("StackFrame.end"));
  const WireCodeLoc start = *w.start, end = *w.end;
  if (w.preview_line && start.line == end.line) {
    if (end.column < start.column) {
      return err(ConversionError::invalid_value(
          "StackFrame.end.column",
          std::to_string(end.column) + " is before start column " + std::to_string(start.column)));
    }
    const uint64_t chars = std::min<uint64_t>(unicode::utf8_length(*w.preview_line), UINT32_MAX);
    if (end.column > std::min<uint64_t>(chars + 2, UINT32_MAX)) {
      return err(ConversionError::invalid_value(
          "StackFrame.end.column",
          std::to_string(end.column) + " is beyond the " + std::to_string(chars) + "-character preview line"));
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
    if (f.preview_line) wf.preview_line = *f.preview_line;
    wf.hide_caret = f.hide_caret;
    wf.hide_frame_name = f.hide_frame_name;
    w.traceback.push_back(std::move(wf));
  }
  if (const interp::UnicodeErrorData* u = exception.data.as_unicode()) {
    WireUnicodeErrorData d;
    d.encoding = u->encoding;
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
    if (!frame.ok()) return err(frame.take_error());
    e.traceback.push_back(std::move(*frame));
  }
  e.data = data_from_wire(std::move(wire.data));
  return e;
}

TeskError raised_exception_to_error(ErrorEvent event, uint64_t max_exception_bytes) {
  if (!event.exception) return TeskError::worker(WorkerFailureKind::Protocol, "error event has no exception");
  auto exception = raised_exception_from_wire(std::move(*event.exception));
  if (!exception.ok()) {
    return TeskError::worker(WorkerFailureKind::Protocol, clip_failure_text(exception.error().display()));
  }
  return exception_accounted_size(max_exception_bytes, TeskPhase::Runtime, std::move(*exception));
}

std::string clip_failure_text(std::string text) {
  if (text.size() <= kClipBytes) return text;
  size_t cut = kClipBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "\xE2\x80\xA6";
  return text;
}

bool merge_raised_exception(WireReader& r, const WireKey& k, uint32_t budget, RaisedException& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    switch (f.field) {
      case 1:
        if (!r.string(f, out.exc_type)) return r.context("RaisedException", "exc_type");
        break;
      case 2:
        if (!r.string(f, out.message.emplace())) return r.context("RaisedException", "message");
        break;
      case 3:
        out.traceback.emplace_back();
        if (!decode_stack_frame(r, f, inner, out.traceback.back())) return r.context("RaisedException", "traceback");
        break;
      case 4:
        if (!out.data) out.data.emplace();
        if (!merge_exc_data(r, f, inner, *out.data)) return r.context("RaisedException", "data");
        break;
      default:
        if (!r.skip(f, inner)) return false;
    }
  }
  return r.close(end);
}

}  // namespace jeq::engine
