// dataclasses: dataclass() with its options (only eq and frozen may differ
// from their defaults), the decorator a call without a class returns, and
// is_dataclass.
#include <array>
#include <string>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/native_packs.h"
#include "interp/args/records.h"
#include "interp/heap/names.h"
#include "interp/modules/modules.h"

namespace jeq::interp::modules {
namespace {

// Runs the calls into the dataclasses module, with call_dataclasses choosing the handler. A
// dataclass() call turns its options into truth values and refuses unsupported changes, then
// decorates the class it was given. Without a class it returns a function value that carries the
// eq and frozen choices. Calling that value comes back through call_dataclasses to `configured`,
// which decorates with the carried options.
struct Option {
  std::string_view name;
  bool fallback;   // the default
  bool supported;  // may differ from the default
};
// In signature order, after cls.
constexpr std::array<Option, 10> kOptions = {{{"init", true, false},
                                              {"repr", true, false},
                                              {"eq", true, true},
                                              {"order", false, false},
                                              {"unsafe_hash", false, false},
                                              {"frozen", false, true},
                                              {"match_args", true, false},
                                              {"kw_only", false, false},
                                              {"slots", false, false},
                                              {"weakref_slot", false, false}}};
// These index kOptions and the truth array, so they must change together with the order of the
// table: entry 2 is "eq" and entry 5 is "frozen".
constexpr size_t kEq = 2;
constexpr size_t kFrozen = 5;

Result<CallResult, RunError> decorated(Vm& vm, Value cls, DataclassOptions options) {
  auto r = dataclass_decorate(vm, cls, options);
  JEQ_TRY(r);
  return CallResult(call::Value{*r});
}

Result<CallResult, RunError> dataclass(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  // Eleven parameters are cls at index 0 and the ten options after it, hence the i + 1 when an
  // option is taken.
  BoundArgs<11> bound(kDataclassSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  std::array<bool, kOptions.size()> truth{};
  for (size_t i = 0; i < kOptions.size(); ++i) {
    truth[i] = kOptions[i].fallback;
    if (std::optional<Value> v = bound.take(i + 1)) {
      // Owns the taken value so that it is released even when its truth test fails.
      OwnedValue held(heap, *v);
      auto t = vm.truth(*v);
      JEQ_TRY(t);
      truth[i] = *t;
    }
  }
  // Runs after all the truth tests, so an error raised by one of them comes before any refusal.
  // Truth is compared, not presence: order=0 passes because it equals the default, while order=1
  // is refused.
  for (size_t i = 0; i < kOptions.size(); ++i) {
    if (!kOptions[i].supported && truth[i] != kOptions[i].fallback) {
      return err(exc_error(ExcType::NotImplementedError,
                           "dataclass() does not yet support the " + std::string(kOptions[i].name) + " option"));
    }
  }
  const DataclassOptions options{truth[kFrozen], truth[kEq]};
  std::optional<Value> cls = bound.take(0);
  // An explicit None counts as no class, so dataclass(None) also returns a decorator.
  if (!cls || cls->is(ValueKind::None)) {
    return CallResult(call::Value{Value::module_function(ModuleFunctionKind::configured_dataclass(options))});
  }
  return decorated(vm, *cls, options);
}

Result<CallResult, RunError> configured(Vm& vm, DataclassOptions options, ArgValues args) {
  BoundArgs<1> bound(kDataclassWrapSignature, vm.heap());
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  auto cls = bound.take_required(0);
  JEQ_TRY(cls);
  return decorated(vm, *cls, options);
}

// Instances are judged by their class, and host classes by the flag on their class type. Values
// that are not heap references are never dataclasses.
bool counts_as_dataclass(Vm& vm, const Value& v) {
  if (!v.is(ValueKind::Ref)) return false;
  Heap& heap = vm.heap();
  const HeapObject& o = heap.get(v.as_ref());
  switch (o.kind()) {
    case HeapKind::ClassObject: return is_dataclass(heap, vm.interns(), v.as_ref()).has_value();
    case HeapKind::Instance: return is_dataclass(heap, vm.interns(), o.get<Instance>()->class_id).has_value();
    case HeapKind::HostClassType: return o.get<HostClassType>()->is_dataclass;
    case HeapKind::HostClass: return heap.get(o.get<HostClass>()->class_type).get<HostClassType>()->is_dataclass;
    default: return false;
  }
}

Result<CallResult, RunError> is_dataclass_call(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  const size_t given = args.positional_count();
  if (given != 1 || args.has_keywords()) {
    release_args(heap, args);
    return err(exact_arg_count_error("is_dataclass", 1, given));
  }
  // The argument's reference passes to `v`, which releases it on return. The pack is then emptied
  // so that it no longer names the value.
  OwnedValue v(heap, args.positional_at(0));
  args = ArgValues();
  return CallResult(call::Value{Value::boolean(counts_as_dataclass(vm, v.get()))});
}

}  // namespace

Result<CallResult, RunError> call_dataclasses(Vm& vm, const ModuleFunctionKind& function, ArgValues args) {
  switch (static_cast<DataclassesFn>(function.function)) {
    case DataclassesFn::Dataclass: return dataclass(vm, std::move(args));
    case DataclassesFn::IsDataclass: return is_dataclass_call(vm, std::move(args));
    case DataclassesFn::Configured: return configured(vm, function.options, std::move(args));
  }
  // Reached only when the function number matches no case. No handler has taken the pack then, so
  // it is released here.
  release_args(vm.heap(), args);
  return err(RunError::internal("invalid dataclasses function"));
}

}  // namespace jeq::interp::modules
