/*
 * Checks the worker's half of the protocol against the host's half, within one process. Events are
 * encoded as the worker sends them and decoded by the host's frame reader, while requests built by
 * the host go the other way, into accept_worker_request. A frame is a four-byte little-endian
 * length followed by the body, and both decoders take the body alone, so callers cut off the first
 * four bytes. Replies to calls and name lookups then pass a second conversion into interpreter
 * results, which refuses those with required parts missing.
 */
#include <gtest/gtest.h>

#include "engine/proto/frame.h"
#include "engine/proto/request.h"
#include "proto_fixture.h"

namespace jeq::engine::testing {
namespace {

using interp::OsFunction;
using interp::OsFunctionCall;

// The five caps are 1 MiB each, so that small frames are judged by their content and not by their
// size.
constexpr FrameCaps kWide{1u << 20, 1u << 20, 1u << 20, 1u << 20, 1u << 20};

// An encoding failure comes back as its text, so a comparison with expected bytes fails and shows
// the reason.
std::string frame_hex(const ChildEvent& e) {
  auto f = encode_event_frame(e);
  if (!f.ok()) return f.error().text();
  EXPECT_EQ(f->size(), 4 + encoded_len(e));
  return spaced_hex(*f);
}

// What the host reads from the worker's frame.
ChildEvent host_reads(const ChildEvent& sent) {
  auto f = encode_event_frame(sent);
  if (!f.ok()) {
    // ASSERT_TRUE would not compile in a function that returns a value, so the failure is recorded
    // by hand and an empty event returned.
    ADD_FAILURE() << f.error().text();
    return {};
  }
  ReaderItem item = decode_frame_body(ByteView(*f).subspan(4), kWide);
  auto* e = std::get_if<ReaderItem::Event>(&item.item);
  if (e == nullptr) {
    ADD_FAILURE() << "not an event: " << spaced_hex(*f);
    return {};
  }
  // The record is the same when it writes the same bytes again.
  EXPECT_EQ(frame_hex(e->event), spaced_hex(*f));
  return std::move(e->event);
}

TEST(WorkerSide, GoldenEventFrames) {
  EXPECT_EQ(frame_hex(ack_event()), "02 00 00 00 52 00");
  EXPECT_EQ(frame_hex(print_event("hi\n")), "09 00 00 00 0A 07 08 01 12 03 68 69 0A");
  // 42 is 84 in zigzag, or 54 hex. Two bytes for the integer, two for the value's header and two
  // for the event's make the six that the prefix announces.
  EXPECT_EQ(frame_hex(complete_event(TeskObject::integer(42))), "06 00 00 00 32 04 0A 02 28 54");
  EXPECT_EQ(frame_hex(fatal_error_event("no")), "06 00 00 00 5A 04 0A 02 6E 6F");
}

TEST(WorkerSide, ReadsTheConfigureRequest) {
  auto frame = encode_request_frame(configure_request(EngineConfig::make("/workspace")));
  ASSERT_TRUE(frame.ok());
  auto q = accept_worker_request(ByteView(*frame).subspan(4));
  ASSERT_TRUE(q.ok()) << q.error();
  const ConfigureRequest* c = q->as<ConfigureRequest>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->script_name, "<jeq>");
  ASSERT_TRUE(c->limits.has_value());
  EXPECT_EQ(c->limits->max_duration_micros, 1000000u);
  EXPECT_EQ(c->limits->max_memory_bytes, 268435456u);
  // An unset limit has to arrive as absent; a zero in its place would read as a limit of nothing.
  EXPECT_FALSE(c->limits->field3.has_value());
  EXPECT_EQ(c->limits->max_recursion_depth, 512u);
  EXPECT_EQ(c->limits->max_os_calls, 10000u);
  EXPECT_EQ(c->version, "0.0.22");
  EXPECT_EQ(c->field9, 2u);
  EXPECT_FALSE(c->field3 || c->field4 || c->field6 || c->field7 || c->field8);
}

TEST(WorkerSide, RefusedRequests) {
  EXPECT_EQ(accept_worker_request({}).error(), "request has no kind");
  // The key A2 01 is field 20, which is skipped as unknown, so the request ends up without a kind
  // instead of failing to decode.
  EXPECT_EQ(accept_worker_request(hex("A2 01 01 78")).error(), "request has no kind");
  // This list and the accepted one below cover the numbers 1 to 11 between them. An empty body is
  // enough for both, since missing fields inside a kind are not refused at this step.
  for (uint32_t kind : {2, 6, 7, 8, 10, 11}) {
    EXPECT_EQ(accept_worker_request(ld(kind, Bytes{})).error(), "unsupported request kind " + std::to_string(kind));
  }
  for (uint32_t kind : {1, 3, 4, 5, 9}) EXPECT_TRUE(accept_worker_request(ld(kind, Bytes{})).ok()) << kind;
  // Field 4 holds the single byte 08, the key of a varint whose value is cut off. The error names
  // the innermost field first, then its parent.
  EXPECT_EQ(accept_worker_request(hex("22 01 08")).error(),
            "failed to decode Protobuf message: CallReply.call_id: WorkerRequest.kind: invalid varint");
}

TEST(WorkerSide, CallRepliesBecomeAnswers) {
  using interp::ExternalResult;
  auto answer = [](CallOutcome o) { return call_reply_to_result(CallReply{1, std::move(o)}); };
  auto v = answer(CallOutcome{ReturnedValue{TeskObject::integer(5)}});
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(std::get<ExternalResult::Return>(v->v).value.as_int(), 5);
  EXPECT_EQ(answer(CallOutcome{ReturnedValue{}}).error(), "missing required field TeskObject.kind");
  EXPECT_EQ(std::get<ExternalResult::Future>(answer(CallOutcome{NumberOutcome{4}})->v).call_id, 4u);
  EXPECT_EQ(std::get<ExternalResult::NotFound>(answer(CallOutcome{TextOutcome{"f"}})->v).name, "f");
  EXPECT_EQ(answer(CallOutcome{EmptyOutcome{}}).error(), "unsupported call outcome 5");
  // An outcome that holds nothing and an outcome that is absent give the same error.
  EXPECT_EQ(answer(CallOutcome{}).error(), "call reply has no outcome");
  EXPECT_EQ(call_reply_to_result(CallReply{1, std::nullopt}).error(), "call reply has no outcome");

  RaisedException bad{"KeyError", "k", {}, std::nullopt};
  WireStackFrame f;
  f.start = WireCodeLoc{1, 1};
  bad.traceback.push_back(f);
  // One stack frame with a start but no end refuses the whole exception. With the traceback
  // cleared the same exception is accepted, which shows that the frame was the cause.
  EXPECT_EQ(answer(CallOutcome{RaisedOutcome{bad}}).error(), "missing required field StackFrame.end");
  bad.traceback.clear();
  auto raised = answer(CallOutcome{RaisedOutcome{bad}});
  ASSERT_TRUE(raised.ok());
  EXPECT_EQ(std::get<ExternalResult::Error>(raised->v).exception.exc_type, interp::ExcType::KeyError);

  // A host-built reply read back by the worker.
  auto frame = encode_request_frame(call_reply_request(3, FinishedCall(FinishedCall::Value{TeskObject::string("x")})));
  auto q = accept_worker_request(ByteView(*frame).subspan(4));
  ASSERT_TRUE(q.ok());
  // The reply is moved out of the request, so q->kind must not be used after this. std::get throws
  // if the request is of another kind.
  auto back = call_reply_to_result(std::get<CallReply>(std::move(*q->kind)));
  EXPECT_EQ(std::get<ExternalResult::Return>(back->v).value.text(), "x");

  using interp::NameLookupResult;
  EXPECT_TRUE(std::holds_alternative<NameLookupResult::Undefined>(
      name_lookup_reply_to_result(NameLookupReply{NotDefined{}})->v));
  EXPECT_EQ(name_lookup_reply_to_result(NameLookupReply{}).error(), "name lookup reply has no outcome");
  EXPECT_EQ(std::get<NameLookupResult::Found>(
                name_lookup_reply_to_result(NameLookupReply{ReturnedValue{TeskObject::none()}})->v)
                .value.kind(),
            TeskKind::None);
}

// Gives each function arguments of the shape it takes. A function added to the enum lands in the
// default branch, so one that takes more than a path needs its own case here.
OsFunctionCall::Args args_for(OsFunction f, ValueGenerator& gen) {
  switch (f) {
    case OsFunction::PathWriteText:
    case OsFunction::PathAppendText: return interp::OsTextWrite{"/w/a", "t\xC3\xA9xt"};
    case OsFunction::PathWriteBytes:
    // The length is passed because a plain C string would end at the leading zero byte. FF can't
    // occur in UTF-8, so this content survives only as bytes.
    case OsFunction::PathAppendBytes: return interp::OsBytesWrite{"b", std::string("\0\xFF", 2)};
    case OsFunction::Open: return interp::OsOpenArgs{"o", {interp::FileAccess::Append, true}};
    case OsFunction::PathMkdir: return interp::OsMkdirArgs{"d", true, false};
    case OsFunction::PathRename: return interp::OsRenameArgs{"s", "t"};
    case OsFunction::OsGetenv: return interp::OsGetenvArgs{"HOME", gen.any()};
    case OsFunction::OsEnviron:
    case OsFunction::DateToday: return interp::OsNoArgs{};
    case OsFunction::DateTimeNow: {
      interp::OsZoneArgs z;
      z.zone = interp::OsZoneArgs::Zone{-3600, std::string("X")};
      return z;
    }
    default: return interp::OsPathArgs{"p" + std::to_string(static_cast<int>(f))};
  }
}

TEST(WorkerSide, EveryOsCallReachesTheHost) {
  ValueGenerator gen(7);
  // The cast relies on the functions being numbered from 0 without gaps up to kOsFunctionCount.
  for (uint8_t code = 0; code < interp::kOsFunctionCount; ++code) {
    const auto f = static_cast<OsFunction>(code);
    interp::OsCallPause pause{OsFunctionCall::make(f, args_for(f, gen)), 40u + code};
    const ChildEvent read = host_reads(os_call_event(std::move(pause)));
    const OsCallEvent* os = read.as<OsCallEvent>();
    ASSERT_NE(os, nullptr) << int(code);
    EXPECT_EQ(os->call_id, 40u + code);
    ASSERT_TRUE(os->call.has_value());
    EXPECT_EQ(os_function_of_member(os->call->field), f);
  }
  // A datetime.now without a zone sends an empty message, and mode texts travel canonical.
  interp::OsCallPause now{OsFunctionCall::make(OsFunction::DateTimeNow, interp::OsZoneArgs{}), 0};
  // Call id 0 is not written, so the event holds only field 24 with length zero.
  EXPECT_EQ(frame_hex(os_call_event(std::move(now))), "05 00 00 00 1A 03 C2 01 00");
  interp::OsCallPause open{OsFunctionCall::make(OsFunction::Open,
                                                interp::OsOpenArgs{"o", {interp::FileAccess::Append, true}}),
                           0};
  const ChildEvent read = host_reads(os_call_event(std::move(open)));
  EXPECT_EQ(std::get<WireOpen>(read.as<OsCallEvent>()->call->payload).mode, "ab");
}

TEST(WorkerSide, EveryEventReachesTheHost) {
  ValueGenerator gen(11);
  for (int round = 0; round < 20; ++round) {
    interp::FunctionCallPause call;
    call.name = "jeq_read";
    // The counts vary independently: round 5 has one positional argument, two keyword arguments
    // and, being odd, a host id. Twelve rounds go through all pairs of counts.
    for (int i = 0; i < round % 4; ++i) call.args.push_back(gen.any());
    for (int i = 0; i < round % 3; ++i) call.kwargs.push_back({TeskObject::string("k"), gen.any()});
    call.call_id = round;
    if (round % 2) call.host_id = interp::BoundaryId{1, 2, 3};
    const ChildEvent fc = host_reads(function_call_event(std::move(call)));
    EXPECT_EQ(fc.as<FunctionCallEvent>()->args.size(), static_cast<size_t>(round % 4));
    EXPECT_EQ(fc.as<FunctionCallEvent>()->object_id.has_value(), round % 2 == 1);

    // The returned event is dropped; host_reads itself checks that it encodes to the same bytes.
    host_reads(complete_event(gen.any()));
  }
  interp::NameLookupPause lookup;
  lookup.name = "x";
  EXPECT_FALSE(host_reads(name_lookup_event(std::move(lookup))).as<NameLookupEvent>()->object_id.has_value());
  interp::NameLookupPause attr;
  attr.name = "y";
  attr.attribute = interp::AttributeTarget{"T", {9}, false};
  // An attribute lookup carries the id of its target as 16 bytes, while the plain name above has
  // no id at all.
  EXPECT_EQ(host_reads(name_lookup_event(std::move(attr))).as<NameLookupEvent>()->object_id->size(), 16u);
  // Order is kept, and the 0 at the end stays: inside a list a zero is an element, not a default
  // to leave out.
  EXPECT_EQ(host_reads(resolve_futures_event({{1, 300, 0}})).as<ResolveFuturesEvent>()->pending_call_ids,
            (std::vector<uint32_t>{1, 300, 0}));
  EXPECT_EQ(host_reads(print_event("")).as<PrintEvent>()->stream, 1);
  EXPECT_EQ(host_reads(fatal_error_event("gone")).as<FatalErrorEvent>()->message, "gone");
  EXPECT_TRUE(host_reads(ack_event()).as<AckEvent>() != nullptr);
  interp::TeskException x;
  x.exc_type = interp::ExcType::UnicodeDecodeError;
  x.data = interp::ExceptionData::decode_error("utf-8", "\xFF", 0, 1, "invalid start byte");
  const ChildEvent err = host_reads(error_event(std::move(x)));
  EXPECT_EQ(err.as<ErrorEvent>()->exception->exc_type, "UnicodeDecodeError");
}

}  // namespace
}  // namespace jeq::engine::testing
