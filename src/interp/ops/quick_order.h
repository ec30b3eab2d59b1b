// The orders that need neither the machine nor a reference, inline for the
// loops that meet them most: the comparisons of a sort, of max() and min(),
// of tuples item by item. Each answers as py_cmp would, or none where py_cmp
// must decide.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/fatal.h"
#include "interp/heap/heap.h"
#include "interp/ops/compare.h"
#include "interp/ops/numeric_cmp.h"
#include "interp/value/interns.h"

namespace jeq::interp {

// Two texts in code point order: their UTF-8 bytes compared unsigned, then
// the shorter first. Short texts and the first eight bytes of longer ones
// are compared here; a long shared prefix goes to memcmp.
inline PyOrdering text_order(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  const auto* x = reinterpret_cast<const unsigned char*>(a.data());
  const auto* y = reinterpret_cast<const unsigned char*>(b.data());
  size_t i = 0;
  if (n >= 8) {
    uint64_t u;
    uint64_t v;
    std::memcpy(&u, x, 8);
    std::memcpy(&v, y, 8);
    // Little-endian words compare as their bytes once swapped.
    if (u != v) return __builtin_bswap64(u) < __builtin_bswap64(v) ? PyOrdering::Less : PyOrdering::Greater;
    i = 8;
    if (n > 16) {
      const int c = std::memcmp(x + 8, y + 8, n - 8);
      if (c != 0) return c < 0 ? PyOrdering::Less : PyOrdering::Greater;
      i = n;
    }
  }
  for (; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? PyOrdering::Less : PyOrdering::Greater;
  }
  if (a.size() == b.size()) return PyOrdering::Equal;
  return a.size() < b.size() ? PyOrdering::Less : PyOrdering::Greater;
}

// Whether two values are the same bits: two interned strs that are, are one
// text (two that are not may still be equal texts).
inline bool same_bits(const Value& a, const Value& b) {
  struct Words {
    uint64_t head;
    uint64_t word;
  };
  const auto x = std::bit_cast<Words>(a);
  const auto y = std::bit_cast<Words>(b);
  return x.head == y.head && x.word == y.word;
}

// The text of a value known to be a str, interned or on the heap.
inline std::string_view known_str_text(const Heap& heap, const Interns& interns, const Value& v) {
  if (v.is(ValueKind::Ref)) {
    const HeapStr* s = heap.get(v.as_ref()).get<HeapStr>();
    if (s == nullptr) fatal("known_str_text: not a str");
    return s->text;
  }
  return interns.get_str(v.as_string_id());
}

// quick_order with the pairs of one kind answered inline: two ints, two
// floats, two interned strs (one id is one text), two heap strs. For the
// items of two sequences: a NaN with the same bits on both sides (identical,
// so equal to itself as an item) is Equal, as the sequence order passes it.
inline std::optional<PyOrdering> quick_pair_order(const Heap& heap, const Interns& interns, const Value& l,
                                                  const Value& r) {
  const ValueKind k = l.kind();
  if (k == r.kind()) {
    switch (k) {
      case ValueKind::Int: {
        const int64_t x = l.as_int();
        const int64_t y = r.as_int();
        return x < y ? PyOrdering::Less : (x > y ? PyOrdering::Greater : PyOrdering::Equal);
      }
      case ValueKind::Float: {
        const double x = l.as_float();
        const double y = r.as_float();
        if (x < y) return PyOrdering::Less;
        if (x > y) return PyOrdering::Greater;
        return x == y || same_bits(l, r) ? PyOrdering::Equal : PyOrdering::Unordered;
      }
      case ValueKind::InternString: {
        if (same_bits(l, r)) return PyOrdering::Equal;
        return text_order(interns.get_str(l.as_string_id()), interns.get_str(r.as_string_id()));
      }
      case ValueKind::Ref: {
        const HeapStr* a = heap.get(l.as_ref()).get<HeapStr>();
        if (a == nullptr) return std::nullopt;
        const HeapStr* b = heap.get(r.as_ref()).get<HeapStr>();
        if (b == nullptr) return std::nullopt;
        return text_order(a->text, b->text);
      }
      default: break;
    }
  }
  return quick_order(heap, interns, l, r);
}

// The order of two item lists as the tuple order finds it when every pair
// up to the first unequal one has a quick order; none when a pair has not,
// and from 63 items on, where the tuple order starts reading the clock.
inline std::optional<PyOrdering> quick_items_order(const Heap& heap, const Interns& interns, const Value* a,
                                                   size_t a_len, const Value* b, size_t b_len) {
  const size_t n = a_len < b_len ? a_len : b_len;
  if (n >= 63) return std::nullopt;
  for (size_t i = 0; i < n; ++i) {
    const std::optional<PyOrdering> q = quick_pair_order(heap, interns, a[i], b[i]);
    if (!q) return std::nullopt;
    if (*q != PyOrdering::Equal) return q;
  }
  if (a_len == b_len) return PyOrdering::Equal;
  return a_len < b_len ? PyOrdering::Less : PyOrdering::Greater;
}

}  // namespace jeq::interp
