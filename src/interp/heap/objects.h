// The 54 kinds of heap object. Each payload holds what the heap itself reads,
// the references its child walk releases, what its Python type is read from
// and its hash cache; the subsystem that implements a kind adds the rest.
// Every Value a payload holds is owned; payload destructors free buffers
// only and never touch the heap.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/fatal.h"
#include "interp/heap/storage.h"
#include "interp/heap/tuple_items.h"
#include "interp/value/bigint.h"
#include "interp/value/kinds.h"
#include "interp/value/run_error.h"
#include "interp/value/text_forms.h"
#include "interp/value/value.h"

namespace jeq::interp {

class Heap;
class InterpContext;

enum class HeapKind : uint8_t {
  Str,
  Bytes,
  List,
  Deque,
  Tuple,
  NamedTuple,
  NamedTupleClass,
  Dict,
  DictKeys,
  DictItems,
  DictValues,
  Set,
  FrozenSet,
  Closure,
  FunctionDefaults,
  Cell,
  Range,
  Slice,
  Exception,
  HostClass,
  HostClassType,
  ClassObject,
  Instance,
  BoundMethod,
  DataclassField,
  ListIterator,
  DequeIterator,
  TupleIterator,
  StrIterator,
  BytesIterator,
  RangeIterator,
  DictKeyIterator,
  DictItemIterator,
  DictValueIterator,
  SetIterator,
  CallableIterator,
  LongInt,
  Module,
  Coroutine,
  GatherFuture,
  ExternalFuture,
  Path,
  OpenFile,
  RePattern,
  ReMatch,
  ExternalFunction,
  Date,
  DateTime,
  TimeDelta,
  TimeZone,
  ItertoolsIterator,
  DataclassParams,
  Time,
  Partial
};
inline constexpr uint32_t kHeapKindCount = 54;

std::string_view heap_kind_name(HeapKind k);

enum class GcState : uint8_t { Kept = 0, TrialMarked = 1, Garbage = 2, Candidate = 3 };

struct HeapStr {
  std::string text;
  uint64_t hash_cache = 0;
  // Whether every byte is below 0x80, worked out on the first index or
  // iteration (0 unknown, 1 ASCII, 2 not): ASCII text is indexed by byte.
  uint8_t ascii_state = 0;
};
struct HeapBytes {
  std::string bytes;
  uint64_t hash_cache = 0;
};
struct List {
  RunVec<Value> items;
  bool has_refs = false;
};
// A ring of items; `head` is the position of the first one.
struct Deque {
  RunVec<Value> ring;
  size_t head = 0;
  size_t len = 0;
  std::optional<size_t> maxlen;
  uint64_t mutations = 0;
  bool has_refs = false;
  const Value& at(size_t i) const { return ring[(head + i) % ring.size()]; }
};
struct Tuple {
  // Its tail padding holds has_refs: a tuple stays within a slot record.
  [[no_unique_address]] TupleItems items;
  bool has_refs = false;
  uint64_t hash_cache = 0;
};
static_assert(sizeof(Tuple) == 48);
struct NamedTuple {
  std::optional<HeapId> class_id;
  std::string type_name;
  std::vector<StringId> field_names;
  RunVec<Value> items;
  bool has_refs = false;
  uint64_t hash_cache = 0;
  // The names as owned texts, in place of field_names, for a tuple from the
  // host whose names the program never interned.
  std::vector<std::string> field_texts{};
};
struct NamedTupleClass {
  std::string type_name;
  std::vector<StringId> field_names;
  // The names as owned texts, in place of field_names, when a name the
  // program made is not among its interned strings.
  std::vector<std::string> field_texts{};
  RunVec<Value> defaults;
  Value module_name;  // the one further stored value
  bool has_refs = false;
};
struct DictKeys {
  HeapId dict = 0;
};
struct DictItems {
  HeapId dict = 0;
};
struct DictValues {
  HeapId dict = 0;
};
struct Set {
  SetStorage storage;
};
struct FrozenSet {
  SetStorage storage;
  uint64_t hash_cache = 0;
};
struct Closure {
  FunctionId function = 0;
  RunVec<HeapId> cells;
  RunVec<Value> defaults;
};
struct FunctionDefaults {
  FunctionId function = 0;
  RunVec<Value> defaults;
};
struct Cell {
  Value value;
};
struct Range {
  int64_t start = 0;
  int64_t stop = 0;
  int64_t step = 1;
};
struct Slice {
  std::optional<int64_t> start;
  std::optional<int64_t> stop;
  std::optional<int64_t> step;
};
struct ExceptionObject {
  SimpleException exc;
  // The traceback the exception had collected when a handler last caught
  // it, for the handler's re-raise; none before. Charged to the object
  // while kept (Heap::charge_to).
  std::unique_ptr<RawStackFrame> traceback = nullptr;
};
using BoundaryId = std::array<uint8_t, 16>;
// A class of the host, one object per id in a run (the host class registry);
// a later crossing of the same id replaces its name and dataclass flag.
struct HostClassType {
  std::string name;
  Dict namespace_dict;
  BoundaryId uuid{};
  bool is_dataclass = false;
};
// An instance of a host class; its class name is the class type's.
struct HostClass {
  HeapId class_type = 0;
  Dict attrs;
  BoundaryId uuid{};  // how the host names this object
};
// A class name is a program string or an owned text.
struct ClassName {
  std::optional<StringId> id;
  std::string text;
};
struct ClassObject {
  ClassName name;
  // Written only after Heap::note_class_write, which the machine's method
  // entries rely on.
  Dict namespace_dict;
  DataclassOptions dataclass;
  std::optional<BoundaryId> uuid;
  // What the equality paths last found about the class's instances: whether
  // they compare by identity alone (no __eq__ in the namespace and no field
  // comparison of an eq dataclass), valid while the heap's class epoch
  // stands at `eq_checked_epoch` (none before the first look).
  uint64_t eq_checked_epoch = UINT64_MAX;
  bool eq_by_identity = false;
};
// An instance's attributes (see instance_attrs.h): a layout (the names in
// the order they were added, shared by every instance that gained them in
// that order) and the values in that order, the first two in the slot and
// more in one block of values the slot holds in their place (charged and
// credited by the block itself, sized by the widest layout instances have
// grown to from the instance's, so a class's instances grow it once); or
// its own dict (the dict form), boxed and charged to the slot. Its
// boundary id, rarely made, is the heap's (Heap::boundary_uuid).
class Instance {
 public:
  static constexpr uint32_t kEmptyLayout = 0;
  static constexpr uint32_t kDictForm = UINT32_MAX;
  static constexpr uint32_t kInlineValues = 2;

  explicit Instance(HeapId cls) : class_id(cls) {}
  Instance(Instance&& o) noexcept : class_id(o.class_id), layout(o.layout), len(o.len) {
    if (o.spilled()) {
      new (&store_.block) RunVec<Value>(std::move(o.store_.block));
      o.store_.block.~RunVec<Value>();
    } else if (o.dict_form()) {
      store_.dict = o.store_.dict;
    } else {
      store_.inline_values[0] = o.store_.inline_values[0];
      store_.inline_values[1] = o.store_.inline_values[1];
    }
    o.layout = kEmptyLayout;
    o.len = 0;
  }
  Instance& operator=(Instance&&) = delete;
  Instance(const Instance&) = delete;
  ~Instance() {
    if (spilled()) {
      store_.block.~RunVec<Value>();
    } else if (dict_form()) {
      delete store_.dict;
    }
  }

  bool dict_form() const { return layout == kDictForm; }
  // The values past the slot's room live in the block (the layout form).
  bool spilled() const { return len > kInlineValues; }
  // The dict of the dict form (null in the layout form).
  Dict* dict() const { return dict_form() ? store_.dict : nullptr; }
  // Takes the dict form: `d` (boxed, its box charged to the slot by the
  // caller) holds every attribute; the layout form's values, block and
  // references are the caller's, taken before.
  void set_dict(Dict* d) {
    if (spilled()) store_.block.~RunVec<Value>();
    layout = kDictForm;
    len = 0;
    store_.dict = d;
  }
  // The block of a spilled instance.
  RunVec<Value>& block() { return store_.block; }
  // Moves the slot's two values and a third, `value` under `next` (the
  // layout one name longer), into `block`, whose room holds them, and keeps
  // the block from now on.
  void spill_into(RunVec<Value>&& block, Value value, uint32_t next) {
    const Value first = store_.inline_values[0];
    const Value second = store_.inline_values[1];
    if (len != kInlineValues || block.size() != 0 || block.capacity() < kInlineValues + 1) [[unlikely]]
      fatal("an instance spilled without room for its values");
    new (&store_.block) RunVec<Value>(std::move(block));
    store_.block.push_back_unchecked(first);
    store_.block.push_back_unchecked(second);
    store_.block.push_back_unchecked(value);
    layout = next;
    len = kInlineValues + 1;
  }
  // The values in layout order (the layout form).
  Value* values() { return spilled() ? store_.block.data() : store_.inline_values; }
  const Value* values() const { return const_cast<Instance*>(this)->values(); }
  // Whether one more value fits without growing: in the slot, or in the
  // block's spare room.
  bool has_room() const {
    if (dict_form()) return false;
    if (len < kInlineValues) return true;
    return spilled() && store_.block.size() < store_.block.capacity();
  }
  // Takes the room has_room() found for one more value under `next` (the
  // layout one name longer); the place is empty.
  Value* grow_in_room(uint32_t next) {
    layout = next;
    if (len < kInlineValues) {
      store_.inline_values[len] = Value();
      return &store_.inline_values[len++];
    }
    ++len;
    store_.block.push_back_unchecked(Value());
    return &store_.block.back();
  }

  HeapId class_id = 0;
  uint32_t layout = kEmptyLayout;
  uint32_t len = 0;  // values held in the layout form

 private:
  union Store {
    Value inline_values[kInlineValues];
    RunVec<Value> block;
    Dict* dict;
    Store() : inline_values{} {}
    ~Store() {}
  } store_;
};
static_assert(sizeof(Instance) == 48);
struct BoundMethod {
  Value function;
  Value self;
};
struct DataclassField {
  Value type;
  std::optional<Value> default_value;
  StringId name = 0;
};
// An iterator over a list, a tuple or a dict keeps, beside its container's
// id, its container's payload: a slot never moves, and the iterator's
// reference keeps the container live (the collector frees the two only
// together), so a step reaches the container with no lookup. A list's
// items are read through it at every step, as its block moves when the
// list grows.
struct ListIterator {
  HeapId list = 0;
  uint64_t position = 0;
  const List* held = nullptr;
};
struct DequeIterator {
  HeapId deque = 0;
  uint64_t position = 0;
  uint64_t mutations = 0;  // the deque's mutation counter when the iterator was made
};
struct TupleIterator {
  HeapId tuple = 0;
  uint64_t position = 0;
  bool named = false;           // over a named tuple's items
  const Tuple* held = nullptr;  // none over a named tuple's
};
struct StrIterator {
  Value str;  // an interned string or a Ref to a heap str
  uint64_t position = 0;
  bool ascii = false;
  const HeapStr* held = nullptr;  // a heap str's payload (see ListIterator)
};
struct BytesIterator {
  Value bytes;
  uint64_t position = 0;
};
struct RangeIterator {
  int64_t next = 0;
  int64_t step = 1;
  uint64_t remaining = 0;
};
struct DictKeyIterator {
  HeapId dict = 0;
  uint64_t len = 0;
  uint64_t position = 0;
  bool exhausted = false;
  const Dict* held = nullptr;
};
struct DictItemIterator {
  HeapId dict = 0;
  uint64_t len = 0;
  uint64_t position = 0;
  bool exhausted = false;
  const Dict* held = nullptr;
};
struct DictValueIterator {
  HeapId dict = 0;
  uint64_t len = 0;
  uint64_t position = 0;
  bool exhausted = false;
  const Dict* held = nullptr;
};
struct SetIterator {
  HeapId set = 0;
  uint64_t len = 0;
  uint64_t position = 0;
  bool frozen = false;
};
struct CallableIterator {
  Value callable;
  Value sentinel;
  bool exhausted = false;
};
struct LongInt {
  BigInt value;
};
// A built-in module: its static name and its namespace of interned names.
struct Module {
  StringId name = 0;
  Dict namespace_dict;

  // Files one attribute (consumed) under an interned name while a module is
  // built. The namespace is sized for its attributes first, so a failed
  // insertion is a broken invariant and fatal.
  static void set_attr(Dict& ns, StringId name, Value value, InterpContext& ctx);
};
// An async def function called but not yet run: its prepared namespace and
// its progress. It runs once, awaited or as a task; marked started before
// its frame is pushed, so a second await fails even mid-run.
struct Coroutine {
  static constexpr uint8_t kNotStarted = 0;
  static constexpr uint8_t kStarted = 1;
  static constexpr uint8_t kFinished = 2;
  FunctionId function = 0;
  RunVec<Value> namespace_values;
  uint8_t state = kNotStarted;
};
// Who is told when a task or a gather's child ends: a task by id, or one
// child of a gather (a counted reference to the gather, and the child's key:
// the heap id of the child object).
struct Awaiter {
  enum class Kind : uint8_t { Task, GatherSlot };
  Kind kind = Kind::Task;
  uint32_t task = 0;
  HeapId gather = 0;
  uint64_t key = 0;

  static Awaiter for_task(uint32_t task) { return Awaiter{Kind::Task, task, 0, 0}; }
  static Awaiter gather_slot(HeapId gather, uint64_t key) { return Awaiter{Kind::GatherSlot, 0, gather, key}; }
};
// A child a started gather waits for: its key and the slot its result fills.
// A resolved child's entry stays with its slot cleared.
struct GatherChild {
  static constexpr uint32_t kResolved = UINT32_MAX;
  uint64_t key = 0;
  uint32_t slot = kResolved;
};
// asyncio.gather's future: its items (one reference each), and what its
// first await made of it. Awaited: a result slot per item (Undefined while
// empty), the children still running, sorted by key, and who awaits the
// gather. Done: the list of results. Failed: the first child's exception.
struct GatherFuture {
  enum class State : uint8_t { NotStarted, Awaited, Done, Failed };
  RunVec<HeapId> awaitables;
  State state = State::NotStarted;
  RunVec<Value> slots;
  RunVec<GatherChild> children;
  uint64_t children_left = 0;
  std::optional<Awaiter> awaiter;
  Value done;
  std::optional<SimpleException> failed;
};
// The result of a host call answered later: pending (the scheduler keeps
// its awaiter), resolved with a value, or failed with an exception.
struct ExternalFuture {
  uint64_t call_id = 0;
  std::optional<Value> resolved;
  std::optional<SimpleException> failed;
};
struct Path {
  std::string text;
  uint64_t hash_cache = 0;
};
// What a read method wants from a file's buffer, kept while the content is
// fetched from the host.
struct ReadRequest {
  enum class Kind : uint8_t { All, Size, Line, Lines, Seek };
  Kind kind = Kind::All;
  uint64_t size = 0;   // Size: at most this many characters (text) or bytes
  int64_t offset = 0;  // Seek
  int64_t whence = 0;  // Seek
};
// Where the position falls in a loaded buffer: its byte offset (clamped to
// the content) and the content's length in characters (text) or bytes.
struct BufferMeta {
  uint64_t offset = 0;
  uint64_t total = 0;
};
// A file the host opened. Its whole content is loaded on the first read and
// later reads are cut from that buffer; positions count characters for a
// text file and bytes for a binary one.
struct OpenFile {
  std::optional<HeapId> buffer;  // a heap str (text) or bytes (binary); one reference
  std::optional<BufferMeta> buffer_meta;
  std::optional<ReadRequest> pending_read;
  std::string path;
  int64_t position = 0;
  int64_t length = 0;
  uint8_t mode_kind = 0;
  bool binary = false;
  bool append = false;
  bool closed = false;
};
namespace re {
struct Program;
}
// A compiled pattern: its text (without the flag prefix) and flags, the
// engine's program shared by reference count with the compiled-pattern
// cache and with the patterns copied from it, and the anchored programs of
// match and fullmatch, compiled on first use and then kept.
struct RePattern {
  std::string pattern;
  uint32_t flags = 0;
  // The engine's size limit of the compile that made `regex` (none: unlimited).
  std::optional<uint64_t> size_limit = {};
  std::shared_ptr<const re::Program> regex = {};
  std::shared_ptr<const re::Program> match_regex = {};
  std::shared_ptr<const re::Program> fullmatch_regex = {};
  // The engine's size of the programs held when the object was placed,
  // charged with it.
  uint64_t program_bytes = 0;
};
// A match over a str subject: the matched part as byte offsets into the
// subject's text, and its span in characters once computed.
struct ReMatch {
  Value subject;
  uint64_t start_byte = 0;
  uint64_t end_byte = 0;
  std::optional<std::pair<int64_t, int64_t>> span;
  // The byte spans of groups 1 .. n in the subject's text; none for a group
  // that did not take part.
  std::vector<std::optional<std::pair<uint64_t, uint64_t>>> groups;
  // The pattern's named groups in their order, with their numbers.
  std::vector<std::pair<std::string, uint32_t>> group_names;
  // Every byte of the subject is ASCII: character indices are byte offsets.
  bool subject_is_ascii = false;
};
struct ExternalFunction {
  std::shared_ptr<const std::string> name;
};
// The date and time kinds are built only through their checked
// constructors (date_values.cc), which own the range checks and their
// ValueError texts; a payload placed in a slot is never changed.
struct Date {
  int32_t year = 1;
  uint8_t month = 1;
  uint8_t day = 1;

  // Year 1..9999, month 1..12, a day of that month; the first bad field wins.
  static Result<Date, RunError> new_checked(int32_t year, int32_t month, int32_t day);
};
struct TimeZone {
  int32_t offset_seconds = 0;
  std::optional<std::string> name;

  // An offset strictly inside one day either way.
  static Result<TimeZone, RunError> new_checked(int32_t offset_seconds, std::optional<std::string> name);
  // A zone object: the shared timezone.utc for offset 0 without a name,
  // else a new one.
  static Result<Value, RunError> new_value(Heap& heap, TimeZone zone);
  // A new reference to the run's one timezone.utc object.
  static Result<Value, RunError> utc(Heap& heap);
};
// An aware datetime keeps a reference to its zone object and a copy of
// that zone's offset and name; a naive one holds neither.
struct DateTime {
  Date date;
  uint32_t seconds = 0;  // since midnight, 0..86399
  // microsecond x 1000 for a value built from fields; strptime keeps the
  // parsed fraction as it comes, a leap second reaching 10^9 or more.
  uint32_t nanoseconds = 0;
  std::optional<int32_t> offset_seconds;
  std::optional<std::string> zone_name;
  std::optional<HeapId> tzinfo;

  uint32_t hour() const { return seconds / 3600; }
  uint32_t minute() const { return seconds / 60 % 60; }
  uint32_t second() const { return seconds % 60; }
  uint32_t microsecond() const { return nanoseconds / 1000; }

  // The time fields are checked before the date. An aware value keeps
  // `tzinfo` (one more reference) or, without it, gets the zone object of
  // `zone`.
  static Result<DateTime, RunError> new_checked(Heap& heap, int32_t year, int32_t month, int32_t day, int32_t hour,
                                                int32_t minute, int32_t second, int32_t microsecond,
                                                std::optional<TimeZone> zone, std::optional<HeapId> tzinfo);
  // The zone object an aware value stores (see new_checked); none for a naive one.
  static Result<std::optional<HeapId>, RunError> tzinfo_id(Heap& heap, std::optional<TimeZone> zone,
                                                           std::optional<HeapId> tzinfo);
};
// A duration: whole seconds, rounded down, and the nanoseconds within that
// second, 0..999999999 and a multiple of 1000. Its day count lies in
// -999999999..999999999.
struct TimeDelta {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;

  __int128 total_micros() const { return static_cast<__int128>(seconds) * 1000000 + nanoseconds / 1000; }
};
enum class ItertoolsKind : uint8_t {
  Count,
  Repeat,
  Pairwise,
  Compress,
  Islice,
  Chain,
  Cycle,
  TakeWhile,
  DropWhile,
  FilterFalse,
  StarMap,
  Rows
};
// An itertools iterator. Every value it holds sits in `values`, at a place
// fixed by the kind; an empty place holds Undefined:
//   count: current, step          repeat: the object
//   pairwise: iterator, previous  compress: data, selectors
//   islice: iterator              chain: current iterator, then the iterables
//   cycle: iterator, then the saved items
//   takewhile, dropwhile, filterfalse, starmap: callable, iterator
//   rows: the items of a loop's zip or enumerate over lists and tuples,
//     taken when it was called, row after row; each is moved out (its
//     place left empty) as its row is yielded
struct ItertoolsIterator {
  ItertoolsKind kind = ItertoolsKind::Count;
  RunVec<Value> values;
  std::optional<uint64_t> remaining;  // repeat: the times left, none for ever
  std::optional<uint64_t> stop;       // islice: none without a stop
  uint64_t consumed = 0;              // islice: items taken from the iterator
  // islice: the position to yield next; chain: the next iterable to open;
  // cycle: the saved item to replay next; rows: the place of the next
  // row's first item.
  uint64_t next = 0;
  uint64_t step = 1;       // islice, at least 1; rows: the items of a row
  bool exhausted = false;  // compress, chain
  bool dropping = false;   // dropwhile
  bool counted = false;    // rows: enumerate's, each row led by its count
  int64_t count = 0;       // rows, counted: the next row's count
  // rows of two: where the loop over them unpacks each row into two plain
  // locals, as seen when it started: its code (none when it does not), the
  // offset of the unpack in it, and the locals' places in the frame.
  const uint8_t* pair_code = nullptr;
  uint64_t pair_at = 0;
  uint8_t pair_locals[2] = {0, 0};
};
struct DataclassParams {
  DataclassOptions options;
};
struct Time {
  uint8_t hour = 0, minute = 0, second = 0;
  uint32_t microsecond = 0;
  bool fold = false;
  std::optional<HeapId> tzinfo;  // always a TimeZone object

  // A time without tzinfo; hour, minute, second, microsecond, then fold.
  static Result<Time, RunError> validate_fields(int32_t hour, int32_t minute, int32_t second, int32_t microsecond,
                                                int32_t fold);
};
using HeapDate = Date;
using HeapDateTime = DateTime;
using HeapTime = Time;
using HeapTimeDelta = TimeDelta;
using HeapTimeZone = TimeZone;
// Two values held together: a keyword's name and value, a key and its value.
struct ValuePair {
  Value first;
  Value second;
};
struct Partial {
  Value function;
  RunVec<Value> args;
  RunVec<ValuePair> kwargs;
};

// Kinds held through an owned pointer; all others are inline in the slot.
// Every slot holds the largest inline payload, so a kind larger than the
// common small ones (str, list, tuple, iterators) is boxed rather than
// making every object pay for it.
template <class T>
inline constexpr bool kBoxed = false;
template <>
inline constexpr bool kBoxed<Deque> = true;
template <>
inline constexpr bool kBoxed<NamedTuple> = true;
template <>
inline constexpr bool kBoxed<NamedTupleClass> = true;
template <>
inline constexpr bool kBoxed<Dict> = true;
template <>
inline constexpr bool kBoxed<Set> = true;
template <>
inline constexpr bool kBoxed<FrozenSet> = true;
template <>
inline constexpr bool kBoxed<Closure> = true;
template <>
inline constexpr bool kBoxed<ExceptionObject> = true;
template <>
inline constexpr bool kBoxed<HostClass> = true;
template <>
inline constexpr bool kBoxed<HostClassType> = true;
template <>
inline constexpr bool kBoxed<ClassObject> = true;
template <>
inline constexpr bool kBoxed<Module> = true;
template <>
inline constexpr bool kBoxed<GatherFuture> = true;
template <>
inline constexpr bool kBoxed<ExternalFuture> = true;
template <>
inline constexpr bool kBoxed<OpenFile> = true;
template <>
inline constexpr bool kBoxed<RePattern> = true;
template <>
inline constexpr bool kBoxed<ReMatch> = true;
template <>
inline constexpr bool kBoxed<DateTime> = true;
template <>
inline constexpr bool kBoxed<Partial> = true;
template <>
inline constexpr bool kBoxed<ItertoolsIterator> = true;

// The block of a boxed payload: made by the allocator and given back to it.
template <class T>
struct Box {
  template <class U>
  static T* make(U&& payload) {
    return new T(std::forward<U>(payload));
  }
  void operator()(T* p) const noexcept { delete p; }
};
// A datetime's block is kept for the next datetime (date_values.cc): each
// result of datetime arithmetic is a new object, most often in place of one
// just let go of.
template <>
struct Box<DateTime> {
  static DateTime* make(DateTime&& payload);
  static DateTime* make(const DateTime& payload);
  void operator()(DateTime* p) const noexcept;
};

template <class T>
using Stored = std::conditional_t<kBoxed<T>, std::unique_ptr<T, Box<T>>, T>;

// The payload types in kind order (a type list; never instantiated).
using HeapPayloads =
    std::variant<Stored<HeapStr>, Stored<HeapBytes>, Stored<List>, Stored<Deque>, Stored<Tuple>, Stored<NamedTuple>,
                 Stored<NamedTupleClass>, Stored<Dict>, Stored<DictKeys>, Stored<DictItems>, Stored<DictValues>,
                 Stored<Set>, Stored<FrozenSet>, Stored<Closure>, Stored<FunctionDefaults>, Stored<Cell>, Stored<Range>,
                 Stored<Slice>, Stored<ExceptionObject>, Stored<HostClass>, Stored<HostClassType>, Stored<ClassObject>,
                 Stored<Instance>, Stored<BoundMethod>, Stored<DataclassField>, Stored<ListIterator>,
                 Stored<DequeIterator>, Stored<TupleIterator>, Stored<StrIterator>, Stored<BytesIterator>,
                 Stored<RangeIterator>, Stored<DictKeyIterator>, Stored<DictItemIterator>, Stored<DictValueIterator>,
                 Stored<SetIterator>, Stored<CallableIterator>, Stored<LongInt>, Stored<Module>, Stored<Coroutine>,
                 Stored<GatherFuture>, Stored<ExternalFuture>, Stored<Path>, Stored<OpenFile>, Stored<RePattern>,
                 Stored<ReMatch>, Stored<ExternalFunction>, Stored<Date>, Stored<DateTime>, Stored<TimeDelta>,
                 Stored<TimeZone>, Stored<ItertoolsIterator>, Stored<DataclassParams>, Stored<Time>, Stored<Partial>>;

// How a payload held in a slot's storage is moved and destroyed, by kind.
namespace heap_payload_ops {
inline constexpr size_t kInlineBytes = 48;
using Destroy = void (*)(void*);
using Move = void (*)(void* to, void* from);
template <class S>
void destroy_stored(void* p) {
  std::launder(static_cast<S*>(p))->~S();
}
template <class S>
void move_stored(void* to, void* from) {
  S* src = std::launder(static_cast<S*>(from));
  new (to) S(std::move(*src));
  src->~S();
}
template <class... Ts>
constexpr std::array<Destroy, sizeof...(Ts)> destroy_table(std::variant<Ts...>*) {
  return {(std::is_trivially_destructible_v<Ts> ? Destroy{nullptr} : &destroy_stored<Ts>)...};
}
template <class... Ts>
constexpr std::array<Move, sizeof...(Ts)> move_table(std::variant<Ts...>*) {
  static_assert(((sizeof(Ts) <= kInlineBytes && alignof(Ts) <= 8) && ...), "box the kinds larger than a slot holds");
  return {&move_stored<Ts>...};
}
inline constexpr std::array<Destroy, kHeapKindCount> kDestroy = destroy_table(static_cast<HeapPayloads*>(nullptr));
inline constexpr std::array<Move, kHeapKindCount> kMove = move_table(static_cast<HeapPayloads*>(nullptr));
}  // namespace heap_payload_ops

class HeapSlot;

// One heap object: a kind tag and its payload, inline or boxed. It is laid
// out as the slot record itself: a 16-byte header (the tag, and in a slot the
// slot's reference count, collector state, readers and charge) and the
// inline payload. A payload on its way to a slot uses only the tag; moving
// it moves the tag and the payload and never the slot's bookkeeping.
class HeapObject {
 public:
  using Variant = HeapPayloads;
  static_assert(std::variant_size_v<Variant> == kHeapKindCount);
  static constexpr size_t kInlineBytes = heap_payload_ops::kInlineBytes;

  // No payload: the state of a free slot.
  HeapObject() = default;
  template <class T>
  requires(!std::is_same_v<std::decay_t<T>, HeapObject>) HeapObject(T&& payload) {  // NOLINT: every payload converts
    emplace(std::forward<T>(payload));
  }
  HeapObject(HeapObject&& o) noexcept { take_payload(o); }
  HeapObject& operator=(HeapObject&& o) noexcept {
    if (this != &o) {
      reset();
      take_payload(o);
    }
    return *this;
  }
  HeapObject(const HeapObject&) = delete;
  HeapObject& operator=(const HeapObject&) = delete;
  ~HeapObject() { reset(); }

  HeapKind kind() const { return static_cast<HeapKind>(tag()); }
  bool has_payload() const { return tag() != kNoPayload; }

  template <class T>
  T* get() {
    if (tag() != kind_index<T>()) return nullptr;
    if constexpr (kBoxed<T>) {
      return stored<T>()->get();
    } else {
      return stored<T>();
    }
  }
  template <class T>
  const T* get() const {
    return const_cast<HeapObject*>(this)->get<T>();
  }
  // The payload of an inline kind whose tag the caller has tested already.
  template <class T>
  T& known() {
    static_assert(!kBoxed<T> && std::is_same_v<Stored<T>, T>, "an inline kind");
    return *stored<T>();
  }

  // Container kinds may hold references back to themselves and take part in
  // cycle detection; an itertools count iterator does not.
  bool is_container() const;
  template <class T>
  static bool payload_is_container(const T& payload);
  // The kind index of a payload type.
  template <class T>
  static constexpr size_t kind_index() {
    return index_in(static_cast<Variant*>(nullptr), static_cast<Stored<T>*>(nullptr));
  }

  Type type_of() const;

  // Builds a payload in place of the one held (which is destroyed first).
  template <class T>
  void emplace(T&& payload) {
    reset();
    fill(std::forward<T>(payload));
  }
  // Builds an inline payload in place from its fields, with no payload of
  // its own kind moved in on the way.
  template <class P, class... Fields>
  P& emplace_fields(Fields&&... fields) {
    reset();
    return fill_fields<P>(std::forward<Fields>(fields)...);
  }
  // emplace() and emplace_fields() for an object that holds no payload (a
  // free slot's, which the heap hands out only empty): nothing to destroy
  // first, so the placing of a new object makes no call through the
  // destructor table and keeps its registers.
  template <class T>
  [[gnu::always_inline]] void fill(T&& payload) {
    using P = std::decay_t<T>;
    static_assert(sizeof(Stored<P>) <= kInlineBytes && alignof(Stored<P>) <= 8, "box this kind");
    if constexpr (kBoxed<P>) {
      new (storage_) Stored<P>(Box<P>::make(std::forward<T>(payload)));
    } else {
      new (storage_) P(std::forward<T>(payload));
    }
    set_tag(static_cast<uint8_t>(kind_index<P>()));
  }
  template <class P, class... Fields>
  [[gnu::always_inline]] P& fill_fields(Fields&&... fields) {
    static_assert(!kBoxed<P> && sizeof(P) <= kInlineBytes && alignof(P) <= 8, "an inline kind");
    P* p = new (storage_) P{std::forward<Fields>(fields)...};
    set_tag(static_cast<uint8_t>(kind_index<P>()));
    return *p;
  }
  // reset() for a payload known to be an inline T: its destructor is called
  // directly, not through the table.
  template <class T>
  void reset_known() {
    static_assert(!kBoxed<T> && std::is_same_v<Stored<T>, T>, "an inline kind");
    if (tag() != kind_index<T>()) [[unlikely]]
      fatal("a payload reset as another kind");
    stored<T>()->~T();
    set_tag(kNoPayload);
  }
  // Destroys the payload; the object holds none after.
  void reset() {
    const uint8_t t = tag();
    if (t == kNoPayload) return;
    if (const auto destroy = heap_payload_ops::kDestroy[t]) destroy(storage_);
    set_tag(kNoPayload);
  }

 private:
  friend class HeapSlot;
  static constexpr uint8_t kNoPayload = 0xff;
  template <class S, class... Ts>
  static constexpr size_t index_in(std::variant<Ts...>*, S*) {
    size_t i = 0;
    bool found = false;
    ((found = found || std::is_same_v<S, Ts>, i += found ? 0 : 1), ...);
    return i;
  }

  template <class T>
  Stored<T>* stored() {
    return std::launder(reinterpret_cast<Stored<T>*>(storage_));
  }
  // The word's low byte read alone, so that a test of the tag and a change
  // of the count are one instruction each on the slot in memory, not a
  // load, a test, an add and a store.
  uint8_t tag() const {
    static_assert(std::endian::native == std::endian::little, "the tag is the word's first byte");
    uint8_t t = 0;
    std::memcpy(&t, &word_, 1);
    return t;
  }
  void set_tag(uint8_t t) { word_ = (word_ & ~uint64_t{0xff}) | t; }
  // Moves the tag and payload of `o` here (holding none), leaving `o` empty.
  void take_payload(HeapObject& o) {
    const uint8_t t = o.tag();
    if (t == kNoPayload) return;
    heap_payload_ops::kMove[t](storage_, o.storage_);
    o.set_tag(kNoPayload);
    set_tag(t);
  }

  // The tag (bits 0-7); in a slot, also the collector state (bits 8-15) and
  // the reference count (bits 16-63: 2^48 references would need petabytes
  // of stored values, so the count never reaches the top).
  uint64_t word_ = kNoPayload;
  uint32_t readers_ = 0;       // a slot's open readers
  uint32_t charge_units_ = 0;  // what placing the object charged, in the heap's charge units
  alignas(8) unsigned char storage_[kInlineBytes];
};
static_assert(sizeof(HeapObject) == 64);

// The bytes a payload holds outside its slot that never grow after it is
// placed: the box of a boxed kind, text and name buffers, big-integer limbs
// and the short vectors fixed at creation. Storage that grows (RunVec, the
// hash index) is charged by itself and is not counted here.
uint64_t payload_fixed_bytes(const HeapObject& payload);
// The block of a text buffer: none while the text fits inside the string
// object itself.
inline constexpr size_t kInlineTextBytes = 15;
static_assert(std::string().capacity() == kInlineTextBytes, "the text a string holds without a block");
inline uint64_t text_block_bytes(const std::string& s) {
  return s.capacity() > kInlineTextBytes ? block_charge(s.capacity() + 1, 1) : 0;
}

// Container kinds by index: 2-15, 19-27, 31-35, 37-40 and 53.
inline constexpr uint64_t kContainerKindMask =
    (((uint64_t(1) << 16) - 1) & ~uint64_t(3)) | (((uint64_t(1) << 28) - 1) & ~((uint64_t(1) << 19) - 1)) |
    (((uint64_t(1) << 36) - 1) & ~((uint64_t(1) << 31) - 1)) |
    (((uint64_t(1) << 41) - 1) & ~((uint64_t(1) << 37) - 1)) | (uint64_t(1) << 53);

constexpr bool is_container_kind(HeapKind k) { return ((kContainerKindMask >> static_cast<unsigned>(k)) & 1) != 0; }

// Kinds whose payload holds no reference: child_walk yields nothing for them
// (its leaf cases name the same kinds), and the collector never walks them.
constexpr uint64_t leaf_kind_mask() {
  uint64_t m = 0;
  for (HeapKind k :
       {HeapKind::Str, HeapKind::Bytes, HeapKind::Range, HeapKind::Slice, HeapKind::Exception, HeapKind::RangeIterator,
        HeapKind::LongInt, HeapKind::Path, HeapKind::RePattern, HeapKind::ExternalFunction, HeapKind::Date,
        HeapKind::TimeDelta, HeapKind::TimeZone, HeapKind::DataclassParams}) {
    m |= uint64_t(1) << static_cast<unsigned>(k);
  }
  return m;
}
inline constexpr uint64_t kLeafKindMask = leaf_kind_mask();
constexpr bool is_leaf_kind(HeapKind k) { return ((kLeafKindMask >> static_cast<unsigned>(k)) & 1) != 0; }

// A tuple cannot change, so one that holds no reference (numbers, interned
// texts) never can: like a count iterator it cannot be part of a cycle.
inline bool HeapObject::is_container() const {
  if (kind() == HeapKind::Tuple) return get<Tuple>()->has_refs;
  if (kind() == HeapKind::ItertoolsIterator) return get<ItertoolsIterator>()->kind != ItertoolsKind::Count;
  return is_container_kind(kind());
}

template <class T>
bool HeapObject::payload_is_container(const T& payload) {
  if constexpr (std::is_same_v<T, ItertoolsIterator>) {
    return payload.kind != ItertoolsKind::Count;
  } else if constexpr (std::is_same_v<T, Tuple>) {
    return payload.has_refs;
  } else {
    return ((kContainerKindMask >> kind_index<T>()) & 1) != 0;
  }
}

}  // namespace jeq::interp
