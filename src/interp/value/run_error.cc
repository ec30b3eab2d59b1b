/*
 * Builds, copies and releases the records that carry a failure of interpreted code. Named
 * factories fill in the kind and its payload, and the RunError accessors check the kind before
 * handing the payload out, so an internal text and a raised exception are not mistaken for each
 * other. Details are boxed and traceback frames form an owned linked list, so both need an
 * explicit clone.
 */
#include "interp/value/run_error.h"

#include "base/fatal.h"

namespace jeq::interp {

ExceptionData ExceptionData::unicode(UnicodeErrorData d) {
  ExceptionData e;
  e.v_ = std::make_unique<UnicodeErrorData>(std::move(d));
  return e;
}

ExceptionData ExceptionData::json(JsonErrorData d) {
  ExceptionData e;
  e.v_ = std::make_unique<JsonErrorData>(std::move(d));
  return e;
}

const UnicodeErrorData* ExceptionData::as_unicode() const {
  auto* p = std::get_if<std::unique_ptr<UnicodeErrorData>>(&v_);
  return p ? p->get() : nullptr;
}

const JsonErrorData* ExceptionData::as_json() const {
  auto* p = std::get_if<std::unique_ptr<JsonErrorData>>(&v_);
  return p ? p->get() : nullptr;
}

// The boxes are unique_ptr and cannot be copied, so the record is copied into the factory's
// by-value parameter and moved from there into a new box.
ExceptionData ExceptionData::clone() const {
  if (auto* u = as_unicode()) return unicode(*u);
  if (auto* j = as_json()) return json(*j);
  return ExceptionData();
}

ExceptionData ExceptionData::decode_error(std::string_view encoding, std::string_view object, size_t start, size_t end,
                                          std::string_view reason) {
  // Over the limit the result is an empty ExceptionData, so the offsets and the reason are dropped
  // too. Exactly 65536 bytes are still kept.
  if (object.size() > kMaxUnicodeErrorObject) return ExceptionData();
  UnicodeErrorData d;
  d.encoding = std::string(encoding);
  d.object = std::vector<uint8_t>(object.begin(), object.end());
  d.start = start;
  d.end = end;
  d.reason = std::string(reason);
  return unicode(std::move(d));
}

ExceptionData ExceptionData::encode_error(std::string_view encoding, std::string_view object, size_t start, size_t end,
                                          std::string_view reason) {
  if (object.size() > kMaxUnicodeErrorObject) return ExceptionData();
  UnicodeErrorData d;
  d.encoding = std::string(encoding);
  // A string here and a byte vector in decode_error select different variant alternatives, which
  // is how the record shows whether encoding or decoding failed.
  d.object = std::string(object);
  d.start = start;
  d.end = end;
  d.reason = std::string(reason);
  return unicode(std::move(d));
}

std::string code_range_debug(const CodeRange& r) {
  return "CodeRange{filename: StringId(" + std::to_string(r.filename) +
         "), start_byte: " + std::to_string(r.start_byte) + ", end_byte: " + std::to_string(r.end_byte) + "}";
}

RawStackFrame::~RawStackFrame() {
  // Unlink the chain one frame at a time so that releasing it never recurses.
  std::unique_ptr<RawStackFrame> next = std::move(parent);
  while (next) next = std::move(next->parent);
}

RawStackFrame& RawStackFrame::operator=(RawStackFrame&& other) noexcept {
  if (this != &other) {
    // The old chain goes frame by frame. Each assignment detaches the next parent before deleting
    // the current frame, so that frame's destructor finds no chain to walk.
    std::unique_ptr<RawStackFrame> old = std::move(parent);
    while (old) old = std::move(old->parent);
    position = other.position;
    frame_name = other.frame_name;
    parent = std::move(other.parent);
    hide_caret = other.hide_caret;
  }
  return *this;
}

std::unique_ptr<RawStackFrame> RawStackFrame::clone() const {
  auto head = std::make_unique<RawStackFrame>(position, frame_name, nullptr, hide_caret);
  // Appending at the tail keeps the frame order; each new frame starts with a null parent, which
  // the next step fills in.
  RawStackFrame* tail = head.get();
  for (const RawStackFrame* f = parent.get(); f != nullptr; f = f->parent.get()) {
    tail->parent = std::make_unique<RawStackFrame>(f->position, f->frame_name, nullptr, f->hide_caret);
    tail = tail->parent.get();
  }
  return head;
}

size_t RawStackFrame::depth() const {
  size_t n = 0;
  for (const RawStackFrame* f = this; f != nullptr; f = f->parent.get()) ++n;
  return n;
}

RunError RunError::internal(std::string text) {
  RunError e;
  e.kind_ = RunErrorKind::Internal;
  e.internal_ = std::move(text);
  return e;
}

RunError RunError::exc(ExceptionRaise raise) {
  RunError e;
  e.kind_ = RunErrorKind::Exc;
  e.raise_ = std::move(raise);
  return e;
}

RunError RunError::uncatchable(ExceptionRaise raise) {
  RunError e;
  e.kind_ = RunErrorKind::UncatchableExc;
  e.raise_ = std::move(raise);
  return e;
}

RunError RunError::from_exception(TeskException exception) {
  // raise.frame stays null: exchange frames hold file names and line positions, while a
  // RawStackFrame holds a StringId and byte offsets.
  ExceptionRaise raise;
  raise.exc.exc_type = exception.exc_type;
  raise.exc.arg = std::move(exception.message);
  raise.exc.data = std::move(exception.data);
  raise.hide_caret = false;
  return RunError::exc(std::move(raise));
}

const std::string& RunError::internal_text() const {
  if (kind_ != RunErrorKind::Internal) fatal("RunError: not an internal error");
  return internal_;
}

const ExceptionRaise& RunError::raise() const {
  // Exc and UncatchableExc both fill raise_; for Internal it is just a default-constructed
  // exception.
  if (kind_ == RunErrorKind::Internal) fatal("RunError: an internal error carries no exception");
  return raise_;
}

ExceptionRaise& RunError::raise() {
  if (kind_ == RunErrorKind::Internal) fatal("RunError: an internal error carries no exception");
  return raise_;
}

std::string unicode_decode_error_message(std::string_view encoding, uint8_t first_byte, size_t start, size_t end,
                                         std::string_view reason) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "'";
  out += encoding;
  // end is exclusive: 3 and 4 print "in position 3", while 3 and 6 print "3-5". first_byte is used
  // just in the single-byte form.
  if (end - start == 1) {
    out += "' codec can't decode byte 0x";
    // High four bits first: 0x9c gives index 9 and then 12, printing "9c".
    out += kHex[first_byte >> 4];
    out += kHex[first_byte & 15];
    out += " in position " + std::to_string(start);
  } else {
    // Decoders never report an empty range; should one arrive at position 0,
    // its last position prints as -1 instead of wrapping around.
    out += "' codec can't decode bytes in position " + std::to_string(start) + "-" +
           (end > 0 ? std::to_string(end - 1) : std::string("-1"));
  }
  out += ": ";
  out += reason;
  return out;
}

}  // namespace jeq::interp
