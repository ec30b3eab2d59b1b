// bytes.hex, with an optional one-character separator between groups of
// bytes counted from either end, and bytes.fromhex, which parses pairs of
// hexadecimal digits with white space allowed before each pair.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/heap/names.h"
#include "interp/ops/index.h"
#include "interp/ops/seq.h"
#include "interp/ops/step.h"
#include "interp/types/bytes/bytes_parts.h"
#include "interp/types/str/white_space.h"
#include "interp/types/text/text_args.h"

namespace jeq::interp::bytes_impl {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The separator byte: none for None; a str or bytes must be one ASCII byte.
Result<std::optional<char>, RunError> read_sep(Vm& vm, const Value& v) {
  if (v.is(ValueKind::None)) return std::optional<char>();
  auto text = str_text(v, vm.heap(), vm.interns());
  if (!text) text = bytes_data(vm.heap(), vm.interns(), v);
  if (!text) return err(exc_error(ExcType::TypeError, "sep must be str or bytes"));
  if (text->size() != 1 || static_cast<unsigned char>((*text)[0]) >= 0x80) {
    return err(exc_error(ExcType::ValueError, "sep must be a single ASCII character"));
  }
  return std::optional<char>((*text)[0]);
}

// bytes_per_sep: 1 for None, else a C int.
Result<int64_t, RunError> read_group(Vm& vm, const Value& v) {
  if (v.is(ValueKind::None)) return int64_t{1};
  auto n = value_to_index(vm, v, int_too_large_ssize_error);
  JEQ_TRY(n);
  if (*n > INT32_MAX || *n < INT32_MIN) return err(int_too_large_c_int_error());
  return *n;
}

// The value of each byte as a hexadecimal digit, -1 for any other byte
// (every byte of a multi-byte character among them).
constexpr std::array<int8_t, 256> kHexValues = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<int8_t>(i);
  for (int i = 0; i < 6; ++i) t['a' + i] = t['A' + i] = static_cast<int8_t>(10 + i);
  return t;
}();

// The value of a hexadecimal digit, -1 for any other character.
int hex_value(char32_t c) { return c < 128 ? kHexValues[c] : -1; }

RunError non_hex_error(uint64_t position) {
  return exc_error(ExcType::ValueError,
                   "non-hexadecimal number found in fromhex() arg at position " + std::to_string(position));
}

}  // namespace

Result<Value, RunError> hex(Vm& vm, std::string_view data, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<2> bound(kBytesHexSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  if (auto deferred = bound.take_deferred()) return err(std::move(*deferred));
  OwnedValue sep_value(heap, bound.take(0).value_or(Value::none()));
  OwnedValue group_value(heap, bound.take(1).value_or(Value::none()));
  auto sep = read_sep(vm, sep_value.get());
  JEQ_TRY(sep);
  int64_t group = 0;
  if (*sep) {
    auto g = read_group(vm, group_value.get());
    JEQ_TRY(g);
    group = *g;
  }
  const uint64_t digits = 2 * static_cast<uint64_t>(data.size());
  const uint64_t width = 2 * static_cast<uint64_t>(group < 0 ? -group : group);
  const bool grouped = group != 0 && !data.empty();
  const uint64_t separators = grouped ? (digits - 1) / width : 0;
  JEQ_TRY(check_allocation_estimate(heap, digits + separators));
  std::string all(static_cast<size_t>(digits), '\0');
  for (size_t i = 0; i < data.size(); ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    all[2 * i] = kHexDigits[b >> 4];
    all[2 * i + 1] = kHexDigits[b & 15];
  }
  if (!grouped) return str_value_from_text(heap, std::move(all));
  // From the right, the first group holds what is left over; from the left,
  // the last one does.
  std::string out;
  out.reserve(static_cast<size_t>(digits + separators));
  const uint64_t first = group > 0 && digits % width != 0 ? digits % width : width;
  for (uint64_t at = 0; at < digits;) {
    const uint64_t take = std::min(at == 0 ? first : width, digits - at);
    if (at != 0) out.push_back(**sep);
    out.append(all, static_cast<size_t>(at), static_cast<size_t>(take));
    at += take;
  }
  return str_value_from_text(heap, std::move(out));
}

Result<Value, RunError> fromhex(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  auto arg = take_exactly_one(std::move(args), "bytes.fromhex", heap);
  JEQ_TRY(arg);
  OwnedValue owned(heap, *arg);
  const auto text = str_text(owned.get(), heap, vm.interns());
  if (!text) {
    return err(exc_error(ExcType::TypeError, "fromhex() argument must be str, not " + vm.type_name_of(owned.get())));
  }
  JEQ_TRY(check_allocation_estimate(heap, text->size() / 2));
  std::string out(text->size() / 2, '\0');
  size_t written = 0;
  // ASCII characters are read as they stand; only others are decoded.
  auto next = [&text](size_t& pos) -> char32_t {
    const auto b = static_cast<unsigned char>((*text)[pos]);
    if (b < 0x80) {
      ++pos;
      return b;
    }
    return next_char(*text, pos);
  };
  uint64_t position = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text->data());
  const size_t size = text->size();
  for (size_t pos = 0; pos < size;) {
    // Pairs of ASCII digits, and ASCII spaces before them, are the common
    // case: read in a tight loop, they take the steps the general reading
    // below would take, one character per byte.
    size_t p = pos;
    char* to = out.data() + written;
    while (p + 1 < size) {
      const int high = kHexValues[bytes[p]];
      const int low = kHexValues[bytes[p + 1]];
      if ((high | low) >= 0) {
        *to++ = static_cast<char>(high * 16 + low);
        p += 2;
      } else if (bytes[p] == ' ') {
        ++p;
      } else {
        break;
      }
    }
    position += p - pos;
    written = static_cast<size_t>(to - out.data());
    pos = p;
    if (pos >= size) break;
    const char32_t c = next(pos);
    const uint64_t at = position++;
    const int high = hex_value(c);
    if (high < 0) {
      if (str_impl::is_unicode_white_space(c)) continue;
      return err(non_hex_error(at));
    }
    if (pos >= text->size()) {
      return err(exc_error(ExcType::ValueError, "fromhex() arg must contain an even number of hexadecimal digits"));
    }
    const int low = hex_value(next(pos));
    if (low < 0) return err(non_hex_error(position));
    ++position;
    out[written++] = static_cast<char>(high * 16 + low);
  }
  out.resize(written);
  return new_bytes(heap, std::move(out));
}

}  // namespace jeq::interp::bytes_impl
