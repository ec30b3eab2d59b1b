// The stable sort shared by every ordering of user data (Counter order,
// sorted(), list.sort, json's sorted keys): insertion sort for short inputs,
// natural runs merged by the powersort policy above that.
//
// The comparison is the caller's and may answer anything: a user type can
// order inconsistently, and a caller that meets an error records it and
// answers "not less" from then on. The sort stays sound under any answers:
// it only ever moves elements between the input and its scratch, so the
// result is always a permutation of the input, and every index it touches is
// inside the input. With consistent answers it is stable: an element moves
// before an earlier one only when the comparison says it is less.
//
// `less(a, b)` tells whether a must come before b; the sort always passes
// the element that stands later in the input first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "interp/heap/run_vec.h"

namespace jeq::interp {

// Inputs up to this length are sorted by insertion alone.
inline constexpr size_t kInsertionSortMax = 20;
// Shorter natural runs are extended to this length by insertion.
inline constexpr size_t kMinSortRun = 32;

// The scratch elements a sort of n elements needs: enough for the shorter
// half of any merge.
constexpr size_t sort_scratch_len(size_t n) { return n <= kInsertionSortMax ? 0 : n - n / 2; }

namespace sort_detail {

// Inserts a[sorted..n) into the sorted prefix a[0..sorted), one by one;
// each element moves left while it is less than its left neighbour.
template <class T, class Less>
void insertion_sort(T* a, size_t n, size_t sorted, Less& less) {
  for (size_t i = std::max<size_t>(sorted, 1); i < n; ++i) {
    const T x = a[i];
    size_t j = i;
    while (j > 0 && less(x, a[j - 1])) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = x;
  }
}

// insertion_sort for an order with no effects under which the sorted prefix
// stays sorted (a strict weak order: ints, strs, floats without a NaN): each
// element's place is found by halving, after every element it is not less
// than, which is where the linear walk stops, in about half the comparisons.
template <class T, class Less>
void halving_insertion_sort(T* a, size_t n, size_t sorted, Less& less) {
  for (size_t i = std::max<size_t>(sorted, 1); i < n; ++i) {
    const T x = a[i];
    size_t lo = 0;
    size_t hi = i;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (less(x, a[mid])) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    std::copy_backward(a + lo, a + i, a + i + 1);
    a[lo] = x;
  }
}

template <bool kWeakOrder, class T, class Less>
void insert_sorted(T* a, size_t n, size_t sorted, Less& less) {
  if constexpr (kWeakOrder) {
    halving_insertion_sort(a, n, sorted, less);
  } else {
    insertion_sort(a, n, sorted, less);
  }
}

// The length of the run that starts a[0..n): a non-descending run, or a
// strictly descending one, reversed in place; a run shorter than the
// minimum is extended by insertion.
template <bool kWeakOrder, class T, class Less>
size_t next_run(T* a, size_t n, Less& less) {
  if (n < 2) return n;
  size_t len = 2;
  if (less(a[1], a[0])) {
    while (len < n && less(a[len], a[len - 1])) ++len;
    std::reverse(a, a + len);
  } else {
    while (len < n && !less(a[len], a[len - 1])) ++len;
  }
  if (len < kMinSortRun) {
    const size_t target = std::min(kMinSortRun, n);
    insert_sorted<kWeakOrder>(a, target, len, less);
    len = target;
  }
  return len;
}

// Merges the adjacent sorted runs a[0..left) and a[left..left+right),
// copying the shorter one to the scratch. An element of the right run goes
// first only when it is less than the left one it meets.
template <class T, class Less>
void merge_runs(T* a, size_t left, size_t right, T* scratch, Less& less) {
  if (left == 0 || right == 0) return;
  T* mid = a + left;
  T* end = mid + right;
  if (!less(*mid, mid[-1])) return;  // already in order
  if (left <= right) {
    std::copy(a, mid, scratch);
    T* s = scratch;
    T* s_end = scratch + left;
    T* out = a;
    T* r = mid;
    // `out` never passes `r`: it trails it by the scratch elements still to place.
    while (s < s_end && r < end) *out++ = less(*r, *s) ? *r++ : *s++;
    std::copy(s, s_end, out);
  } else {
    std::copy(mid, end, scratch);
    T* s = scratch + right;  // one past the next scratch element, from the back
    T* out = end;
    T* l = mid;  // one past the next left element
    while (s > scratch && l > a) *--out = less(s[-1], l[-1]) ? *--l : *--s;
    std::copy(scratch, s, out - (s - scratch));
  }
}

// The depth in the merge tree of the boundary between the runs [s1, e1) and
// [e1, e2): the leading bits that their midpoints, scaled by ceil(2^62 / n),
// share.
inline unsigned boundary_power(size_t s1, size_t e1, size_t e2, uint64_t scale) {
  const uint64_t x = static_cast<uint64_t>(s1 + e1) * scale;
  const uint64_t y = static_cast<uint64_t>(e1 + e2) * scale;
  return static_cast<unsigned>(__builtin_clzll(x ^ y));
}

}  // namespace sort_detail

// Sorts a[0..n) stably under `less`. `scratch` holds at least
// sort_scratch_len(n) elements. With kWeakOrder the caller vouches that
// `less` has no effects and is a strict weak order: the insertions then
// halve, and the result is the one every stable sort finds.
template <bool kWeakOrder = false, class T, class Less>
void stable_sort_plan(T* a, size_t n, T* scratch, Less&& less) {
  using namespace sort_detail;
  if (n < 2) return;
  if (n <= kInsertionSortMax) {
    insert_sorted<kWeakOrder>(a, n, 1, less);
    return;
  }
  const uint64_t scale = ((uint64_t(1) << 62) + n - 1) / n;
  struct Pending {
    size_t start;
    size_t len;
    unsigned power;
  };
  // Powers strictly increase towards the top and are below 64.
  Pending stack[65];
  size_t top = 0;
  size_t cur_start = 0;
  size_t cur_len = next_run<kWeakOrder>(a, n, less);
  while (cur_start + cur_len < n) {
    const size_t next_start = cur_start + cur_len;
    const size_t next_len = next_run<kWeakOrder>(a + next_start, n - next_start, less);
    const unsigned power = boundary_power(cur_start, next_start, next_start + next_len, scale);
    while (top > 0 && stack[top - 1].power >= power) {
      const Pending& below = stack[--top];
      merge_runs(a + below.start, below.len, cur_len, scratch, less);
      cur_start = below.start;
      cur_len += below.len;
    }
    stack[top++] = Pending{cur_start, cur_len, power};
    cur_start = next_start;
    cur_len = next_len;
  }
  while (top > 0) {
    const Pending& below = stack[--top];
    merge_runs(a + below.start, below.len, cur_len, scratch, less);
    cur_len += below.len;
  }
}

// Sorts positions stably under `less` over positions; the scratch is charged
// to the account (short sorts use a buffer on the stack).
template <bool kWeakOrder = false, class Less>
Result<void, MemoryExceeded> sort_indices_stable(MemoryAccount& account, RunVec<uint64_t>& indices, Less&& less) {
  const size_t n = indices.size();
  const size_t need = sort_scratch_len(n);
  constexpr size_t kStackScratch = 512;
  if (need <= kStackScratch) {
    uint64_t buffer[kStackScratch];
    stable_sort_plan<kWeakOrder>(indices.data(), n, buffer, less);
    return {};
  }
  RunVec<uint64_t> scratch;
  JEQ_TRY(scratch.resize(account, need, 0));
  stable_sort_plan<kWeakOrder>(indices.data(), n, scratch.data(), less);
  return {};
}

}  // namespace jeq::interp
