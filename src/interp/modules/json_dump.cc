// json.dumps: CPython's options and output, written into one checked
// builder. Every append (indents included) is checked against the run's
// memory bound before it happens, so an indent of 10**18 spaces or an
// output past the limit ends the run with its MemoryError instead of
// allocating without bound. Each container being written holds one level
// of the run's call depth and one place on the stack of containers entered.
#include <charconv>
#include <cmath>
#include <string>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/heap/context.h"
#include "interp/heap/walks.h"
#include "interp/modules/json.h"
#include "interp/ops/big.h"
#include "interp/ops/dict_walk.h"
#include "interp/ops/index.h"
#include "interp/ops/long_int_digits.h"
#include "interp/ops/sort_plan.h"
#include "interp/types/sort.h"
#include "interp/types/text/builder.h"
#include "interp/value/text_forms.h"
#include "interp/vm/vm.h"
#include "unicode/utf8.h"

namespace jeq::interp::modules {
namespace {

// These are positions in the bound arguments, so their order has to match kJsonDumpsSignature.
enum DumpsParam : size_t { kObj, kIndent, kSortKeys, kEnsureAscii, kAllowNan, kSeparators, kSkipKeys };

struct EncoderOptions {
  std::string item_separator = ", ";
  std::string key_separator = ": ";
  // With an indent, one item a line; the indent is a text or a number of
  // spaces, which is never built as a text (it may be 2**63 - 1).
  bool indented = false;
  std::string indent_text;
  uint64_t indent_spaces = 0;
  bool sort_keys = false;
  bool ensure_ascii = true;
  bool allow_nan = true;
  bool skipkeys = false;
};

RunError overflow_ssize_error() {
  return exc_error(ExcType::OverflowError, "Python int too large to convert to C ssize_t");
}

// None leaves the output on one line, while any other accepted value turns on line breaks. An
// indent of 0, a negative number or an empty string therefore gives new lines with no leading
// spaces.
Result<void, RunError> set_indent(Vm& vm, const Value& v, EncoderOptions& o) {
  if (v.is(ValueKind::None)) return {};
  o.indented = true;
  if (v.is(ValueKind::Bool)) {
    o.indent_spaces = v.as_bool() ? 1 : 0;
    return {};
  }
  if (v.is(ValueKind::Int)) {
    o.indent_spaces = v.as_int() > 0 ? static_cast<uint64_t>(v.as_int()) : 0;
    return {};
  }
  if (const BigInt* big = big_int_of(vm, v)) {
    // Python's ssize_t: a big integer only fits when it is at least -2**63.
    if (big->sign() == BigIntSign::Negative && big->significant_bits() <= 64) {
      // A negative integer in range acts like any other negative indent and leaves indent_spaces
      // at 0. The magnitude may reach 2**63: -2**63 is accepted, while -2**63 - 1 falls through to
      // the OverflowError.
      const std::vector<uint64_t> digits = big->magnitude_digits();
      if (digits.size() == 1 && digits[0] <= (uint64_t{1} << 63)) return {};
    }
    if (big->sign() == BigIntSign::Zero) return {};
    return err(overflow_ssize_error());
  }
  if (auto text = str_text(v, vm.heap(), vm.interns())) {
    o.indent_text = std::string(*text);
    return {};
  }
  return err(exc_error(ExcType::TypeError, "indent must be None, an integer or a string"));
}

Result<std::string, RunError> separator_text(Vm& vm, const Value& item, int argument) {
  if (auto text = str_text(item, vm.heap(), vm.interns())) return std::string(*text);
  return err(exc_error(ExcType::TypeError, "make_encoder() argument " + std::to_string(argument) +
                                               " must be str, not " + vm.type_name_of(item)));
}

// Meant for a count other than 2: 3 gives "too many values to unpack (expected 2, got 3)" and 1
// gives "not enough values to unpack (expected 2, got 1)".
RunError check_unpack_two(size_t count) {
  return exc_error(ExcType::ValueError, std::string(count > 2 ? "too many" : "not enough") +
                                            " values to unpack (expected 2, got " + std::to_string(count) + ")");
}

// Has to run after set_indent, because the default for None depends on o.indented: with line
// breaks the item separator loses its space, which would otherwise end each line.
Result<void, RunError> set_separators(Vm& vm, const Value& v, EncoderOptions& o) {
  if (v.is(ValueKind::None)) {
    if (o.indented) o.item_separator = ",";
    return {};
  }
  Heap& heap = vm.heap();
  // Only a list or a tuple can be unpacked here; any other value, a str included, leaves items
  // null and is refused.
  ItemsPtr items = nullptr;
  if (v.is(ValueKind::Ref)) {
    HeapObject& obj = heap.get(v.as_ref());
    if (const List* l = obj.get<List>()) items = &l->items;
    if (const Tuple* t = obj.get<Tuple>()) items = &t->items;
  }
  if (items == nullptr) {
    return err(exc_error(ExcType::TypeError, "cannot unpack non-iterable " + vm.type_name_of(v) + " object"));
  }
  if (items->size() != 2) return err(check_unpack_two(items->size()));
  // The item separator is checked before the key separator, so when both are wrong the message
  // names argument 6.
  auto item = separator_text(vm, (*items)[0], 6);
  JEQ_TRY(item);
  auto key = separator_text(vm, (*items)[1], 5);
  JEQ_TRY(key);
  o.item_separator = std::move(*item);
  o.key_separator = std::move(*key);
  return {};
}

// Options in CPython's order; the first failure ends the call.
Result<EncoderOptions, RunError> encoder_options(Vm& vm, BoundArgs<7>& bound) {
  EncoderOptions o;
  if (const auto& indent = bound.peek(kIndent)) {
    JEQ_TRY(set_indent(vm, *indent, o));
  }
  // The two arrays run in parallel, and their order is the order in which truth is asked for. A
  // flag that was not passed keeps its default from EncoderOptions.
  bool* flags[] = {&o.sort_keys, &o.ensure_ascii, &o.allow_nan, &o.skipkeys};
  const size_t params[] = {kSortKeys, kEnsureAscii, kAllowNan, kSkipKeys};
  for (size_t i = 0; i < 4; ++i) {
    if (const auto& flag = bound.peek(params[i])) {
      auto truth = vm.truth(*flag);
      JEQ_TRY(truth);
      *flags[i] = *truth;
    }
  }
  JEQ_TRY(set_separators(vm, bound.peek(kSeparators).value_or(Value::none()), o));
  return o;
}

// "a.b.C" gives "C", and a name without a dot comes back whole. The result is a view into name, so
// the caller's string must live as long as it is used.
std::string_view last_dotted_part(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// Writes one value by recursion: write_value picks the form, and write_array and write_dict call
// it again for their items with a deeper level. All of them append to out_. entered_ lists the
// containers open on the current path, outermost first. The options are held by reference and must
// outlive the serializer.
class JsonSerializer {
 public:
  JsonSerializer(Vm& vm, const EncoderOptions& options) : vm_(vm), heap_(vm.heap()), o_(options), out_(heap_) {}
  // Each successful enter needs its leave before destruction, on error paths too, or the process
  // stops here.
  ~JsonSerializer() {
    if (!entered_.empty()) fatal("entered container missing from JSON serialization stack");
  }

  Result<void, RunError> write_value(const Value& v, uint64_t level);
  LimitedStringBuilder& output() { return out_; }

 private:
  Result<void, RunError> put(std::string_view s) {
    if (auto r = out_.push_str(s); !r.ok()) return err(r.error().into_run_error());
    return {};
  }
  Result<void, RunError> newline_indent(uint64_t level);
  Result<void, RunError> write_int(int64_t n);
  Result<void, RunError> write_big(const BigInt& b, bool quoted);
  Result<void, RunError> write_float(double x, bool quoted);
  Result<void, RunError> write_json_str(std::string_view text);
  Result<void, RunError> write_array(HeapId id, bool is_list, bool empty, uint64_t level);
  Result<void, RunError> write_dict(HeapId id, EntrySnapshot& entries, uint64_t level);
  Result<void, RunError> write_key(const Value& key);
  bool is_json_key(const Value& key) const;
  Result<void, RunError> enter(HeapId id);
  void leave() {
    if (entered_.empty()) fatal("entered container missing from JSON serialization stack");
    entered_.pop_back();
  }

  Vm& vm_;
  Heap& heap_;
  const EncoderOptions& o_;
  LimitedStringBuilder out_;
  RunVec<HeapId> entered_;
  std::string number_;
};

Result<void, RunError> JsonSerializer::newline_indent(uint64_t level) {
  if (!o_.indented) return {};
  JEQ_TRY(put("\n"));
  // An indent of 4 at level 2 writes 8 spaces. The multiplication saturates, because a wrapped
  // product could look small: 2**62 spaces at level 4 would come out as 0 and slip past the memory
  // check.
  Result<void, ResourceError> r = o_.indent_text.empty() ? out_.push_repeated(" ", sat_mul(o_.indent_spaces, level))
                                                         : out_.push_repeated(o_.indent_text, level);
  if (!r.ok()) return err(r.error().into_run_error());
  return {};
}

Result<void, RunError> JsonSerializer::write_int(int64_t n) {
  // The longest int64, -9223372036854775808, has 20 characters, so to_chars always has room and
  // its error code need not be looked at.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  return put(std::string_view(digits, static_cast<size_t>(end - digits)));
}

Result<void, RunError> JsonSerializer::write_big(const BigInt& b, bool quoted) {
  auto text = long_int_to_decimal(b);
  JEQ_TRY(text);
  if (quoted) {
    text->insert(text->begin(), '"');
    text->push_back('"');
  }
  return put(*text);
}

Result<void, RunError> JsonSerializer::write_float(double x, bool quoted) {
  if (!std::isfinite(x)) {
    // The error message uses Python's names, such as nan and -inf, while the output uses NaN,
    // Infinity and -Infinity. In a key these words are quoted like any other number.
    const char* name = std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf";
    if (!o_.allow_nan) {
      return err(
          exc_error(ExcType::ValueError, std::string("Out of range float values are not JSON compliant: ") + name));
    }
    const std::string_view text = std::isnan(x) ? "NaN" : x > 0 ? "Infinity" : "-Infinity";
    if (!quoted) return put(text);
    return put("\"" + std::string(text) + "\"");
  }
  // float_repr appends to the string, so the buffer is cleared first. As a member it can reuse its
  // storage from one float to the next.
  number_.clear();
  if (quoted) number_ += '"';
  float_repr(x, number_);
  if (quoted) number_ += '"';
  return put(number_);
}

// Plain bytes are not appended singly: run_start marks the first one not yet written, and the
// whole run goes out when an escape or the end is reached.
Result<void, RunError> JsonSerializer::write_json_str(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto unicode_escape = [](uint32_t unit, char* out) {
    out[0] = '\\';
    out[1] = 'u';
    for (int i = 0; i < 4; ++i) out[2 + i] = kHex[(unit >> (12 - 4 * i)) & 0xF];
  };
  JEQ_TRY(put("\""));
  size_t run_start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool plain = c >= 0x20 && c != '"' && c != '\\' && (!o_.ensure_ascii || c < 0x7F);
    if (plain) {
      ++i;
      continue;
    }
    JEQ_TRY(put(text.substr(run_start, i - run_start)));
    // Twelve bytes is the longest escape, a surrogate pair of two six-character units.
    char esc[12];
    size_t len = 2;
    esc[0] = '\\';
    switch (c) {
      case '"': esc[1] = '"'; break;
      case '\\': esc[1] = '\\'; break;
      case '\b': esc[1] = 'b'; break;
      case '\t': esc[1] = 't'; break;
      case '\n': esc[1] = 'n'; break;
      case '\f': esc[1] = 'f'; break;
      case '\r': esc[1] = 'r'; break;
      default: {
        char32_t cp = c;
        size_t next = i + 1;
        if (c >= 0x80) {
          next = i;
          if (!unicode::utf8_decode(text, next, cp)) fatal("a str holds invalid UTF-8");
        }
        if (cp > 0xFFFF) {
          const uint32_t v = static_cast<uint32_t>(cp) - 0x10000;
          unicode_escape(0xD800 + (v >> 10), esc);
          unicode_escape(0xDC00 + (v & 0x3FF), esc + 6);
          len = 12;
        } else {
          unicode_escape(static_cast<uint32_t>(cp), esc);
          len = 6;
        }
        // The shared ++i below adds the last step. A three-byte sequence at 5 leaves next at 8, so
        // i becomes 7 here and 8 after it; for a control character i does not change.
        i = next - 1;
      }
    }
    JEQ_TRY(put(std::string_view(esc, len)));
    ++i;
    run_start = i;
  }
  JEQ_TRY(put(text.substr(run_start)));
  return put("\"");
}

// Only containers still open are compared, so a list that appears twice side by side is written
// twice, while one that contains itself is refused. After a failure nothing was pushed, so the
// caller must not call leave.
Result<void, RunError> JsonSerializer::enter(HeapId id) {
  for (HeapId e : entered_) {
    if (e == id) return err(exc_error(ExcType::ValueError, "Circular reference detected"));
  }
  if (auto r = entered_.push_back(heap_.account(), id); !r.ok()) return err(r.error().into_run_error());
  return {};
}

// The container is entered before the depth is checked, so a cycle is reported as a circular
// reference even at the depth limit. A refused depth then has to undo the enter.
Result<void, RunError> JsonSerializer::write_array(HeapId id, bool is_list, bool empty, uint64_t level) {
  JEQ_TRY(enter(id));
  DepthGuard depth(vm_);
  if (!depth.ok()) {
    leave();
    return err(depth.error());
  }
  // From here on errors are kept in result instead of being returned at once, so that leave runs
  // on every path.
  Result<void, RunError> result = put("[");
  // An empty array skips both line breaks and comes out as [] even with an indent.
  if (result.ok() && !empty) {
    // The walks check the deadline every 64 items.
    std::optional<ListWalk> list_walk;
    std::optional<TupleWalk> tuple_walk;
    if (is_list) {
      list_walk.emplace(heap_, *heap_.get(id).get<List>());
    } else {
      tuple_walk.emplace(heap_, *heap_.get(id).get<Tuple>());
    }
    // Items are indented one level deeper than the closing bracket: [1] with an indent of 2 gives
    // "[", a line with two spaces and 1, then "]" on its own line. A null step marks the end of
    // the walk.
    for (bool first = true;; first = false) {
      WalkStep step = is_list ? list_walk->advance_checked() : tuple_walk->advance_checked();
      if (!step.ok()) {
        result = err(step.take_error());
        break;
      }
      if (*step == nullptr) break;
      if (!first) result = put(o_.item_separator);
      if (result.ok()) result = newline_indent(level + 1);
      if (result.ok()) result = write_value(**step, level + 1);
      if (!result.ok()) break;
    }
    if (result.ok()) result = newline_indent(level);
  }
  if (result.ok()) result = put("]");
  leave();
  return result;
}

// Must accept only what write_key can write, since write_key dereferences the result of str_text
// without testing it.
bool JsonSerializer::is_json_key(const Value& key) const {
  switch (key.kind()) {
    case ValueKind::None:
    case ValueKind::Bool:
    case ValueKind::Int:
    case ValueKind::Float:
    case ValueKind::InternString:
    case ValueKind::InternLongInt: return true;
    case ValueKind::Ref: {
      const HeapKind k = heap_.get(key.as_ref()).kind();
      return k == HeapKind::Str || k == HeapKind::LongInt;
    }
    default: return false;
  }
}

// JSON keys are strings, so constants and numbers are put in quotes: {1: 2, None: 3} becomes {"1":
// 2, "null": 3}.
Result<void, RunError> JsonSerializer::write_key(const Value& key) {
  switch (key.kind()) {
    case ValueKind::None: return put("\"null\"");
    case ValueKind::Bool: return put(key.as_bool() ? "\"true\"" : "\"false\"");
    case ValueKind::Int: {
      JEQ_TRY(put("\""));
      JEQ_TRY(write_int(key.as_int()));
      return put("\"");
    }
    case ValueKind::Float: return write_float(key.as_float(), true);
    default: break;
  }
  if (const BigInt* big = big_int_of(vm_, key)) return write_big(*big, true);
  return write_json_str(*str_text(key, heap_, vm_.interns()));
}

// The caller owns the snapshot and releases what is left in it afterwards. Keys are filtered
// first, then ordered, then written, so a refused key or a failed sort leaves no output from this
// dict.
Result<void, RunError> JsonSerializer::write_dict(HeapId id, EntrySnapshot& entries, uint64_t level) {
  JEQ_TRY(enter(id));
  Result<void, RunError> result;
  // Keys that are no JSON key: left out with skipkeys, else the first one refuses the dict.
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    ValuePair& e = entries[i];
    if (!is_json_key(e.first)) {
      if (!o_.skipkeys) {
        // This refusal needs skipkeys to be off, and then no earlier pair has been dropped, so the
        // caller still releases the snapshot in full.
        leave();
        return err(exc_error(ExcType::TypeError,
                             "keys must be str, int, float, bool or None, not " + vm_.type_name_of(e.first)));
      }
      // truncate cuts dropped pairs off the snapshot, out of reach of the caller's release, so
      // their references are given up here.
      heap_.release(e.first);
      heap_.release(e.second);
      continue;
    }
    // Closes the gaps in place; kept never passes i, so no unread pair is overwritten.
    entries[kept++] = e;
  }
  entries.truncate(kept);
  // Sorting moves indices and leaves the pairs where they are: keys "b", "a" give the order 1, 0.
  // Room is reserved up front, so the pushes below need no check.
  RunVec<uint64_t> order;
  if (auto room = order.reserve(heap_.account(), entries.size()); !room.ok()) {
    leave();
    return err(room.error().into_run_error());
  }
  for (uint64_t i = 0; i < entries.size(); ++i) push_reserved(order, i);
  if (o_.sort_keys) {
    SortComparator cmp(vm_, false);
    auto sorted = sort_indices_stable(heap_.account(), order, [&](uint64_t a, uint64_t b) {
      return cmp.less(entries[a].first, entries[b].first);
    });
    if (!sorted.ok()) result = err(sorted.error().into_run_error());
    // The sort callback can only answer true or false, so an error raised by a comparison waits in
    // cmp and is collected here. A failure of the sort itself comes first.
    if (std::optional<RunError> e = cmp.take_error(); e && result.ok()) result = err(std::move(*e));
  }
  if (result.ok()) result = put("{");
  for (size_t i = 0; result.ok() && i < order.size(); ++i) {
    const ValuePair& e = entries[order[i]];
    if (i > 0) result = put(o_.item_separator);
    if (result.ok()) result = newline_indent(level + 1);
    if (result.ok()) result = write_key(e.first);
    if (result.ok()) result = put(o_.key_separator);
    if (result.ok()) result = write_value(e.second, level + 1);
  }
  // Tests the filtered order, not the original dict, so a dict whose keys were all skipped is
  // written as {}.
  if (result.ok() && !order.empty()) result = newline_indent(level);
  if (result.ok()) result = put("}");
  leave();
  return result;
}

// level is the number of containers around v, 0 at the top; it only affects indentation. Values
// without a JSON form end in a TypeError naming their type.
Result<void, RunError> JsonSerializer::write_value(const Value& v, uint64_t level) {
  switch (v.kind()) {
    case ValueKind::None: return put("null");
    case ValueKind::Bool: return put(v.as_bool() ? "true" : "false");
    case ValueKind::Int: return write_int(v.as_int());
    case ValueKind::Float: return write_float(v.as_float(), false);
    case ValueKind::InternString: return write_json_str(vm_.interns().get_str(v.as_string_id()));
    case ValueKind::InternLongInt: return write_big(vm_.interns().long_int(v.as_long_int_id()).value, false);
    case ValueKind::Ref: break;
    default:
      return err(exc_error(ExcType::TypeError, "Object of type " + std::string(last_dotted_part(vm_.type_name_of(v))) +
                                                   " is not JSON serializable"));
  }
  const HeapId id = v.as_ref();
  HeapObject& obj = heap_.get(id);
  if (const HeapStr* s = obj.get<HeapStr>()) return write_json_str(s->text);
  if (const LongInt* b = obj.get<LongInt>()) return write_big(b->value, false);
  if (const List* l = obj.get<List>()) return write_array(id, true, l->items.empty(), level);
  if (const Tuple* t = obj.get<Tuple>()) return write_array(id, false, t->items.empty(), level);
  // The snapshot holds references of its own, so the result is kept until they are released.
  // Unlike in write_array, the depth is checked before the container is entered, so a refusal here
  // has nothing to undo.
  if (obj.kind() == HeapKind::Dict) {
    auto entries = dict_entries_snapshot(heap_, id);
    JEQ_TRY(entries);
    Result<void, RunError> result;
    {
      DepthGuard depth(vm_);
      result = depth.ok() ? write_dict(id, *entries, level) : Result<void, RunError>(err(depth.error()));
    }
    release_snapshot(heap_, *entries);
    return result;
  }
  const std::string type = vm_.type_name_of(v);
  return err(exc_error(ExcType::TypeError,
                       "Object of type " + std::string(last_dotted_part(type)) + " is not JSON serializable"));
}

}  // namespace

// Errors come in a fixed order: binding, the deferred binding error, a missing object, bad
// options, and last whatever the writing meets.
Result<Value, RunError> json_dumps(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<7> bound(kJsonDumpsSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  if (auto e = bound.take_deferred()) return err(std::move(*e));
  if (!bound.peek(kObj)) return err(report_missing_args(bound.signature(), kObj));
  auto options = encoder_options(vm, bound);
  JEQ_TRY(options);
  // The serializer refers to the options in this frame, so they must be declared before it. Its
  // builder is moved out at the end, and its destructor still checks that no container is left
  // open.
  JsonSerializer serializer(vm, *options);
  JEQ_TRY(serializer.write_value(*bound.peek(kObj), 0));
  return str_value_from_builder(heap, std::move(serializer.output()));
}

}  // namespace jeq::interp::modules
