// str() of every reference but a str (the machine answers the others): the
// repr, except for exceptions, big integers, bound methods, instances with
// their own __str__ and the kinds whose row gives their str.
#include <string>

#include "base/result.h"
#include "interp/ops/long_int_digits.h"
#include "interp/ops/seq.h"
#include "interp/types/repr/write.h"
#include "interp/value/text_forms.h"
#include "interp/vm/kind_table.h"

namespace jeq::interp {

namespace {

// str() of an exception: empty without a message, the quoted key for a
// KeyError, else the message.
std::string exception_str_text(const SimpleException& e) {
  if (!e.arg) return std::string();
  if (e.exc_type != ExcType::KeyError) return *e.arg;
  std::string out;
  write_str_repr(*e.arg, out);
  return out;
}

constexpr std::string_view kBoundMethodText = "<bound method>";

// The str text of a heap object other than an instance's own __str__. A
// container's is its repr: it enters the guard set as any reference does,
// so the object met again inside itself shows its marker at once.
Result<std::string, RunError> heap_str_text(const TextEnv& env, HeapId id) {
  Heap& heap = env.ctx.heap();
  {
    HeapPtr entry = heap.read_ptr(id);
    const HeapObject& o = entry.object();
    switch (o.kind()) {
      case HeapKind::BoundMethod: return std::string(kBoundMethodText);
      case HeapKind::Exception: return exception_str_text(o.get<ExceptionObject>()->exc);
      case HeapKind::LongInt: return long_int_to_decimal(o.get<LongInt>()->value);
      default:
        if (const auto str_of = kind_table(o.kind()).str_text) return str_of(heap, o);
        break;
    }
  }
  return render(env, [id](ReprRun& run, TextSink& out) { return write_value(run, Value::ref(id), out); });
}

}  // namespace

Result<std::string, RunError> render_str_text(const TextEnv& env, const Value& v) {
  Heap& heap = env.ctx.heap();
  if (heap.get(v.as_ref()).kind() == HeapKind::Instance) {
    auto s = call_str_dunder(env.ctx, v.as_ref(), "__str__");
    JEQ_TRY(s);
    if (s->has_value()) {
      OwnedValue owned(heap, **s);
      return std::string(*str_text(owned.get(), heap, env.ctx.interns()));
    }
  }
  return heap_str_text(env, v.as_ref());
}

Result<Value, RunError> render_heap_str_value(const TextEnv& env, const Value& v) {
  Heap& heap = env.ctx.heap();
  const HeapId id = v.as_ref();
  switch (heap.get(id).kind()) {
    case HeapKind::BoundMethod: return heap.new_object(HeapStr{std::string(kBoundMethodText), 0});
    case HeapKind::Instance: {
      auto s = call_str_dunder(env.ctx, id, "__str__");
      JEQ_TRY(s);
      if (s->has_value()) return **s;
      break;
    }
    default: break;
  }
  auto text = heap_str_text(env, id);
  JEQ_TRY(text);
  return str_value_from_text(heap, std::move(*text));
}

}  // namespace jeq::interp
