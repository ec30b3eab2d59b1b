#include "base/search.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace jeq {
namespace {

// A text read forward, or mirrored (index 0 is the last byte), so that one
// search finds the first match of either direction.
template <bool Mirror>
struct Bytes {
  const unsigned char* p;
  ptrdiff_t n;
  unsigned char operator[](ptrdiff_t i) const { return Mirror ? p[n - 1 - i] : p[i]; }
};

struct Factor {
  ptrdiff_t ell;  // length of the left part of the critical factorisation
  ptrdiff_t period;
};

// The maximal suffix of x under one byte order (`greater` selects the
// reversed one): its start minus one, and the period of that suffix.
template <class B>
Factor maximal_suffix(const B& x, bool greater) {
  const ptrdiff_t m = x.n;
  ptrdiff_t ms = -1;
  ptrdiff_t j = 0;
  ptrdiff_t k = 1;
  ptrdiff_t p = 1;
  while (j + k < m) {
    const unsigned char a = x[j + k];
    const unsigned char b = x[ms + k];
    if (greater ? a > b : a < b) {
      j += k;
      k = 1;
      p = j - ms;
    } else if (a == b) {
      if (k != p) {
        ++k;
      } else {
        j += p;
        k = 1;
      }
    } else {
      ms = j;
      j = ms + 1;
      k = p = 1;
    }
  }
  return {ms, p};
}

template <class B>
bool prefix_repeats(const B& x, ptrdiff_t ell, ptrdiff_t period) {
  for (ptrdiff_t i = 0; i < ell; ++i) {
    if (x[i] != x[i + period]) return false;
  }
  return true;
}

// The first k >= from in reading order with y[k] == c, or y.n when there
// is none: the next 16 bytes by hand (where c is common a call costs more
// than it skips), then memchr over the text forward, memrchr over it
// mirrored.
template <bool Mirror>
ptrdiff_t next_byte(const Bytes<Mirror>& y, ptrdiff_t from, unsigned char c) {
  const ptrdiff_t near = std::min(y.n, from + 16);
  for (; from < near; ++from) {
    if (y[from] == c) return from;
  }
  if (from >= y.n) return y.n;
  const auto count = static_cast<size_t>(y.n - from);
  if constexpr (Mirror) {
    const void* hit = memrchr(y.p, c, count);
    return hit == nullptr ? y.n : y.n - 1 - (static_cast<const unsigned char*>(hit) - y.p);
  } else {
    const void* hit = std::memchr(y.p + from, c, count);
    return hit == nullptr ? y.n : static_cast<const unsigned char*>(hit) - y.p;
  }
}

// The first match of x in y (both in the same reading direction), as an
// offset in that direction, with x's factorisation `f` computed before.
// A mismatch at the first byte compared, x[ell], rules out every start
// whose byte there differs: the search moves on to the next text byte
// equal to x[ell].
template <class B>
std::optional<size_t> two_way(const B& y, const B& x, const Factor& f, bool periodic) {
  const ptrdiff_t n = y.n;
  const ptrdiff_t m = x.n;
  const ptrdiff_t ell = f.ell + 1;
  if (periodic) {
    // A periodic needle: after a full match of the right part the shift is
    // one period, and the bytes it keeps need no second look.
    const ptrdiff_t p = f.period;
    ptrdiff_t memory = 0;
    ptrdiff_t j = 0;
    while (j <= n - m) {
      ptrdiff_t i = std::max(ell, memory);
      while (i < m && x[i] == y[i + j]) ++i;
      if (i >= m) {
        i = ell - 1;
        while (i >= memory && x[i] == y[i + j]) --i;
        if (i < memory) return static_cast<size_t>(j);
        j += p;
        memory = m - p;
      } else if (i == ell && memory == 0) {
        j = next_byte(y, j + ell + 1, x[ell]) - ell;
      } else {
        j += i - ell + 1;
        memory = 0;
      }
    }
    return std::nullopt;
  }
  const ptrdiff_t shift = std::max(ell, m - ell) + 1;
  ptrdiff_t j = 0;
  while (j <= n - m) {
    ptrdiff_t i = ell;
    while (i < m && x[i] == y[i + j]) ++i;
    if (i >= m) {
      i = ell - 1;
      while (i >= 0 && x[i] == y[i + j]) --i;
      if (i < 0) return static_cast<size_t>(j);
      j += shift;
    } else if (i == ell) {
      j = next_byte(y, j + ell + 1, x[ell]) - ell;
    } else {
      j += i - ell + 1;
    }
  }
  return std::nullopt;
}

// The critical factorisation of x and whether its left part repeats.
template <class B>
std::pair<Factor, bool> factorise(const B& x) {
  const Factor a = maximal_suffix(x, false);
  const Factor b = maximal_suffix(x, true);
  const Factor f = a.ell > b.ell ? a : b;
  return {f, prefix_repeats(x, f.ell + 1, f.period)};
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

TwoWaySearcher::TwoWaySearcher(std::string_view needle, Direction direction)
    : needle_(needle), reverse_(direction == Direction::Reverse) {
  if (needle_.size() < 2) return;
  const ptrdiff_t m = static_cast<ptrdiff_t>(needle_.size());
  const auto [f, periodic] =
      reverse_ ? factorise(Bytes<true>{bytes_of(needle_), m}) : factorise(Bytes<false>{bytes_of(needle_), m});
  ell_ = f.ell;
  period_ = f.period;
  periodic_ = periodic;
}

std::optional<size_t> TwoWaySearcher::find_in(std::string_view text) const {
  if (needle_.empty()) return reverse_ ? text.size() : size_t{0};
  if (needle_.size() > text.size()) return std::nullopt;
  if (needle_.size() == 1) {
    const void* hit =
        reverse_ ? memrchr(text.data(), needle_[0], text.size()) : std::memchr(text.data(), needle_[0], text.size());
    if (hit == nullptr) return std::nullopt;
    return static_cast<size_t>(static_cast<const char*>(hit) - text.data());
  }
  const Factor f{ell_, period_};
  const ptrdiff_t n = static_cast<ptrdiff_t>(text.size());
  const ptrdiff_t m = static_cast<ptrdiff_t>(needle_.size());
  if (!reverse_) {
    using F = Bytes<false>;
    return two_way(F{bytes_of(text), n}, F{bytes_of(needle_), m}, f, periodic_);
  }
  using R = Bytes<true>;
  auto mirrored = two_way(R{bytes_of(text), n}, R{bytes_of(needle_), m}, f, periodic_);
  if (!mirrored) return std::nullopt;
  return text.size() - needle_.size() - *mirrored;
}

std::optional<size_t> find_first(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::nullopt;
  return TwoWaySearcher(needle, TwoWaySearcher::Direction::Forward).find_in(text);
}

std::optional<size_t> find_last(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::nullopt;
  return TwoWaySearcher(needle, TwoWaySearcher::Direction::Reverse).find_in(text);
}

bool str_contains(std::string_view needle, std::string_view text) {
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  if (needle.size() == text.size()) return needle == text;
  return find_first(text, needle).has_value();
}

}  // namespace jeq
