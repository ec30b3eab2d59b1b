// protoc, reading the message definitions written out from the protocol's
// tables, as an independent check of the hand-written codec: it must read
// our bytes and write back exactly the same bytes, and our decoder must
// read what it writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/proto/event.h"
#include "engine/proto/request.h"
#include "proto_fixture.h"

namespace jeq::engine::testing {
namespace {

// Each test passes through run(), which starts protoc once per conversion and exchanges data with
// it through temporary files. A missing protoc skips the tests, while a missing source directory
// fails them.
class Protoc : public ::testing::Test {
 protected:
  void SetUp() override {
    // This check comes first: GTEST_SKIP leaves SetUp, so JEQ_SOURCE_DIR is needed only where
    // protoc is installed.
    if (std::system("protoc --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "protoc is not installed";
    const char* root = std::getenv("JEQ_SOURCE_DIR");
    // Must stop here on null, because building a std::string from a null pointer is undefined.
    ASSERT_NE(root, nullptr);
    proto_dir_ = std::string(root) + "/tests/data/proto";
    // Decoding draws on a budget that carries over from one call to the next, so each test starts
    // with a fresh one.
    reset_decode_budget();
  }

  // Runs protoc with `mode` ("decode" or "encode") over `input`.
  std::string run(const std::string& mode, const std::string& type, const std::string& input) {
    // mkstemp writes the final name over the X's, so these have to be writable arrays and not
    // pointers to literals.
    char in[] = "/tmp/jeq-protoc-in-XXXXXX";
    char out[] = "/tmp/jeq-protoc-out-XXXXXX";
    const int fi = mkstemp(in), fo = mkstemp(out);
    EXPECT_GE(fi, 0);
    EXPECT_GE(fo, 0);
    EXPECT_EQ(write(fi, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // Both descriptors are closed before the command starts; the shell opens the files again by
    // name.
    close(fi);
    close(fo);
    const std::string cmd = "protoc --proto_path=" + proto_dir_ + " --" + mode + "=jeq.worker." + type +
                            " worker.proto < " + in + " > " + out;
    // A failed command is recorded without leaving the function, so the temporary files are still
    // removed below.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // Binary mode, since the output of "encode" may hold any byte.
    std::ifstream f(out, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    unlink(in);
    unlink(out);
    // An empty output file gives an empty string, which is right for a message with no fields.
    return ss.str();
  }

  // Our bytes through protoc's reader and writer come back unchanged.
  void expect_round_trip(const std::string& type, ByteView ours) {
    const std::string text = run("decode", type, std::string(ours.begin(), ours.end()));
    const std::string back = run("encode", type, text);
    // Equal bytes ask for more than equal meaning: field order, omitted defaults and varint
    // lengths must agree with protoc too. Both sides are compared as hex so that a mismatch can be
    // read.
    EXPECT_EQ(spaced_hex(as_bytes(back)), spaced_hex(ours)) << type << ":\n" << text;
  }

  std::string proto_dir_;
};

// Goes through the kinds by number instead of drawing them, so each kind is tested with every one
// of the three seeds.
TEST_F(Protoc, ValuesOfEveryKind) {
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    ValueGenerator gen(seed);
    // Has to be set before the first draw. protoc's text form does not keep the payload of a NaN,
    // so such a value could not come back bit for bit.
    gen.finite_floats = true;
    for (uint32_t k = 0; k < interp::kTeskKindCount; ++k) {
      const TeskObject v = gen.of_kind(static_cast<TeskKind>(k), 2);
      const Bytes body = encoded(v);
      expect_round_trip("TeskObject", body);
      // And protoc's own bytes read back into the same value.
      const std::string text = run("decode", "TeskObject", std::string(body.begin(), body.end()));
      const std::string theirs = run("encode", "TeskObject", text);
      // The decoder reads through a view, so `theirs` is a named string that outlives the call.
      auto decoded = decode_value(as_bytes(theirs));
      ASSERT_TRUE(decoded.ok()) << decoded.error().display();
      // The first star opens the result and the second the optional inside it, which is empty for
      // a message without a kind.
      EXPECT_TRUE(same_value(**decoded, v));
    }
  }
}

// Starts from text written by hand, so the field names and numbers are checked without our encoder
// taking part.
TEST_F(Protoc, WrittenByProtoc) {
  const std::string text =
      "dict { pairs { key { str: \"k\" } value { time { hour: 23 offset_seconds: 0 timezone_name: \"\" fold: 1 } } } }";
  auto v = decode_value(as_bytes(run("encode", "TeskObject", text)));
  ASSERT_TRUE(v.ok()) << v.error().display();
  const interp::TeskTime& t = (*v)->pairs()[0].value.as_time();
  EXPECT_EQ(t.hour, 23);
  // The text sets the offset to 0 and the name to "" explicitly. Both must arrive as present
  // values, and an absent optional would not compare equal to either.
  EXPECT_EQ(t.offset_seconds, 0);
  EXPECT_EQ(t.timezone_name, "");
  EXPECT_EQ(t.fold, 1);

  auto event = ChildEvent::decode(
      as_bytes(run("encode", "ChildEvent",
                   "os_call { call_id: 4 mkdir { path: \"d\" exist_ok: true } } total_execution_micros: 9")));
  ASSERT_TRUE(event.ok()) << event.error().display();
  EXPECT_EQ(event->total_execution_micros, 9u);
  // std::get throws if the payload is of another type, so this line also checks which call was
  // decoded.
  EXPECT_TRUE(std::get<WireMkdir>(event->as<OsCallEvent>()->call->payload).exist_ok);
}

// Sends messages built by the ordinary constructor functions through protoc, with random values
// where a message carries one.
TEST_F(Protoc, EventsAndRequests) {
  ValueGenerator gen(5);
  gen.finite_floats = true;
  std::vector<ChildEvent> events;
  events.push_back(print_event("hi\n"));
  events.push_back(ack_event());
  events.push_back(complete_event(gen.any()));
  events.push_back(resolve_futures_event({{1, 2, 300}}));
  events.push_back(fatal_error_event("x"));
  interp::FunctionCallPause call;
  call.name = "jeq_write";
  call.args.push_back(gen.any());
  call.kwargs.push_back({TeskObject::string("path"), gen.any()});
  call.call_id = 7;
  call.host_id = interp::BoundaryId{};
  events.push_back(function_call_event(std::move(call)));
  interp::OsGetenvArgs getenv{"HOME", TeskObject::none()};
  events.push_back(os_call_event({interp::OsFunctionCall::make(interp::OsFunction::OsGetenv, std::move(getenv)), 3}));
  interp::TeskException x;
  x.exc_type = interp::ExcType::UnicodeEncodeError;
  x.message = "m";
  // The text is one character of two UTF-8 bytes, while the range from 0 to 1 is one wide.
  x.data = interp::ExceptionData::encode_error("ascii", "\xC3\xA9", 0, 1, "ordinal not in range(128)");
  interp::StackFrame f;
  f.filename = "<jeq>";
  f.start = {1, 1};
  f.end = {1, 3};
  x.traceback.push_back(f);
  events.push_back(error_event(std::move(x)));
  for (const ChildEvent& e : events) {
    auto frame = encode_event_frame(e);
    ASSERT_TRUE(frame.ok());
    // The first four bytes are the frame's length prefix, which is not part of the message and
    // would confuse protoc.
    expect_round_trip("ChildEvent", ByteView(*frame).subspan(4));
  }

  std::vector<WorkerRequest> requests;
  requests.push_back(configure_request(EngineConfig::make("/workspace")));
  requests.push_back(execute_request("print('hi')\n"));
  // The reply carries a random value, so the nesting of request, reply, outcome and value is
  // exercised together.
  requests.push_back(call_reply_request(3, FinishedCall(FinishedCall::Value{gen.any()})));
  requests.push_back(name_lookup_reply_request());
  requests.push_back(reset_request());
  for (const WorkerRequest& r : requests) {
    auto frame = encode_request_frame(r);
    ASSERT_TRUE(frame.ok());
    expect_round_trip("WorkerRequest", ByteView(*frame).subspan(4));
  }
}

}  // namespace
}  // namespace jeq::engine::testing
