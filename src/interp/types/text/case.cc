#include "interp/types/text/case.h"

#include <cstring>

namespace jeq::interp::text {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

// The case bit (0x20) of each byte of `w` whose value lies in [lo, hi].
// Bytes below 0x80 only: for them, adding (0x80 - lo) sets the top bit iff
// the byte >= lo, and adding (0x7F - hi) sets it iff the byte > hi.
uint64_t ascii_range_mask(uint64_t w, unsigned char lo, unsigned char hi) {
  const uint64_t low7 = w & ~kHigh;
  const uint64_t ge_lo = low7 + kOnes * (0x80 - lo);
  const uint64_t gt_hi = low7 + kOnes * (0x7F - hi);
  return (ge_lo & ~gt_hi & ~w & kHigh) >> 2;  // 0x80 >> 2 is the case bit 0x20
}

template <CaseFlip F, bool Stop>
size_t flip_words(const char* in, char* out, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w = 0;
    std::memcpy(&w, in + i, 8);
    if (Stop && (w & kHigh) != 0) return i;
    uint64_t mask = 0;
    if (F != CaseFlip::ToUpper) mask |= ascii_range_mask(w, 'A', 'Z');
    if (F != CaseFlip::ToLower) mask |= ascii_range_mask(w, 'a', 'z');
    w ^= mask;
    std::memcpy(out + i, &w, 8);
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (Stop && c >= 0x80) return i;
    const bool change =
        (F != CaseFlip::ToUpper && c >= 'A' && c <= 'Z') || (F != CaseFlip::ToLower && c >= 'a' && c <= 'z');
    out[i] = static_cast<char>(change ? c ^ 0x20 : c);
  }
  return n;
}

template <bool Stop>
size_t flip_as(const char* in, char* out, size_t n, CaseFlip flip) {
  switch (flip) {
    case CaseFlip::ToLower: return flip_words<CaseFlip::ToLower, Stop>(in, out, n);
    case CaseFlip::ToUpper: return flip_words<CaseFlip::ToUpper, Stop>(in, out, n);
    case CaseFlip::Swap: break;
  }
  return flip_words<CaseFlip::Swap, Stop>(in, out, n);
}

}  // namespace

size_t flip_ascii_case(const char* in, char* out, size_t n, CaseFlip flip, bool stop_at_non_ascii) {
  return stop_at_non_ascii ? flip_as<true>(in, out, n, flip) : flip_as<false>(in, out, n, flip);
}

}  // namespace jeq::interp::text
