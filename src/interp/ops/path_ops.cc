/*
 * Gives paths their `/` and `==` purely on text. Operands other than the known path are reduced to
 * borrowed text, str tried before path, and each join then wraps an owned joined string in a new
 * heap Path. Equality compares the stored texts and allocates nothing.
 */
#include "interp/ops/path_ops.h"

#include "interp/heap/names.h"
#include "interp/value/posix_path.h"

namespace jeq::interp {
namespace {

// The pointer refers into the heap object, so it is good only while that object lives; null covers
// both non-references and references to other kinds.
const Path* path_of(const Heap& heap, const Value& v) {
  return v.is(ValueKind::Ref) ? heap.get(v.as_ref()).get<Path>() : nullptr;
}

}  // namespace

std::optional<std::string_view> path_or_str_text(const Value& v, const Heap& heap, const Interns& interns) {
  if (auto text = str_text(v, heap, interns)) return text;
  if (const Path* p = path_of(heap, v)) return std::string_view(p->text);
  return std::nullopt;
}

std::optional<std::string> str_value_to_string_opt(const Value& v, const Heap& heap, const Interns& interns) {
  if (auto text = path_or_str_text(v, heap, interns)) return std::string(*text);
  return std::nullopt;
}

StepResult path_truediv(Heap& heap, const Interns& interns, HeapId path, const Value& right) {
  const auto segment = path_or_str_text(right, heap, interns);
  if (!segment) return StepResult::not_handled();
  std::string joined = path_join_two(heap.get(path).get<Path>()->text, *segment);
  return heap.new_object(Path{std::move(joined), 0});
}

StepResult path_rtruediv(Heap& heap, const Interns& interns, HeapId path, const Value& left) {
  const auto text = path_or_str_text(left, heap, interns);
  if (!text) return StepResult::not_handled();
  // The left operand may be a plain str never put in path form, whereas path_truediv takes its
  // base from a stored Path.
  const std::string base = normalize_posix_path(std::string(*text));
  std::string joined = path_join_two(base, heap.get(path).get<Path>()->text);
  return heap.new_object(Path{std::move(joined), 0});
}

EqResult path_eq(InterpContext& ctx, HeapId left, const Value& right) {
  const Path* b = path_of(ctx.heap(), right);
  if (b == nullptr) return EqAnswer::NotComparable;
  return ctx.heap().get(left).get<Path>()->text == b->text ? EqAnswer::Equal : EqAnswer::Unequal;
}

}  // namespace jeq::interp
