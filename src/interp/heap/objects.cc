/*
 * Answers two questions about a heap object from its kind tag: how many bytes its payload keeps in
 * blocks fixed at placement, and which Python type it shows to the program. Both switches read the
 * tag first and only then fetch the payload as that kind, so the fetched pointer is used without a
 * null test. The small helpers at the top each price one sort of block, and the byte switch adds
 * up those that a kind owns. Tables indexed by enum value supply kind names and itertools types,
 * so their order is tied to the enums. The assertions at the end check at compile time that the
 * kind numbering and the container mask still agree.
 */
#include "interp/heap/objects.h"

#include <array>

#include "base/fatal.h"

namespace jeq::interp {
namespace {

// Indexed by the numeric value of HeapKind, so the order must follow the enum: 0 gives "Str" and
// 53 gives "Partial". The array size rejects a surplus name, but a forgotten one would compile and
// leave an empty name at the end, with later names shifted.
constexpr std::array<std::string_view, kHeapKindCount> kKindNames = {"Str",
                                                                     "Bytes",
                                                                     "List",
                                                                     "Deque",
                                                                     "Tuple",
                                                                     "NamedTuple",
                                                                     "NamedTupleClass",
                                                                     "Dict",
                                                                     "DictKeys",
                                                                     "DictItems",
                                                                     "DictValues",
                                                                     "Set",
                                                                     "FrozenSet",
                                                                     "Closure",
                                                                     "FunctionDefaults",
                                                                     "Cell",
                                                                     "Range",
                                                                     "Slice",
                                                                     "Exception",
                                                                     "HostClass",
                                                                     "HostClassType",
                                                                     "ClassObject",
                                                                     "Instance",
                                                                     "BoundMethod",
                                                                     "DataclassField",
                                                                     "ListIterator",
                                                                     "DequeIterator",
                                                                     "TupleIterator",
                                                                     "StrIterator",
                                                                     "BytesIterator",
                                                                     "RangeIterator",
                                                                     "DictKeyIterator",
                                                                     "DictItemIterator",
                                                                     "DictValueIterator",
                                                                     "SetIterator",
                                                                     "CallableIterator",
                                                                     "LongInt",
                                                                     "Module",
                                                                     "Coroutine",
                                                                     "GatherFuture",
                                                                     "ExternalFuture",
                                                                     "Path",
                                                                     "OpenFile",
                                                                     "RePattern",
                                                                     "ReMatch",
                                                                     "ExternalFunction",
                                                                     "Date",
                                                                     "DateTime",
                                                                     "TimeDelta",
                                                                     "TimeZone",
                                                                     "ItertoolsIterator",
                                                                     "DataclassParams",
                                                                     "Time",
                                                                     "Partial"};

// A loop's rows stand for the iterator of the list zip or enumerate would
// have made.
constexpr std::array<TypeCode, 12> kItertoolsTypes = {TypeCode::ItertoolsCount,     TypeCode::ItertoolsRepeat,
                                                      TypeCode::ItertoolsPairwise,  TypeCode::ItertoolsCompress,
                                                      TypeCode::ItertoolsIslice,    TypeCode::ItertoolsChain,
                                                      TypeCode::ItertoolsCycle,     TypeCode::ItertoolsTakeWhile,
                                                      TypeCode::ItertoolsDropWhile, TypeCode::ItertoolsFilterFalse,
                                                      TypeCode::ItertoolsStarMap,   TypeCode::ListIterator};

// Goes by capacity, not length: a text of 15 bytes or fewer in the string's own buffer adds 0,
// while a capacity of 30 is charged as a block of 31, the extra byte being the terminator.
uint64_t text_bytes(const std::string& s) { return text_block_bytes(s); }

// Prices the element array alone. Where the elements are strings, the caller must add each
// string's own text block.
template <class T>
uint64_t vector_bytes(const std::vector<T>& v) {
  // Capacity is what the vector allocated; size would miss the spare room.
  return block_charge(v.capacity(), sizeof(T));
}

// The block behind a boxed kind's pointer; an inline kind lies in the slot and adds 0. A kind that
// becomes boxed through kBoxed needs this call in its case of payload_fixed_bytes, or its box goes
// uncharged.
template <class T>
uint64_t box_bytes() {
  return kBoxed<T> ? block_charge(1, sizeof(T)) : 0;
}

// Shared by exception objects and failed external futures. It adds the argument's text, if there
// is one, and the block of the unicode or JSON details when the data holds them. A kept traceback
// is left out because it is charged to the object separately.
uint64_t exception_bytes(const SimpleException& e) {
  uint64_t n = e.arg ? text_bytes(*e.arg) : 0;
  if (const auto* u = e.data.as_unicode()) n += block_charge(1, sizeof(*u));
  if (const auto* j = e.data.as_json()) n += block_charge(1, sizeof(*j));
  return n;
}

uint64_t big_int_bytes(const BigInt& b) {
  // GMP's allocated limb count, not the used count, whose sign carries the number's sign. With
  // 8-byte limbs, an allocation of 3 limbs is charged as block_charge(3, 8), even if the value
  // fills only one.
  const auto limbs = static_cast<uint64_t>(b.raw()->_mp_alloc);
  return block_charge(limbs, sizeof(mp_limb_t));
}

// Only a Counter or defaultdict has this extra block; a plain dict has a null kind and adds 0.
// Taking the Dict by reference lets it serve both a boxed dict and the namespaces embedded in
// modules, classes and host objects.
uint64_t dict_kind_bytes(const Dict& d) { return d.kind ? block_charge(1, sizeof(DictKind)) : 0; }

}  // namespace

// Needs only the tag and payload, so it works on an object not yet in a slot. The object must hold
// a payload, since an empty one matches no case and ends in the fatal call.
uint64_t payload_fixed_bytes(const HeapObject& payload) {
  const HeapObject& o = payload;
  switch (o.kind()) {
    case HeapKind::Str: return text_bytes(o.get<HeapStr>()->text);
    case HeapKind::Bytes: return text_bytes(o.get<HeapBytes>()->bytes);
    case HeapKind::NamedTuple: {
      const NamedTuple* n = o.get<NamedTuple>();
      // Both name vectors are summed, so it makes no difference whether the names are kept as ids
      // or as owned texts. The items are absent because a RunVec charges its own block.
      uint64_t bytes = box_bytes<NamedTuple>() + text_bytes(n->type_name) + vector_bytes(n->field_names) +
                       vector_bytes(n->field_texts);
      // The vector's array already covers the string objects; this adds the separate blocks of
      // names longer than 15 bytes.
      for (const std::string& f : n->field_texts) bytes += text_bytes(f);
      return bytes;
    }
    case HeapKind::NamedTupleClass: {
      const NamedTupleClass* n = o.get<NamedTupleClass>();
      // Same sum as for a named tuple. The defaults charge themselves, and module_name lies inside
      // the box.
      uint64_t bytes = box_bytes<NamedTupleClass>() + text_bytes(n->type_name) + vector_bytes(n->field_names) +
                       vector_bytes(n->field_texts);
      for (const std::string& f : n->field_texts) bytes += text_bytes(f);
      return bytes;
    }
    case HeapKind::Dict: return box_bytes<Dict>() + dict_kind_bytes(*o.get<Dict>());
    case HeapKind::Exception: return box_bytes<ExceptionObject>() + exception_bytes(o.get<ExceptionObject>()->exc);
    // The class name belongs to the HostClassType object and is charged there, not once per
    // instance.
    case HeapKind::HostClass: return box_bytes<HostClass>() + dict_kind_bytes(o.get<HostClass>()->attrs);
    case HeapKind::HostClassType: {
      const HostClassType* h = o.get<HostClassType>();
      return box_bytes<HostClassType>() + text_bytes(h->name) + dict_kind_bytes(h->namespace_dict);
    }
    case HeapKind::ClassObject: {
      const ClassObject* c = o.get<ClassObject>();
      // Only an owned name text can have a block here; a name given by id lives with the interned
      // strings.
      return box_bytes<ClassObject>() + text_bytes(c->name.text) + dict_kind_bytes(c->namespace_dict);
    }
    // An instance is placed without attributes: the block it gains later is
    // charged to its slot as it grows.
    case HeapKind::Instance: return 0;
    // The number object is inline, so its limbs are the whole charge.
    case HeapKind::LongInt: return big_int_bytes(o.get<LongInt>()->value);
    case HeapKind::Module: return box_bytes<Module>() + dict_kind_bytes(o.get<Module>()->namespace_dict);
    case HeapKind::GatherFuture: return box_bytes<GatherFuture>();
    case HeapKind::ExternalFuture: {
      const ExternalFuture* f = o.get<ExternalFuture>();
      // A future may already hold its failure when it is placed, and that exception's blocks are
      // then part of the fixed charge.
      return box_bytes<ExternalFuture>() + (f->failed ? exception_bytes(*f->failed) : 0);
    }
    case HeapKind::Path: return text_bytes(o.get<Path>()->text);
    case HeapKind::OpenFile: return box_bytes<OpenFile>() + text_bytes(o.get<OpenFile>()->path);
    case HeapKind::RePattern: {
      const RePattern* p = o.get<RePattern>();
      // Uses the program size recorded in the object instead of measuring the programs now, so
      // match and fullmatch programs compiled on first use do not alter this sum.
      return box_bytes<RePattern>() + text_bytes(p->pattern) + p->program_bytes;
    }
    case HeapKind::ReMatch: {
      const ReMatch* m = o.get<ReMatch>();
      uint64_t names = vector_bytes(m->group_names);
      // As with field names, the array holds the name-and-number pairs and this loop adds the
      // blocks of the long names.
      for (const auto& [name, number] : m->group_names) names += text_bytes(name);
      return box_bytes<ReMatch>() + vector_bytes(m->groups) + names;
    }
    case HeapKind::ExternalFunction: {
      const auto& name = o.get<ExternalFunction>()->name;
      // Each function object is charged for the whole shared name, even when several share one
      // string. A null name adds 0.
      return name ? block_charge(1, sizeof(std::string) + 16) + text_bytes(*name) : 0;
    }
    case HeapKind::TimeZone: {
      const TimeZone* z = o.get<TimeZone>();
      return z->name ? text_bytes(*z->name) : 0;
    }
    case HeapKind::DateTime: {
      // Each aware datetime keeps its own copy of the zone's name.
      const DateTime* d = o.get<DateTime>();
      return box_bytes<DateTime>() + (d->zone_name ? text_bytes(*d->zone_name) : 0);
    }
    // From here to Closure the box is the only fixed block: argument lists, rings, cells and set
    // storage charge themselves as they grow.
    case HeapKind::Partial: return box_bytes<Partial>();
    case HeapKind::ItertoolsIterator: return box_bytes<ItertoolsIterator>();
    case HeapKind::Deque: return box_bytes<Deque>();
    case HeapKind::Set: return box_bytes<Set>();
    case HeapKind::FrozenSet: return box_bytes<FrozenSet>();
    case HeapKind::Closure: return box_bytes<Closure>();
    // These kinds are inline and own no text buffer, so nothing fixed lies outside the slot. They
    // are listed by name, with no default case, so that a compiler's switch warning can point out
    // a newly added kind.
    case HeapKind::List:
    case HeapKind::Tuple:
    case HeapKind::DictKeys:
    case HeapKind::DictItems:
    case HeapKind::DictValues:
    case HeapKind::FunctionDefaults:
    case HeapKind::Cell:
    case HeapKind::Range:
    case HeapKind::Slice:
    case HeapKind::BoundMethod:
    case HeapKind::DataclassField:
    case HeapKind::ListIterator:
    case HeapKind::DequeIterator:
    case HeapKind::TupleIterator:
    case HeapKind::StrIterator:
    case HeapKind::BytesIterator:
    case HeapKind::RangeIterator:
    case HeapKind::DictKeyIterator:
    case HeapKind::DictItemIterator:
    case HeapKind::DictValueIterator:
    case HeapKind::SetIterator:
    case HeapKind::CallableIterator:
    case HeapKind::Coroutine:
    case HeapKind::Date:
    case HeapKind::TimeDelta:
    case HeapKind::DataclassParams:
    case HeapKind::Time: return 0;
  }
  // Reached only when the tag is no HeapKind, such as the 0xff of an object without a payload.
  fatal("invalid HeapObject kind");
}

std::string_view heap_kind_name(HeapKind k) {
  const auto i = static_cast<size_t>(k);
  // kind() casts the raw tag, so an empty object gives 255, which would read past the 54 names.
  if (i >= kKindNames.size()) fatal("invalid HeapObject kind");
  return kKindNames[i];
}

// Most kinds map straight from the tag. Dicts, exceptions, instances, str iterators, files and
// itertools iterators also read their payload, so the object must stay in place during the call.
Type HeapObject::type_of() const {
  switch (kind()) {
    case HeapKind::Str: return TypeCode::Str;
    case HeapKind::Bytes: return TypeCode::Bytes;
    case HeapKind::List: return TypeCode::List;
    case HeapKind::Deque: return TypeCode::Deque;
    case HeapKind::Tuple: return TypeCode::Tuple;
    case HeapKind::NamedTuple: return TypeCode::NamedTuple;
    // All three are classes in Python terms, so their own type is `type`.
    case HeapKind::NamedTupleClass:
    case HeapKind::HostClassType:
    case HeapKind::ClassObject: return TypeCode::Type;
    case HeapKind::Dict: {
      const Dict* d = get<Dict>();
      if (!d->kind) return TypeCode::Dict;
      // Every tag other than Counter is reported as defaultdict, so a further dict kind would need
      // its own test here.
      return d->kind->tag == DictKind::Tag::Counter ? TypeCode::Counter : TypeCode::DefaultDict;
    }
    case HeapKind::DictKeys: return TypeCode::DictKeys;
    case HeapKind::DictItems: return TypeCode::DictItems;
    case HeapKind::DictValues: return TypeCode::DictValues;
    case HeapKind::Set: return TypeCode::Set;
    case HeapKind::FrozenSet: return TypeCode::FrozenSet;
    // Four kinds share one Python type; code that must tell them apart has to test kind().
    case HeapKind::Closure:
    case HeapKind::FunctionDefaults:
    case HeapKind::BoundMethod:
    case HeapKind::ExternalFunction: return TypeCode::Function;
    case HeapKind::Cell: return TypeCode::Cell;
    case HeapKind::Range: return TypeCode::Range;
    case HeapKind::Slice: return TypeCode::Slice;
    case HeapKind::Exception: return Type::exception(get<ExceptionObject>()->exc.exc_type);
    case HeapKind::HostClass: return TypeCode::HostClass;
    // The type carries the class id, not a name; turning it into text needs the heap, as type_name
    // does.
    case HeapKind::Instance: return Type::instance(get<Instance>()->class_id);
    case HeapKind::DataclassField: return TypeCode::DataclassField;
    case HeapKind::ListIterator: return TypeCode::ListIterator;
    case HeapKind::DequeIterator: return TypeCode::DequeIterator;
    case HeapKind::TupleIterator: return TypeCode::TupleIterator;
    case HeapKind::StrIterator: return get<StrIterator>()->ascii ? TypeCode::StrAsciiIterator : TypeCode::StrIterator;
    case HeapKind::BytesIterator: return TypeCode::BytesIterator;
    case HeapKind::RangeIterator: return TypeCode::RangeIterator;
    case HeapKind::DictKeyIterator: return TypeCode::DictKeyIterator;
    case HeapKind::DictItemIterator: return TypeCode::DictItemIterator;
    case HeapKind::DictValueIterator: return TypeCode::DictValueIterator;
    case HeapKind::SetIterator: return TypeCode::SetIterator;
    case HeapKind::CallableIterator: return TypeCode::CallableIterator;
    // Python has a single int type, so a big integer must not be distinguishable by type from a
    // small one.
    case HeapKind::LongInt: return TypeCode::Int;
    case HeapKind::Module: return TypeCode::Module;
    case HeapKind::Coroutine:
    case HeapKind::GatherFuture:
    case HeapKind::ExternalFuture: return TypeCode::Coroutine;
    case HeapKind::Path: return TypeCode::Path;
    case HeapKind::OpenFile: {
      const OpenFile* f = get<OpenFile>();
      // Text mode decides first, whatever mode_kind is. For a binary file 1, 3 and 5 give
      // BufferedRandom, 0 gives BufferedReader and the rest BufferedWriter: mode_kind 3 is
      // BufferedRandom when binary but TextIOWrapper when text.
      if (!f->binary) return TypeCode::TextIOWrapper;
      if (f->mode_kind == 1 || f->mode_kind == 3 || f->mode_kind == 5) return TypeCode::BufferedRandom;
      return f->mode_kind == 0 ? TypeCode::BufferedReader : TypeCode::BufferedWriter;
    }
    case HeapKind::RePattern: return TypeCode::RePattern;
    case HeapKind::ReMatch: return TypeCode::ReMatch;
    case HeapKind::Date: return TypeCode::Date;
    case HeapKind::DateTime: return TypeCode::DateTime;
    case HeapKind::TimeDelta: return TypeCode::TimeDelta;
    case HeapKind::TimeZone: return TypeCode::TimeZone;
    // Indexed with no range check, so the table must keep ItertoolsKind's order and gain an entry
    // with each new kind. Rows, at index 11, reads the final entry, ListIterator.
    case HeapKind::ItertoolsIterator: return kItertoolsTypes[static_cast<size_t>(get<ItertoolsIterator>()->kind)];
    case HeapKind::DataclassParams: return TypeCode::DataclassParams;
    case HeapKind::Time: return TypeCode::Time;
    case HeapKind::Partial: return TypeCode::Partial;
  }
  fatal("invalid HeapObject kind");
}

// Probes the edges of the mask's hand-written ranges: Cell (15) is inside and Range (16) outside,
// ExternalFuture (40) inside and Path (41) outside. ItertoolsIterator is outside the mask because
// HeapObject::is_container decides it by the iterator's own kind.
static_assert(is_container_kind(HeapKind::List) && is_container_kind(HeapKind::Cell) &&
              !is_container_kind(HeapKind::Range) && is_container_kind(HeapKind::HostClass) &&
              is_container_kind(HeapKind::DequeIterator) && !is_container_kind(HeapKind::StrIterator) &&
              is_container_kind(HeapKind::SetIterator) && !is_container_kind(HeapKind::LongInt) &&
              is_container_kind(HeapKind::ExternalFuture) && !is_container_kind(HeapKind::Path) &&
              !is_container_kind(HeapKind::ItertoolsIterator) && is_container_kind(HeapKind::Partial) &&
              !is_container_kind(HeapKind::Time));
// fill() stores a type's place in HeapPayloads as the tag, and kind() reads that tag back as a
// HeapKind, so the two lists must run in the same order. Checking the first and last places
// catches an entry added to or dropped from the type list, but not two swapped in the middle.
static_assert(HeapObject::kind_index<Partial>() == 53 && HeapObject::kind_index<HeapStr>() == 0);

}  // namespace jeq::interp
