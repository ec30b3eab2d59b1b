/*
 * Checks how an error event received from a worker becomes a TeskError. Missing parts, unknown
 * type names and impossible columns turn the whole event into a protocol failure, while bad extra
 * data is merely dropped and the exception kept. Size limits are tested at their exact edges, both
 * for the exception as a whole and for long failure texts. The last test sends an engine exception
 * through encoding, decoding and conversion and compares the fields.
 */
#include <gtest/gtest.h>

#include "engine/proto/event.h"
#include "engine/proto/exception_wire.h"
#include "proto_fixture.h"

namespace jeq::engine::testing {
namespace {

const std::string kProtocol = "Tesk worker Protocol failure: ";

// Takes line and column of the start, then of the end. The five-byte file name matters to the byte
// count in ExceptionBytesLimit.
WireStackFrame frame(uint32_t l1, uint32_t c1, uint32_t l2, uint32_t c2, std::optional<std::string> preview) {
  WireStackFrame f;
  f.filename = "<jeq>";
  f.start = WireCodeLoc{l1, c1};
  f.end = WireCodeLoc{l2, c2};
  f.preview_line = std::move(preview);
  return f;
}

// The defaults convert without complaint, so a test changes just the part it is about. The
// three-byte message also enters the byte count below.
ErrorEvent error_with(std::vector<WireStackFrame> frames, std::string type = "ValueError") {
  RaisedException e;
  e.exc_type = std::move(type);
  e.message = "bad";
  e.traceback = std::move(frames);
  return ErrorEvent{std::move(e)};
}

// The default limit of 1 MiB keeps the size check out of tests about other failures.
std::string text_of(ErrorEvent e, uint64_t max = 1 << 20) {
  return raised_exception_to_error(std::move(e), max).text();
}

TEST(RaisedException, RefusedEvents) {
  WireStackFrame no_start = frame(1, 1, 1, 1, std::nullopt);
  // Removes one position from an otherwise complete frame, so the missing field is the sole reason
  // for refusal.
  no_start.start.reset();
  WireStackFrame no_end = frame(1, 1, 1, 1, std::nullopt);
  no_end.end.reset();
  // Type names must match exactly: a trailing space or a lower-case first letter is enough to be
  // unknown. For columns, the check against the start comes with its own text, apart from the one
  // against the preview's length.
  const struct {
    ErrorEvent event;
    std::string text;
  } cases[] = {
      {ErrorEvent{}, "error event has no exception"},
      {error_with({}, "ValueError "), "unknown exception type ValueError "},
      {error_with({}, "valueerror"), "unknown exception type valueerror"},
      {error_with({std::move(no_start)}), "missing required field StackFrame.start"},
      {error_with({std::move(no_end)}), "missing required field StackFrame.end"},
      {error_with({frame(1, 5, 1, 6, "abc")}),
       "invalid value for StackFrame.end.column: 6 is beyond the 3-character preview line"},
      {error_with({frame(1, 5, 1, 4, "abc")}), "invalid value for StackFrame.end.column: 4 is before start column 5"},
      // Characters, not bytes: three two-byte characters.
      {error_with({frame(1, 1, 1, 6, "\xC3\xA9\xC3\xA9\xC3\xA9")}),
       "invalid value for StackFrame.end.column: 6 is beyond the 3-character preview line"},
      // The first failing frame decides.
      {error_with({frame(1, 1, 1, 1, "x"), frame(2, 9, 2, 3, "abcdefghijk")}),
       "invalid value for StackFrame.end.column: 3 is before start column 9"},
  };
  // text_of takes the event by value, so the const case is copied and the conversion consumes the
  // copy.
  for (const auto& c : cases) EXPECT_EQ(text_of(c.event), kProtocol + c.text);
}

TEST(RaisedException, FramesThatConvert) {
  // With a three-character preview an end column of 5 still converts, while the refused cases
  // above use 6.
  WireStackFrame at_end = frame(1, 5, 1, 5, "abc");
  // Ends on a later line, so column 1 after a start at column 9 is no contradiction.
  WireStackFrame two_lines = frame(1, 9, 2, 1, "abc\ndef");
  // Without a preview line the columns are not compared, so an end at 2 after a start at 7 passes.
  WireStackFrame unpreviewed = frame(3, 7, 3, 2, std::nullopt);
  TeskError e = raised_exception_to_error(error_with({at_end, two_lines, unpreviewed}), 1 << 20);
  // A successful conversion gives the Interpreter alternative; a refused event would leave this
  // pointer null.
  const auto* in = e.as<TeskError::Interpreter>();
  ASSERT_NE(in, nullptr) << e.text();
  EXPECT_EQ(in->phase, TeskPhase::Runtime);
  ASSERT_EQ(in->exception.traceback.size(), 3u);
  EXPECT_EQ(*in->exception.traceback[1].preview_line, "abc\ndef");
  EXPECT_EQ(in->exception.traceback[2].end.column, 2u);
  EXPECT_EQ(in->exception.exc_type, interp::ExcType::ValueError);
}

TEST(RaisedException, DataThatFailsIsDropped) {
  auto with_data = [](WireExcData d) {
    ErrorEvent e = error_with({});
    e.exception->data = std::move(d);
    return e;
  };
  // Start and end are both 1, and an empty range is refused.
  WireUnicodeErrorData same{"utf-8", WireUnicodeErrorData::Object::Bytes, "ab", 1, 1, "r"};
  // Text is measured in characters: these two bytes are one character, so an end of 2 lies past
  // it. The `good` case has the same bytes as a bytes object of length 2, where 2 is a valid end.
  WireUnicodeErrorData past_end{"utf-8", WireUnicodeErrorData::Object::Text, "\xC3\xA9", 0, 2, "r"};
  WireUnicodeErrorData no_object{"utf-8", WireUnicodeErrorData::Object::None, "", 0, 1, "r"};
  WireUnicodeErrorData good{"utf-8", WireUnicodeErrorData::Object::Bytes, "\xC3\xA9", 0, 2, "r"};
  WireJsonErrorData line0{"m", std::string("doc"), 0, 0, 1};
  // The document has two characters in three bytes, so position 3 would pass if bytes were
  // counted.
  WireJsonErrorData pos_past{"m", std::string("d\xC3\xA9"), 3, 1, 1};
  // With no document there is nothing to check the position against, and 99 is kept.
  WireJsonErrorData no_doc{"m", std::nullopt, 99, 1, 1};
  // The last entry fails through the size of its message alone, 65537 bytes.
  for (WireExcData d : {WireExcData{same}, WireExcData{past_end}, WireExcData{no_object}, WireExcData{line0},
                        WireExcData{pos_past}, WireExcData{WireJsonErrorData{std::string(65537, 'm'), {}, 0, 1, 1}}}) {
    TeskError e = raised_exception_to_error(with_data(d), 1 << 20);
    ASSERT_NE(e.as<TeskError::Interpreter>(), nullptr);
    // The exception itself survives; only its data is cleared.
    EXPECT_TRUE(e.as<TeskError::Interpreter>()->exception.data.is_none());
  }
  TeskError kept = raised_exception_to_error(with_data(good), 1 << 20);
  ASSERT_NE(kept.as<TeskError::Interpreter>()->exception.data.as_unicode(), nullptr);
  TeskError json = raised_exception_to_error(with_data(no_doc), 1 << 20);
  EXPECT_EQ(json.as<TeskError::Interpreter>()->exception.data.as_json()->pos, 99u);
}

TEST(RaisedException, ExceptionBytesLimit) {
  // 72 + 3 bytes of message + 88 + 5 bytes of file name = 168.
  ErrorEvent e = error_with({frame(1, 1, 1, 1, std::nullopt)});
  // The limit is inclusive: a total of 168 is refused at 167 and accepted at 168.
  EXPECT_EQ(text_of(error_with({frame(1, 1, 1, 1, std::nullopt)}), 167),
            "execution budget failure: exception bytes limit exceeded: 168 > 167");
  EXPECT_NE(raised_exception_to_error(std::move(e), 168).as<TeskError::Interpreter>(), nullptr);
}

TEST(RaisedException, LongTextsAreClipped) {
  std::string name(4095, 'x');
  name += "\xE2\x82\xAC";  // a three-byte character across byte 4096
  name += std::string(900, 'y');
  const std::string text = text_of(error_with({}, name));
  const std::string expected_cut = "unknown exception type " + name;
  // The lead text takes 23 bytes, so the first 4096 bytes hold 4073 of the x's.
  std::string want = expected_cut.substr(0, 4096);
  while ((static_cast<unsigned char>(expected_cut[want.size()]) & 0xC0) == 0x80) want.pop_back();
  // The clip covers the failure's own text. The protocol prefix and the three-byte ellipsis come
  // on top of the 4096 bytes.
  EXPECT_EQ(text, kProtocol + want + "\xE2\x80\xA6");
  EXPECT_EQ(clip_failure_text(std::string(4096, 'a')), std::string(4096, 'a'));
  EXPECT_EQ(clip_failure_text(std::string(4097, 'a')), std::string(4096, 'a') + "\xE2\x80\xA6");
  // The two-byte character fills bytes 4096 and 4097. Cutting at 4096 would split it, so the whole
  // character goes and 4095 bytes remain.
  EXPECT_EQ(clip_failure_text(std::string(4095, 'a') + "\xC3\xA9"), std::string(4095, 'a') + "\xE2\x80\xA6");
}

// The engine's exception through the wire and back: what passes the checks is kept.
TEST(RaisedException, RoundTripThroughAnErrorEvent) {
  // An absent message and an empty one must come back as different things.
  for (std::optional<std::string> message : {std::optional<std::string>(), std::optional<std::string>("")}) {
    interp::TeskException x;
    x.exc_type = interp::ExcType::JsonDecodeError;
    x.message = message;
    interp::StackFrame f;
    f.filename = "<jeq>";
    f.start = {2, 5};
    f.end = {2, 7};
    f.frame_name = "g";
    f.preview_line = std::make_shared<const std::string>("    a = 1");
    // One flag is set and hide_frame_name is left unset, so swapping the two on the wire would
    // show.
    f.hide_caret = true;
    x.traceback.push_back(f);
    // The document has three characters and the position is 3, so a position right at the end must
    // be kept.
    x.data = interp::ExceptionData::json({"Expecting value", std::string("[1,"), 3, 1, 4});

    auto frame_bytes = encode_event_frame(error_event(std::move(x)));
    ASSERT_TRUE(frame_bytes.ok());
    auto event = ChildEvent::decode(ByteView(*frame_bytes).subspan(4));
    ASSERT_TRUE(event.ok()) << event.error().display();
    const ErrorEvent* wire = event->as<ErrorEvent>();
    ASSERT_NE(wire, nullptr);
    // The event is copied, because `wire` points into the decoded event and is const.
    TeskError e = raised_exception_to_error(*wire, 1 << 20);
    const auto* in = e.as<TeskError::Interpreter>();
    ASSERT_NE(in, nullptr) << e.text();
    EXPECT_EQ(in->exception.message, message);
    EXPECT_EQ(in->exception.exc_type, interp::ExcType::JsonDecodeError);
    ASSERT_EQ(in->exception.traceback.size(), 1u);
    const interp::StackFrame& g = in->exception.traceback[0];
    EXPECT_EQ(g.start.column, 5u);
    EXPECT_EQ(g.end.column, 7u);
    EXPECT_EQ(g.frame_name, "g");
    EXPECT_TRUE(g.hide_caret);
    EXPECT_FALSE(g.hide_frame_name);
    EXPECT_EQ(*g.preview_line, "    a = 1");
    ASSERT_NE(in->exception.data.as_json(), nullptr);
    EXPECT_EQ(in->exception.data.as_json()->doc, "[1,");
  }
}

}  // namespace
}  // namespace jeq::engine::testing
