// The generated constructors: the __init__ of a dataclass without its own,
// and the __new__ of a named-tuple class. Both bind a call to the class's
// fields with CPython's texts; a dataclass looks at the keywords before the
// positional count, a named tuple at the count first.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/dict.h"
#include "interp/heap/instance_attrs.h"
#include "interp/heap/names.h"
#include "interp/modules/modules.h"
#include "interp/ops/arg_errors.h"

namespace jeq::interp::modules {
namespace {

// One slot per field, each empty or holding one reference.
class Slots {
 public:
  Slots(Heap& heap, size_t n) : heap_(heap), values_(n) {}
  // Releases whatever the slots still hold, so a constructor can return an error at any point.
  // Code that hands a reference on must empty its slot first.
  ~Slots() {
    for (const std::optional<Value>& v : values_) {
      if (v) heap_.release(*v);
    }
  }
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  std::optional<Value>& operator[](size_t i) { return values_[i]; }
  size_t size() const { return values_.size(); }
  // The values, every slot filled, moved into a charged vector.
  Result<ValueVec, RunError> take_all() {
    ValueVec out;
    // Reserving before the first move means a refused charge returns with every slot still owning
    // its value, for the destructor to release.
    if (auto r = out.reserve(heap_.account(), values_.size()); !r.ok()) return err(r.error().into_run_error());
    for (std::optional<Value>& v : values_) {
      if (!v) fatal("all slots bound");
      push_reserved(out, *v);
      // Emptied without a release, because `out` now owns the reference.
      v.reset();
    }
    return out;
  }

 private:
  Heap& heap_;
  std::vector<std::optional<Value>> values_;
};

std::string keyword_text(const Value& name, const Heap& heap, const Interns& interns) {
  KwargName k = arg_name_string_id(name, heap);
  if (k.kind == KwargName::Kind::NotStr) fatal("DictMerge rejects non-string keys before the call");
  return std::string(k.text(interns));
}

// The keyword's field, or none.
template <class NameAt>
std::optional<size_t> field_index(std::string_view keyword, size_t n, NameAt name_at) {
  for (size_t i = 0; i < n; ++i) {
    if (name_at(i) == keyword) return i;
  }
  return std::nullopt;
}

}  // namespace

// Fills the slots from positionals, then keywords, then defaults, and reports every binding error
// before the first attribute is stored, so a bad call leaves the instance as it was. The pack is
// released once the slots hold references of their own.
Result<CallResult, RunError> dataclass_init(Vm& vm, HeapId cls, HeapId instance, ArgValues args) {
  Heap& heap = vm.heap();
  const std::optional<HeapId> fields_dict = is_dataclass(heap, vm.interns(), cls);
  if (!fields_dict) fatal("dataclass_init requires __dataclass_fields__");
  // The fields in dict order: name and default (borrowed from the field
  // objects, which the class keeps alive through the call).
  std::vector<std::pair<StringId, std::optional<Value>>> fields;
  for (const DictEntry& e : heap.get(*fields_dict).get<Dict>()->entries) {
    // Entries whose value is not a DataclassField object are passed over, so they take no part in
    // the positional order or the count.
    if (!e.value.is(ValueKind::Ref)) continue;
    if (const auto* f = heap.get(e.value.as_ref()).get<DataclassField>())
      fields.emplace_back(f->name, f->default_value);
  }
  const std::string function = class_name(heap, vm.interns(), cls) + ".__init__";
  const size_t n = fields.size();
  auto name_at = [&](size_t i) { return vm.name_text(fields[i].first); };
  Slots slots(heap, n);
  const size_t given = args.positional_count();
  for (size_t i = 0; i < given; ++i) {
    const Value v = clone_ref(args.positional_at(i), heap);
    // Surplus positionals are dropped here rather than refused, since a keyword error has to win
    // over the count error. `given` still remembers how many there were.
    if (i < n) {
      slots[i] = v;
    } else {
      heap.release(v);
    }
  }
  std::optional<RunError> keyword_error;
  if (args.has_keywords()) {
    const KwargsValues& kw = args.keywords;
    // Stops at the first bad keyword. A slot already filled, by a positional or an earlier
    // keyword, makes the keyword a duplicate.
    for (size_t k = 0; k < kw.size() && !keyword_error; ++k) {
      const std::string keyword = keyword_text(kw.name(k), heap, vm.interns());
      const std::optional<size_t> i = field_index(keyword, n, name_at);
      if (!i) {
        keyword_error = unexpected_keyword_error(function, keyword);
      } else if (slots[*i]) {
        keyword_error = duplicate_argument_error(function, keyword);
      } else {
        slots[*i] = clone_ref(kw.value(k), heap);
      }
    }
  }
  // Comes before the error returns so that each of them leaves the pack released. The error texts
  // were built from copied strings and do not depend on it.
  release_args(heap, args);
  if (keyword_error) return err(std::move(*keyword_error));
  if (given > n) {
    size_t required = 0;
    for (const auto& f : fields) required += f.second ? 0 : 1;
    // The added ones count self. With two fields, one of them with a default, and three values
    // passed, the arguments are 2 required, 3 at most and 4 given.
    return err(exc_error(ExcType::TypeError, too_many_positional_error(function, required + 1, n + 1, given + 1, 0)));
  }
  std::vector<std::string> missing;
  for (size_t i = 0; i < n; ++i) {
    if (slots[i]) continue;
    if (fields[i].second) {
      // The field object keeps its own reference to the default, so the slot needs another one to
      // give away.
      slots[i] = clone_ref(*fields[i].second, heap);
    } else {
      missing.emplace_back(name_at(i));
    }
  }
  if (!missing.empty()) return err(missing_positional_error(function, missing));
  for (size_t i = 0; i < n; ++i) {
    const Value v = *slots[i];
    // The reference goes to the store on the next line. Were the slot left filled, its destructor
    // would release the same reference again.
    slots[i].reset();
    auto stored = instance_store_name(vm, instance, fields[i].first, v);
    JEQ_TRY(stored);
    // A store that replaced an earlier attribute value hands the old one back, and it is released
    // here.
    if (*stored) heap.release(**stored);
  }
  // The result carries a reference of its own, apart from the one the caller holds.
  heap.inc_ref(instance);
  return CallResult(call::Value{Value::ref(instance)});
}

// Refuses a surplus of positionals before looking at any keyword, then fills the slots from
// positionals, keywords and the class's defaults. The tuple object is made only once every slot is
// filled.
Result<CallResult, RunError> construct_namedtuple(Vm& vm, HeapId cls, ArgValues args) {
  Heap& heap = vm.heap();
  const NamedTupleClass& c = *heap.get(cls).get<NamedTupleClass>();
  const std::string function = c.type_name + ".__new__";
  const size_t n = named_tuple_field_count(c);
  const size_t given = args.positional_count();
  if (given > n) {
    release_args(heap, args);
    return err(exc_error(ExcType::TypeError, too_many_positional_error(function, n + 1, n + 1, given + 1, 0)));
  }
  auto name_at = [&](size_t i) { return named_tuple_field(*heap.get(cls).get<NamedTupleClass>(), vm.interns(), i); };
  Slots slots(heap, n);
  for (size_t i = 0; i < given; ++i) slots[i] = clone_ref(args.positional_at(i), heap);
  std::optional<RunError> keyword_error;
  if (args.has_keywords()) {
    const KwargsValues& kw = args.keywords;
    // Goes through all keywords even after an error, but keeps only the first error. Values bound
    // after it are released with the slots.
    for (size_t k = 0; k < kw.size(); ++k) {
      const std::string keyword = keyword_text(kw.name(k), heap, vm.interns());
      const std::optional<size_t> i = field_index(keyword, n, name_at);
      if (i && !slots[*i]) {
        slots[*i] = clone_ref(kw.value(k), heap);
      } else if (!keyword_error) {
        keyword_error = i ? duplicate_argument_error(function, keyword) : unexpected_keyword_error(function, keyword);
      }
    }
  }
  release_args(heap, args);
  if (keyword_error) return err(std::move(*keyword_error));
  const NamedTupleClass& now = *heap.get(cls).get<NamedTupleClass>();
  // Defaults belong to the last k fields. With three fields and one default, n - k = 2, so only
  // field 2 has a fallback, defaults[0]. The min keeps n - k from wrapping below zero.
  const size_t k = std::min(now.defaults.size(), n);
  std::vector<std::string> missing;
  for (size_t i = 0; i < n; ++i) {
    if (slots[i]) continue;
    if (i >= n - k) {
      slots[i] = clone_ref(now.defaults[i - (n - k)], heap);
    } else {
      missing.emplace_back(name_at(i));
    }
  }
  if (!missing.empty()) return err(missing_positional_error(function, missing));
  // Must follow the check for missing fields, because take_all treats an empty slot as fatal.
  auto items = slots.take_all();
  JEQ_TRY(items);
  NamedTuple t;
  t.class_id = cls;
  t.type_name = now.type_name;
  t.field_names = now.field_names;
  t.field_texts = now.field_texts;
  // Has to run before the items are moved into the tuple on the next line, which leaves the source
  // vector without them.
  for (const Value& v : *items) t.has_refs = t.has_refs || v.is(ValueKind::Ref);
  t.items = std::move(*items);
  // The tuple stores the class id, so it needs a reference that keeps the class alive as long as
  // the tuple.
  heap.inc_ref(cls);
  auto made = heap.new_object(std::move(t));
  JEQ_TRY(made);
  return CallResult(call::Value{*made});
}

}  // namespace jeq::interp::modules
