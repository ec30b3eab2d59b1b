// What bytes are to the method table they share with str (text/methods.h,
// text/kind.h): their units, values and arguments, the method groups of
// their own behind the table, and the helpers those share. Each group gets
// the method's id, the receiver's data and the pack (consumed).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "interp/args/records.h"
#include "interp/ops/seq.h"
#include "interp/types/bytes/bytes_methods.h"
#include "interp/types/text/kind.h"
#include "interp/types/text/method_args.h"

namespace jeq::interp::bytes_impl {

using text::Range;
using text::read_range;
using text::take_exactly_one;
using text::take_positional;
using text::TakenArgs;

// A new heap bytes object holding `data`.
Result<Value, RunError> new_bytes(Heap& heap, std::string data);

// bytes_like_arg's data copied out of the value, which is released.
Result<std::string, RunError> bytes_arg_to_string(Value v, Heap& heap, const Interns& interns);

// The white space of the bytes methods: 0x09-0x0D and 0x20.
inline bool is_bytes_white_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The units of bytes are bytes, and their white space is ASCII's. Results
// are new heap bytes objects, never interned; bytes arguments are read by
// bytes_like_arg. Searches check the run's deadline before each window, and
// replace's loops before every 64th byte or replacement. A padded result's
// size is checked as an allocation estimate.
struct BytesText {
  static size_t unit_len(std::string_view, size_t) { return 1; }
  static size_t unit_before(std::string_view, size_t end) { return end - 1; }
  static uint64_t unit_count(std::string_view data) { return data.size(); }
  static size_t space_len(std::string_view data, size_t pos) {
    return is_bytes_white_space(static_cast<unsigned char>(data[pos])) ? 1 : 0;
  }
  static constexpr auto make = new_bytes;
  // A piece of a receiver's data as new bytes.
  static Result<Value, RunError> make_piece(Heap& heap, std::string_view piece) {
    return new_bytes(heap, std::string(piece));
  }
  static text::TextDeadline deadline(const Heap& heap) { return text::TextDeadline::of(heap.tracker()); }
  static constexpr text::SizeCheck kSizeCheck = text::SizeCheck::Estimate;

  // "bytes.find", "bytes.center", ... (join .. fromhex).
  static std::string_view name(StaticString m) {
    static const text::MethodNames names("bytes", 1028, 1078);
    return names.of(m);
  }
  static Result<std::string_view, RunError> arg(Vm& vm, const Value& v) {
    return bytes_like_arg(v, vm.heap(), vm.interns());
  }
  static constexpr const NativeSignature& kSplitSignature = kBytesSplitSignature;
  static constexpr const NativeSignature& kRsplitSignature = kBytesRsplitSignature;
  static constexpr const NativeSignature& kSplitlinesSignature = kBytesSplitlinesSignature;
  static constexpr const NativeSignature& kReplaceSignature = kBytesReplaceSignature;
  // maxsplit, then sep; both values are released.
  static Result<text::SplitArgs, RunError> split_args(Vm& vm, std::optional<Value> sep, std::optional<Value> maxsplit);
  // The value's truth.
  static Result<bool, RunError> keepends(Vm& vm, const Value& v) { return vm.truth(v); }
  // Bytes of length 1: TypeError "{}() argument 2 must be a byte string of
  // length 1, not bytes of length {}" for others.
  static Result<std::string, RunError> fill(Vm& vm, StaticString m, const Value& v);
  static Result<std::string_view, RunError> join_item(Vm& vm, uint64_t index, const Value& item) {
    if (const auto piece = bytes_data(vm.heap(), vm.interns(), item)) return *piece;
    return err(join_item_error(vm, index, item));
  }
  // TypeError "sequence item {}: expected a bytes-like object, {} found".
  static RunError join_item_error(Vm& vm, uint64_t index, const Value& item);

  // Whether a byte belongs to a strip set: white space without one, else
  // the set's bytes (read linearly when short, by a byte search when long);
  // 1 when it does, else 0.
  struct StripSet {
    std::optional<std::string_view> set;
    size_t operator()(std::string_view data, size_t pos) const {
      const auto c = static_cast<unsigned char>(data[pos]);
      if (!set) return is_bytes_white_space(c) ? 1 : 0;
      if (set->size() >= 16) return std::memchr(set->data(), c, set->size()) != nullptr ? 1 : 0;
      for (char s : *set) {
        if (static_cast<unsigned char>(s) == c) return 1;
      }
      return 0;
    }
  };

  // Bytes from 0x80 up are never letters, digits or space and never change
  // (text/case.h).
  struct Case {
    static constexpr bool kBeyondAscii = false;
    static char32_t next(std::string_view data, size_t& pos) { return static_cast<unsigned char>(data[pos++]); }
    static bool is_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
    static bool is_lower(char32_t c) { return c >= 'a' && c <= 'z'; }
    static bool is_letter(char32_t c) { return is_upper(c) || is_lower(c); }
    static bool is_alpha(char32_t c) { return is_letter(c); }
    static bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
    static bool is_alnum(char32_t c) { return is_letter(c) || is_digit(c); }
    static bool is_space(char32_t c) { return c < 0x80 && is_bytes_white_space(static_cast<unsigned char>(c)); }
    static void push_upper(std::string& out, char32_t c) { out += static_cast<char>(is_lower(c) ? c ^ 0x20 : c); }
    static void push_lower(std::string& out, char32_t c) { out += static_cast<char>(is_upper(c) ? c ^ 0x20 : c); }
  };

  // The groups of its own: positions in bytes, bytes affix arguments.
  static Result<Value, RunError> search(Vm& vm, StaticString m, std::string_view data, ArgValues args);
  static Result<Value, RunError> affix_test(Vm& vm, StaticString m, std::string_view data, ArgValues args);
  // decode, hex and fromhex; any other name is no method.
  static Result<Value, RunError> own_method(Vm& vm, StaticString m, std::string_view data, ArgValues args);
  static std::optional<std::string_view> receiver_text(Vm& vm, const Value& v);
  // AttributeError "'bytes' object has no attribute '{}'"; the pack is
  // released.
  static RunError no_method(Vm& vm, std::string_view name, ArgValues& args);
};

Result<Value, RunError> hex(Vm& vm, std::string_view data, ArgValues args);
Result<Value, RunError> fromhex(Vm& vm, ArgValues args);
// bytes.decode(encoding, errors): the decoders live with the codecs.
Result<Value, RunError> decode(Vm& vm, std::string_view data, ArgValues args);

}  // namespace jeq::interp::bytes_impl
