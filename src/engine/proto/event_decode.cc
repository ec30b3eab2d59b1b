// Decoding a worker's event. A one-of member met twice merges into the one
// before; a different member replaces it. A failure inside a kind member
// leaves with the names of the fields it passed, innermost first.
#include "engine/proto/event.h"

#include <cstring>

namespace jeq::engine {
namespace {

using Reader = WireReader;

// The right side of || runs only after a failed read, so context adds the message and field name
// to an error and costs nothing on success. An unknown field number is skipped with the remaining
// budget, and decoding goes on.
bool print_fields(Reader& r, const WireKey& f, uint32_t budget, PrintEvent& e) {
  if (f.field == 1) return r.i32(f, e.stream) || r.context("Print", "stream");
  if (f.field == 2) return r.string(f, e.text) || r.context("Print", "text");
  return r.skip(f, budget);
}

bool function_call_fields(Reader& r, const WireKey& f, uint32_t budget, FunctionCallEvent& e) {
  switch (f.field) {
    case 1: return r.string(f, e.name);
    // The encoder writes one field 2 per positional argument and one field 3 per keyword pair, so
    // these two cases run once per element, not once per list.
    case 2: return r.expect(f, WireType::LengthDelimited) && decode_required_value(r, f, budget, e.args);
    case 3: return r.expect(f, WireType::LengthDelimited) && decode_pair(r, f, budget, e.kwargs);
    case 4: return r.u32(f, e.call_id);
    case 5: {
      std::string_view id;
      if (!r.bytes(f, id)) return false;
      interp::BoundaryId out;
      // The length has to match before the copy: memcpy takes out.size() bytes whatever the sender
      // supplied, so a shorter id would be read past its end and a longer one silently cut.
      if (id.size() != out.size()) {
        return conversion_failure(r, ConversionError::invalid_value("FunctionCall.object_id",
                                                                    uuid_length_text(id.size())));
      }
      std::memcpy(out.data(), id.data(), out.size());
      e.object_id = out;
      return true;
    }
    default: return r.skip(f, budget);
  }
}

// Shared by the messages made of two string fields. The flag decides whether field 2 is read as
// text or as raw bytes; both land in a std::string, so the type of b does not tell them apart. The
// names serve only the error path.
bool two_strings(Reader& r, const WireKey& f, uint32_t budget, std::string_view message_name, std::string_view first,
                 std::string& a, std::string_view second, std::string& b, bool second_is_text) {
  if (f.field == 1) return r.string(f, a) || r.context(message_name, first);
  if (f.field == 2) return (second_is_text ? r.string(f, b) : r.bytes(f, b)) || r.context(message_name, second);
  return r.skip(f, budget);
}

// Returns the payload to decode into, keeping what an earlier occurrence of the same member left
// there. The field number is compared as well as the type, because several members share one type:
// field 14 followed by 15 both hold WireTextWrite, yet the second must start from an empty record.
// The reference is good only until e.call is assigned again.
template <class T>
T& member(OsCallEvent& e, uint32_t field) {
  if (!e.call || e.call->field != field || !std::holds_alternative<T>(e.call->payload)) {
    e.call = OsCallMember{field, T{}};
  }
  return std::get<T>(e.call->payload);
}

// Expects a field from 2 to 24, which os_call_fields has checked; another number ends in fatal.
// The member is selected before its content is read, so a failed read leaves a half-filled event
// that the caller has to drop.
bool os_member(Reader& r, const WireKey& f, uint32_t budget, OsCallEvent& e) {
  const uint32_t n = f.field;
  // These twelve members carry a bare path string, not a message, so only the field number tells
  // one function from another.
  if (n >= 2 && n <= 13) {
    std::string& path = member<std::string>(e, n);
    return r.string(f, path);
  }
  switch (n) {
    case 14:
    case 15: {
      auto& m = member<WireTextWrite>(e, n);
      return r.message(f, budget, [&](const WireKey& g, uint32_t in) {
        return two_strings(r, g, in, "TextWrite", "path", m.path, "data", m.data, true);
      });
    }
    case 16:
    case 17: {
      auto& m = member<WireBytesWrite>(e, n);
      return r.message(f, budget, [&](const WireKey& g, uint32_t in) {
        // The data of a bytes write need not be text, hence the false: field 2 goes through
        // r.bytes, where the text write above uses r.string.
        return two_strings(r, g, in, "BytesWrite", "path", m.path, "data", m.data, false);
      });
    }
    case 18: {
      auto& m = member<WireOpen>(e, n);
      return r.message(f, budget, [&](const WireKey& g, uint32_t in) {
        return two_strings(r, g, in, "Open", "path", m.path, "mode", m.mode, true);
      });
    }
    case 19: {
      auto& m = member<WireMkdir>(e, n);
      return r.message(f, budget, [&](const WireKey& g, uint32_t in) {
        if (g.field == 1) return r.string(g, m.path) || r.context("Mkdir", "path");
        if (g.field == 2) return r.boolean(g, m.parents) || r.context("Mkdir", "parents");
        if (g.field == 3) return r.boolean(g, m.exist_ok) || r.context("Mkdir", "exist_ok");
        return r.skip(g, in);
      });
    }
    case 20: {
      auto& m = member<WireRename>(e, n);
      return r.message(f, budget, [&](const WireKey& g, uint32_t in) {
        return two_strings(r, g, in, "Rename", "src", m.src, "dst", m.dst, true);
      });
    }
    case 21: {
      auto& m = member<WireGetenv>(e, n);
      return r.message(f, budget, [&](const WireKey& g, uint32_t in) {
        if (g.field == 1) return r.string(g, m.key) || r.context("Getenv", "key");
        if (g.field == 2) return merge_value_field(r, g, in, m.default_value) || r.context("Getenv", "default");
        return r.skip(g, in);
      });
    }
    case 22:
    // Nothing inside the message is kept, but the call to member still matters: it records the
    // field number, which is all that says which function was called.
    case 23: member<WireNoArgs>(e, n); return r.skip_message(f, budget);
    case 24: {
      auto& m = member<WireDateTimeNow>(e, n);
      return r.message(f, budget, [&](const WireKey& g, uint32_t in) {
        if (g.field != 1) return r.skip(g, in);
        // Created only when absent, so a second tz field merges into the first and does not reset
        // it.
        if (!m.tz) m.tz.emplace();
        return merge_time_zone(r, g, in, m.tz->offset_seconds, m.tz->name) || r.context("DateTimeNow", "tz");
      });
    }
    default: fatal("os_member: not a member field");
  }
}

// Names pile up from the inside out: a bad path in a mkdir call is tagged Mkdir path, then OsCall
// call here, then ChildEvent kind in event_field.
bool os_call_fields(Reader& r, const WireKey& f, uint32_t budget, OsCallEvent& e) {
  if (f.field == 1) return r.u32(f, e.call_id) || r.context("OsCall", "call_id");
  if (f.field >= 2 && f.field <= 24) return os_member(r, f, budget, e) || r.context("OsCall", "call");
  return r.skip(f, budget);
}

bool resolve_futures_fields(Reader& r, const WireKey& f, uint32_t budget, ResolveFuturesEvent& e) {
  if (f.field != 1) return r.skip(f, budget);
  // Packed runs and single varints, mixed in any order.
  if (f.type == WireType::LengthDelimited) {
    // The run's end comes from packed, and the loop reads ids until it is reached. Ids are
    // appended, so several runs and single values join into one list in wire order.
    size_t end;
    if (!r.packed(f, end)) return r.context("ResolveFutures", "pending_call_ids");
    while (r.more(end)) {
      uint64_t id;
      if (!r.varint(id)) return r.context("ResolveFutures", "pending_call_ids");
      // The varint is read as 64 bits and only the low 32 are kept: 4294967301 (2^32 + 5) is
      // stored as 5.
      e.pending_call_ids.push_back(static_cast<uint32_t>(id));
    }
    // Leaving the loop is not yet success: close can still fail for this run, and that failure
    // gets the same context.
    return r.close(end) || r.context("ResolveFutures", "pending_call_ids");
  }
  uint32_t id;
  if (!r.u32(f, id)) return r.context("ResolveFutures", "pending_call_ids");
  e.pending_call_ids.push_back(id);
  return true;
}

bool error_fields(Reader& r, const WireKey& f, uint32_t budget, ErrorEvent& e) {
  if (f.field != 1) return r.skip(f, budget);
  // A repeated exception field merges into the record already there, so emplace must not run
  // twice.
  if (!e.exception) e.exception.emplace();
  return merge_raised_exception(r, f, budget, *e.exception) || r.context("Error", "exception");
}

// The counterpart of member for the outer one-of. Comparing the type is enough here, since
// std::get by type requires each alternative of the variant to be distinct. Another kind discards
// what the previous one had gathered.
template <class T>
T& kind_member(ChildEvent& e) {
  if (!e.kind || !std::holds_alternative<T>(*e.kind)) e.kind = T{};
  return std::get<T>(*e.kind);
}

// One member of the kind one-of.
bool kind_fields(Reader& r, const WireKey& k, uint32_t budget, ChildEvent& e) {
  // Binds the field key and the budget once; each callback receives the inner budget as its second
  // argument and must pass that one on, or nesting would not be counted.
  auto run = [&](auto&& fields) { return r.message(k, budget, fields); };
  switch (k.field) {
    case 1: {
      auto& m = kind_member<PrintEvent>(e);
      return run([&](const WireKey& f, uint32_t in) { return print_fields(r, f, in, m); });
    }
    case 2: {
      auto& m = kind_member<FunctionCallEvent>(e);
      return run([&](const WireKey& f, uint32_t in) { return function_call_fields(r, f, in, m); });
    }
    case 3: {
      auto& m = kind_member<OsCallEvent>(e);
      return run([&](const WireKey& f, uint32_t in) { return os_call_fields(r, f, in, m); });
    }
    case 4: {
      auto& m = kind_member<NameLookupEvent>(e);
      return run([&](const WireKey& f, uint32_t in) {
        if (f.field == 1) return r.string(f, m.name) || r.context("NameLookup", "name");
        // The emplace starts a fresh string, so the last occurrence wins, and an id that is
        // present but empty stays distinct from no id.
        if (f.field == 2) return r.bytes(f, m.object_id.emplace()) || r.context("NameLookup", "object_id");
        return r.skip(f, in);
      });
    }
    case 5: {
      auto& m = kind_member<ResolveFuturesEvent>(e);
      return run([&](const WireKey& f, uint32_t in) { return resolve_futures_fields(r, f, in, m); });
    }
    case 6: {
      auto& m = kind_member<CompleteEvent>(e);
      return run([&](const WireKey& f, uint32_t in) {
        if (f.field == 1) return merge_value_field(r, f, in, m.value) || r.context("Complete", "value");
        return r.skip(f, in);
      });
    }
    case 7: {
      auto& m = kind_member<ErrorEvent>(e);
      return run([&](const WireKey& f, uint32_t in) { return error_fields(r, f, in, m); });
    }
    case 8: {
      auto& m = kind_member<TypingErrorEvent>(e);
      return run([&](const WireKey& f, uint32_t in) {
        return f.field == 1 ? r.string(f, m.diagnostics) || r.context("TypingError", "diagnostics") : r.skip(f, in);
      });
    }
    case 9: {
      auto& m = kind_member<DumpResultEvent>(e);
      return run([&](const WireKey& f, uint32_t in) {
        return f.field == 1 ? r.bytes(f, m.state) || r.context("DumpResult", "state") : r.skip(f, in);
      });
    }
    case 10: kind_member<AckEvent>(e); return r.skip_message(k, budget);
    case 11: {
      auto& m = kind_member<FatalErrorEvent>(e);
      return run([&](const WireKey& f, uint32_t in) {
        return f.field == 1 ? r.string(f, m.message) || r.context("FatalError", "message") : r.skip(f, in);
      });
    }
    case 12: {
      auto& m = kind_member<ShutdownDumpEvent>(e);
      return run([&](const WireKey& f, uint32_t in) {
        return f.field == 1 ? r.bytes(f, m.dump) || r.context("ShutdownDump", "dump") : r.skip(f, in);
      });
    }
    default: fatal("kind_fields: not a kind field");
  }
}

// Fields 1 to 12 are the kind one-of and 20 to 23 stand beside it, so they may come in any order
// around it. Other numbers, such as 13, are skipped. Each top-level field starts with the full
// recursion budget.
bool event_field(Reader& r, const WireKey& f, ChildEvent& e) {
  constexpr uint32_t budget = kRecursionBudget;
  if (f.field >= 1 && f.field <= 12) return kind_fields(r, f, budget, e) || r.context("ChildEvent", "kind");
  switch (f.field) {
    case 20: return r.u64(f, e.total_execution_micros) || r.context("ChildEvent", "total_execution_micros");
    // The optional is filled even when the value read is 0, which keeps a reported zero apart from
    // a field that was not sent.
    case 21: return r.u64(f, e.max_duration_micros.emplace()) || r.context("ChildEvent", "max_duration_micros");
    case 22: return r.string(f, e.restored_script_name.emplace()) || r.context("ChildEvent", "restored_script_name");
    case 23: return r.u64(f, e.max_suspensions.emplace()) || r.context("ChildEvent", "max_suspensions");
    default: return r.skip(f, budget);
  }
}

}  // namespace

// The reader holds the error until take_error hands it out, and the partly filled event is then
// dropped. No kind is demanded: a body with only field 20 decodes into an event whose kind is
// empty, so the caller must check it.
Result<ChildEvent, DecodeError> ChildEvent::decode(ByteView body) {
  Reader r(body);
  ChildEvent e;
  if (!r.body([&](const WireKey& f) { return event_field(r, f, e); })) return err(r.take_error());
  return e;
}

}  // namespace jeq::engine
