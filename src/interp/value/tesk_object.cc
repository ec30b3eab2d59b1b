/*
 * Implements the out-of-line parts of the exchange value: building a few kinds, reading payloads,
 * naming types and estimating sizes. Each node pairs a kind with a variant payload, and the
 * accessors go through get or get_boxed, which check the payload's actual type and end in a fatal
 * error on a mismatch, so callers must know the kind first. type_name and estimated_size switch on
 * the kind and use those same accessors. stat_result_value works the other way, filling a named
 * tuple and moving it into a node.
 */
#include "interp/value/tesk_object.h"

#include <array>

#include "base/fatal.h"

namespace jeq::interp {
namespace {

constexpr uint64_t kNodeBytes = 72;

uint64_t optional_len(const std::optional<std::string>& s) { return s ? s->size() : 0; }

// Bit length of a magnitude stored lowest digit first. High zero digits are dropped first, since
// __builtin_clzll is undefined for 0. For {5, 1, 0} two digits remain and the result is 64 + 1 =
// 65.
uint64_t magnitude_bits(const std::vector<uint64_t>& digits) {
  size_t n = digits.size();
  while (n > 0 && digits[n - 1] == 0) --n;
  if (n == 0) return 0;
  return (n - 1) * 64 + (64 - static_cast<uint64_t>(__builtin_clzll(digits[n - 1])));
}

// Indexed by TeskKind, so the order must match the enum. Int and BigInt share "int"; the two empty
// slots are answered in type_name before the table is read.
constexpr std::array<std::string_view, kTeskKindCount> kTypeNames = {"ellipsis",
                                                                     "NotImplementedType",
                                                                     "NoneType",
                                                                     "bool",
                                                                     "int",
                                                                     "int",
                                                                     "float",
                                                                     "str",
                                                                     "bytes",
                                                                     "list",
                                                                     "tuple",
                                                                     "namedtuple",
                                                                     "dict",
                                                                     "set",
                                                                     "frozenset",
                                                                     "date",
                                                                     "datetime",
                                                                     "time",
                                                                     "timedelta",
                                                                     "timezone",
                                                                     "Exception",
                                                                     "type",
                                                                     "builtin_function_or_method",
                                                                     "PosixPath",
                                                                     "" /* FileHandle: by mode */,
                                                                     "" /* ClassInstance: class name */,
                                                                     "function",
                                                                     "repr",
                                                                     "cycle"};

}  // namespace

TeskObject TeskObject::big_int(const BigInt& b) { return big_int(TeskBigInt{b.sign(), b.magnitude_digits()}); }

// Defined here because TeskPair is still incomplete inside the class and becomes complete only
// after it; class_instance has the same need.
TeskObject TeskObject::dict(std::vector<TeskPair> pairs) { return TeskObject(TeskKind::Dict, std::move(pairs)); }

TeskObject TeskObject::class_instance(TeskClassInstance c) {
  return TeskObject(TeskKind::ClassInstance, std::make_unique<TeskClassInstance>(std::move(c)));
}

namespace {

[[noreturn]] void wrong_payload(const char* what) {
  std::string text = "TeskObject: expected ";
  text += what;
  fatal(text);
}

}  // namespace

template <class T>
const T& TeskObject::get(const char* what) const {
  // The test is on the payload type, not on kind_: text() therefore serves String, Bytes, Path and
  // Repr alike, while as_int on a BigInt is fatal.
  const T* p = std::get_if<T>(&payload_);
  if (p == nullptr) wrong_payload(what);
  return *p;
}

template <class T>
const T& TeskObject::get_boxed(const char* what) const {
  const auto* box = std::get_if<TeskBox<T>>(&payload_);
  // A moved-from node keeps its kind but has an empty box; the null test turns reading it into a
  // fatal error instead of a null dereference.
  if (box == nullptr || box->get() == nullptr) wrong_payload(what);
  return *box->get();
}

bool TeskObject::as_bool() const { return get<bool>("Bool"); }
int64_t TeskObject::as_int() const { return get<int64_t>("Int"); }
double TeskObject::as_float() const { return get<double>("Float"); }
const TeskBigInt& TeskObject::as_big_int() const { return get<TeskBigInt>("BigInt"); }
const std::string& TeskObject::text() const { return get<std::string>("a text kind"); }
// as_const selects the const overload, without which this would call itself. The const can be cast
// away because the object was reached through a non-const this; the other mutable accessors work
// the same way.
std::string& TeskObject::text() { return const_cast<std::string&>(std::as_const(*this).text()); }
const std::vector<TeskObject>& TeskObject::items() const { return get<std::vector<TeskObject>>("a sequence kind"); }
std::vector<TeskObject>& TeskObject::items() {
  return const_cast<std::vector<TeskObject>&>(std::as_const(*this).items());
}
const TeskNamedTuple& TeskObject::as_named_tuple() const {
  const auto& p = get<std::unique_ptr<TeskNamedTuple>>("NamedTuple");
  // Null after a move. A plain unique_ptr holds this struct because its TeskObject values cannot
  // be copied, which TeskBox's copy constructor would need.
  if (!p) wrong_payload("NamedTuple");
  return *p;
}
TeskNamedTuple& TeskObject::as_named_tuple() {
  return const_cast<TeskNamedTuple&>(std::as_const(*this).as_named_tuple());
}
const std::vector<TeskPair>& TeskObject::pairs() const { return get<std::vector<TeskPair>>("Dict"); }
std::vector<TeskPair>& TeskObject::pairs() { return const_cast<std::vector<TeskPair>&>(std::as_const(*this).pairs()); }
const TeskDate& TeskObject::as_date() const { return get<TeskDate>("Date"); }
const TeskDateTime& TeskObject::as_date_time() const { return get_boxed<TeskDateTime>("DateTime"); }
const TeskTime& TeskObject::as_time() const { return get_boxed<TeskTime>("Time"); }
const TeskTimeDelta& TeskObject::as_time_delta() const { return get<TeskTimeDelta>("TimeDelta"); }
const TeskTimeZone& TeskObject::as_time_zone() const { return get_boxed<TeskTimeZone>("TimeZone"); }
const TeskExceptionValue& TeskObject::as_exception() const { return get_boxed<TeskExceptionValue>("Exception"); }
const TeskType& TeskObject::as_type() const { return get<TeskType>("Type"); }
TeskType& TeskObject::as_type() { return const_cast<TeskType&>(std::as_const(*this).as_type()); }
BuiltinFunctionKind TeskObject::as_builtin_function() const { return get<BuiltinFunctionKind>("BuiltinFunction"); }
const TeskFileHandle& TeskObject::as_file_handle() const { return get_boxed<TeskFileHandle>("FileHandle"); }
const TeskClassInstance& TeskObject::as_class_instance() const {
  const auto& p = get<std::unique_ptr<TeskClassInstance>>("ClassInstance");
  if (!p) wrong_payload("ClassInstance");
  return *p;
}
TeskClassInstance& TeskObject::as_class_instance() {
  return const_cast<TeskClassInstance&>(std::as_const(*this).as_class_instance());
}
const TeskFunction& TeskObject::as_function() const { return get_boxed<TeskFunction>("Function"); }
const TeskCycle& TeskObject::as_cycle() const { return get_boxed<TeskCycle>("Cycle"); }

std::string_view TeskObject::type_name() const {
  switch (kind_) {
    case TeskKind::FileHandle: {
      const FileMode m = as_file_handle().mode;
      // Text mode is decided first, so a text handle opened for update is still TextIOWrapper;
      // among binary handles update wins over the access kind.
      if (!m.binary) return "TextIOWrapper";
      if (m.is_update()) return "BufferedRandom";
      return m.access == FileAccess::Read ? "BufferedReader" : "BufferedWriter";
    }
    case TeskKind::ClassInstance: return as_class_instance().type.name;
    default: return kTypeNames[static_cast<size_t>(kind_)];
  }
}

// Counts a flat base for the node plus its own text or digits. Lists, dicts and sets report the
// base alone, whatever their length, as their children are nodes with their own estimates.
uint64_t TeskObject::estimated_size() const {
  switch (kind_) {
    // Rounds bits up to bytes: 65 bits make 9, so 81 in all.
    case TeskKind::BigInt: return kNodeBytes + (magnitude_bits(as_big_int().magnitude) + 7) / 8;
    case TeskKind::String:
    case TeskKind::Bytes:
    case TeskKind::Path:
    case TeskKind::Repr: return saturating_add(kNodeBytes, text().size());
    case TeskKind::FileHandle: return saturating_add(kNodeBytes, as_file_handle().path.size());
    case TeskKind::Cycle: return saturating_add(kNodeBytes, as_cycle().placeholder.size());
    case TeskKind::NamedTuple: {
      const auto& t = as_named_tuple();
      uint64_t n = saturating_add(kNodeBytes, t.type_name.size());
      // Field names are plain strings, not nodes, so they are counted here at 24 plus their
      // length. A type name "P" with fields "x" and "y" gives 72 + 1 + 25 + 25 = 123.
      for (const auto& f : t.field_names) n = saturating_add(n, saturating_add(24, f.size()));
      return n;
    }
    case TeskKind::DateTime: return saturating_add(kNodeBytes, optional_len(as_date_time().timezone_name));
    case TeskKind::Time: return saturating_add(kNodeBytes, optional_len(as_time().timezone_name));
    case TeskKind::TimeZone: return saturating_add(kNodeBytes, optional_len(as_time_zone().name));
    case TeskKind::Exception: return saturating_add(kNodeBytes, optional_len(as_exception().message));
    case TeskKind::Type: {
      const TeskType& t = as_type();
      // Only a class type adds its name here: 5 bytes of name give 149, while another type gives
      // 72.
      if (t.code() == kTeskTypeClass) return saturating_add(144, t.class_type().name.size());
      return kNodeBytes;
    }
    // Attributes are left out; a 5-byte class name gives 189.
    case TeskKind::ClassInstance: return saturating_add(184, as_class_instance().type.name.size());
    case TeskKind::Function: {
      const auto& f = as_function();
      return saturating_add(saturating_add(kNodeBytes, f.name.size()), optional_len(f.docstring));
    }
    default: return kNodeBytes;
  }
}

// Takes six of the ten stat fields from the caller; st_ino, st_dev, st_uid and st_gid are filled
// with 0.
TeskObject stat_result_value(int64_t mode, int64_t nlink, int64_t size, double atime, double mtime, double ctime) {
  TeskNamedTuple t;
  t.type_name = "StatResult";
  // Built in place: every OS stat answer makes one, so it stays cheap.
  static constexpr std::array<std::string_view, 10> kFields = {"st_mode",  "st_ino",  "st_dev",  "st_nlink",
                                                               "st_uid",   "st_gid",  "st_size", "st_atime",
                                                               "st_mtime", "st_ctime"};
  t.field_names.reserve(kFields.size());
  for (std::string_view f : kFields) t.field_names.emplace_back(f);
  t.values.reserve(10);
  // The struct keeps names and values in separate vectors, so these pushes must follow the order
  // of kFields.
  t.values.push_back(TeskObject::integer(mode));
  t.values.push_back(TeskObject::integer(0));
  t.values.push_back(TeskObject::integer(0));
  t.values.push_back(TeskObject::integer(nlink));
  t.values.push_back(TeskObject::integer(0));
  t.values.push_back(TeskObject::integer(0));
  t.values.push_back(TeskObject::integer(size));
  t.values.push_back(TeskObject::floating(atime));
  t.values.push_back(TeskObject::floating(mtime));
  t.values.push_back(TeskObject::floating(ctime));
  return TeskObject::named_tuple(std::move(t));
}

}  // namespace jeq::interp
