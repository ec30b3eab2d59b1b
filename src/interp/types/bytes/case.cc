// ASCII case mapping and the character predicates of bytes: bytes from
// 0x80 up are never letters, digits or space and never change.
#include <cstring>
#include <string>

#include "interp/types/bytes/bytes_parts.h"

namespace jeq::interp::bytes_impl {
namespace {

using S = StaticString;

bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool is_letter(unsigned char c) { return is_upper(c) || is_lower(c); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The case bit of the letters in `flip` (upper or lower, or both for
// swapcase), eight bytes at a time: a byte whose value lies in [lo, hi]
// gets 0x20 added or taken away, others pass unchanged. Branch-free.
uint64_t ascii_range_mask(uint64_t w, unsigned char lo, unsigned char hi) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  // Bytes below 0x80 only: for them, adding (0x80 - lo) sets the top bit iff
  // the byte >= lo, and adding (0x7F - hi) sets it iff the byte > hi.
  const uint64_t low7 = w & ~kHigh;
  const uint64_t ge_lo = low7 + kOnes * (0x80 - lo);
  const uint64_t gt_hi = low7 + kOnes * (0x7F - hi);
  return (ge_lo & ~gt_hi & ~w & kHigh) >> 2;  // 0x80 >> 2 is the case bit 0x20
}

enum class Flip { ToLower, ToUpper, Swap };

void map_words(std::string& out, Flip flip) {
  size_t i = 0;
  for (; i + 8 <= out.size(); i += 8) {
    uint64_t w = 0;
    std::memcpy(&w, out.data() + i, 8);
    uint64_t mask = 0;
    if (flip != Flip::ToUpper) mask |= ascii_range_mask(w, 'A', 'Z');
    if (flip != Flip::ToLower) mask |= ascii_range_mask(w, 'a', 'z');
    w ^= mask;
    std::memcpy(out.data() + i, &w, 8);
  }
  for (; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    const bool change = (flip != Flip::ToUpper && is_upper(c)) || (flip != Flip::ToLower && is_lower(c));
    if (change) out[i] = static_cast<char>(c ^ 0x20);
  }
}

char to_upper(unsigned char c) { return static_cast<char>(is_lower(c) ? c ^ 0x20 : c); }
char to_lower(unsigned char c) { return static_cast<char>(is_upper(c) ? c ^ 0x20 : c); }

template <class Pred>
bool all_of(std::string_view data, Pred p) {
  if (data.empty()) return false;
  for (char c : data) {
    if (!p(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// No byte of the other case, and at least one of this one.
bool cased_only(std::string_view data, bool upper) {
  bool seen = false;
  for (char ch : data) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (upper ? is_lower(c) : is_upper(c)) return false;
    seen = seen || (upper ? is_upper(c) : is_lower(c));
  }
  return seen;
}

bool is_title(std::string_view data) {
  bool previous_cased = false;
  bool letter_seen = false;
  for (char ch : data) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (is_upper(c)) {
      if (previous_cased) return false;
      previous_cased = letter_seen = true;
    } else if (is_lower(c)) {
      if (!previous_cased) return false;
      previous_cased = letter_seen = true;
    } else {
      previous_cased = false;
    }
  }
  return letter_seen;
}

}  // namespace

Result<Value, RunError> case_map(Vm& vm, S m, std::string_view data, ArgValues args) {
  if (auto ok = check_no_args(std::move(args), qualified_name(m), vm.heap()); !ok.ok()) return err(ok.take_error());
  std::string out(data);
  switch (m) {
    case S::Lower: map_words(out, Flip::ToLower); break;
    case S::Upper: map_words(out, Flip::ToUpper); break;
    case S::Swapcase: map_words(out, Flip::Swap); break;
    case S::Capitalize:
      for (size_t i = 0; i < out.size(); ++i) {
        out[i] = i == 0 ? to_upper(static_cast<unsigned char>(out[i])) : to_lower(static_cast<unsigned char>(out[i]));
      }
      break;
    default: {  // title: a letter after a letter goes down, any other byte up
      bool after_letter = false;
      for (char& ch : out) {
        const unsigned char c = static_cast<unsigned char>(ch);
        ch = after_letter ? to_lower(c) : to_upper(c);
        after_letter = is_letter(c);
      }
    }
  }
  return new_bytes(vm.heap(), std::move(out));
}

Result<Value, RunError> predicate(Vm& vm, S m, std::string_view data, ArgValues args) {
  if (auto ok = check_no_args(std::move(args), qualified_name(m), vm.heap()); !ok.ok()) return err(ok.take_error());
  bool r = false;
  switch (m) {
    case S::Isalpha: r = all_of(data, is_letter); break;
    case S::Isdigit: r = all_of(data, is_digit); break;
    case S::Isalnum: r = all_of(data, [](unsigned char c) { return is_letter(c) || is_digit(c); }); break;
    case S::Isspace: r = all_of(data, is_bytes_white_space); break;
    case S::Islower: r = cased_only(data, false); break;
    case S::Isupper: r = cased_only(data, true); break;
    case S::Isascii:
      r = true;
      for (char c : data) r = r && static_cast<unsigned char>(c) < 0x80;
      break;
    default: r = is_title(data); break;
  }
  return Value::boolean(r);
}

}  // namespace jeq::interp::bytes_impl
