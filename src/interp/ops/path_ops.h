// pathlib paths as operands: the text a str or path operand stands for, the
// "/" join in both directions and path equality. Joining is pure text work;
// nothing here touches the host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "interp/heap/heap.h"
#include "interp/ops/heap_eq.h"
#include "interp/ops/step.h"
#include "interp/value/interns.h"

namespace jeq::interp {

// The text of an interned or heap str or of a path, borrowed; none for any
// other value.
std::optional<std::string_view> path_or_str_text(const Value& v, const Heap& heap, const Interns& interns);
// The same text as an owned copy.
std::optional<std::string> str_value_to_string_opt(const Value& v, const Heap& heap, const Interns& interns);

// path / x: the path's text joined with x's text as a new path; NotHandled
// when x is neither a str nor a path.
StepResult path_truediv(Heap& heap, const Interns& interns, HeapId path, const Value& right);
// x / path: x's text, normalised, joined with the path's text; NotHandled
// when x has no path text.
StepResult path_rtruediv(Heap& heap, const Interns& interns, HeapId path, const Value& left);

// Paths are equal when their texts are byte for byte equal; a path never
// equals anything else.
EqResult path_eq(InterpContext& ctx, HeapId left, const Value& right);

}  // namespace jeq::interp
