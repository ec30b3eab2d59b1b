// What the host tells a worker, one WorkerRequest per frame: configure for a
// run, execute a program, the answer to a call or a name lookup, reset. The
// schema also holds members the host never builds; they are encoded and
// decoded all the same, and the worker refuses them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "engine/bridge/engine_config.h"
#include "engine/bridge/outcome.h"
#include "engine/proto/event.h"
#include "engine/proto/exception_wire.h"
#include "engine/proto/frame_error.h"

namespace jeq::engine {

// The interpreter version the worker must report and is configured with.
inline constexpr std::string_view kInterpreterVersion = "0.0.22";

struct ConfigureLimits {
  std::optional<uint64_t> max_duration_micros;  // 1
  std::optional<uint64_t> max_memory_bytes;     // 2
  std::optional<uint64_t> field3;               // 3, never sent
  std::optional<uint64_t> max_recursion_depth;  // 4
  std::optional<uint64_t> max_os_calls;         // 5
};

// Fields 3, 4 and 6 to 9 are fixed by their values alone.
struct ConfigureRequest {
  std::string script_name;                // 1
  std::optional<ConfigureLimits> limits;  // 2
  bool field3 = false;
  std::optional<std::string> field4;
  std::string version;  // 5
  std::optional<uint32_t> field6;
  int32_t field7 = 0;
  bool field8 = false;
  uint32_t field9 = 0;
};

struct NamedValue {
  std::string name;
  ValueField value;
};

struct ExecuteRequest {
  std::string source;              // 1
  std::vector<NamedValue> inputs;  // 2
  bool field3 = false;
};

// The one-of members of a call's outcome and of a name lookup's answer.
struct ReturnedValue {
  std::optional<interp::TeskObject> value;  // kindless: written as an empty message
};
struct RaisedOutcome {
  RaisedException exception;
};
struct NumberOutcome {  // member 3, never built
  uint32_t value = 0;
};
struct TextOutcome {  // member 4, never built
  std::string text;
};
struct EmptyOutcome {};  // member 5, never built
struct NotDefined {};    // name lookup member 2

struct CallOutcome {
  std::variant<std::monostate, ReturnedValue, RaisedOutcome, NumberOutcome, TextOutcome, EmptyOutcome> member;
};

struct CallReply {
  uint32_t call_id = 0;
  std::optional<CallOutcome> outcome;
};

struct NameLookupReply {
  std::variant<std::monostate, ReturnedValue, NotDefined, RaisedOutcome> member;
};

// Members the host never builds.
struct TextListRequest {  // 2
  std::vector<std::string> texts;
};
struct CallReplyList {  // 6
  std::vector<CallReply> replies;
};
struct EmptyRequest7 {};
struct PayloadRequest {  // 8: a string or bytes
  std::string data;
};
struct ResetRequest {};  // 9
struct EmptyRequest10 {};

// Members in field order.
using WorkerRequestKind =
    std::variant<ConfigureRequest, TextListRequest, ExecuteRequest, CallReply, NameLookupReply, CallReplyList,
                 EmptyRequest7, PayloadRequest, ResetRequest, EmptyRequest10, ErrorEvent>;

struct WorkerRequest : OneOf<WorkerRequestKind> {
  using Kind = WorkerRequestKind;

  std::optional<std::string> field20;  // outside the one-of; never sent

  // Decodes one frame body, every member included; values are charged
  // against this thread's decode memory budget.
  static Result<WorkerRequest, DecodeError> decode(ByteView body);
};

// The requests the host builds.
WorkerRequest configure_request(const EngineConfig& config);
WorkerRequest execute_request(std::string program);
WorkerRequest call_reply_request(uint32_t call_id, FinishedCall call);
WorkerRequest name_lookup_reply_request();  // always "not defined"
WorkerRequest reset_request();

// A finished call handed back to the program: its value, or its exception.
// A call that ends the run is never sent (a broken invariant here).
CallOutcome call_outcome_to_wire(FinishedCall call);

// The run's maximum duration in whole microseconds, saturating.
uint64_t duration_micros(interp::Duration d);

// The exact length of the request's message, and the request as one frame:
// refused before anything is allocated when over 2^28 bytes.
uint64_t encoded_len(const WorkerRequest& request);
Result<Bytes, FrameError> encode_request_frame(const WorkerRequest& request);

// The worker's side. A body that decodes, names a kind and names one the
// host builds; otherwise the text the worker reports in a FatalError:
// the decode error, "request has no kind" or "unsupported request kind {}".
Result<WorkerRequest, std::string> accept_worker_request(ByteView body);
// The interpreter's answer to its call: a value (which must name a kind), a
// checked exception, a future's call id or a name that was not found.
Result<interp::ExternalResult, std::string> call_reply_to_result(CallReply reply);
Result<interp::NameLookupResult, std::string> name_lookup_reply_to_result(NameLookupReply reply);

}  // namespace jeq::engine
