// The exchange value on the wire: the protobuf message TeskObject, one kind
// member holding the value's payload. Encoding measures first and then
// writes one forward pass into a buffer of the exact size; trees of any
// depth are walked with work lists, never on the native stack.
//
// Decoding reads a TeskObject message straight into a checked value in one
// pass: names are resolved, ranges checked, and every completed value is
// charged against this thread's decode memory budget. Nesting is bounded by
// the recursion budget of the enclosing message decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "engine/proto/conversion_error.h"
#include "engine/proto/field_sink.h"
#include "engine/proto/wire_reader.h"
#include "interp/value/tesk_object.h"

namespace jeq::engine {

// The exact byte count of the TeskObject message body of `v`.
uint64_t encoded_len(const interp::TeskObject& v);
// Appends exactly encoded_len(v) bytes: the message body.
void encode(const interp::TeskObject& v, Bytes& out);

// Cuts `v` at kWireValueDepth before it is sent: a value at that level that
// holds nested values stands there as the repr "<deeply nested>", as a value
// below the recursion limit does when it leaves the heap. A deeper result
// thus still reaches the host one level past the limit and is refused there
// with the depth error, and the wire never nests deeper than the decoder
// reads. Nested values are those the depth check counts and the attributes
// of a class's type object. Walks with a work list.
void cut_to_wire_depth(interp::TeskObject& v);

// An optional TeskObject field as received: absent, present without a
// kind, or present with a value.
struct ValueField {
  bool present = false;
  std::optional<interp::TeskObject> object;
};

// A TeskObject field whose value may name no kind: that one travels as an
// empty message.
template <class S>
void value_or_empty(uint32_t f, const std::optional<interp::TeskObject>& v, S& s) {
  if (v) {
    s.value(f, *v);
  } else {
    s.message(f, [](auto&) {});
  }
}
template <class S>
void value_field(uint32_t f, const ValueField& v, S& s) {
  if (v.present) value_or_empty(f, v.object, s);
}

// The canonical open() mode text of a file handle: "r", "rb+", "a", ...
std::string_view file_mode_text(interp::FileMode m);

// The decode memory budget of this thread: what the values of one frame may
// cost in estimated bytes.
inline constexpr uint64_t kDecodeMemoryBudget = uint64_t{1} << 30;
void reset_decode_budget(uint64_t bytes = kDecodeMemoryBudget);
uint64_t decode_budget_left();

// Reads one TeskObject message body as a message of its own (the recursion
// budget starts afresh): the value, or none when it names no kind.
Result<std::optional<interp::TeskObject>, DecodeError> decode_value(ByteView body);

// Reads the TeskObject message of field `k` (whose wire type is checked).
// `out` receives the value, or stays empty when the message names no kind:
// whether that is acceptable is the holder's decision. A later message
// replaces what `out` held.
bool merge_value(WireReader& r, const WireKey& k, uint32_t budget, std::optional<interp::TeskObject>& out);
inline bool merge_value_field(WireReader& r, const WireKey& k, uint32_t budget, ValueField& out) {
  out.present = true;
  return merge_value(r, k, budget, out.object);
}
// The same for a value that must name a kind ("missing required field
// TeskObject.kind" otherwise), appended to `out`.
bool decode_required_value(WireReader& r, const WireKey& k, uint32_t budget, std::vector<interp::TeskObject>& out);
// A Pair message, its key and value required, appended to `out`.
bool decode_pair(WireReader& r, const WireKey& k, uint32_t budget, std::vector<interp::TeskPair>& out);

// A TimeZone message's two fields, merged into `offset` and `name`; the
// offset is not range-checked here.
bool merge_time_zone(WireReader& r, const WireKey& k, uint32_t budget, int32_t& offset,
                     std::optional<std::string>& name);

// Charges one completed value; false (with the budget error recorded) when
// what remains is less than its estimated size.
bool charge_value(WireReader& r, const interp::TeskObject& v);
// Fails the reader with a conversion error as its description.
bool conversion_failure(WireReader& r, const ConversionError& e);

}  // namespace jeq::engine
