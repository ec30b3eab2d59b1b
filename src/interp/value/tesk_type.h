// The exchange forms of classes and type objects.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interp/value/kinds.h"
#include "interp/value/text_forms.h"

namespace jeq::interp {

struct TeskPair;

enum class ClassOrigin : uint8_t { Host, Sandbox };

// A class crossing the boundary. Two class types denote the same class
// exactly when their ids are equal.
struct TeskClassType {
  std::string name;
  std::vector<TeskPair> attrs;  // class attributes of a host class crossing by itself
  BoundaryId id{};
  ClassOrigin origin = ClassOrigin::Sandbox;
  bool is_dataclass = false;

  TeskClassType();
  ~TeskClassType();
  TeskClassType(TeskClassType&&) noexcept;
  TeskClassType& operator=(TeskClassType&&) noexcept;
};

inline constexpr uint8_t kTeskTypeCount = 69;
inline constexpr uint8_t kTeskTypeClass = 26;
inline constexpr uint8_t kTeskTypeException = 27;
inline constexpr uint8_t kTeskTypeDict = 20;

// A type object crossing the boundary: one of 69 codes; code 26 carries a
// boxed class, code 27 an exception kind, every other code is bare.
class TeskType {
 public:
  // A bare code (not 26 or 27); fatal otherwise.
  static TeskType bare(uint8_t code);
  static TeskType exception(ExcType e);
  static TeskType class_type(TeskClassType cls);
  // The builtin type (a bare code) whose Python name is exactly `text`, or
  // none: class and exception names are not builtin type names.
  static std::optional<TeskType> builtin_from_name(std::string_view text);

  // The code mirroring an internal type. Instance needs the heap (its class
  // crosses as code 26) and HostClass has no mirror: both are fatal here.
  static TeskType from_internal(Type t);

  TeskType() = default;  // code 0, "ellipsis"
  // A moved-from type is left as the bare code 0.
  TeskType(TeskType&& other) noexcept
      : code_(std::exchange(other.code_, 0)), exc_(other.exc_), cls_(std::move(other.cls_)) {}
  TeskType& operator=(TeskType&& other) noexcept {
    code_ = std::exchange(other.code_, 0);
    exc_ = other.exc_;
    cls_ = std::move(other.cls_);
    return *this;
  }

  uint8_t code() const { return code_; }
  // The boxed class of code 26, or null for every other code.
  const TeskClassType* class_ptr() const { return cls_.get(); }
  TeskClassType* class_ptr() { return cls_.get(); }
  ExcType exc() const;
  const TeskClassType& class_type() const;
  TeskClassType& class_type();

  // The internal type a code comes back as: the first one it mirrors.
  // Code 26 resolves through the heap and is fatal here.
  Type to_internal() const;

  // The Python name of the type.
  std::string_view display() const;

 private:
  uint8_t code_ = 0;
  ExcType exc_ = ExcType::Exception;
  std::unique_ptr<TeskClassType> cls_;
};

}  // namespace jeq::interp
