// Reading the host's requests: the worker's side of the protocol.
#include "base/result.h"
#include "engine/proto/request.h"

#include <new>

namespace jeq::engine {
namespace {

using Reader = WireReader;

bool raised_member(Reader& r, const WireKey& f, uint32_t budget, RaisedOutcome& out) {
  return merge_raised_exception(r, f, budget, out.exception);
}

// Selects member T, keeping it when it is already held and replacing any other member with an
// empty T. A member split over two fields is therefore continued in the same object, while a
// different member later in the body wins: field 1 followed by field 2 in a call outcome leaves a
// RaisedOutcome, and the value read before is gone.
template <class T, class Variant>
T& one_of(Variant& v) {
  if (!std::holds_alternative<T>(v)) v = T{};
  return std::get<T>(v);
}

bool call_outcome_fields(Reader& r, const WireKey& f, uint32_t budget, CallOutcome& o) {
  switch (f.field) {
    case 1: return merge_value(r, f, budget, one_of<ReturnedValue>(o.member).value);
    case 2: return raised_member(r, f, budget, one_of<RaisedOutcome>(o.member));
    case 3: return r.u32(f, one_of<NumberOutcome>(o.member).value);
    case 4: return r.string(f, one_of<TextOutcome>(o.member).text);
    // Selecting the member is the whole result here, since it has no fields to fill.
    case 5: one_of<EmptyOutcome>(o.member); return r.skip_message(f, budget);
    default: return r.skip(f, budget);
  }
}

bool call_reply_fields(Reader& r, const WireKey& f, uint32_t budget, CallReply& c) {
  // The || calls context only after a failed read. In nested messages the inner field's call comes
  // before the outer one's, so the names are given from the inside out.
  if (f.field == 1) return r.u32(f, c.call_id) || r.context("CallReply", "call_id");
  if (f.field != 2) return r.skip(f, budget);
  // Created only when absent, so a second outcome field continues the first instead of discarding
  // it. An outcome with an empty body still counts as present here.
  if (!c.outcome) c.outcome.emplace();
  return r.message(f, budget, [&](const WireKey& g, uint32_t in) {
    return call_outcome_fields(r, g, in, *c.outcome) || r.context("CallOutcome", "outcome");
  }) || r.context("CallReply", "outcome");
}

bool configure_limits(Reader& r, const WireKey& f, uint32_t budget, ConfigureLimits& l) {
  return r.message(f, budget, [&](const WireKey& g, uint32_t in) {
    std::optional<uint64_t>* slot = nullptr;
    switch (g.field) {
      case 1: slot = &l.max_duration_micros; break;
      case 2: slot = &l.max_memory_bytes; break;
      case 3: slot = &l.field3; break;
      case 4: slot = &l.max_recursion_depth; break;
      case 5: slot = &l.max_os_calls; break;
      default: return r.skip(g, in);
    }
    // The emplace makes the limit present before its number is read, so a limit sent as 0 ends up
    // as 0 and not as absent. When a limit is repeated, the last number stays.
    return r.u64(g, slot->emplace()) || r.context("ConfigureLimits", "limit");
  });
}

bool configure_fields(Reader& r, const WireKey& f, uint32_t budget, ConfigureRequest& c) {
  switch (f.field) {
    case 1: return r.string(f, c.script_name) || r.context("ConfigureRequest", "script_name");
    case 2:
      // Repeated limits messages add up: one carrying field 1 and a later one carrying field 2
      // leave both limits set.
      if (!c.limits) c.limits.emplace();
      return configure_limits(r, f, budget, *c.limits) || r.context("ConfigureRequest", "limits");
    case 3: return r.boolean(f, c.field3) || r.context("ConfigureRequest", "field3");
    // An empty string sent here is still present, unlike a field that was not sent.
    case 4: return r.string(f, c.field4.emplace()) || r.context("ConfigureRequest", "field4");
    case 5: return r.string(f, c.version) || r.context("ConfigureRequest", "version");
    case 6: return r.u32(f, c.field6.emplace()) || r.context("ConfigureRequest", "field6");
    case 7: return r.i32(f, c.field7) || r.context("ConfigureRequest", "field7");
    case 8: return r.boolean(f, c.field8) || r.context("ConfigureRequest", "field8");
    case 9: return r.u32(f, c.field9) || r.context("ConfigureRequest", "field9");
    default: return r.skip(f, budget);
  }
}

bool execute_fields(Reader& r, const WireKey& f, uint32_t budget, ExecuteRequest& e) {
  switch (f.field) {
    case 1: return r.string(f, e.source) || r.context("ExecuteRequest", "source");
    case 2: {
      // Each field 2 appends an input in the order of the body, and inputs sharing a name are all
      // kept. The reference stays valid while the entry is read because nothing inside it grows
      // e.inputs.
      NamedValue& nv = e.inputs.emplace_back();
      return r.message(f, budget, [&](const WireKey& g, uint32_t in) {
        if (g.field == 1) return r.string(g, nv.name) || r.context("NamedValue", "name");
        if (g.field == 2) return merge_value_field(r, g, in, nv.value) || r.context("NamedValue", "value");
        return r.skip(g, in);
      }) || r.context("ExecuteRequest", "inputs");
    }
    case 3: return r.boolean(f, e.field3) || r.context("ExecuteRequest", "field3");
    default: return r.skip(f, budget);
  }
}

bool name_lookup_fields(Reader& r, const WireKey& f, uint32_t budget, NameLookupReply& n) {
  switch (f.field) {
    case 1: return merge_value(r, f, budget, one_of<ReturnedValue>(n.member).value);
    case 2: one_of<NotDefined>(n.member); return r.skip_message(f, budget);
    // The exception is field 3 in this message but field 2 in a call outcome, so the two switches
    // cannot be shared.
    case 3: return raised_member(r, f, budget, one_of<RaisedOutcome>(n.member));
    default: return r.skip(f, budget);
  }
}

// The rule of one_of applied to the request kind, which starts out absent: the same kind again is
// continued, another kind replaces it.
template <class T>
T& kind_member(WorkerRequest& q) {
  if (!q.kind || !std::holds_alternative<T>(*q.kind)) q.kind = T{};
  return std::get<T>(*q.kind);
}

// Selects the kind before reading its body, so a message without any fields, such as a reset,
// still names its kind. The body starts with the full recursion budget, and the field functions
// pass on the budget they are handed, `in`, rather than starting afresh.
template <class T, class Fields>
bool member(Reader& r, const WireKey& k, WorkerRequest& q, Fields&& fields) {
  T& m = kind_member<T>(q);
  return r.message(k, kRecursionBudget, [&](const WireKey& f, uint32_t in) { return fields(r, f, in, m); });
}

bool kind_fields(Reader& r, const WireKey& k, WorkerRequest& q) {
  auto skip_all = [](Reader& rr, const WireKey& f, uint32_t in, auto&) { return rr.skip(f, in); };
  switch (k.field) {
    case 1: return member<ConfigureRequest>(r, k, q, configure_fields);
    case 2:
      return member<TextListRequest>(r, k, q, [](Reader& rr, const WireKey& f, uint32_t in, TextListRequest& t) {
        return f.field == 1 ? rr.string(f, t.texts.emplace_back()) : rr.skip(f, in);
      });
    case 3: return member<ExecuteRequest>(r, k, q, execute_fields);
    case 4: return member<CallReply>(r, k, q, call_reply_fields);
    case 5: return member<NameLookupReply>(r, k, q, name_lookup_fields);
    case 6:
      return member<CallReplyList>(r, k, q, [](Reader& rr, const WireKey& f, uint32_t in, CallReplyList& l) {
        if (f.field != 1) return rr.skip(f, in);
        CallReply& c = l.replies.emplace_back();
        return rr.message(f, in, [&](const WireKey& g, uint32_t in2) { return call_reply_fields(rr, g, in2, c); });
      });
    case 7: return member<EmptyRequest7>(r, k, q, skip_all);
    case 8:
      return member<PayloadRequest>(r, k, q, [](Reader& rr, const WireKey& f, uint32_t in, PayloadRequest& p) {
        return f.field == 1 ? rr.bytes(f, p.data) : rr.skip(f, in);
      });
    case 9: return member<ResetRequest>(r, k, q, skip_all);
    case 10: return member<EmptyRequest10>(r, k, q, skip_all);
    case 11:
      return member<ErrorEvent>(r, k, q, [](Reader& rr, const WireKey& f, uint32_t in, ErrorEvent& e) {
        if (f.field != 1) return rr.skip(f, in);
        if (!e.exception) e.exception.emplace();
        return merge_raised_exception(rr, f, in, *e.exception) || rr.context("Error", "exception");
      });
    // WorkerRequest::decode sends only fields 1 to 11 here. A new kind needs both a case above and
    // a wider range there; widening the range alone would end in this fatal call.
    default: fatal("kind_fields: not a request kind");
  }
}

// The numbers are positions in WorkerRequestKind plus one: configure, execute, call reply, name
// lookup reply and reset. Reordering that variant changes their meaning without a compile error
// here.
bool is_built_by_host(uint32_t kind) { return kind == 1 || kind == 3 || kind == 4 || kind == 5 || kind == 9; }

Result<interp::TeskException, std::string> exception_of(RaisedOutcome raised) {
  auto e = raised_exception_from_wire(std::move(raised.exception));
  if (!e.ok()) return err(e.error().display());
  return std::move(*e);
}

std::string missing_kind_text() { return ConversionError::missing_field("TeskObject.kind").display(); }

}  // namespace

Result<WorkerRequest, DecodeError> WorkerRequest::decode(ByteView body) {
  Reader r(body);
  WorkerRequest q;
  // Fields may come in any order, and numbers other than 1 to 11 and 20 are skipped rather than
  // refused. After a failure the partly filled request is dropped and only the reader's error is
  // returned.
  const bool read = r.body([&](const WireKey& f) {
    if (f.field >= 1 && f.field <= 11) return kind_fields(r, f, q) || r.context("WorkerRequest", "kind");
    if (f.field == 20) return r.string(f, q.field20.emplace()) || r.context("WorkerRequest", "field20");
    return r.skip(f, kRecursionBudget);
  });
  if (!read) return err(r.take_error());
  return q;
}

Result<WorkerRequest, std::string> accept_worker_request(ByteView body) {
  // Decoded values are charged against a budget kept per thread, so it has to be reset before each
  // body, or earlier requests would count against this one.
  reset_decode_budget();
  // Declared outside the try so that the result outlives it and the catch covers the decode alone.
  std::optional<Result<WorkerRequest, DecodeError>> decoded;
  try {
    decoded.emplace(WorkerRequest::decode(body));
  } catch (const std::bad_alloc&) {
    return err(DecodeError("frame exceeds available memory").display());
  }
  auto& q = *decoded;
  if (!q.ok()) return err(q.error().display());
  const auto kind = q->kind_field();
  if (!kind) return err(std::string("request has no kind"));
  // Kinds such as 2 or 11 get this far because decoding accepts the whole schema; a malformed body
  // of such a kind reports its decode error instead.
  if (!is_built_by_host(*kind)) return err("unsupported request kind " + std::to_string(*kind));
  return std::move(*q);
}

// Takes the reply by value so that the value, exception or text can be moved out of it. A reply
// without an outcome and one whose outcome holds no known member end in the same error text.
Result<interp::ExternalResult, std::string> call_reply_to_result(CallReply reply) {
  using interp::ExternalResult;
  if (!reply.outcome) return err(std::string("call reply has no outcome"));
  auto& member = reply.outcome->member;
  if (auto* v = std::get_if<ReturnedValue>(&member)) {
    // The member was selected but no value was stored, which happens when the value names no kind.
    if (!v->value) return err(missing_kind_text());
    return ExternalResult{ExternalResult::Return{std::move(*v->value)}};
  }
  if (auto* raised = std::get_if<RaisedOutcome>(&member)) {
    auto e = exception_of(std::move(*raised));
    JEQ_TRY(e);
    return ExternalResult{ExternalResult::Error{std::move(*e)}};
  }
  // The number is the call id of a future. This member and the text below are converted although
  // the host never builds them.
  if (auto* n = std::get_if<NumberOutcome>(&member)) return ExternalResult{ExternalResult::Future{n->value}};
  if (auto* t = std::get_if<TextOutcome>(&member)) return ExternalResult{ExternalResult::NotFound{std::move(t->text)}};
  if (std::holds_alternative<EmptyOutcome>(member)) return err(std::string("unsupported call outcome 5"));
  return err(std::string("call reply has no outcome"));
}

Result<interp::NameLookupResult, std::string> name_lookup_reply_to_result(NameLookupReply reply) {
  using interp::NameLookupResult;
  if (auto* v = std::get_if<ReturnedValue>(&reply.member)) {
    if (!v->value) return err(missing_kind_text());
    return NameLookupResult{NameLookupResult::Found{std::move(*v->value)}};
  }
  if (std::holds_alternative<NotDefined>(reply.member)) return NameLookupResult{NameLookupResult::Undefined{}};
  if (auto* raised = std::get_if<RaisedOutcome>(&reply.member)) {
    auto e = exception_of(std::move(*raised));
    JEQ_TRY(e);
    return NameLookupResult{NameLookupResult::Error{std::move(*e)}};
  }
  // An empty reply is an error and is not taken as an undefined name; that answer has to be given
  // by field 2.
  return err(std::string("name lookup reply has no outcome"));
}

}  // namespace jeq::engine
