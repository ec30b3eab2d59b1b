// The groups of bytes methods behind the table in bytes_methods.cc, the
// helpers they share, and what bytes are to the algorithms they share with
// str (text/kind.h). Each group gets the method's id, the receiver's data
// and the pack (consumed).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "interp/types/bytes/bytes_methods.h"
#include "interp/types/text/kind.h"
#include "interp/types/text/method_args.h"

namespace jeq::interp::bytes_impl {

using text::Range;
using text::read_range;
using text::read_width;
using text::take_at_most_one;
using text::take_exactly_one;
using text::take_positional;
using text::TakenArgs;

// "bytes.find", "bytes.center", ...
std::string_view qualified_name(StaticString method);

// A new heap bytes object holding `data`.
Result<Value, RunError> new_bytes(Heap& heap, std::string data);

// bytes_like_arg's data copied out of the value, which is released.
Result<std::string, RunError> bytes_arg_to_string(Value v, Heap& heap, const Interns& interns);

// The white space of the bytes methods: 0x09-0x0D and 0x20.
inline bool is_bytes_white_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The units of bytes are bytes, and their white space is ASCII's. Results
// are new heap bytes objects, never interned. Searches check the run's
// deadline before each window, and replace's loops before every 64th byte
// or replacement. A padded result's size is checked as an allocation
// estimate.
struct BytesText {
  static size_t unit_len(std::string_view, size_t) { return 1; }
  static size_t unit_before(std::string_view, size_t end) { return end - 1; }
  static uint64_t unit_count(std::string_view data) { return data.size(); }
  static size_t space_len(std::string_view data, size_t pos) {
    return is_bytes_white_space(static_cast<unsigned char>(data[pos])) ? 1 : 0;
  }
  static Result<Value, RunError> make(Heap& heap, std::string data) { return new_bytes(heap, std::move(data)); }
  static text::TextDeadline deadline(const Heap& heap) { return text::TextDeadline::of(heap.tracker()); }
  static constexpr text::SizeCheck kSizeCheck = text::SizeCheck::Estimate;
};

// The method groups.
Result<Value, RunError> search(Vm& vm, StaticString m, std::string_view data, ArgValues args);
Result<Value, RunError> affix_test(Vm& vm, StaticString m, std::string_view data, ArgValues args);
Result<Value, RunError> split(Vm& vm, StaticString m, std::string_view data, ArgValues args);
Result<Value, RunError> splitlines(Vm& vm, std::string_view data, ArgValues args);
Result<Value, RunError> partition(Vm& vm, StaticString m, std::string_view data, ArgValues args);
Result<Value, RunError> strip(Vm& vm, StaticString m, std::string_view data, ArgValues args);
Result<Value, RunError> remove_affix(Vm& vm, StaticString m, std::string_view data, ArgValues args);
Result<Value, RunError> replace(Vm& vm, std::string_view data, ArgValues args);
Result<Value, RunError> case_map(Vm& vm, StaticString m, std::string_view data, ArgValues args);
Result<Value, RunError> predicate(Vm& vm, StaticString m, std::string_view data, ArgValues args);
Result<Value, RunError> justify(Vm& vm, StaticString m, std::string_view data, ArgValues args);
Result<Value, RunError> zfill(Vm& vm, std::string_view data, ArgValues args);
Result<Value, RunError> join(Vm& vm, std::string_view data, ArgValues args);
Result<Value, RunError> hex(Vm& vm, std::string_view data, ArgValues args);
Result<Value, RunError> fromhex(Vm& vm, ArgValues args);
// bytes.decode(encoding, errors): the decoders live with the codecs.
Result<Value, RunError> decode(Vm& vm, std::string_view data, ArgValues args);

}  // namespace jeq::interp::bytes_impl
