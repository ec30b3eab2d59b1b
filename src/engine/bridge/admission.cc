/*
 * Measures and vets what a finished program hands back. Both result checks walk the value with
 * their own stack of pointers and share for_each_nested(), so they agree on what counts as nested.
 * Neither remembers visited nodes: a value held in two places is counted and checked twice. The
 * size check sums estimates and the depth check tracks levels and type objects; each stops at the
 * first node that breaks its bound. Sums saturate, so a huge total cannot wrap round to a small
 * one.
 */
#include "engine/bridge/admission.h"

#include <bitset>
#include <utility>
#include <vector>

#include "interp/value/tesk_type.h"

namespace jeq::engine {
namespace {

using interp::saturating_add;
using interp::TeskKind;
using interp::TeskObject;

constexpr uint64_t kExceptionBytes = 72;
constexpr uint64_t kFrameBytes = 88;

// Calls `f` on every nested value of `v` in order: sequence items, dict keys
// and values, the attribute names and values of an instance (its class's
// list, then its own).
template <class F>
void for_each_nested(const TeskObject& v, F&& f) {
  switch (v.kind()) {
    case TeskKind::List:
    case TeskKind::Tuple:
    case TeskKind::Set:
    case TeskKind::FrozenSet:
      for (const TeskObject& item : v.items()) f(item);
      return;
    // Only the values are visited; a named tuple's field names are not nodes of the walk.
    case TeskKind::NamedTuple:
      for (const TeskObject& item : v.as_named_tuple().values) f(item);
      return;
    case TeskKind::Dict:
      for (const interp::TeskPair& p : v.pairs()) {
        f(p.key);
        f(p.value);
      }
      return;
    case TeskKind::ClassInstance: {
      const interp::TeskClassInstance& c = v.as_class_instance();
      // The class's attributes are walked again for each instance, so they weigh on the size and
      // the depth of every one.
      for (const auto* list : {&c.type.attrs, &c.attrs}) {
        for (const interp::TeskPair& p : *list) {
          f(p.key);
          f(p.value);
        }
      }
      return;
    }
    default: return;
  }
}

// The bare type codes whose type objects have a Python counterpart.
constexpr std::bitset<interp::kTeskTypeCount> projectable_codes() {
  std::bitset<interp::kTeskTypeCount> b;
  for (uint8_t code : {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 20,
                       24, 25, 34, 35, 36, 37, 38, 39, 40, 41, 42, 52, 53, 54, 55, 56, 57, 58, 59})
    b.set(code);
  return b;
}

// Exception types share one type code, so they are decided by their ExcType, and any other type by
// its bare code alone.
bool is_projectable(const interp::TeskType& t) {
  using interp::ExcType;
  if (t.code() == interp::kTeskTypeException) {
    const ExcType e = t.exc();
    return e != ExcType::FrozenInstanceError && e != ExcType::JsonDecodeError && e != ExcType::UnsupportedOperation &&
           e != ExcType::RePatternError;
  }
  static const std::bitset<interp::kTeskTypeCount> kProjectable = projectable_codes();
  return kProjectable.test(t.code());
}

}  // namespace

// Example: a 10-byte message and one frame with a 7-byte filename, no frame name and no preview
// line give 72 + 10 + 88 + 7 = 177. Absent optional texts add nothing.
uint64_t exception_size(const interp::TeskException& exception) {
  uint64_t n = kExceptionBytes;
  if (exception.message) n = saturating_add(n, exception.message->size());
  for (const interp::StackFrame& f : exception.traceback) {
    n = saturating_add(n, kFrameBytes);
    n = saturating_add(n, f.filename.size());
    if (f.frame_name) n = saturating_add(n, f.frame_name->size());
    if (f.preview_line) n = saturating_add(n, f.preview_line->size());
  }
  if (const interp::UnicodeErrorData* u = exception.data.as_unicode()) {
    // The object is a variant; whichever alternative it holds, its size() is what counts.
    const uint64_t object = std::visit([](const auto& o) -> uint64_t { return o.size(); }, u->object);
    n = saturating_add(saturating_add(saturating_add(n, object), u->encoding.size()), u->reason.size());
  } else if (const interp::JsonErrorData* j = exception.data.as_json()) {
    n = saturating_add(n, j->msg.size());
    if (j->doc) n = saturating_add(n, j->doc->size());
  }
  return n;
}

TeskError exception_accounted_size(uint64_t max_exception_bytes, TeskPhase phase, interp::TeskException exception) {
  const uint64_t size = exception_size(exception);
  // Measured before the move below, and on violation the error carries only the limit data.
  if (auto over = check_limit(LimitKind::ExceptionBytes, max_exception_bytes, size)) return TeskError::budget(*over);
  return TeskError::interpreter(phase, std::move(exception));
}

Result<uint64_t, LimitExceeded> check_result_size(const TeskObject& value, uint64_t max_result_bytes) {
  std::vector<const TeskObject*> stack{&value};
  uint64_t sum = 0;
  while (!stack.empty()) {
    const TeskObject* v = stack.back();
    stack.pop_back();
    sum = saturating_add(sum, v->estimated_size());
    // Checked after each node and before its children are pushed, so an oversized value ends the
    // walk early. The last child pushed is visited first, which decides the sum reported.
    if (auto over = check_limit(LimitKind::ResultBytes, max_result_bytes, sum)) return err(*over);
    for_each_nested(*v, [&](const TeskObject& child) { stack.push_back(&child); });
  }
  return sum;
}

Result<void, ResultShapeError> check_result_depth(const TeskObject& value, bool enabled) {
  if (!enabled) return {};
  std::vector<std::pair<const TeskObject*, uint64_t>> stack{{&value, 1}};
  while (!stack.empty()) {
    const auto [v, depth] = stack.back();
    stack.pop_back();
    // Leaves count as levels too: an integer inside 200 nested lists is at level 201 and is
    // refused. Children are pushed only from admitted nodes, so the depth reported is 201 however
    // deep the value goes on.
    if (depth > kMaxResultDepth) return err(ResultShapeError(ResultTooDeep{kMaxResultDepth, depth}));
    if (v->kind() == TeskKind::Type && !is_projectable(v->as_type()))
      return err(ResultShapeError(UnprojectableType{std::string(v->as_type().display())}));
    for_each_nested(*v, [&](const TeskObject& child) { stack.push_back({&child, depth + 1}); });
  }
  return {};
}

}  // namespace jeq::engine
