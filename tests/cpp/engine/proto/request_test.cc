/*
 * Pins down the bytes of worker requests and checks that they decode again. Most tests build a
 * request, encode it as a frame and compare it as hex, either whole or without its four-byte
 * length prefix. The expected bytes are written out by hand or put together from single fields, so
 * a change in field numbers, order or presence shows at once. Members with no constructor function
 * are instead encoded, decoded and encoded again, and the two frames compared.
 */
#include <gtest/gtest.h>

#include "engine/bridge/tool_table.h"
#include "engine/proto/request.h"
#include "proto_fixture.h"

namespace jeq::engine::testing {
namespace {

// An encoding error is returned as its text, so the caller's comparison fails and shows the
// reason. The size check holds encoded_len to the bytes really written; that length leaves out the
// prefix.
std::string frame_hex(const WorkerRequest& r) {
  auto f = encode_request_frame(r);
  if (!f.ok()) return f.error().text();
  EXPECT_EQ(f->size(), 4 + encoded_len(r));
  return spaced_hex(*f);
}

std::string body_hex(const WorkerRequest& r) {
  auto f = encode_request_frame(r);
  if (!f.ok()) return f.error().text();
  return spaced_hex(ByteView(*f).subspan(4));
}

FinishedCall value_call(interp::TeskObject v) { return FinishedCall(FinishedCall::Value{std::move(v)}); }

TEST(Requests, GoldenFrames) {
  // The prefix is the body length, low byte first: 2. 4A is 9 * 8 + 2, field 9 with a length, and
  // 00 says that it is empty.
  EXPECT_EQ(frame_hex(reset_request()), "02 00 00 00 4A 00");
  EXPECT_EQ(body_hex(name_lookup_reply_request()), "2A 02 12 00");
  // Read from the outside in: 22 08 is the reply in field 4, 08 03 the call id, 12 04 the outcome,
  // 0A 02 the returned value, and 28 0A the integer. Integers are zigzag coded, so 5 is written as
  // 10.
  EXPECT_EQ(frame_hex(call_reply_request(3, value_call(TeskObject::integer(5)))),
            "0A 00 00 00 22 08 08 03 12 04 0A 02 28 0A");
  // Inside the limits, which begin at 12 10, C0 84 3D is 64 + 4 * 128 + 61 * 16384 = 1000000
  // microseconds, and 90 4E is 16 + 78 * 128 = 10000 OS calls.
  EXPECT_EQ(frame_hex(configure_request(EngineConfig::make("/workspace"))),
            "25 00 00 00 0A 23 0A 05 3C 6A 65 71 3E 12 10 08 C0 84 3D 10 80 80 80 80 01 20 80 04 28 90 4E"
            " 2A 06 30 2E 30 2E 32 32 48 02");
}

TEST(Requests, PresenceRules) {
  // Call id 0 writes no field 1; a kindless value is an empty message.
  WorkerRequest kindless;
  kindless.kind = CallReply{0, CallOutcome{ReturnedValue{}}};
  EXPECT_EQ(body_hex(kindless), "22 04 12 02 0A 00");
  // A reply without an outcome, and a request without a kind.
  WorkerRequest bare;
  bare.kind = CallReply{9, std::nullopt};
  EXPECT_EQ(body_hex(bare), "22 02 08 09");
  // A request with nothing set is still a frame: a zero length and no body.
  EXPECT_EQ(frame_hex(WorkerRequest{}), "00 00 00 00");
  WorkerRequest only20;
  // A present but empty string is written. The key 20 * 8 + 2 = 162 no longer fits seven bits,
  // hence the two bytes A2 01.
  only20.field20 = "";
  EXPECT_EQ(body_hex(only20), "A2 01 00");

  // A zero limit is still written; a duration past 2^64 microseconds saturates.
  EngineConfig config = EngineConfig::make("/workspace");
  config.budget.max_os_calls = 0;
  config.budget.max_duration = {UINT64_MAX, 999999999};
  config.script_name = "";
  // The empty script name leaves out field 1, so the limits come first. Nine FF bytes and 01 are
  // 2^64 - 1, and 28 00 is the zero limit.
  EXPECT_EQ(body_hex(configure_request(config)),
            "0A 22 12 16 08 FF FF FF FF FF FF FF FF FF 01 10 80 80 80 80 01 20 80 04 28 00"
            " 2A 06 30 2E 30 2E 32 32 48 02");
  // Nanoseconds below a whole microsecond are cut off, not rounded: 999 of them add nothing.
  EXPECT_EQ(duration_micros({2, 999}), 2000000u);
  // 18446744073709 seconds and 551615 whole microseconds make exactly 2^64 - 1, reached without
  // saturation. One microsecond more, two lines down, would be 2^64 and is held at the maximum.
  EXPECT_EQ(duration_micros({18446744073709ull, 551615999}), UINT64_MAX);
  EXPECT_EQ(duration_micros({18446744073709ull, 551614999}), UINT64_MAX - 1);
  EXPECT_EQ(duration_micros({18446744073709ull, 551616000}), UINT64_MAX);
}

TEST(Requests, ExecuteCarriesTheToolTable) {
  auto frame = encode_request_frame(execute_request(""));
  ASSERT_TRUE(frame.ok());
  auto decoded = WorkerRequest::decode(ByteView(*frame).subspan(4));
  ASSERT_TRUE(decoded.ok()) << decoded.error().display();
  const ExecuteRequest* e = decoded->as<ExecuteRequest>();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->source.empty());
  EXPECT_TRUE(e->field3);
  // Asserted before the loop, which uses the same index for both tables.
  ASSERT_EQ(e->inputs.size(), kToolCount);
  for (size_t i = 0; i < kToolCount; ++i) {
    EXPECT_EQ(e->inputs[i].name, kTools[i].name);
    ASSERT_TRUE(e->inputs[i].value.object.has_value());
    const interp::TeskFunction& fn = e->inputs[i].value.object->as_function();
    EXPECT_EQ(fn.name, kTools[i].name);
    EXPECT_EQ(fn.docstring, std::string(kTools[i].docstring));
  }
  // No field 1 for an empty program: the member starts with the first NamedValue.
  EXPECT_EQ((*frame)[4], 0x1A);
  // Steps over the length of field 3, however many bytes it takes: a set top bit means that
  // another byte follows. `p` stops on the last length byte, so p + 1 is the first key inside the
  // message, and 12 is field 2.
  size_t p = 5;
  while ((*frame)[p] & 0x80) ++p;
  EXPECT_EQ((*frame)[p + 1], 0x12);
}

TEST(Requests, CallOutcomes) {
  interp::TeskException x;
  x.exc_type = interp::ExcType::FileNotFoundError;
  x.message = "[Errno 2] No such file or directory: 'a'";
  const WorkerRequest raised = call_reply_request(1, FinishedCall(FinishedCall::Raise{std::move(x)}));
  const CallReply* reply = raised.as<CallReply>();
  ASSERT_NE(reply, nullptr);
  const auto* r = std::get_if<RaisedOutcome>(&reply->outcome->member);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->exception.exc_type, "FileNotFoundError");
  EXPECT_TRUE(r->exception.traceback.empty());
  const std::string message = "[Errno 2] No such file or directory: 'a'";
  // The exception travels as a name and a message in field 2 of the outcome. The empty traceback
  // writes no bytes at all.
  EXPECT_EQ(body_hex(raised),
            spaced_hex(ld(4, cat({vi(1, 1), ld(2, ld(2, cat({ld(1, "FileNotFoundError"), ld(2, message)})))}))));
}

TEST(Requests, SizeCheckComesFirst) {
  // The limit of 2^28 bytes is itself allowed; one byte more is refused.
  EXPECT_TRUE(check_frame_size(268435456).ok());
  EXPECT_EQ(check_frame_size(268435457).error().text(), "frame of 268435457 bytes exceeds maximum of 268435456 bytes");
  // The error holds the size in 32 bits, so 2^33 is reported as 4294967295 instead of wrapping to
  // 0.
  EXPECT_EQ(check_frame_size(uint64_t{1} << 33).error().text(),
            "frame of 4294967295 bytes exceeds maximum of 268435456 bytes");
}

// Members the host never builds still encode, and decode back.
TEST(Requests, NeverBuiltMembersRoundTrip) {
  std::vector<WorkerRequest> requests;
  // Sets field20 beside each kind, so the loop also checks that the two do not disturb each other.
  auto add = [&](WorkerRequest::Kind k) {
    WorkerRequest r;
    r.kind = std::move(k);
    r.field20 = "t";
    requests.push_back(std::move(r));
  };
  // The empty second string must survive, because elements of a repeated field are written even
  // when empty.
  add(TextListRequest{{"a", ""}});
  CallReplyList list;
  list.replies.push_back(CallReply{1, CallOutcome{NumberOutcome{7}}});
  list.replies.push_back(CallReply{2, CallOutcome{TextOutcome{"x"}}});
  list.replies.push_back(CallReply{0, CallOutcome{EmptyOutcome{}}});
  add(std::move(list));
  add(EmptyRequest7{});
  add(PayloadRequest{"\xFF\x00"});
  add(EmptyRequest10{});
  add(ErrorEvent{RaisedException{"KeyError", std::nullopt, {}, std::nullopt}});
  for (const WorkerRequest& r : requests) {
    auto frame = encode_request_frame(r);
    ASSERT_TRUE(frame.ok());
    auto back = WorkerRequest::decode(ByteView(*frame).subspan(4));
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_EQ(back->kind_field(), r.kind_field());
    EXPECT_EQ(back->field20, "t");
    auto again = encode_request_frame(*back);
    ASSERT_TRUE(again.ok());
    // Comparing the second frame with the first covers every field that was written, with no need
    // for equality on the request types.
    EXPECT_EQ(spaced_hex(*again), spaced_hex(*frame));
  }
}

}  // namespace
}  // namespace jeq::engine::testing
