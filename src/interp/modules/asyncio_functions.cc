// asyncio.gather packs its awaitables into a new gather future;
// asyncio.run asks the machine to await its argument where the call stands.
// Neither runs anything: the machine's scheduler does.
#include <string>

#include "base/result.h"
#include "interp/args/native_packs.h"
#include "interp/heap/names.h"
#include "interp/modules/modules.h"
#include "interp/ops/arg_errors.h"
#include "interp/vm/vm.h"

namespace jeq::interp::modules {
namespace {

Result<CallResult, RunError> refuse(Vm& vm, ArgValues& args, RunError e) {
  release_args(vm.heap(), args);
  return err(std::move(e));
}

// One positional value, with no keywords or with an empty ** mapping.
Result<CallResult, RunError> run(Vm& vm, ArgValues args) {
  const size_t given = args.positional_count();
  if (given == 1 && !args.has_keywords()) {
    const Value awaited = args.positional_at(0);
    // The value's reference goes with the request; an empty ** mapping
    // holds nothing.
    args = ArgValues();
    return CallResult(call::AwaitValue{awaited});
  }
  if (given == 1) return refuse(vm, args, no_keywords_error("asyncio.run"));
  return refuse(vm, args, exact_arg_count_error("asyncio.run", 1, given));
}

bool is_awaitable(const Heap& heap, const Value& v) {
  if (!v.is(ValueKind::Ref)) return false;
  const HeapKind k = heap.get(v.as_ref()).kind();
  return k == HeapKind::Coroutine || k == HeapKind::GatherFuture || k == HeapKind::ExternalFuture;
}

// The keywords gather refuses: a non-empty ** mapping as not yet supported,
// the first keyword written at the call site as unexpected.
std::optional<RunError> gather_keyword_error(Vm& vm, const ArgValues& args) {
  if (!args.has_keywords()) return std::nullopt;
  const KwargsValues& kw = args.keywords;
  if (kw.form() == KwargsValues::Form::Dict) {
    return exc_error(ExcType::NotImplementedError, "gather() does not yet support keyword arguments");
  }
  const KwargName name = arg_name_string_id(kw.name(0), vm.heap());
  if (name.kind == KwargName::Kind::NotStr) return exc_error(ExcType::TypeError, "keywords must be strings");
  return unexpected_keyword_error("gather", name.text(vm.interns()));
}

Result<CallResult, RunError> gather(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  if (auto e = gather_keyword_error(vm, args)) return refuse(vm, args, std::move(*e));
  const size_t n = args.positional_count();
  for (size_t i = 0; i < n; ++i) {
    if (!is_awaitable(heap, args.positional_at(i))) {
      return refuse(vm, args,
                    exc_error(ExcType::TypeError, "An asyncio.Future, a coroutine or an awaitable is required"));
    }
  }
  GatherFuture g;
  if (auto room = g.awaitables.reserve(heap.account(), n); !room.ok()) {
    return refuse(vm, args, room.error().into_run_error());
  }
  // The references move into the future.
  for (size_t i = 0; i < n; ++i) push_reserved(g.awaitables, args.positional_at(i).as_ref());
  // Their references moved into the future; an empty ** mapping holds nothing.
  args = ArgValues();
  auto made = heap.new_object(std::move(g));
  JEQ_TRY(made);
  return CallResult(call::Value{*made});
}

}  // namespace

Result<CallResult, RunError> call_asyncio(Vm& vm, AsyncioFn function, ArgValues args) {
  switch (function) {
    case AsyncioFn::Gather: return gather(vm, std::move(args));
    case AsyncioFn::Run: return run(vm, std::move(args));
  }
  return refuse(vm, args, RunError::internal("invalid asyncio function"));
}

}  // namespace jeq::interp::modules
