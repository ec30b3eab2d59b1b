// Equality of instances of user classes: the class's __eq__ when it has one
// (whatever it returns), identity, then field by field for an eq dataclass.
#pragma once

#include <optional>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/heap/typed_eq.h"

namespace jeq::interp {

// Whether the instances of the class `cls` compare by identity alone: no
// __eq__ in its namespace (whatever it is bound to) and no field comparison
// of an eq dataclass. == between two such instances then runs no code: the
// step, its reflection and the identity fallback answer their identity. The
// answer stays in the class while the heap's class epoch stands, so the hot
// paths read a flag; a write to any class namespace makes the next reader
// look again. False for an id that is no user class.
bool class_compares_by_identity_slow(Heap& heap, const Interns& interns, HeapId cls);
[[gnu::always_inline]] inline bool class_compares_by_identity(Heap& heap, const Interns& interns, HeapId cls) {
  const ClassObject* c = heap.get(cls).get<ClassObject>();
  if (c != nullptr && c->eq_checked_epoch == heap.class_epoch()) [[likely]]
    return c->eq_by_identity;
  return class_compares_by_identity_slow(heap, interns, cls);
}

// The class of an instance whose class compares by identity; none for
// every other value.
[[gnu::always_inline]] inline std::optional<HeapId> identity_instance_class(Heap& heap, const Interns& interns,
                                                                            const Value& v) {
  if (!v.is(ValueKind::Ref)) return std::nullopt;
  const Instance* i = heap.get(v.as_ref()).get<Instance>();
  if (i == nullptr || !class_compares_by_identity(heap, interns, i->class_id)) return std::nullopt;
  return i->class_id;
}

// a == b for two instances whose classes compare by identity: whether they
// are the same object, with nothing looked up or called. None for every
// other pair, which the full steps decide.
[[gnu::always_inline]] inline std::optional<bool> identity_instances_eq(Heap& heap, const Interns& interns,
                                                                        const Value& a, const Value& b) {
  const auto left = identity_instance_class(heap, interns, a);
  if (!left) return std::nullopt;
  if (!b.is(ValueKind::Ref)) return std::nullopt;
  const Instance* i = heap.get(b.as_ref()).get<Instance>();
  if (i == nullptr || (i->class_id != *left && !class_compares_by_identity(heap, interns, i->class_id))) {
    return std::nullopt;
  }
  return a.as_ref() == b.as_ref();
}

// The comparisons of a search for one value x among items (membership and
// the index, count and remove methods), in either operand order: identity
// first, then, when x and the item are both instances whose classes compare
// by identity, unequal. The class of x is looked at once and again only
// after a class namespace changed (code run by the search's other
// comparisons may change one).
class IdentitySearch {
 public:
  IdentitySearch(Heap& heap, const Interns& interns, const Value& x)
      : heap_(heap), interns_(interns), x_(x), epoch_(heap.class_epoch()) {
    refresh();
  }
  // Whether x == item is decided with no code run; the answer in `equal`.
  [[gnu::always_inline]] bool decided(const Value& item, bool& equal) {
    if (is_identical(item, x_)) {
      equal = true;
      return true;
    }
    if (!item.is(ValueKind::Ref)) return false;
    if (heap_.class_epoch() != epoch_) [[unlikely]]
      refresh();
    if (!x_class_) return false;
    const Instance* i = heap_.get(item.as_ref()).get<Instance>();
    if (i == nullptr) return false;
    if (i->class_id != *x_class_ && !class_compares_by_identity(heap_, interns_, i->class_id)) return false;
    equal = false;
    return true;
  }

 private:
  void refresh() {
    epoch_ = heap_.class_epoch();
    x_class_ = identity_instance_class(heap_, interns_, x_);
  }

  Heap& heap_;
  const Interns& interns_;
  Value x_;
  uint64_t epoch_;
  std::optional<HeapId> x_class_;
};

// One == step with an instance (borrowed) on the left: __eq__'s result
// (owned, any value), True for the instance itself, a dataclass's field
// comparison, else NotImplemented.
Result<Value, RunError> instance_eq(InterpContext& ctx, HeapId left, const Value& right);

// Field-by-field equality of two instances of one dataclass; none (not
// applicable) when `other` is no instance of the same class. A field missing
// on either side is the AttributeError of a missing attribute.
Result<std::optional<bool>, RunError> dataclass_eq(InterpContext& ctx, HeapId self, const std::vector<StringId>& fields,
                                                   const Value& other);

}  // namespace jeq::interp
