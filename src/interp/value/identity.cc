/*
 * Maps a value to a 128-bit number without touching the heap. Each kind has its own tag, so values
 * of different kinds can't share a key, and the payload tells values of one kind apart. Simple
 * kinds use their number or id directly; builtins, module functions, markers and properties are
 * first serialized to bytes by `Packer`.
 */
#include "interp/value/identity.h"

#include <bit>

#include "base/fatal.h"

namespace jeq::interp {
namespace {

// The compact serial form of an enum payload, at most 14 bytes.
class Packer {
 public:
  void byte(uint8_t b) {
    // With 14 bytes, the leading 1 of `payload` and the 5 tag bits, a key takes at most 118 bits
    // and can't overflow 128.
    if (n_ == sizeof buf_) fatal("identity enum payload fits in 14 bytes");
    buf_[n_++] = b;
  }
  void leb128(uint64_t x) {
    // Seven bits a byte, low group first, with the high bit set while more follow: 300 becomes AC
    // 02. The loop runs at least once, so 0 still writes a byte.
    do {
      uint8_t b = x & 0x7f;
      x >>= 7;
      if (x != 0) b |= 0x80;
      byte(b);
    } while (x != 0);
  }
  // A leading 1 byte, then the bytes read as a big-endian number.
  IdentityKey payload() const {
    // The leading 1 keeps zero bytes at the front significant: the bytes 00 give 0x100 and 00 00
    // give 0x10000.
    IdentityKey p = 1;
    for (size_t i = 0; i < n_; ++i) p = (p << 8) | buf_[i];
    return p;
  }

 private:
  uint8_t buf_[14] = {};
  size_t n_ = 0;
};

IdentityKey pack_builtin(const BuiltinKind& k) {
  Packer p;
  switch (k.variant) {
    case BuiltinVariant::Function:
      p.leb128(0);
      p.byte(static_cast<uint8_t>(k.function));
      break;
    case BuiltinVariant::ExcType:
      p.leb128(1);
      p.byte(static_cast<uint8_t>(k.exc));
      break;
    case BuiltinVariant::Type:
      p.leb128(2);
      p.byte(static_cast<uint8_t>(k.type.code));
      if (k.type.code == TypeCode::Instance) p.leb128(k.type.class_id);
      if (k.type.code == TypeCode::Exception) p.byte(static_cast<uint8_t>(k.type.exc));
      break;
  }
  return p.payload();
}

IdentityKey pack_module_function(const ModuleFunctionKind& k) {
  Packer p;
  p.leb128(static_cast<uint8_t>(k.module));
  if (module_has_inner_function(k.module)) p.leb128(k.function);
  // The options are part of the identity, so two configured decorators with different flags get
  // different keys.
  if (k.module == ModuleKind::Dataclasses && k.function == static_cast<uint8_t>(DataclassesFn::Configured)) {
    p.byte(k.options.frozen ? 1 : 0);
    p.byte(k.options.eq ? 1 : 0);
  }
  return p.payload();
}

IdentityKey pack_marker(Marker m) {
  Packer p;
  p.leb128(id_of(m.name) - kFirstStaticString);
  return p.payload();
}

IdentityKey pack_property(ModuleProperty prop) {
  Packer p;
  p.leb128(0);  // ModuleProperty::Os
  p.leb128(static_cast<uint8_t>(prop.os));
  return p.payload();
}

// The tag must stay below 32, or the addition would carry into the payload.
IdentityKey key(IdentityKey payload, unsigned tag) { return (payload << 5) + tag; }

}  // namespace

IdentityKey value_identity_key(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Undefined: return key(0, 0);
    case ValueKind::Ellipsis: return key(0, 1);
    case ValueKind::NotImplemented: return key(0, 2);
    case ValueKind::None: return key(0, 3);
    case ValueKind::Bool: return key(v.as_bool() ? 1 : 0, 4);
    case ValueKind::Int: {
      const int64_t n = v.as_int();
      // Zigzag keeps numbers near zero small: 0, -1, 1, -2 become 0, 1, 2, 3. The shift is done
      // unsigned because shifting out the top bit of a signed number could overflow.
      const uint64_t zigzag = (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63);
      return key(zigzag, 5);
    }
    // The rotation loses no bits and brings sign and exponent to the bottom, so 1.0 gets the short
    // payload 0x3FF.
    case ValueKind::Float: return key(std::rotl(v.float_bits(), 12), 6);
    case ValueKind::InternString: return key(v.as_string_id(), 7);
    case ValueKind::InternBytes: return key(v.as_bytes_id(), 8);
    case ValueKind::InternLongInt: return key(v.as_long_int_id(), 9);
    case ValueKind::Builtin: return key(pack_builtin(v.as_builtin()), 10);
    case ValueKind::ModuleFunction: return key(pack_module_function(v.as_module_function()), 11);
    case ValueKind::DefFunction: return key(v.as_function_id(), 12);
    case ValueKind::Marker: return key(pack_marker(v.as_marker()), 14);
    case ValueKind::Property: return key(pack_property(v.as_property()), 15);
    case ValueKind::Ref: return key(v.as_ref(), 16);
  }
  fatal("invalid Value variant");
}

}  // namespace jeq::interp
