#include "interp/heap/objects.h"

#include <array>

#include "base/fatal.h"

namespace jeq::interp {
namespace {

constexpr std::array<std::string_view, kHeapKindCount> kKindNames = {
    "Str", "Bytes", "List", "Deque", "Tuple", "NamedTuple", "NamedTupleClass", "Dict", "DictKeys",
    "DictItems", "DictValues", "Set", "FrozenSet", "Closure", "FunctionDefaults", "Cell", "Range",
    "Slice", "Exception", "HostClass", "HostClassType", "ClassObject", "Instance", "BoundMethod",
    "DataclassField", "ListIterator", "DequeIterator", "TupleIterator", "StrIterator", "BytesIterator",
    "RangeIterator", "DictKeyIterator", "DictItemIterator", "DictValueIterator", "SetIterator",
    "CallableIterator", "LongInt", "Module", "Coroutine", "GatherFuture", "ExternalFuture", "Path",
    "OpenFile", "RePattern", "ReMatch", "ExternalFunction", "Date", "DateTime", "TimeDelta", "TimeZone",
    "ItertoolsIterator", "DataclassParams", "Time", "Partial"};

constexpr std::array<TypeCode, 11> kItertoolsTypes = {
    TypeCode::ItertoolsCount,      TypeCode::ItertoolsRepeat,    TypeCode::ItertoolsPairwise,
    TypeCode::ItertoolsCompress,   TypeCode::ItertoolsIslice,    TypeCode::ItertoolsChain,
    TypeCode::ItertoolsCycle,      TypeCode::ItertoolsTakeWhile, TypeCode::ItertoolsDropWhile,
    TypeCode::ItertoolsFilterFalse, TypeCode::ItertoolsStarMap};

}  // namespace

std::string_view heap_kind_name(HeapKind k) {
  const auto i = static_cast<size_t>(k);
  if (i >= kKindNames.size()) fatal("invalid HeapObject kind");
  return kKindNames[i];
}

Type HeapObject::type_of() const {
  switch (kind()) {
    case HeapKind::Str: return TypeCode::Str;
    case HeapKind::Bytes: return TypeCode::Bytes;
    case HeapKind::List: return TypeCode::List;
    case HeapKind::Deque: return TypeCode::Deque;
    case HeapKind::Tuple: return TypeCode::Tuple;
    case HeapKind::NamedTuple: return TypeCode::NamedTuple;
    case HeapKind::NamedTupleClass:
    case HeapKind::HostClassType:
    case HeapKind::ClassObject: return TypeCode::Type;
    case HeapKind::Dict: {
      const Dict* d = get<Dict>();
      if (!d->kind) return TypeCode::Dict;
      return d->kind->tag == DictKind::Tag::Counter ? TypeCode::Counter : TypeCode::DefaultDict;
    }
    case HeapKind::DictKeys: return TypeCode::DictKeys;
    case HeapKind::DictItems: return TypeCode::DictItems;
    case HeapKind::DictValues: return TypeCode::DictValues;
    case HeapKind::Set: return TypeCode::Set;
    case HeapKind::FrozenSet: return TypeCode::FrozenSet;
    case HeapKind::Closure:
    case HeapKind::FunctionDefaults:
    case HeapKind::BoundMethod:
    case HeapKind::ExternalFunction: return TypeCode::Function;
    case HeapKind::Cell: return TypeCode::Cell;
    case HeapKind::Range: return TypeCode::Range;
    case HeapKind::Slice: return TypeCode::Slice;
    case HeapKind::Exception: return Type::exception(get<ExceptionObject>()->exc.exc_type);
    case HeapKind::HostClass: return TypeCode::HostClass;
    case HeapKind::Instance: return Type::instance(get<Instance>()->class_id);
    case HeapKind::DataclassField: return TypeCode::DataclassField;
    case HeapKind::ListIterator: return TypeCode::ListIterator;
    case HeapKind::DequeIterator: return TypeCode::DequeIterator;
    case HeapKind::TupleIterator: return TypeCode::TupleIterator;
    case HeapKind::StrIterator:
      return get<StrIterator>()->ascii ? TypeCode::StrAsciiIterator : TypeCode::StrIterator;
    case HeapKind::BytesIterator: return TypeCode::BytesIterator;
    case HeapKind::RangeIterator: return TypeCode::RangeIterator;
    case HeapKind::DictKeyIterator: return TypeCode::DictKeyIterator;
    case HeapKind::DictItemIterator: return TypeCode::DictItemIterator;
    case HeapKind::DictValueIterator: return TypeCode::DictValueIterator;
    case HeapKind::SetIterator: return TypeCode::SetIterator;
    case HeapKind::CallableIterator: return TypeCode::CallableIterator;
    case HeapKind::LongInt: return TypeCode::Int;
    case HeapKind::Module: return TypeCode::Module;
    case HeapKind::Coroutine:
    case HeapKind::GatherFuture:
    case HeapKind::ExternalFuture: return TypeCode::Coroutine;
    case HeapKind::Path: return TypeCode::Path;
    case HeapKind::OpenFile: {
      const OpenFile* f = get<OpenFile>();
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
    case HeapKind::ItertoolsIterator:
      return kItertoolsTypes[static_cast<size_t>(get<ItertoolsIterator>()->kind)];
    case HeapKind::DataclassParams: return TypeCode::DataclassParams;
    case HeapKind::Time: return TypeCode::Time;
    case HeapKind::Partial: return TypeCode::Partial;
  }
  fatal("invalid HeapObject kind");
}

static_assert(is_container_kind(HeapKind::List) && is_container_kind(HeapKind::Cell) &&
              !is_container_kind(HeapKind::Range) && is_container_kind(HeapKind::HostClass) &&
              is_container_kind(HeapKind::DequeIterator) && !is_container_kind(HeapKind::StrIterator) &&
              is_container_kind(HeapKind::SetIterator) && !is_container_kind(HeapKind::LongInt) &&
              is_container_kind(HeapKind::ExternalFuture) && !is_container_kind(HeapKind::Path) &&
              !is_container_kind(HeapKind::ItertoolsIterator) && is_container_kind(HeapKind::Partial) &&
              !is_container_kind(HeapKind::Time));
static_assert(HeapObject::kind_index<Partial>() == 53 && HeapObject::kind_index<HeapStr>() == 0);

}  // namespace jeq::interp
