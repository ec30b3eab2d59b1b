/*
 * Turns values into repr and str text, answering simple kinds directly and passing the rest to a
 * renderer reached through one process-wide pointer. That pointer must be installed before a value
 * needs it, or the process ends with a fatal error. The str entry points fall back on the repr
 * ones for non-reference values, since apart from interned strings the two texts are treated as
 * equal. Joining f-string parts builds on the same functions, with a separate fast path when the
 * parts are few and all strs.
 */
#include "interp/ops/text_render.h"

#include <atomic>
#include <charconv>
#include <new>

#include "base/fatal.h"
#include "base/short_copy.h"
#include "interp/heap/names.h"
#include "interp/ops/big.h"
#include "interp/ops/seq.h"
#include "interp/ops/step.h"

namespace jeq::interp {
namespace {

// The release store at installation pairs with the acquire load in renderer(), so a thread that
// sees the pointer also sees the filled-in function table behind it.
std::atomic<const TextRenderer*> installed_renderer{nullptr};

const TextRenderer& renderer() {
  const TextRenderer* r = installed_renderer.load(std::memory_order_acquire);
  if (r == nullptr) fatal("the interpreter's repr renderer is not installed");
  return *r;
}

Value static_str(StaticString s) { return Value::intern_string(s); }

}  // namespace

void install_text_renderer(const TextRenderer* renderer) {
  installed_renderer.store(renderer, std::memory_order_release);
}

Result<std::string, RunError> repr_text(const TextEnv& env, const Value& v) { return renderer().repr_text(env, v); }

Result<Value, RunError> repr_value(const TextEnv& env, const Value& v) {
  switch (v.kind()) {
    case ValueKind::None: return static_str(StaticString::NoneRepr);
    case ValueKind::Bool: return static_str(v.as_bool() ? StaticString::TrueRepr : StaticString::FalseRepr);
    case ValueKind::Ellipsis: return static_str(StaticString::EllipsisRepr);
    case ValueKind::NotImplemented: return static_str(StaticString::NotImplementedRepr);
    case ValueKind::Int: {
      char buf[24];
      // to_chars writes no terminator, so the length comes from r.ptr: -42 yields 3 characters.
      const auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      return str_value_from_view(env.ctx.heap(), std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
    }
    default: {
      auto text = repr_text(env, v);
      JEQ_TRY(text);
      return str_value_from_text(env.ctx.heap(), std::move(*text));
    }
  }
}

Result<std::string, RunError> str_text_of(const TextEnv& env, const Value& v) {
  if (!v.is(ValueKind::Ref)) {
    // An interned string must be caught before the repr fallback, which would give its quoted
    // form.
    if (v.is(ValueKind::InternString)) return std::string(env.ctx.interns().get_str(v.as_string_id()));
    return repr_text(env, v);
  }
  const HeapObject& o = env.ctx.heap().get(v.as_ref());
  if (o.kind() == HeapKind::Str) return o.get<HeapStr>()->text;
  return renderer().str_text(env, v);
}

Result<Value, RunError> value_to_str(const TextEnv& env, const Value& v) {
  if (v.is(ValueKind::InternString)) return v;
  if (!v.is(ValueKind::Ref)) return repr_value(env, v);
  Heap& heap = env.ctx.heap();
  // The argument is borrowed, so returning the same str needs a reference of its own, which
  // clone_ref supplies.
  if (heap.get(v.as_ref()).kind() == HeapKind::Str) return clone_ref(v, heap);
  return renderer().heap_str_value(env, v);
}

Result<Value, RunError> ascii_value(const TextEnv& env, const Value& v) { return renderer().ascii_value(env, v); }

Result<std::string, RunError> bounded_repr(const TextEnv& env, const Value& v, uint32_t budget) {
  return renderer().bounded_repr(env, v, budget);
}

Result<Value, RunError> converted_field(const TextEnv& env, const Value& v, uint8_t conversion) {
  switch (conversion) {
    case 2: return repr_value(env, v);
    case 3: return ascii_value(env, v);
    // Codes 0 and 1 land here, and so does every byte other than 2 and 3; none is rejected.
    default: return value_to_str(env, v);
  }
}

namespace {

// The parts an f-string's join reads once, in place, when every one is a str.
constexpr size_t kJoinedInPlace = 16;

}  // namespace

// Tries up to 16 parts in place first, and falls back to a general loop at the first part that is
// not a str. For the parts "ab" and 7 the first pass stops at 7, and the second counts 2 bytes,
// then appends "ab" and the rendered "7".
Result<std::string, RunError> join_fstring_parts(const TextEnv& env, const ValueVec& values, size_t first, size_t n) {
  Heap& heap = env.ctx.heap();
  uint64_t total = 0;
  if (n <= kJoinedInPlace) {
    // Strs run no code when read, so their texts stay where they are while
    // the result is built.
    // Left uninitialised: only the parts read are ever looked at.
    const char* data[kJoinedInPlace];
    size_t sizes[kJoinedInPlace];
    size_t read = 0;
    for (; read < n; ++read) {
      const Value& part = values[first + read];
      std::string_view text;
      if (part.is(ValueKind::Ref)) {
        const HeapStr* s = heap.get(part.as_ref()).get<HeapStr>();
        if (s == nullptr) break;
        text = s->text;
      } else if (part.is(ValueKind::InternString)) {
        text = env.ctx.interns().get_str(part.as_string_id());
      } else {
        break;
      }
      data[read] = text.data();
      sizes[read] = text.size();
      total += text.size();
    }
    // Reached with read == n only if no part broke the loop; zero parts also qualify and give an
    // empty text.
    if (read == n) {
      JEQ_TRY(check_allocation_estimate(heap, total));
      std::string out;
      try {
        out.reserve(total);
      } catch (const std::bad_alloc&) {
        return err(allocation_failed(heap, total));
      }
      // The reserve above decides the block (and so the str's charge); the
      // resize stays within it, and the parts are then written over it.
      out.resize(total);
      char* at = out.data();
      for (size_t i = 0; i < n; ++i) {
        copy_short_bytes(at, data[i], sizes[i]);
        at += sizes[i];
      }
      return out;
    }
    // Drops the partial sum of the strs read before the break, which the next loop counts again
    // from the first part.
    total = 0;
  }
  for (size_t i = first; i < first + n; ++i) {
    // Parts that are not strs add nothing, as their length is unknown until they are rendered. The
    // total is therefore a starting size, and the text may grow past it.
    if (auto text = str_text(values[i], heap, env.ctx.interns())) total += text->size();
  }
  // Holds the first failure from here on, whether the size check, a rendering or the allocator
  // caused it. A failed check skips both the reserve and the loop.
  auto fits = check_allocation_estimate(heap, total);
  std::string text;
  try {
    if (fits.ok()) text.reserve(total);
    for (size_t i = first; fits.ok() && i < first + n; ++i) {
      // Indexes the vector afresh on each turn, because rendering an earlier part may have moved
      // its storage.
      if (auto piece = str_text(values[i], heap, env.ctx.interns())) {
        text += *piece;
        continue;
      }
      auto s = str_text_of(env, values[i]);
      if (!s.ok()) {
        fits = err(s.take_error());
        break;
      }
      text += *s;
    }
  } catch (const std::bad_alloc&) {
    fits = err(allocation_failed(heap, total));
  }
  JEQ_TRY(fits);
  return text;
}

RunError allocation_failed(Heap& heap, uint64_t bytes) {
  // The saturating sum keeps a huge request from wrapping round to a small reported total.
  return MemoryExceeded{sat_add(heap.account().live(), bytes), heap.account().bound()}.into_run_error();
}

}  // namespace jeq::interp
