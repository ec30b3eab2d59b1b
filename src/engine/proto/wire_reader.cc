/*
 * Decodes protobuf fields from a buffer by moving one position forward over it. A caller reads a
 * key, then hands it to the typed read for that field, which checks the wire type before touching
 * the payload. Nested messages are bracketed by open and close, with a budget that shrinks by one
 * per level. Every read reports failure by returning false, and the first error is kept in the
 * reader, so callers must stop at the first false; the position is not moved back.
 */
#include "engine/proto/wire_reader.h"

#include <new>

#include "unicode/utf8.h"

namespace jeq::engine {

std::string_view wire_type_name(WireType t) {
  switch (t) {
    case WireType::Varint: return "Varint";
    case WireType::SixtyFourBit: return "SixtyFourBit";
    case WireType::LengthDelimited: return "LengthDelimited";
    case WireType::StartGroup: return "StartGroup";
    case WireType::EndGroup: return "EndGroup";
    case WireType::ThirtyTwoBit: return "ThirtyTwoBit";
  }
  fatal("invalid wire type");
}

std::string DecodeError::display() const {
  std::string out = "failed to decode Protobuf message: ";
  for (const auto& [message, field] : stack_) {
    out += message;
    out += '.';
    out += field;
    out += ": ";
  }
  out += description_;
  return out;
}

// Later failures do not replace the first description, which is nearest the cause. The constant
// false lets callers write "return fail(...)".
bool WireReader::fail(std::string description) {
  if (!failed_) {
    failed_ = true;
    error_ = DecodeError(std::move(description));
  }
  return false;
}

// Gathers seven bits per byte, lowest group first: AC 02 gives 0x2C + (2 << 7) = 300. The result
// is assigned only on success.
bool WireReader::varint_slow(uint64_t& v) {
  uint64_t out = 0;
  for (size_t i = 0; i < 10; ++i) {
    if (pos_ >= size_) return fail("invalid varint");
    const uint8_t b = data_[pos_++];
    // The tenth byte holds only the top bit of a 64-bit value.
    if (i == 9 && b > 1) return fail("invalid varint");
    out |= uint64_t{b & 0x7Fu} << (7 * i);
    if (b < 0x80) {
      v = out;
      return true;
    }
  }
  return fail("invalid varint");
}

// Splits the key into field and wire type: 0x42 is 66, so field 8 and type 2. The 32-bit limit
// comes first, so the casts below lose nothing.
bool WireReader::key(WireKey& k) {
  uint64_t raw;
  if (!varint(raw)) return false;
  if (raw > UINT32_MAX) return fail("invalid key value: " + std::to_string(raw));
  const uint64_t type = raw & 7;
  if (type > 5) return fail("invalid wire type value: " + std::to_string(type));
  if ((raw >> 3) == 0) return fail("invalid tag value: 0");
  k.field = static_cast<uint32_t>(raw >> 3);
  k.type = static_cast<WireType>(type);
  return true;
}

bool WireReader::expect(const WireKey& k, WireType declared) {
  if (k.type == declared) return true;
  std::string text = "invalid wire type: ";
  text += wire_type_name(k.type);
  text += " (expected ";
  text += wire_type_name(declared);
  text += ")";
  return fail(std::move(text));
}

// Keeps the low 32 bits and reports no error for larger values. The reader of int32 depends on
// this: -1 arrives as 2^64 - 1, is cut to 0xFFFFFFFF and becomes -1 again.
bool WireReader::u32(const WireKey& k, uint32_t& v) {
  uint64_t raw;
  if (!u64(k, raw)) return false;
  v = static_cast<uint32_t>(raw);
  return true;
}

bool WireReader::i32(const WireKey& k, int32_t& v) {
  uint32_t raw;
  if (!u32(k, raw)) return false;
  v = static_cast<int32_t>(raw);
  return true;
}

bool WireReader::boolean(const WireKey& k, bool& v) {
  uint64_t raw;
  if (!u64(k, raw)) return false;
  v = raw != 0;
  return true;
}

bool WireReader::sint64(const WireKey& k, int64_t& v) {
  uint64_t raw;
  if (!u64(k, raw)) return false;
  v = unzigzag(raw);
  return true;
}

bool WireReader::fixed64(const WireKey& k, uint64_t& v) {
  if (!expect(k, WireType::SixtyFourBit)) return false;
  if (size_ - pos_ < 8) return fail("buffer underflow");
  v = 0;
  // Built byte by byte, lowest first, so the result does not depend on the host's byte order.
  for (int i = 0; i < 8; ++i) v |= uint64_t{data_[pos_ + i]} << (8 * i);
  pos_ += 8;
  return true;
}

bool WireReader::length(size_t& len) {
  uint64_t raw;
  if (!varint(raw)) return false;
  // Compares with the bytes left instead of adding to pos_, where a huge length could wrap. The
  // bound is the whole buffer, not the enclosing message; an overrun of that is found by close.
  if (raw > size_ - pos_) return fail("buffer underflow");
  len = static_cast<size_t>(raw);
  return true;
}

// The view points into the input buffer and is valid only as long as that buffer is.
bool WireReader::bytes(const WireKey& k, std::string_view& v) {
  size_t len;
  if (!expect(k, WireType::LengthDelimited) || !length(len)) return false;
  v = std::string_view(reinterpret_cast<const char*>(data_ + pos_), len);
  pos_ += len;
  return true;
}

bool WireReader::bytes(const WireKey& k, std::string& v) {
  std::string_view view;
  if (!bytes(k, view)) return false;
  try {
    v.assign(view);
  } catch (const std::bad_alloc&) {
    return fail("cannot reserve " + std::to_string(view.size()) + " bytes for a decoded field");
  }
  return true;
}

bool WireReader::string(const WireKey& k, std::string& v) {
  std::string_view view;
  if (!bytes(k, view)) return false;
  // Checked on the view before copying, so v keeps its old content when the text is invalid.
  if (!unicode::check_utf8(view).ok()) return fail("invalid string value: data is not UTF-8 encoded");
  try {
    v.assign(view);
  } catch (const std::bad_alloc&) {
    return fail("cannot reserve " + std::to_string(view.size()) + " bytes for a decoded field");
  }
  return true;
}

// Returns where the message ends and the budget for what it holds. With a budget of 2, two nested
// levels open and the third fails.
bool WireReader::open(const WireKey& k, uint32_t budget, size_t& end, uint32_t& inner) {
  if (!expect(k, WireType::LengthDelimited)) return false;
  if (budget == 0) return fail("recursion limit reached");
  size_t len;
  if (!length(len)) return false;
  end = pos_ + len;
  inner = budget - 1;
  return true;
}

// Like open but without a budget, as packed numbers cannot nest.
bool WireReader::packed(const WireKey& k, size_t& end) {
  size_t len;
  if (!expect(k, WireType::LengthDelimited) || !length(len)) return false;
  end = pos_ + len;
  return true;
}

// A field that ran past the end of its message leaves pos_ beyond end, which is caught here.
bool WireReader::close(size_t end) {
  if (pos_ != end) return fail("delimited length exceeded");
  return true;
}

// Reads every key inside and skips field by field, so malformed contents fail here, whereas skip
// jumps over a delimited field without looking into it.
bool WireReader::skip_message(const WireKey& k, uint32_t budget) {
  size_t end;
  uint32_t inner;
  if (!open(k, budget, end, inner)) return false;
  WireKey f;
  while (more(end)) {
    if (!key(f) || !skip(f, inner)) return false;
  }
  return close(end);
}

bool WireReader::skip(const WireKey& k, uint32_t budget) {
  if (budget == 0) return fail("recursion limit reached");
  uint64_t n = 0;
  switch (k.type) {
    case WireType::Varint: return varint(n);
    case WireType::SixtyFourBit: n = 8; break;
    case WireType::ThirtyTwoBit: n = 4; break;
    case WireType::LengthDelimited:
      if (!varint(n)) return false;
      break;
    case WireType::StartGroup: {
      WireKey inner;
      // A group has no length, so its fields are skipped until an end tag with the same field
      // number. Each nested group spends one level of budget, which bounds the recursion.
      // Afterwards n is still 0 and the shared step at the end moves nothing.
      for (;;) {
        if (!key(inner)) return false;
        if (inner.type == WireType::EndGroup) {
          if (inner.field != k.field) return fail("unexpected end group tag");
          break;
        }
        if (!skip(inner, budget - 1)) return false;
      }
      break;
    }
    case WireType::EndGroup: return fail("unexpected end group tag");
  }
  if (n > size_ - pos_) return fail("buffer underflow");
  pos_ += static_cast<size_t>(n);
  return true;
}

}  // namespace jeq::engine
