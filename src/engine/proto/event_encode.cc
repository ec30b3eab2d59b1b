// The worker's side of the events: built from the interpreter's pauses and
// written with the presence rules of the protocol.
#include <array>

#include "engine/proto/event.h"
#include "engine/proto/message_frame.h"
#include "engine/proto/value_fields.h"

namespace jeq::engine {
namespace {

using interp::OsFunction;

// Member field of each OS function, in code order.
constexpr std::array<uint8_t, interp::kOsFunctionCount> kMemberOf = {
    2,  3,  4,  5,  6,  7,  8, 9, 10, 11,  // Path.exists .. Path.absolute
    14, 15, 16, 17, 18, 19,                // write_text, append_text, write_bytes, append_bytes, open, mkdir
    12, 13,                                // unlink, rmdir
    20, 21, 22, 23, 24,                    // rename, getenv, environ, date.today, datetime.now
};

// Writes the one-of member under the number stored in m.field, with the layout picked by the
// payload's type. The two must agree, because os_member in the decoder chooses the type from the
// number alone.
template <class S>
void os_member_fields(const OsCallMember& m, S& s) {
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, std::string>) {
          // Written with opt_str, the call used in these layouts for fields whose presence means
          // something: here the field itself names the function, whatever the path holds.
          s.opt_str(m.field, p);
        } else {
          // WireNoArgs matches none of the branches and leaves an empty message. The message still
          // has to be written, since its field number is the whole content of the call.
          s.message(m.field, [&](auto& b) {
            if constexpr (std::is_same_v<T, WireTextWrite> || std::is_same_v<T, WireBytesWrite>) {
              b.str(1, p.path);
              b.str(2, p.data);
            } else if constexpr (std::is_same_v<T, WireOpen>) {
              b.str(1, p.path);
              b.str(2, p.mode);
            } else if constexpr (std::is_same_v<T, WireMkdir>) {
              b.str(1, p.path);
              b.boolean(2, p.parents);
              b.boolean(3, p.exist_ok);
            } else if constexpr (std::is_same_v<T, WireRename>) {
              b.str(1, p.src);
              b.str(2, p.dst);
            } else if constexpr (std::is_same_v<T, WireGetenv>) {
              b.str(1, p.key);
              value_field(2, p.default_value, b);
            } else if constexpr (std::is_same_v<T, WireDateTimeNow>) {
              // Without a time zone the message stays empty, which the decoder reads back as an
              // empty tz.
              if (p.tz) b.message(1, [&](auto& z) { time_zone_fields(p.tz->offset_seconds, p.tz->name, z); });
            }
          });
        }
      },
      m.payload);
}

// Turns the position in the variant into the field number: PrintEvent at index 0 is field 1,
// ErrorEvent at index 6 is field 7. The order of the alternatives is therefore part of the wire
// format, and has to match the cases of the decoder's kind_fields; a new kind goes at the end.
template <class S>
void kind_fields(const ChildEvent::Kind& kind, S& s) {
  const auto field = static_cast<uint32_t>(kind.index() + 1);
  // AckEvent has no branch below, so its message is empty and only the field number speaks for it.
  s.message(field, [&](auto& m) {
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, PrintEvent>) {
            m.i32(1, e.stream);
            m.str(2, e.text);
          } else if constexpr (std::is_same_v<T, FunctionCallEvent>) {
            m.str(1, e.name);
            for (const auto& arg : e.args) m.value(2, arg);
            for (const auto& kw : e.kwargs) {
              // Each keyword pair becomes a message of its own with the key as 1 and the value as
              // 2, which keeps pairs together and in order.
              m.message(3, [&](auto& p) {
                p.value(1, kw.key);
                p.value(2, kw.value);
              });
            }
            m.u64(4, e.call_id);
            // Sends the id as its 16 raw bytes. The decoder refuses any length other than that of
            // its BoundaryId.
            if (e.object_id) m.opt_str(5, std::string_view(reinterpret_cast<const char*>(e.object_id->data()), 16));
          } else if constexpr (std::is_same_v<T, OsCallEvent>) {
            m.u64(1, e.call_id);
            if (e.call) os_member_fields(*e.call, m);
          } else if constexpr (std::is_same_v<T, NameLookupEvent>) {
            m.str(1, e.name);
            if (e.object_id) m.opt_str(2, *e.object_id);
          } else if constexpr (std::is_same_v<T, ResolveFuturesEvent>) {
            m.packed(1, e.pending_call_ids);
          } else if constexpr (std::is_same_v<T, CompleteEvent>) {
            value_field(1, e.value, m);
          } else if constexpr (std::is_same_v<T, ErrorEvent>) {
            if (e.exception) m.message(1, [&](auto& x) { raised_exception_fields(*e.exception, x); });
          } else if constexpr (std::is_same_v<T, TypingErrorEvent>) {
            m.str(1, e.diagnostics);
          } else if constexpr (std::is_same_v<T, DumpResultEvent>) {
            m.str(1, e.state);
          } else if constexpr (std::is_same_v<T, FatalErrorEvent>) {
            m.str(1, e.message);
          } else if constexpr (std::is_same_v<T, ShutdownDumpEvent>) {
            m.str(1, e.dump);
          }
        },
        kind);
  });
}

// The one description of an event's layout. The sink type is a parameter so that encoded_len and
// encode_event_frame run the same code, and a field added here is both counted and written.
template <class S>
void event_fields(const ChildEvent& e, S& s) {
  if (e.kind) kind_fields(*e.kind, s);
  s.u64(20, e.total_execution_micros);
  // Optionals are tested before writing, so an absent limit sends nothing while a present 0 goes
  // through opt_u64.
  if (e.max_duration_micros) s.opt_u64(21, *e.max_duration_micros);
  if (e.restored_script_name) s.opt_str(22, *e.restored_script_name);
  if (e.max_suspensions) s.opt_u64(23, *e.max_suspensions);
}

// Sets only the kind. Timing, limits and script name keep their defaults, so a caller that has
// them must add them before encoding.
ChildEvent event_of(ChildEvent::Kind kind) {
  ChildEvent e;
  e.kind = std::move(kind);
  return e;
}

// Takes the number from the function code and the payload type from the arguments, so a call
// pairing a function with the wrong argument type would yield a member the decoder misreads. The
// call is only borrowed, hence the copies.
OsCallMember member_of(const interp::OsFunctionCall& call) {
  const uint32_t field = member_of_os_function(call.function());
  return std::visit(
      [&](const auto& a) -> OsCallMember {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, interp::OsPathArgs>) {
          return {field, a.path};
        } else if constexpr (std::is_same_v<T, interp::OsTextWrite>) {
          return {field, WireTextWrite{a.path, a.data}};
        } else if constexpr (std::is_same_v<T, interp::OsBytesWrite>) {
          return {field, WireBytesWrite{a.path, a.data}};
        } else if constexpr (std::is_same_v<T, interp::OsOpenArgs>) {
          return {field, WireOpen{a.path, std::string(file_mode_text(a.mode))}};
        } else if constexpr (std::is_same_v<T, interp::OsMkdirArgs>) {
          return {field, WireMkdir{a.path, a.parents, a.exist_ok}};
        } else if constexpr (std::is_same_v<T, interp::OsRenameArgs>) {
          return {field, WireRename{a.path, a.target}};
        } else if constexpr (std::is_same_v<T, interp::OsGetenvArgs>) {
          // The default is cloned explicitly because the call is const and its value cannot be
          // moved out.
          return {field, WireGetenv{a.key, ValueField{true, a.default_value.clone()}}};
        } else if constexpr (std::is_same_v<T, interp::OsNoArgs>) {
          return {field, WireNoArgs{}};
        } else {
          // Takes every argument type not named above and relies on a zone member, so a new type
          // without one fails to compile here instead of going out under a wrong layout.
          WireDateTimeNow now;
          if (a.zone) now.tz = WireTimeZone{a.zone->offset_seconds, a.zone->name};
          return {field, std::move(now)};
        }
      },
      call.args());
}

}  // namespace

// Searches the table backwards, from field to code: field 12 is found at index 16, so it yields
// the function with code 16. Each number from 2 to 24 stands in the table once, so the first match
// is the only one; another number is fatal.
OsFunction os_function_of_member(uint32_t field) {
  for (size_t code = 0; code < kMemberOf.size(); ++code) {
    if (kMemberOf[code] == field) return static_cast<OsFunction>(code);
  }
  fatal("not an OsCall member field");
}

// The range check comes before the indexing, as an enum can hold a value outside its list. Code 10
// gives field 14.
uint32_t member_of_os_function(OsFunction f) {
  const auto code = static_cast<size_t>(f);
  if (code >= kMemberOf.size()) fatal("invalid OsFunction");
  return kMemberOf[code];
}

ChildEvent print_event(std::string text) { return event_of(PrintEvent{1, std::move(text)}); }

// The pause is taken by value so that its name and arguments can be moved into the event; host_id
// travels as object_id.
ChildEvent function_call_event(interp::FunctionCallPause pause) {
  return event_of(FunctionCallEvent{std::move(pause.name), std::move(pause.args), std::move(pause.kwargs),
                                    pause.call_id, pause.host_id});
}

ChildEvent os_call_event(interp::OsCallPause pause) {
  return event_of(OsCallEvent{pause.call_id, member_of(pause.request)});
}

// An object id is set only for an attribute lookup. A plain name leaves it empty, and field 2 is
// then not written at all.
ChildEvent name_lookup_event(interp::NameLookupPause pause) {
  NameLookupEvent e{std::move(pause.name), std::nullopt};
  if (pause.attribute) {
    // The identity is copied byte for byte with an explicit length, so a zero byte inside it does
    // not end the string.
    const auto& id = pause.attribute->identity;
    e.object_id = std::string(reinterpret_cast<const char*>(id.data()), id.size());
  }
  return event_of(std::move(e));
}

ChildEvent resolve_futures_event(interp::ResolveFuturesPause pause) {
  return event_of(ResolveFuturesEvent{std::move(pause.call_ids)});
}

ChildEvent complete_event(interp::TeskObject value) {
  return event_of(CompleteEvent{ValueField{true, std::move(value)}});
}

// The conversion consumes the exception and sets the optional, so an event built here carries an
// exception, as raised_exception_to_error requires.
ChildEvent error_event(interp::TeskException exception) {
  return event_of(ErrorEvent{raised_exception_to_wire(std::move(exception))});
}

ChildEvent ack_event() { return event_of(AckEvent{}); }

ChildEvent fatal_error_event(std::string message) { return event_of(FatalErrorEvent{std::move(message)}); }

uint64_t encoded_len(const ChildEvent& event) {
  return measure_message([&](auto& s) { event_fields(event, s); });
}

Result<Bytes, FrameError> encode_event_frame(const ChildEvent& event) {
  return write_frame([&](auto& s) { event_fields(event, s); });
}

}  // namespace jeq::engine
