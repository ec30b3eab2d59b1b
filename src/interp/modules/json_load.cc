// json.loads: a reader of RFC 8259 text (with NaN, Infinity and -Infinity
// admitted as numbers) that builds the values as it goes, without a document
// tree. Nesting stops at 200 levels; lists, dicts and strs grow through the
// run's checked allocation, since containers cost far more than their text.
// Malformed input becomes json.JSONDecodeError with CPython's message and
// position.
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/builtins/number_text.h"
#include "interp/heap/dict.h"
#include "interp/modules/json.h"
#include "interp/modules/json_cache.h"
#include "interp/ops/big.h"
#include "interp/ops/seq.h"
#include "interp/vm/vm.h"
#include "unicode/utf8.h"

namespace jeq::interp::modules {
namespace {

// Parses by recursive descent: document() reads one value at depth 0, value() picks a reader from
// the next byte, and array() and object() call value() again one level deeper. The methods share
// pos_, a byte offset into the input, and answer true with the result stored or false with an
// error recorded. Syntax errors stay a kind and a byte position until json_loads turns them into
// an exception, while allocation and digit-limit failures are already RunErrors and pass through
// unchanged. json_loads takes the string cache from the vm before the read and hands it back
// whatever the outcome.
constexpr size_t kMaxDepth = 200;
// Inputs up to this size carry a copy of themselves in the decode error.
constexpr size_t kMaxErrorDoc = 65536;

// The reader's failures. Each is reported at a byte position, already the
// one the decode error names: the opening quote of an unterminated string,
// the backslash of a bad escape, the comma of a trailing comma.
enum class ReadErrorKind : uint8_t {
  EofList,
  EofObject,
  EofString,
  EofValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedIdent,
  ExpectedValue,
  InvalidEscape,
  InvalidNumber,
  InvalidCodePoint,
  ControlCharacter,
  KeyMustBeString,
  LoneLeadingSurrogate,
  TrailingCommaList,
  TrailingCommaObject,
  TrailingCharacters,
  EofHexEscape,
  RecursionLimit
};

struct ReadError {
  ReadErrorKind kind;
  size_t position;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is no hex digit, because 0 is a valid digit value; hex4() tests for
// the negative result.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Serves one document: pos_ and the two error slots are not reset, so a second text needs a new
// Reader. The input is held as a view and the cache by reference, so both must outlive the reads.
class Reader {
 public:
  Reader(Vm& vm, std::string_view input, std::unique_ptr<JsonStringCache>& cache)
      : vm_(vm), heap_(vm.heap()), in_(input), cache_(cache) {}

  // The document's value, or false with read_error() or run_error() set.
  bool document(Value& out) {
    skip_ws();
    if (!value(0, out)) return false;
    skip_ws();
    if (pos_ < in_.size()) {
      // The value was complete before the extra text was found, so it has to be released here. The
      // caller must not use out after a false result.
      heap_.release(out);
      return fail(ReadErrorKind::TrailingCharacters, pos_);
    }
    return true;
  }

  const std::optional<ReadError>& read_error() const { return read_error_; }
  std::optional<RunError>& run_error() { return run_error_; }

 private:
  bool fail(ReadErrorKind kind, size_t at) {
    read_error_ = ReadError{kind, at};
    return false;
  }
  bool fail_run(RunError e) {
    run_error_ = std::move(e);
    return false;
  }
  bool at_end() const { return pos_ >= in_.size(); }

  void skip_ws() {
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  bool value(size_t depth, Value& out) {
    if (at_end()) return fail(ReadErrorKind::EofValue, pos_);
    switch (in_[pos_]) {
      case '[':
        // The check comes before the recursion and so bounds the native stack too. The outermost
        // bracket has depth 0, so 200 nested arrays use depths 0 to 199 and pass, and the 201st
        // bracket fails at its own position. Scalars are not checked and may sit at depth 200.
        if (depth >= kMaxDepth) return fail(ReadErrorKind::RecursionLimit, pos_);
        return array(depth, out);
      case '{':
        if (depth >= kMaxDepth) return fail(ReadErrorKind::RecursionLimit, pos_);
        return object(depth, out);
      case '"': return string_value(out);
      case 't': return literal("true", Value::boolean(true), out);
      case 'f': return literal("false", Value::boolean(false), out);
      case 'n': return literal("null", Value::none(), out);
      default:
        if (is_digit(in_[pos_]) || in_[pos_] == '-' || in_[pos_] == 'I' || in_[pos_] == 'N') return number(out);
        return fail(ReadErrorKind::ExpectedValue, pos_);
    }
  }

  // Matches byte by byte so that the error names the first wrong byte: "nulx" fails at offset 3,
  // while "nul" at the end of the input counts as a missing value. Text straight after a full
  // match, as in "truex", is left for the caller to refuse.
  bool literal(std::string_view word, Value v, Value& out) {
    for (char c : word) {
      if (at_end()) return fail(ReadErrorKind::EofValue, pos_);
      if (in_[pos_] != c) return fail(ReadErrorKind::ExpectedIdent, pos_);
      ++pos_;
    }
    out = v;
    return true;
  }

  bool array(size_t depth, Value& out) {
    ++pos_;
    skip_ws();
    ValueVec items;
    // Owns the clean-up of the elements read so far. Each exit between here and the hand-over to
    // new_list_value has to release them, since items holds bare values.
    auto give_up = [&] {
      release_all(heap_, items);
      return false;
    };
    if (!at_end() && in_[pos_] == ']') {
      ++pos_;
    } else {
      for (;;) {
        Value item;
        // A reader that fails leaves item unset, so only the earlier elements need releasing. For
        // a text that ends just after the bracket, value() also supplies the error.
        if (!value(depth + 1, item)) return give_up();
        if (auto pushed = items.push_back(heap_.account(), item); !pushed.ok()) {
          // The failed push did not take the item, so it is released apart from the elements
          // already in the list.
          heap_.release(item);
          release_all(heap_, items);
          return fail_run(pushed.error().into_run_error());
        }
        skip_ws();
        if (at_end()) {
          fail(ReadErrorKind::EofList, pos_);
          return give_up();
        }
        if (in_[pos_] == ']') {
          ++pos_;
          break;
        }
        if (in_[pos_] != ',') {
          fail(ReadErrorKind::ExpectedListCommaOrEnd, pos_);
          return give_up();
        }
        // The comma's position is kept because a closing bracket after it is reported at the
        // comma: "[1, ]" fails at offset 2, not at 4. If the input ends here instead, the next
        // value() call reports that.
        const size_t comma = pos_++;
        skip_ws();
        if (!at_end() && in_[pos_] == ']') {
          fail(ReadErrorKind::TrailingCommaList, comma);
          return give_up();
        }
      }
    }
    // The elements pass to new_list_value with the move, so give_up() must not be used after this
    // line.
    auto list = new_list_value(heap_, std::move(items));
    if (!list.ok()) return fail_run(list.take_error());
    out = *list;
    return true;
  }

  bool object(size_t depth, Value& out) {
    ++pos_;
    skip_ws();
    Dict d;
    auto give_up = [&] {
      dict_drop(d, heap_);
      return false;
    };
    // Nothing has been stored in the dict yet, so this exit can skip give_up().
    if (at_end()) return fail(ReadErrorKind::EofObject, pos_);
    if (in_[pos_] == '}') {
      ++pos_;
    } else {
      for (;;) {
        // Reading in_[pos_] without a bounds check relies on the at_end() tests before the loop
        // and after each comma; keep both if the loop changes.
        if (in_[pos_] != '"') {
          fail(ReadErrorKind::KeyMustBeString, pos_);
          return give_up();
        }
        Value key;
        if (!string_value(key)) return give_up();
        skip_ws();
        if (at_end() || in_[pos_] != ':') {
          // Until dict_set_str_item gets it, the key belongs to this method alone and give_up()
          // does not know of it. It must be released by hand here and after a failed value.
          heap_.release(key);
          fail(at_end() ? ReadErrorKind::EofObject : ReadErrorKind::ExpectedColon, pos_);
          return give_up();
        }
        ++pos_;
        skip_ws();
        Value item;
        if (!value(depth + 1, item)) {
          heap_.release(key);
          return give_up();
        }
        // Key and item are both handed over by this call. Neither is released here afterwards, not
        // even when it fails; only the dict is dropped.
        if (auto set = dict_set_str_item(d, key, item, vm_); !set.ok()) {
          run_error_ = set.take_error();
          return give_up();
        }
        skip_ws();
        if (at_end()) {
          fail(ReadErrorKind::EofObject, pos_);
          return give_up();
        }
        if (in_[pos_] == '}') {
          ++pos_;
          break;
        }
        if (in_[pos_] != ',') {
          fail(ReadErrorKind::ExpectedObjectCommaOrEnd, pos_);
          return give_up();
        }
        const size_t comma = pos_++;
        skip_ws();
        if (at_end()) {
          fail(ReadErrorKind::EofValue, pos_);
          return give_up();
        }
        if (in_[pos_] == '}') {
          fail(ReadErrorKind::TrailingCommaObject, comma);
          return give_up();
        }
      }
    }
    auto made = heap_.new_object(std::move(d));
    if (!made.ok()) return fail_run(made.take_error());
    out = *made;
    return true;
  }

  // Four hexadecimal digits at `at`: their value, or false with the error
  // of a short or bad escape whose backslash is at `backslash`.
  bool hex4(size_t at, size_t backslash, uint32_t& unit) {
    if (at + 4 > in_.size()) return fail(ReadErrorKind::EofHexEscape, in_.size());
    unit = 0;
    for (size_t i = at; i < at + 4; ++i) {
      const int h = hex_value(in_[i]);
      if (h < 0) return fail(ReadErrorKind::InvalidEscape, backslash);
      // Each digit shifts the earlier ones up by four bits: 00E9 gives 0, 0, 0xE and then 0xE9.
      unit = unit << 4 | static_cast<uint32_t>(h);
    }
    return true;
  }

  // The escape whose backslash is at pos_, appended to the scratch text.
  bool escape(size_t quote) {
    const size_t backslash = pos_;
    // A backslash as the last byte means the string never closed, so the error points at the
    // opening quote, which is passed in for this purpose.
    if (backslash + 1 >= in_.size()) return fail(ReadErrorKind::EofString, quote);
    const char c = in_[backslash + 1];
    pos_ = backslash + 2;
    switch (c) {
      case '"': scratch_ += '"'; return true;
      case '\\': scratch_ += '\\'; return true;
      case '/': scratch_ += '/'; return true;
      case 'b': scratch_ += '\b'; return true;
      case 'f': scratch_ += '\f'; return true;
      case 'n': scratch_ += '\n'; return true;
      case 'r': scratch_ += '\r'; return true;
      case 't': scratch_ += '\t'; return true;
      case 'u': break;
      default: return fail(ReadErrorKind::InvalidEscape, backslash);
    }
    uint32_t unit = 0;
    if (!hex4(backslash + 2, backslash, unit)) return false;
    pos_ = backslash + 6;
    // A trailing surrogate with no leading one before it is no character and has no valid UTF-8
    // form. The position reported is just past the six-byte escape.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(ReadErrorKind::InvalidCodePoint, pos_);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (pos_ >= in_.size()) return fail(ReadErrorKind::EofString, quote);
      if (pos_ + 1 >= in_.size() || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') {
        return fail(ReadErrorKind::LoneLeadingSurrogate, pos_);
      }
      uint32_t low = 0;
      if (!hex4(pos_ + 2, pos_, low)) return false;
      pos_ += 6;
      if (low < 0xDC00 || low > 0xDFFF) return fail(ReadErrorKind::LoneLeadingSurrogate, pos_);
      // Joins the pair's two ten-bit halves above 0x10000. For D83D and DE00 that is 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    unicode::utf8_append(scratch_, unit);
    return true;
  }

  // The decoded text of the string whose opening quote is at pos_: a view
  // of the input when it holds no escape, else of the scratch text.
  bool string_text(std::string_view& out) {
    const size_t quote = pos_++;
    // Start of the bytes not yet copied. It moves only after an escape, so a run may hold many
    // non-ASCII characters and still be taken in one piece.
    size_t run_start = pos_;
    bool escaped = false;
    for (;;) {
      // Plain ASCII runs are the common case; they are copied (or viewed) whole.
      while (pos_ < in_.size()) {
        const auto c = static_cast<unsigned char>(in_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      if (at_end()) return fail(ReadErrorKind::EofString, quote);
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c >= 0x80) {
        char32_t cp = 0;
        // Checks one multi-byte character and steps pos_ over it. The bytes stay part of the
        // current run, because the output is UTF-8 as well.
        if (!unicode::utf8_decode(in_, pos_, cp)) return fail(ReadErrorKind::InvalidCodePoint, pos_);
        continue;
      }
      if (c < 0x20) return fail(ReadErrorKind::ControlCharacter, pos_);
      const std::string_view run = in_.substr(run_start, pos_ - run_start);
      if (c == '"') {
        ++pos_;
        if (!escaped) {
          out = run;
          return true;
        }
        scratch_.append(run);
        out = scratch_;
        return true;
      }
      if (!escaped) {
        // Clearing waits for the first escape, so strings without one do not touch the scratch
        // text. Clearing also ends any earlier view of it, so a caller must use the text before
        // reading another string.
        scratch_.clear();
        escaped = true;
      }
      scratch_.append(run);
      if (!escape(quote)) return false;
      run_start = pos_;
    }
  }

  bool string_value(Value& out) {
    std::string_view text;
    if (!string_text(text)) return false;
    Result<Value, RunError> made = Value::none();
    // Length here is in bytes of decoded text. Strings outside the cache's range are built
    // directly, and the cache itself is created at the first string that fits it.
    if (text.size() < JsonStringCache::kMinText || text.size() > JsonStringCache::kMaxText) {
      made = str_value_from_view(heap_, text);
    } else {
      if (cache_ == nullptr) cache_ = std::make_unique<JsonStringCache>(heap_);
      made = cache_->lookup_or_insert(text);
    }
    if (!made.ok()) return fail_run(made.take_error());
    out = *made;
    return true;
  }

  // Digits from pos_ on; false when there is none.
  bool digits() {
    const size_t start = pos_;
    while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
    return pos_ > start;
  }

  // Unlike literal(), running out of input here is an invalid number, the same as a wrong letter.
  bool word(std::string_view w) {
    for (char c : w) {
      if (at_end() || in_[pos_] != c) return fail(ReadErrorKind::InvalidNumber, pos_);
      ++pos_;
    }
    return true;
  }

  bool number(Value& out) {
    const size_t start = pos_;
    const bool negative = in_[pos_] == '-';
    if (negative) ++pos_;
    // A minus sign is accepted before Infinity but not before NaN: "-NaN" falls through to the
    // digit check and fails at the N.
    if (!at_end() && (in_[pos_] == 'I' || (in_[pos_] == 'N' && !negative))) {
      const bool nan = in_[pos_] == 'N';
      if (!word(nan ? "NaN" : "Infinity")) return false;
      const double inf = std::numeric_limits<double>::infinity();
      out = Value::floating(nan ? std::numeric_limits<double>::quiet_NaN() : negative ? -inf : inf);
      return true;
    }
    const size_t int_start = pos_;
    // A leading zero ends the integer part, so "01" reads as 0 and the 1 is left for the caller,
    // which refuses it as extra data or a missing delimiter.
    if (!at_end() && in_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return fail(ReadErrorKind::InvalidNumber, pos_);
    }
    const size_t int_end = pos_;
    bool is_float = false;
    if (!at_end() && in_[pos_] == '.') {
      ++pos_;
      if (!digits()) return fail(ReadErrorKind::InvalidNumber, pos_);
      is_float = true;
    }
    if (!at_end() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!digits()) return fail(ReadErrorKind::InvalidNumber, pos_);
      is_float = true;
    }
    const std::string_view text = in_.substr(start, pos_ - start);
    if (is_float) {
      out = Value::floating(parse_double(text));
      return true;
    }
    const std::string_view int_digits = in_.substr(int_start, int_end - int_start);
    // Tested after the float branch and on the digits without the sign, so long float literals are
    // not limited. It precedes the big-integer conversion, whose cost grows with the length.
    if (int_digits.size() > kIntMaxStrDigitsParsed) return fail_run(int_digits_limit_error(int_digits.size()));
    // Eighteen digits reach at most 10^18 - 1, well below the int64_t limit of about 9.22 * 10^18,
    // so neither the sum nor its negation can overflow. Longer literals go through BigInt.
    if (int_digits.size() <= 18) {
      int64_t v = 0;
      for (char c : int_digits) v = v * 10 + (c - '0');
      out = Value::integer(negative ? -v : v);
      return true;
    }
    auto big = BigInt::from_digits(int_digits, 10);
    if (!big.ok()) return fail(ReadErrorKind::InvalidNumber, start);
    if (negative) mpz_neg(big_mut(*big), big->raw());
    auto made = long_int_into_value(heap_, std::move(*big));
    if (!made.ok()) return fail_run(made.take_error());
    out = *made;
    return true;
  }

  // A float literal beyond the double range reads as an infinity, one below
  // it as a zero, both with the literal's sign.
  static double parse_double(std::string_view text) {
    double d = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec == std::errc()) return d;
    // from_chars leaves d unchanged when the value is out of range, so strtod supplies the
    // infinity or the tiny value. It needs a terminating null, which a view into the input does
    // not have.
    const std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
  }

  Vm& vm_;
  Heap& heap_;
  std::string_view in_;
  std::unique_ptr<JsonStringCache>& cache_;
  size_t pos_ = 0;
  std::string scratch_;
  std::optional<ReadError> read_error_;
  std::optional<RunError> run_error_;
};

// Several kinds share one text, so the exception no longer tells them apart: a list cut short and
// a wrong byte after an element both read as a missing comma.
std::string_view read_error_message(ReadErrorKind kind) {
  switch (kind) {
    case ReadErrorKind::EofList:
    case ReadErrorKind::EofObject:
    case ReadErrorKind::ExpectedListCommaOrEnd:
    case ReadErrorKind::ExpectedObjectCommaOrEnd: return "Expecting ',' delimiter";
    case ReadErrorKind::EofValue:
    case ReadErrorKind::ExpectedValue: return "Expecting value";
    case ReadErrorKind::ExpectedColon: return "Expecting ':' delimiter";
    case ReadErrorKind::EofString: return "Unterminated string starting at";
    case ReadErrorKind::InvalidEscape: return "Invalid \\escape";
    case ReadErrorKind::KeyMustBeString: return "Expecting property name enclosed in double quotes";
    case ReadErrorKind::TrailingCommaList: return "Illegal trailing comma before end of array";
    case ReadErrorKind::TrailingCommaObject: return "Illegal trailing comma before end of object";
    case ReadErrorKind::TrailingCharacters: return "Extra data";
    case ReadErrorKind::ExpectedIdent: return "expected ident";
    case ReadErrorKind::InvalidNumber: return "invalid number";
    case ReadErrorKind::InvalidCodePoint: return "invalid unicode code point";
    case ReadErrorKind::ControlCharacter: return "control character (\\u0000-\\u001F) found while parsing a string";
    case ReadErrorKind::LoneLeadingSurrogate: return "lone leading surrogate in hex escape";
    case ReadErrorKind::EofHexEscape: return "unexpected end of hex escape";
    case ReadErrorKind::RecursionLimit: return "recursion limit exceeded";
  }
  return "invalid JSON";
}

RunError json_decode_error(const ReadError& e, std::string_view input) {
  std::string msg(read_error_message(e.kind));
  size_t position = std::min(e.position, input.size());
  if (e.kind == ReadErrorKind::InvalidEscape && position + 1 < input.size() && input[position + 1] == 'u') {
    ++position;
    msg = "Invalid \\uXXXX escape";
  }
  JsonErrorData data;
  data.lineno = 1;
  size_t line_chars = 0;
  for (size_t i = 0; i < position; ++i) {
    const auto b = static_cast<unsigned char>(input[i]);
    if ((b & 0xC0) == 0x80) continue;
    ++data.pos;
    if (b == '\n') {
      ++data.lineno;
      line_chars = 0;
    } else {
      ++line_chars;
    }
  }
  data.colno = line_chars + 1;
  if (input.size() <= kMaxErrorDoc && unicode::check_utf8(input).ok()) data.doc = std::string(input);
  RunError error =
      exc_error(ExcType::JsonDecodeError, msg + ": line " + std::to_string(data.lineno) + " column " +
                                              std::to_string(data.colno) + " (char " + std::to_string(data.pos) + ")");
  // The move comes last because the exception text above is built from msg.
  data.msg = std::move(msg);
  error.raise().exc.data = ExceptionData::json(std::move(data));
  return error;
}

}  // namespace

Result<Value, RunError> json_loads(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<1> bound(kJsonLoadsSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  if (auto e = bound.take_deferred()) return err(std::move(*e));
  auto s = bound.take_required(0);
  JEQ_TRY(s);
  // Keeps the argument alive while the reader and the error builder use views of its bytes.
  OwnedValue held(heap, *s);
  std::optional<std::string_view> input = str_text(held.get(), heap, vm.interns());
  if (!input) input = bytes_data(heap, vm.interns(), held.get());
  if (!input) {
    return err(exc_error(ExcType::TypeError,
                         "the JSON object must be str, bytes or bytearray, not " + vm.type_name_of(held.get())));
  }
  std::unique_ptr<JsonStringCache> cache = take_json_cache(vm);
  Reader reader(vm, *input, cache);
  Value out;
  const bool ok = reader.document(out);
  // Runs before the outcome is examined so that a failed parse gives the cache back too. The
  // reader holds a reference to the emptied pointer and must not parse again after this.
  return_json_cache(vm, std::move(cache));
  if (ok) return out;
  // A false result leaves one of the two errors set, so read_error() can be dereferenced once
  // run_error() is ruled out.
  if (reader.run_error()) return err(std::move(*reader.run_error()));
  return err(json_decode_error(*reader.read_error(), *input));
}

}  // namespace jeq::interp::modules
