// The exchange value between the interpreter and its host: a self-contained
// tree of owned nodes that refers to nothing in any heap. Trees arrive from
// other processes and may be arbitrarily deep, so they are copied and
// released without recursion.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "interp/value/bigint.h"
#include "interp/value/file_mode.h"
#include "interp/value/ids.h"
#include "interp/value/kinds.h"
#include "interp/value/tesk_type.h"
#include "interp/value/text_forms.h"

namespace jeq::interp {

enum class TeskKind : uint8_t {
  Ellipsis,
  NotImplemented,
  None,
  Bool,
  Int,
  BigInt,
  Float,
  String,
  Bytes,
  List,
  Tuple,
  NamedTuple,
  Dict,
  Set,
  FrozenSet,
  Date,
  DateTime,
  Time,
  TimeDelta,
  TimeZone,
  Exception,
  Type,
  BuiltinFunction,
  Path,
  FileHandle,
  ClassInstance,
  Function,
  Repr,
  Cycle
};
inline constexpr uint32_t kTeskKindCount = 29;

class TeskObject;
struct TeskPair;

struct TeskBigInt {
  BigIntSign sign = BigIntSign::Zero;
  std::vector<uint64_t> magnitude;  // least significant digit first
};
struct TeskNamedTuple {
  std::string type_name;
  std::vector<std::string> field_names;
  std::vector<TeskObject> values;
};
struct TeskDate {
  int32_t year = 1;
  uint8_t month = 1;
  uint8_t day = 1;
};
struct TeskDateTime {
  int32_t year = 1;
  uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
  uint32_t microsecond = 0;
  std::optional<int32_t> offset_seconds;
  std::optional<std::string> timezone_name;
};
struct TeskTime {
  uint8_t hour = 0, minute = 0, second = 0;
  uint32_t microsecond = 0;
  std::optional<int32_t> offset_seconds;
  std::optional<std::string> timezone_name;
  uint8_t fold = 0;
};
struct TeskTimeDelta {
  int32_t days = 0;
  uint32_t seconds = 0;
  uint32_t microseconds = 0;
};
struct TeskTimeZone {
  int32_t offset_seconds = 0;
  std::optional<std::string> name;
};
struct TeskExceptionValue {
  ExcType exc_type = ExcType::Exception;
  std::optional<std::string> message;
};
struct TeskFileHandle {
  std::string path;
  FileMode mode;
  uint64_t position = 0;
};
struct TeskClassInstance;  // boxed
struct TeskFunction {
  std::string name;
  std::optional<std::string> docstring;
};
struct TeskCycle {
  HeapId id = 0;
  std::string placeholder;
};

// A payload kept out of line so that every node stays small (most nodes of
// a tree are scalars, strings and containers); copies are deep.
template <class T>
class TeskBox {
 public:
  explicit TeskBox(T v) : p_(std::make_unique<T>(std::move(v))) {}
  TeskBox(const TeskBox& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  TeskBox& operator=(const TeskBox& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  TeskBox(TeskBox&&) noexcept = default;
  TeskBox& operator=(TeskBox&&) noexcept = default;
  // Null only after a move.
  const T* get() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

class TeskObject {
 public:
  TeskObject() = default;  // None
  // Leaves (most nodes) need no walk; the check stays inline.
  ~TeskObject() {
    if (may_hold_children(kind_)) release_tree();
  }
  TeskObject(TeskObject&& other) noexcept = default;
  TeskObject& operator=(TeskObject&& other) noexcept;
  TeskObject(const TeskObject&) = delete;
  TeskObject& operator=(const TeskObject&) = delete;

  static TeskObject ellipsis() { return TeskObject(TeskKind::Ellipsis, std::monostate{}); }
  static TeskObject not_implemented() { return TeskObject(TeskKind::NotImplemented, std::monostate{}); }
  static TeskObject none() { return TeskObject(); }
  static TeskObject boolean(bool b) { return TeskObject(TeskKind::Bool, b); }
  static TeskObject integer(int64_t i) { return TeskObject(TeskKind::Int, i); }
  static TeskObject big_int(TeskBigInt b) { return TeskObject(TeskKind::BigInt, std::move(b)); }
  static TeskObject big_int(const BigInt& b);
  static TeskObject floating(double d) { return TeskObject(TeskKind::Float, d); }
  static TeskObject string(std::string s) { return TeskObject(TeskKind::String, std::move(s)); }
  static TeskObject bytes(std::string b) { return TeskObject(TeskKind::Bytes, std::move(b)); }
  static TeskObject list(std::vector<TeskObject> items) { return TeskObject(TeskKind::List, std::move(items)); }
  static TeskObject tuple(std::vector<TeskObject> items) { return TeskObject(TeskKind::Tuple, std::move(items)); }
  static TeskObject named_tuple(TeskNamedTuple t) {
    return TeskObject(TeskKind::NamedTuple, std::make_unique<TeskNamedTuple>(std::move(t)));
  }
  static TeskObject dict(std::vector<TeskPair> pairs);
  static TeskObject set(std::vector<TeskObject> items) { return TeskObject(TeskKind::Set, std::move(items)); }
  static TeskObject frozen_set(std::vector<TeskObject> items) {
    return TeskObject(TeskKind::FrozenSet, std::move(items));
  }
  static TeskObject date(TeskDate d) { return TeskObject(TeskKind::Date, d); }
  static TeskObject date_time(TeskDateTime d) { return TeskObject(TeskKind::DateTime, TeskBox(std::move(d))); }
  static TeskObject time(TeskTime t) { return TeskObject(TeskKind::Time, TeskBox(std::move(t))); }
  static TeskObject time_delta(TeskTimeDelta t) { return TeskObject(TeskKind::TimeDelta, t); }
  static TeskObject time_zone(TeskTimeZone z) { return TeskObject(TeskKind::TimeZone, TeskBox(std::move(z))); }
  static TeskObject exception(TeskExceptionValue e) { return TeskObject(TeskKind::Exception, TeskBox(std::move(e))); }
  static TeskObject type(TeskType t) { return TeskObject(TeskKind::Type, std::move(t)); }
  static TeskObject builtin_function(BuiltinFunctionKind f) { return TeskObject(TeskKind::BuiltinFunction, f); }
  static TeskObject path(std::string p) { return TeskObject(TeskKind::Path, std::move(p)); }
  static TeskObject file_handle(TeskFileHandle f) { return TeskObject(TeskKind::FileHandle, TeskBox(std::move(f))); }
  static TeskObject class_instance(TeskClassInstance c);
  static TeskObject function(TeskFunction f) { return TeskObject(TeskKind::Function, TeskBox(std::move(f))); }
  static TeskObject repr(std::string text) { return TeskObject(TeskKind::Repr, std::move(text)); }
  static TeskObject cycle(TeskCycle c) { return TeskObject(TeskKind::Cycle, TeskBox(std::move(c))); }

  TeskKind kind() const { return kind_; }

  bool as_bool() const;
  int64_t as_int() const;
  double as_float() const;
  const TeskBigInt& as_big_int() const;
  // The text of a String, Bytes, Path or Repr.
  const std::string& text() const;
  std::string& text();
  // The items of a List, Tuple, Set or FrozenSet.
  const std::vector<TeskObject>& items() const;
  std::vector<TeskObject>& items();
  const TeskNamedTuple& as_named_tuple() const;
  TeskNamedTuple& as_named_tuple();
  const std::vector<TeskPair>& pairs() const;  // Dict
  std::vector<TeskPair>& pairs();
  const TeskDate& as_date() const;
  const TeskDateTime& as_date_time() const;
  const TeskTime& as_time() const;
  const TeskTimeDelta& as_time_delta() const;
  const TeskTimeZone& as_time_zone() const;
  const TeskExceptionValue& as_exception() const;
  const TeskType& as_type() const;
  TeskType& as_type();
  BuiltinFunctionKind as_builtin_function() const;
  const TeskFileHandle& as_file_handle() const;
  const TeskClassInstance& as_class_instance() const;
  TeskClassInstance& as_class_instance();
  const TeskFunction& as_function() const;
  const TeskCycle& as_cycle() const;

  // The Python-facing type name used in error texts.
  std::string_view type_name() const;
  // Bytes of this node alone (children are counted as nodes of their own).
  uint64_t estimated_size() const;
  // A deep copy of the whole tree.
  TeskObject clone() const;

 private:
  friend struct TeskTree;
  using Payload = std::variant<std::monostate, bool, int64_t, double, std::string, TeskBigInt, std::vector<TeskObject>,
                               std::unique_ptr<TeskNamedTuple>, std::vector<TeskPair>, TeskDate, TeskBox<TeskDateTime>,
                               TeskBox<TeskTime>, TeskTimeDelta, TeskBox<TeskTimeZone>, TeskBox<TeskExceptionValue>,
                               TeskType, BuiltinFunctionKind, TeskBox<TeskFileHandle>,
                               std::unique_ptr<TeskClassInstance>, TeskBox<TeskFunction>, TeskBox<TeskCycle>>;

  template <class T>
  TeskObject(TeskKind k, T&& payload) : kind_(k), payload_(std::forward<T>(payload)) {}
  template <class T>
  const T& get(const char* what) const;
  template <class T>
  const T& get_boxed(const char* what) const;
  bool has_children() const;
  static constexpr bool may_hold_children(TeskKind k) {
    switch (k) {
      case TeskKind::List:
      case TeskKind::Tuple:
      case TeskKind::NamedTuple:
      case TeskKind::Dict:
      case TeskKind::Set:
      case TeskKind::FrozenSet:
      case TeskKind::Type:
      case TeskKind::ClassInstance: return true;
      default: return false;
    }
  }
  // Releases the children of a node that may hold some, without recursion.
  void release_tree();

  TeskKind kind_ = TeskKind::None;
  Payload payload_;
};

struct TeskPair {
  TeskObject key;
  TeskObject value;
};

struct TeskClassInstance {
  TeskClassType type;
  std::vector<TeskPair> attrs;  // attribute name, then value
  BoundaryId instance_id{};
};

// a + b, or 2^64 - 1 when that overflows: size sums never wrap around.
inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  const uint64_t s = a + b;
  return s < a ? UINT64_MAX : s;
}

// The sum of estimated_size over every node of a tree, saturating at 2^64 - 1.
uint64_t tree_estimated_size(const TeskObject& root);

// The exchange form of an os.stat_result.
TeskObject stat_result_value(int64_t mode, int64_t nlink, int64_t size, double atime, double mtime, double ctime);

}  // namespace jeq::interp
