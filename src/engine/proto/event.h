// What a worker tells the host, one ChildEvent per frame: text was printed,
// a tool or OS operation is called, a name must be resolved, the program
// finished or raised, a request is acknowledged, or the worker gave up. The
// host decodes a frame body into these records in one checked pass; the
// worker builds them from the interpreter's pauses and writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "engine/proto/exception_wire.h"
#include "engine/proto/frame_error.h"
#include "engine/proto/one_of.h"
#include "interp/value/os_call.h"
#include "interp/vm/run.h"

namespace jeq::engine {

struct PrintEvent {
  int32_t stream = 0;
  std::string text;
};

struct FunctionCallEvent {
  std::string name;
  std::vector<interp::TeskObject> args;
  std::vector<interp::TeskPair> kwargs;
  uint32_t call_id = 0;
  std::optional<interp::BoundaryId> object_id;
};

// The payloads of the OsCall members.
struct WireTextWrite {
  std::string path;
  std::string data;
};
struct WireBytesWrite {
  std::string path;
  std::string data;
};
struct WireOpen {
  std::string path;
  std::string mode;
};
struct WireMkdir {
  std::string path;
  bool parents = false;
  bool exist_ok = false;
};
struct WireRename {
  std::string src;
  std::string dst;
};
struct WireGetenv {
  std::string key;
  ValueField default_value;
};
struct WireNoArgs {};
struct WireTimeZone {
  int32_t offset_seconds = 0;
  std::optional<std::string> name;
};
struct WireDateTimeNow {
  std::optional<WireTimeZone> tz;
};

// One member of the OsCall one-of: its field number (2 to 24) and payload;
// the twelve path-only members carry the path text.
struct OsCallMember {
  using Payload = std::variant<std::string, WireTextWrite, WireBytesWrite, WireOpen, WireMkdir, WireRename, WireGetenv,
                               WireNoArgs, WireDateTimeNow>;
  uint32_t field = 2;
  Payload payload;
};

// The OS function a member field (2 to 24) stands for; fatal for others.
interp::OsFunction os_function_of_member(uint32_t field);
// The member field of an OS function.
uint32_t member_of_os_function(interp::OsFunction f);

struct OsCallEvent {
  uint32_t call_id = 0;
  std::optional<OsCallMember> call;
};

struct NameLookupEvent {
  std::string name;
  std::optional<std::string> object_id;  // any length
};

struct ResolveFuturesEvent {
  std::vector<uint32_t> pending_call_ids;
};

struct CompleteEvent {
  ValueField value;
};

struct TypingErrorEvent {
  std::string diagnostics;
};
struct DumpResultEvent {
  std::string state;
};
struct AckEvent {};
struct FatalErrorEvent {
  std::string message;
};
struct ShutdownDumpEvent {
  std::string dump;
};

// Members in field order.
using ChildEventKind =
    std::variant<PrintEvent, FunctionCallEvent, OsCallEvent, NameLookupEvent, ResolveFuturesEvent, CompleteEvent,
                 ErrorEvent, TypingErrorEvent, DumpResultEvent, AckEvent, FatalErrorEvent, ShutdownDumpEvent>;

struct ChildEvent : OneOf<ChildEventKind> {
  using Kind = ChildEventKind;

  uint64_t total_execution_micros = 0;
  std::optional<uint64_t> max_duration_micros;
  std::optional<std::string> restored_script_name;
  std::optional<uint64_t> max_suspensions;

  // Decodes one frame body, charging its values against this thread's
  // decode memory budget (which the caller sets).
  static Result<ChildEvent, DecodeError> decode(ByteView body);
};

// The worker's side: events built from what the interpreter reports.
ChildEvent print_event(std::string text);
ChildEvent function_call_event(interp::FunctionCallPause pause);
ChildEvent os_call_event(interp::OsCallPause pause);
ChildEvent name_lookup_event(interp::NameLookupPause pause);
ChildEvent resolve_futures_event(interp::ResolveFuturesPause pause);
ChildEvent complete_event(interp::TeskObject value);
ChildEvent error_event(interp::TeskException exception);
ChildEvent ack_event();
ChildEvent fatal_error_event(std::string message);

// The exact length of an event's message, and the event as one frame: the
// 4-byte little-endian length, then the message; refused above 2^28 bytes.
uint64_t encoded_len(const ChildEvent& event);
Result<Bytes, FrameError> encode_event_frame(const ChildEvent& event);

}  // namespace jeq::engine
