// Building and writing the host's requests.
#include "engine/bridge/tool_table.h"
#include "engine/proto/message_frame.h"
#include "engine/proto/request.h"

namespace jeq::engine {
namespace {

// Builds the requests the host sends to the worker and turns them into frames. The builder
// functions fill a WorkerRequest through request_of, and the encoding side walks it from
// request_fields down to member_fields and the field writers below it. These walkers are templates
// over the sink, so one walk serves both measuring and writing, and a field added there reaches
// encoded_len and encode_request_frame alike. Field numbers are written as literals at each call
// and are the wire contract.
template <class S>
void raised_member(uint32_t f, const RaisedOutcome& r, S& s) {
  s.message(f, [&](auto& m) { raised_exception_fields(r.exception, m); });
}

// Shared by the single reply and by each entry of a CallReplyList, so both use the same field
// numbers.
template <class S>
void call_reply_fields(const CallReply& r, S& s) {
  s.u64(1, r.call_id);
  // Without an outcome only the call id is written, and field 2 is left out altogether.
  if (!r.outcome) return;
  s.message(2, [&](auto& o) {
    std::visit(
        [&](const auto& m) {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, ReturnedValue>) {
            // A returned value that names no kind still goes out as an empty message, so the
            // worker can tell this outcome from a missing one.
            value_or_empty(1, m.value, o);
          } else if constexpr (std::is_same_v<T, RaisedOutcome>) {
            raised_member(2, m, o);
          } else if constexpr (std::is_same_v<T, NumberOutcome>) {
            o.opt_u64(3, m.value);
          } else if constexpr (std::is_same_v<T, TextOutcome>) {
            o.opt_str(4, m.text);
          } else if constexpr (std::is_same_v<T, EmptyOutcome>) {
            // The member has no payload; the presence of field 5 alone selects it.
            o.message(5, [](auto&) {});
          }
        },
        r.outcome->member);
  });
}

// Writes the body of one request kind. A kind without a branch, such as ResetRequest, goes out as
// an empty message, so a new kind that has fields needs a branch here; nothing stops it from
// compiling without one.
template <class S>
void member_fields(const WorkerRequest::Kind& kind, S& m) {
  std::visit(
      [&](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, ConfigureRequest>) {
          m.str(1, k.script_name);
          if (k.limits) {
            m.message(2, [&](auto& l) {
              const ConfigureLimits& c = *k.limits;
              // Each limit is written only when set, which keeps an unset limit apart from a limit
              // of zero.
              if (c.max_duration_micros) l.opt_u64(1, *c.max_duration_micros);
              if (c.max_memory_bytes) l.opt_u64(2, *c.max_memory_bytes);
              if (c.field3) l.opt_u64(3, *c.field3);
              if (c.max_recursion_depth) l.opt_u64(4, *c.max_recursion_depth);
              if (c.max_os_calls) l.opt_u64(5, *c.max_os_calls);
            });
          }
          m.boolean(3, k.field3);
          if (k.field4) m.opt_str(4, *k.field4);
          m.str(5, k.version);
          if (k.field6) m.opt_u64(6, *k.field6);
          m.i32(7, k.field7);
          m.boolean(8, k.field8);
          m.u64(9, k.field9);
        } else if constexpr (std::is_same_v<T, TextListRequest>) {
          for (const auto& t : k.texts) m.opt_str(1, t);
        } else if constexpr (std::is_same_v<T, ExecuteRequest>) {
          m.str(1, k.source);
          for (const NamedValue& nv : k.inputs) {
            // One message per input, in list order: the name in field 1, the value in field 2.
            m.message(2, [&](auto& n) {
              n.str(1, nv.name);
              value_field(2, nv.value, n);
            });
          }
          m.boolean(3, k.field3);
        } else if constexpr (std::is_same_v<T, CallReply>) {
          call_reply_fields(k, m);
        } else if constexpr (std::is_same_v<T, NameLookupReply>) {
          std::visit(
              [&](const auto& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, ReturnedValue>) {
                  value_or_empty(1, a.value, m);
                } else if constexpr (std::is_same_v<A, NotDefined>) {
                  m.message(2, [](auto&) {});
                } else if constexpr (std::is_same_v<A, RaisedOutcome>) {
                  raised_member(3, a, m);
                }
              },
              k.member);
        } else if constexpr (std::is_same_v<T, CallReplyList>) {
          for (const CallReply& r : k.replies) m.message(1, [&](auto& c) { call_reply_fields(r, c); });
        } else if constexpr (std::is_same_v<T, PayloadRequest>) {
          m.str(1, k.data);
        } else if constexpr (std::is_same_v<T, ErrorEvent>) {
          if (k.exception) m.message(1, [&](auto& x) { raised_exception_fields(*k.exception, x); });
        }
      },
      kind);
}

template <class S>
void request_fields(const WorkerRequest& r, S& s) {
  // The kind's own field number selects the member on the wire, and it is dereferenced only once a
  // kind is known to be set.
  if (r.kind) s.message(*r.kind_field(), [&](auto& m) { member_fields(*r.kind, m); });
  if (r.field20) s.opt_str(20, *r.field20);
}

WorkerRequest request_of(WorkerRequest::Kind kind) {
  WorkerRequest r;
  r.kind = std::move(kind);
  return r;
}

}  // namespace

// Converts to whole microseconds, dropping the rest, and saturates at UINT64_MAX instead of
// wrapping. For example, 1 s and 2500999 ns give 1000000 + 2500 = 1002500.
uint64_t duration_micros(interp::Duration d) {
  constexpr uint64_t kMax = UINT64_MAX;
  const uint64_t sub = d.nanos / 1000;
  // Dividing the remaining room avoids the overflow that multiplying first could cause. With sub
  // at 0, 18446744073709 seconds still fit and one more returns kMax.
  if (d.secs > (kMax - sub) / 1000000) return kMax;
  return d.secs * 1000000 + sub;
}

WorkerRequest configure_request(const EngineConfig& config) {
  ConfigureRequest c;
  c.script_name = config.script_name;
  // The emplace makes the limits message present; its field3 stays unset and is not sent.
  ConfigureLimits& l = c.limits.emplace();
  l.max_duration_micros = duration_micros(config.budget.max_duration);
  l.max_memory_bytes = config.budget.max_memory_bytes;
  l.max_recursion_depth = config.budget.max_recursion_depth;
  l.max_os_calls = config.budget.max_os_calls;
  c.version = std::string(kInterpreterVersion);
  c.field9 = 2;
  return request_of(std::move(c));
}

WorkerRequest execute_request(std::string program) {
  ExecuteRequest e;
  e.source = std::move(program);
  ToolTable tools = tool_table();
  e.inputs.reserve(tools.names.size());
  for (size_t i = 0; i < tools.names.size(); ++i) {
    // Names and functions are parallel lists joined by index, so functions must be at least as
    // long as names. Both are moved out of the local table.
    e.inputs.push_back({std::move(tools.names[i]), ValueField{true, std::move(tools.functions[i])}});
  }
  e.field3 = true;
  return request_of(std::move(e));
}

// Takes the call by value so its payload can be moved out. Only a value or a raise has a wire
// form; the caller must handle a call that ends the run before coming here.
CallOutcome call_outcome_to_wire(FinishedCall call) {
  if (auto* v = std::get_if<FinishedCall::Value>(&call.variant())) {
    return CallOutcome{ReturnedValue{std::move(v->value)}};
  }
  if (auto* r = std::get_if<FinishedCall::Raise>(&call.variant())) {
    return CallOutcome{RaisedOutcome{raised_exception_to_wire(std::move(r->exception))}};
  }
  fatal("a finished call that ends the run is never sent to the worker");
}

WorkerRequest call_reply_request(uint32_t call_id, FinishedCall call) {
  return request_of(CallReply{call_id, call_outcome_to_wire(std::move(call))});
}

// Answers a name lookup with NotDefined, which travels as an empty message in field 2 of the
// reply.
WorkerRequest name_lookup_reply_request() { return request_of(NameLookupReply{NotDefined{}}); }

WorkerRequest reset_request() { return request_of(ResetRequest{}); }

uint64_t encoded_len(const WorkerRequest& request) {
  return measure_message([&](auto& s) { request_fields(request, s); });
}

// Hands back the result of write_frame unchanged, so a framing failure reaches the caller as a
// FrameError.
Result<Bytes, FrameError> encode_request_frame(const WorkerRequest& request) {
  return write_frame([&](auto& s) { request_fields(request, s); });
}

}  // namespace jeq::engine
