// A raised exception on the wire, in both directions: the host hands one to
// the worker as the outcome of a call, the worker reports the one that ended
// its program. The records here hold the fields as they travel; turning a
// received one into the engine's exception checks its type name and frames
// and drops extra data that does not fit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "engine/bridge/outcome.h"
#include "engine/bridge/tesk_error.h"
#include "engine/proto/conversion_error.h"
#include "engine/proto/value_codec.h"
#include "interp/value/run_error.h"

namespace jeq::engine {

struct WireCodeLoc {
  uint32_t line = 0;
  uint32_t column = 0;
  friend bool operator==(const WireCodeLoc&, const WireCodeLoc&) = default;
};

struct WireStackFrame {
  std::string filename;
  std::optional<WireCodeLoc> start;  // required when reading
  std::optional<WireCodeLoc> end;    // required when reading
  std::optional<std::string> frame_name;
  std::optional<std::string> preview_line;
  bool hide_caret = false;
  bool hide_frame_name = false;
};

struct WireUnicodeErrorData {
  enum class Object : uint8_t { None, Bytes, Text };
  std::string encoding;
  Object object_kind = Object::None;
  std::string object;
  uint64_t start = 0;
  uint64_t end = 0;
  std::string reason;
};

struct WireJsonErrorData {
  std::string msg;
  std::optional<std::string> doc;
  uint64_t pos = 0;
  uint64_t lineno = 0;
  uint64_t colno = 0;
};

// ExcData: a one-of that may hold no member (no data).
using WireExcData = std::variant<std::monostate, WireUnicodeErrorData, WireJsonErrorData>;

struct RaisedException {
  std::string exc_type;
  std::optional<std::string> message;  // absent and empty differ
  std::vector<WireStackFrame> traceback;
  std::optional<WireExcData> data;
};

// The worker's uncaught exception (event member 7).
struct ErrorEvent {
  std::optional<RaisedException> exception;
};

// The engine's exception as it travels: every frame with its start and end.
RaisedException raised_exception_to_wire(interp::TeskException exception);

// The received exception as the engine's, checked in order: the exact type
// name, then every frame (start and end present; on a previewed one-line
// frame the end column neither before the start column nor past the preview
// by more than two); extra data that fails its checks is dropped.
Result<interp::TeskException, ConversionError> raised_exception_from_wire(RaisedException wire);

// The run's failure from the worker's Error event: a Protocol failure
// (without exception, or one that fails its checks, its text clipped), the
// "exception bytes" budget failure, or the interpreter failure of the
// Runtime phase.
TeskError raised_exception_to_error(ErrorEvent event, uint64_t max_exception_bytes);

// A text from outside as part of a failure: at most 4096 bytes, cut at a
// character boundary with "…" appended when longer.
std::string clip_failure_text(std::string text);

// Field layouts, for the writers of events and requests.
template <class S>
void code_loc_fields(const WireCodeLoc& l, S& s) {
  s.u64(1, l.line);
  s.u64(2, l.column);
}

template <class S>
void stack_frame_fields(const WireStackFrame& f, S& s) {
  s.str(1, f.filename);
  if (f.start) s.message(2, [&](auto& m) { code_loc_fields(*f.start, m); });
  if (f.end) s.message(3, [&](auto& m) { code_loc_fields(*f.end, m); });
  if (f.frame_name) s.opt_str(4, *f.frame_name);
  if (f.preview_line) s.opt_str(5, *f.preview_line);
  s.boolean(6, f.hide_caret);
  s.boolean(7, f.hide_frame_name);
}

template <class S>
void exc_data_fields(const WireExcData& d, S& s) {
  if (const auto* u = std::get_if<WireUnicodeErrorData>(&d)) {
    s.message(1, [&](auto& m) {
      m.str(1, u->encoding);
      if (u->object_kind == WireUnicodeErrorData::Object::Bytes) m.opt_str(2, u->object);
      if (u->object_kind == WireUnicodeErrorData::Object::Text) m.opt_str(3, u->object);
      m.u64(4, u->start);
      m.u64(5, u->end);
      m.str(6, u->reason);
    });
  } else if (const auto* j = std::get_if<WireJsonErrorData>(&d)) {
    s.message(2, [&](auto& m) {
      m.str(1, j->msg);
      if (j->doc) m.opt_str(2, *j->doc);
      m.u64(3, j->pos);
      m.u64(4, j->lineno);
      m.u64(5, j->colno);
    });
  }
}

template <class S>
void raised_exception_fields(const RaisedException& e, S& s) {
  s.str(1, e.exc_type);
  if (e.message) s.opt_str(2, *e.message);
  for (const WireStackFrame& f : e.traceback) s.message(3, [&](auto& m) { stack_frame_fields(f, m); });
  if (e.data) s.message(4, [&](auto& m) { exc_data_fields(*e.data, m); });
}

// Reads a RaisedException message of field `k` into `out` (merging, as a
// repeated message field does).
bool merge_raised_exception(WireReader& r, const WireKey& k, uint32_t budget, RaisedException& out);

}  // namespace jeq::engine
