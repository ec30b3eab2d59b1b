// Reading protobuf fields out of one received body. The reader keeps the
// first failure: every read returns false once it has recorded it, and the
// message decoders that see the false add their field names and return
// false in turn, up to the caller, which takes the error.
//
// Nested messages are not read through a narrowed view: a field of a nested
// message is read from the whole body, and a message whose last field ran
// past its declared end fails when the message ends ("delimited length
// exceeded"). Every read is bounds-checked against the body; nothing is
// allocated for a declared length before that length has been checked
// against the bytes left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "engine/bridge/admission.h"
#include "engine/proto/decode_error.h"
#include "engine/proto/wire.h"

namespace jeq::engine {

// The depth of value the wire carries (the value itself is level 1): every
// result within the result depth limit, and one level more, at which the
// host refuses a deeper result (the sender cuts the rest, value_codec.h).
inline constexpr uint64_t kWireValueDepth = kMaxResultDepth + 1;

// Levels of nested messages a whole event may open: enough for a value of
// kWireValueDepth levels in its deepest form. An event opens at most three
// messages down to a value (OsCall, Getenv, the TeskObject); each further
// level of the value opens at most five (a class attribute of an instance:
// ClassInstance, Type, PairList, Pair, TeskObject); the deepest value opens
// at most three of its own (ClassInstance, Type, Uuid). The decoders recurse
// once per level, so this also bounds their native stack.
inline constexpr uint32_t kRecursionBudget = 3 + 5 * (kWireValueDepth - 1) + 3;

struct WireKey {
  uint32_t field = 0;
  WireType type = WireType::Varint;
};

class WireReader {
 public:
  explicit WireReader(ByteView body) : data_(body.data()), size_(body.size()) {}

  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  bool more(size_t end) const { return pos_ < end; }

  bool varint(uint64_t& v) {
    // The common one-byte case first.
    if (pos_ < size_ && data_[pos_] < 0x80) {
      v = data_[pos_++];
      return true;
    }
    return varint_slow(v);
  }
  bool key(WireKey& k);
  // A key's wire type against the one its field is declared with.
  bool expect(const WireKey& k, WireType declared);

  // Scalars of a field whose wire type is still to be checked.
  bool u64(const WireKey& k, uint64_t& v) { return expect(k, WireType::Varint) && varint(v); }
  bool u32(const WireKey& k, uint32_t& v);  // the low 32 bits
  bool i32(const WireKey& k, int32_t& v);   // the low 32 bits, as signed
  bool boolean(const WireKey& k, bool& v);  // any non-zero varint is true
  bool sint64(const WireKey& k, int64_t& v);
  bool fixed64(const WireKey& k, uint64_t& v);
  // A length-delimited field's bytes, taken as they are or checked as UTF-8.
  bool bytes(const WireKey& k, std::string_view& v);
  bool bytes(const WireKey& k, std::string& v);
  bool string(const WireKey& k, std::string& v);

  // A nested message: checks the wire type and the recursion budget, reads
  // its length and gives the position where it ends and the budget inside it.
  bool open(const WireKey& k, uint32_t budget, size_t& end, uint32_t& inner);
  // A packed run of scalars: no message, so no recursion level.
  bool packed(const WireKey& k, size_t& end);
  // After the message's fields: they must have ended exactly at `end`.
  bool close(size_t end);
  // A nested message read by calling `fields(key, inner budget)` for each
  // of its fields.
  template <class Fields>
  bool message(const WireKey& k, uint32_t budget, Fields&& fields) {
    size_t end;
    uint32_t inner;
    if (!open(k, budget, end, inner)) return false;
    WireKey f;
    while (more(end)) {
      if (!key(f) || !fields(f, inner)) return false;
    }
    return close(end);
  }
  // The top-level message: `fields(key)` for each field up to the end of the body.
  template <class Fields>
  bool body(Fields&& fields) {
    WireKey f;
    while (more(size_)) {
      if (!key(f) || !fields(f)) return false;
    }
    return true;
  }
  // A message whose content does not matter, skipped field by field.
  bool skip_message(const WireKey& k, uint32_t budget);

  // Skips a field of a number the message does not define.
  bool skip(const WireKey& k, uint32_t budget);

  // Records a failure and returns false.
  bool fail(std::string description);
  // Adds an enclosing field to the recorded failure and returns false.
  bool context(std::string_view message, std::string_view field) {
    error_.push(message, field);
    return false;
  }
  bool failed() const { return failed_; }
  DecodeError take_error() { return std::move(error_); }

 private:
  bool varint_slow(uint64_t& v);
  bool length(size_t& len);

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool failed_ = false;
  DecodeError error_;
};

}  // namespace jeq::engine
