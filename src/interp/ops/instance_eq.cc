/*
 * Answers == for an instance on the left: a class known to compare by identity is settled without
 * a call, and otherwise __eq__, identity and the dataclass fields are tried in that order. The
 * identity verdict is cached in the class with the heap's class epoch, so it is worked out again
 * once the epoch moves. NotImplemented leaves the decision to the caller.
 */
#include "interp/ops/instance_eq.h"

#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/ops/compare.h"

namespace jeq::interp {

Result<std::optional<bool>, RunError> dataclass_eq(InterpContext& ctx, HeapId self, const std::vector<StringId>& fields,
                                                   const Value& other) {
  Heap& heap = ctx.heap();
  const HeapId cls = heap.instance_class(self);
  if (!other.is(ValueKind::Ref)) return std::optional<bool>();
  const Instance* o = heap.get(other.as_ref()).get<Instance>();
  // Class ids must match exactly, so an instance of a subclass is not compared field by field.
  if (o == nullptr || o->class_id != cls) return std::optional<bool>();
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  for (StringId field : fields) {
    auto missing = [&] {
      return no_attribute_error(class_name(heap, ctx.interns(), cls), ctx.interns().get_str(field));
    };
    auto a = ctx.instance_getattr(self, field);
    JEQ_TRY(a);
    if (!*a) return err(missing());
    OwnedValue left(heap, **a);
    auto b = ctx.instance_getattr(other.as_ref(), field);
    JEQ_TRY(b);
    if (!*b) return err(missing());
    OwnedValue right(heap, **b);
    auto same = value_eq_bool(ctx, left.get(), right.get());
    JEQ_TRY(same);
    // The first unequal field ends the comparison, so a field missing after it raises nothing.
    if (!*same) return std::optional<bool>(false);
  }
  return std::optional<bool>(true);
}

bool class_compares_by_identity_slow(Heap& heap, const Interns& interns, HeapId cls) {
  ClassObject* c = heap.get(cls).get<ClassObject>();
  if (c == nullptr) return false;
  const bool has_eq = dict_get_str(c->namespace_dict, "__eq__", heap, interns) != nullptr;
  const bool fields_eq = c->dataclass.eq && class_dataclass_fields(*c, heap, interns).has_value();
  c->eq_by_identity = !has_eq && !fields_eq;
  c->eq_checked_epoch = heap.class_epoch();
  return c->eq_by_identity;
}

Result<Value, RunError> instance_eq(InterpContext& ctx, HeapId left, const Value& right) {
  Heap& heap = ctx.heap();
  // Nothing to call and no fields to compare: only identity can answer.
  if (class_compares_by_identity(heap, ctx.interns(), heap.instance_class(left))) {
    if (right.is(ValueKind::Ref) && right.as_ref() == left) return Value::boolean(true);
    return Value::not_implemented();
  }
  auto called = ctx.call_instance_dunder(left, "__eq__", {clone_ref(right, heap)});
  JEQ_TRY(called);
  // A NotImplemented returned by __eq__ goes out here too, so the fields are not compared after
  // it.
  if (*called) return **called;
  // Identity comes before the fields, so an instance equals itself even when one of its fields is
  // missing.
  if (right.is(ValueKind::Ref) && right.as_ref() == left) return Value::boolean(true);
  const HeapId cls = heap.instance_class(left);
  if (const auto flags = class_dataclass_flags(heap, ctx.interns(), cls); flags && flags->eq) {
    const auto fields = dataclass_field_names(heap, ctx.interns(), cls);
    auto same = dataclass_eq(ctx, left, fields.value_or(std::vector<StringId>{}), right);
    JEQ_TRY(same);
    if (*same) return Value::boolean(**same);
  }
  return Value::not_implemented();
}

}  // namespace jeq::interp
