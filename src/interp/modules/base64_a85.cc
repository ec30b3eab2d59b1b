// Ascii85: the zero and space shortcuts, the Adobe frame and line wrapping.
// The decoder asks `in` of ignorechars (user code may answer), so it checks
// the run's time limit as it meets bytes that go to that test.
#include <algorithm>
#include <cstring>

#include "base/result.h"
#include "interp/args/records.h"
#include "interp/heap/names.h"
#include "interp/modules/bytes_args.h"
#include "interp/modules/codec_frame.h"
#include "interp/ops/compare.h"
#include "interp/ops/contains.h"
#include "interp/ops/dict_walk.h"
#include "interp/ops/index.h"
#include "unicode/utf8.h"

namespace jeq::interp::modules {
namespace {

// Sentinel width with which a85encode skips wrap_lines and leaves the text on one line.
constexpr uint64_t kUnlimited = UINT64_MAX;

// The line width of a85encode: the larger of the floor and wrapcol.
Result<uint64_t, RunError> a85_wrap_width(Vm& vm, const Value& wrapcol, int64_t floor) {
  // The comparison runs before the conversion, so a value that cannot be ordered against an int
  // gets the ">" TypeError. A wrapcol at or below the floor yields the floor: -5 without the Adobe
  // frame gives 1. The width is therefore never zero, which wrap_lines needs for its division.
  auto order = py_cmp(vm, wrapcol, Value::integer(floor));
  JEQ_TRY(order);
  switch (*order) {
    case PyOrdering::Greater: {
      // A big integer above the floor exceeds any possible text length, so it means no wrapping
      // and is not converted to an index.
      if (is_big_int(vm, wrapcol)) return kUnlimited;
      auto width = value_to_index(vm, wrapcol);
      JEQ_TRY(width);
      return *width < 0 ? kUnlimited : static_cast<uint64_t>(*width);
    }
    case PyOrdering::Incomparable: return err(compare_not_supported_error(">", vm.type_name_of(wrapcol), "int"));
    default: return static_cast<uint64_t>(floor);
  }
}

// Pieces of `width` characters joined by line feeds; with the Adobe frame,
// one more line feed when the closing "~>" would not fit on the last line.
Result<std::string, RunError> wrap_lines(Heap& heap, std::string_view text, uint64_t width, bool adobe) {
  const size_t n = text.size();
  // An exact multiple gets no trailing break: n = 10 and width = 5 give 1 break and a last line of
  // 5, while n = 11 gives 2 breaks and a last line of 1. The test for zero keeps n - 1 from
  // wrapping around.
  const size_t breaks = n == 0 ? 0 : (n - 1) / width;
  const size_t last = n - breaks * width;
  const bool extra = adobe && last + 2 > width;
  // The two bytes for "~>" are covered by the memory check here, but a85encode appends them
  // itself; the resize below cuts the buffer back to what was written.
  auto out = checked_output(heap, n + breaks + (extra ? 1 : 0) + (adobe ? 2 : 0));
  JEQ_TRY(out);
  char* o = out->data();
  for (size_t at = 0; at < n; at += width) {
    if (at != 0) *o++ = '\n';
    const size_t piece = std::min<uint64_t>(width, n - at);
    std::memcpy(o, text.data() + at, piece);
    o += piece;
  }
  if (extra) *o++ = '\n';
  out->resize(static_cast<size_t>(o - out->data()));
  return out;
}

}  // namespace

Result<CallResult, RunError> a85encode(Vm& vm, ArgValues args) {
  auto a = CodecArgs<5>::bind(vm, kA85encodeSignature, std::move(args));
  JEQ_TRY(a);
  auto b = expect_bytes_like(vm, (*a)[0], "memoryview: ");
  JEQ_TRY(b);
  auto foldspaces = a->flag(vm, 1);
  JEQ_TRY(foldspaces);
  const size_t n = b->size();
  // Zero bytes missing from the last group of four: n = 5 gives 3, and the outer remainder turns 4
  // into 0 when n is a multiple of four.
  const size_t padding = (4 - n % 4) % 4;
  bool pad = false;
  // The truth of pad is tested only when the last group is incomplete, as it changes nothing
  // otherwise.
  if (padding != 0) {
    auto p = a->flag(vm, 3);
    JEQ_TRY(p);
    pad = *p;
  }
  auto adobe = a->flag(vm, 4);
  JEQ_TRY(adobe);

  // Five characters per group is the worst case. The extra 4 leave space for "<~" and the later
  // "~>".
  auto body = checked_output(vm.heap(), (n + 3) / 4 * 5 + 4);
  JEQ_TRY(body);
  char* o = body->data();
  if (*adobe) {
    std::memcpy(o, "<~", 2);
    o += 2;
  }
  const auto* in = reinterpret_cast<const uint8_t*>(b->data());
  bool last_was_z = false;
  for (size_t i = 0; i < n; i += 4) {
    uint32_t v = 0;
    // Packs the group big-endian with zeros for the missing bytes, so a lone final 0x41 becomes
    // 0x41000000.
    for (size_t k = 0; k < 4; ++k) v = v << 8 | (i + k < n ? in[i + k] : 0);
    last_was_z = v == 0;
    if (v == 0) {
      *o++ = 'z';
    } else if (*foldspaces && v == 0x20202020u) {
      *o++ = 'y';
    } else {
      // Digits come out least significant first, so they are stored from the back: v = 1 gives
      // four '!' and then '"'.
      for (int k = 4; k >= 0; --k) {
        o[k] = static_cast<char>('!' + v % 85);
        v /= 85;
      }
      o += 5;
    }
  }
  // An unpadded group drops one character per missing byte. A 'z' is a single character, so it is
  // first spelled out as "!!!!!": one zero byte goes from "z" to "!!!!!" to "!!". A 'y' cannot
  // occur here because the filler bytes are zero.
  if (padding != 0 && !pad) {
    if (last_was_z) {
      std::memcpy(o - 1, "!!!!!", 5);
      o += 4;
    }
    o -= padding;
  }
  body->resize(static_cast<size_t>(o - body->data()));

  std::string text = std::move(*body);
  if (const auto wrapcol = a->given(2)) {
    auto wrap = vm.truth(*wrapcol);
    JEQ_TRY(wrap);
    if (*wrap) {
      // The floor is 2 with the Adobe frame so that the closing "~>" always fits on one line.
      auto width = a85_wrap_width(vm, *wrapcol, *adobe ? 2 : 1);
      JEQ_TRY(width);
      if (*width != kUnlimited) {
        auto wrapped = wrap_lines(vm.heap(), text, *width, *adobe);
        JEQ_TRY(wrapped);
        text = std::move(*wrapped);
      }
    }
  }
  // Added after wrapping, so that no line feed can split the marker.
  if (*adobe) text.append("~>");
  return bytes_result(vm, std::move(text));
}

Result<CallResult, RunError> a85decode(Vm& vm, ArgValues args) {
  auto a = CodecArgs<4>::bind(vm, kA85decodeSignature, std::move(args));
  JEQ_TRY(a);
  auto b = expect_ascii_or_bytes(vm, (*a)[0], "a bytes-like object or ASCII string");
  JEQ_TRY(b);
  std::string_view data = *b;
  auto adobe = a->flag(vm, 2);
  JEQ_TRY(adobe);
  if (*adobe) {
    if (!data.ends_with("~>")) {
      return err(exc_error(ExcType::ValueError, "Ascii85 encoded byte sequences must end with b'~>'"));
    }
    // The opening "<~" is optional. It is tested before the suffix goes, because the two can share
    // the '~': "<~>" passes both tests, leaves one character, and decodes as empty.
    const bool framed = data.starts_with("<~");
    data.remove_suffix(2);
    data = framed ? (data.size() >= 2 ? data.substr(2) : std::string_view()) : data;
  }
  auto foldspaces = a->flag(vm, 1);
  JEQ_TRY(foldspaces);
  const std::optional<Value> ignorechars = a->raw(3);

  // Each shortcut gives four bytes, every five other bytes at most four.
  size_t shortcuts = static_cast<size_t>(std::count(data.begin(), data.end(), 'z'));
  if (*foldspaces) shortcuts += static_cast<size_t>(std::count(data.begin(), data.end(), 'y'));
  // The writes below are not bounds-checked and rely on this size. For "z!!" it is 4 + 4 + 4 = 12
  // bytes.
  auto buffer = checked_output(vm.heap(), 4 * uint64_t{shortcuts} + (data.size() - shortcuts + 4) / 5 * 4 + 4);
  JEQ_TRY(buffer);
  auto* o = reinterpret_cast<uint8_t*>(buffer->data());
  size_t written = 0;
  uint64_t acc = 0;
  unsigned count = 0;
  uint64_t others = 0;
  const ResourceTracker& tracker = vm.heap().tracker();
  // Four extra 'u' digits complete a partial last group. Since 'u' is the highest digit, the bytes
  // that are kept come out right.
  for (size_t i = 0; i < data.size() + 4; ++i) {
    const uint8_t c = i < data.size() ? static_cast<uint8_t>(data[i]) : 'u';
    if (c >= '!' && c <= 'u') {
      acc = acc * 85 + (c - '!');
      if (++count == 5) {
        // Five digits can reach 85^5 - 1 = 4437053124, beyond 32 bits, which is why acc has 64.
        if (acc > 0xFFFFFFFFu) return err(exc_error(ExcType::ValueError, "Ascii85 overflow"));
        const uint32_t be = __builtin_bswap32(static_cast<uint32_t>(acc));
        std::memcpy(o + written, &be, 4);
        written += 4;
        acc = 0;
        count = 0;
      }
      continue;
    }
    if (c == 'z' || (c == 'y' && *foldspaces)) {
      // A shortcut stands for a whole group, so it may appear only between groups.
      if (count != 0) {
        return err(exc_error(ExcType::ValueError, std::string(1, static_cast<char>(c)) + " inside Ascii85 5-tuple"));
      }
      std::memset(o + written, c == 'z' ? 0 : ' ', 4);
      written += 4;
      continue;
    }
    if (auto t = tracker.check_time_every_64(others++); !t.ok()) return err(t.error().into_run_error());
    bool skip = false;
    if (!ignorechars) {
      skip = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\r';
    } else {
      auto found = contains_op(vm, *ignorechars, Value::integer(c));
      JEQ_TRY(found);
      skip = *found;
    }
    if (!skip) {
      char shown[4];
      const size_t len = unicode::utf8_encode(c, shown);
      return err(exc_error(ExcType::ValueError, "Non-Ascii85 digit found: " + std::string(shown, len)));
    }
  }
  // Of the four extra digits, count are left over and 4 - count went into the last group, each
  // standing for one byte to drop. "!!" takes three, leaving count = 1 and 4 - 3 = 1 byte.
  // Complete input leaves count = 4 and drops nothing.
  buffer->resize(written - (4 - count));
  return bytes_result(vm, std::move(buffer));
}

}  // namespace jeq::interp::modules
