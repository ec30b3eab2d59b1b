// repr() and str() of values built by hand: result shapes, every immediate
// variant, cycle markers, the digit limit, and the str forms.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "text_fixture.h"

namespace jeq::interp {
namespace {

using testing::TextTest;

class ReprTest : public TextTest {};

// The common results are static or one-character ids: nothing is allocated.
TEST_F(ReprTest, KeywordsDigitsAndEmptyTextsAllocateNothing) {
  // Made before the counters are read, so its own slot and bytes do not show up as a difference at
  // the end.
  const Value heap_text = heap_str("xyz");
  const uint64_t slots = heap_.next_id();
  const uint64_t live = heap_.account().live();
  struct Case {
    Value v;
    StringId id;
  };
  // The one-character id is the character's code: 7 gives "7", whose code is 55. The other ids
  // belong to static strings.
  const Case cases[] = {
      {Value::none(), 1359},     {Value::boolean(true), 1360},     {Value::boolean(false), 1361},
      {Value::ellipsis(), 1362}, {Value::not_implemented(), 1425}, {Value::integer(7), 55},
  };
  for (const Case& c : cases) {
    // For these kinds str and repr give the same text, so both converters run over one table. The
    // kind is asserted before the id is read, since a heap result has no string id to compare.
    for (auto* convert : {&repr_value, &value_to_str}) {
      auto r = (*convert)(env(), c.v);
      ASSERT_TRUE(r.ok());
      ASSERT_TRUE(r->is(ValueKind::InternString)) << value_debug(c.v);
      EXPECT_EQ(r->as_string_id(), c.id) << value_debug(c.v);
    }
  }
  const Value empty = Value::intern_string(StaticString::EmptyString);
  auto s = value_to_str(env(), empty);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->as_string_id(), empty.as_string_id());
  // A heap str is handed back as it is, with one more reference.
  auto same = value_to_str(env(), heap_text);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->as_ref(), heap_text.as_ref());
  // One reference is held by heap_text and one by the returned value. The release below drops the
  // second, and without it the count would stay raised.
  EXPECT_EQ(heap_.refcount(heap_text.as_ref()), 2u);
  heap_.release(*same);
  EXPECT_EQ(heap_.next_id(), slots);
  EXPECT_EQ(heap_.account().live(), live);
  // This runs after the counters are compared, because a text of 20 characters is neither a static
  // nor a one-character string. The magnitude 2^63 does not fit in int64_t, so a conversion that
  // negated first would overflow.
  auto big = repr_value(env(), Value::integer(std::numeric_limits<int64_t>::min()));
  EXPECT_EQ(take_text(std::move(big)), "-9223372036854775808");
}

TEST_F(ReprTest, ImmediateVariants) {
  const uint32_t f = 0;
  // A text with only single quotes is put in double quotes. One with both kinds goes in single
  // quotes, with the inner single quotes escaped. Bytes follow the same choice and show 0x80 as
  // \x80. Negative zero keeps its sign.
  struct Case {
    Value v;
    std::string text;
  } cases[] = {
      {Value::undefined(), "Undefined"},
      {Value::floating(1e16), "1e+16"},
      {Value::floating(-0.0), "-0.0"},
      {Value::floating(std::numeric_limits<double>::quiet_NaN()), "nan"},
      {str("it's"), "\"it's\""},
      {str("a\"b'c"), "'a\"b\\'c'"},
      {Value::intern_bytes(interns_.intern_bytes("a'\x80")), "b\"a'\\x80\""},
      {Value::builtin(BuiltinKind::of_function(BuiltinFunctionKind::Len)), "<built-in function len>"},
      {Value::builtin(BuiltinKind::of_type(TypeCode::Int)), "<class 'int'>"},
      {Value::builtin(BuiltinKind::of_type(TypeCode::Deque)), "<class 'collections.deque'>"},
      {Value::builtin(BuiltinKind::of_exception(ExcType::ValueError)), "<class 'ValueError'>"},
      {Value::module_function(ModuleFunctionKind::of(MathFn::Sqrt)), "<function sqrt at 0x20606b>"},
      {Value::def_function(f), "<function 'f' at 0xc>"},
      {Value::marker(Marker{StaticString::UnionType}), "<class 'typing.Union'>"},
      {Value::marker(Marker{StaticString::Stdout}), "<stdout>"},
      {Value::marker(Marker{StaticString::Stderr}), "<stderr>"},
      {Value::marker(Marker{StaticString::Any}), "typing.Any"},
      {Value::property(ModuleProperty{}), "<property Os(GetEnviron)>"},
  };
  for (const Case& c : cases) EXPECT_EQ(repr(c.v), c.text) << value_debug(c.v);
  // str of an immediate is its repr, but an interned str is itself.
  EXPECT_EQ(str_of(str("it's")), "it's");
  EXPECT_EQ(str_of(Value::floating(2.5)), "2.5");
}

TEST_F(ReprTest, AsciiEscapesEveryNonAsciiCharacter) {
  EXPECT_EQ(take_text(ascii_value(env(), str("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"))), "'\\xe9\\u20ac\\U0001f600'");
  EXPECT_EQ(take_text(ascii_value(env(), str("plain"))), "'plain'");
  // ascii_escape works on text that is already rendered: the backslash and the quote pass
  // unchanged, and just the bytes c2 a0 (U+00A0) turn into \xa0.
  EXPECT_EQ(ascii_escape("\\'a\xc2\xa0"), "\\'a\\xa0");
}

TEST_F(ReprTest, BigIntegersStopAtTheDigitLimit) {
  // The largest number with 4300 digits; limit below is one more, 10^4300, with 4301 digits. The
  // sign is not counted, so the negated nines pass although their text has 4301 characters.
  const std::string nines(4300, '9');
  const std::string limit = "1" + std::string(4300, '0');
  EXPECT_EQ(repr(long_int(nines)), nines);
  EXPECT_EQ(str_of(long_int("-" + nines)), "-" + nines);
  const std::string refused =
      "ValueError: Exceeds the limit (4300 digits) for integer string conversion; use "
      "sys.set_int_max_str_digits() to increase the limit";
  EXPECT_EQ(repr(long_int(limit)), refused);
  EXPECT_EQ(str_of(long_int("-" + limit)), refused);
  // The refusal of one element ends the whole list's repr with the error; no partial text comes
  // back.
  EXPECT_EQ(repr(list({long_int(limit)})), refused);
  // A program's literal: the same bound before any digit is made.
  auto lit = [&](const std::string& digits) {
    return Value::intern_long_int(interns_.intern_long_int(BigInt::from_digits(digits, 10).value()));
  };
  EXPECT_EQ(repr(lit(nines)), nines);
  EXPECT_EQ(repr(lit(limit)), refused);
  // 2^14284 has 4300 digits and passes; a 5000-digit hexadecimal literal
  // is refused.
  auto two_pow = BigInt::from_digits("1" + std::string(14284 / 4, '0'), 16).value();
  // The hex text is a 1 and 14284 / 4 = 3571 zeros, which is 2^14284. The next power, 2^14285,
  // already has 4301 digits, so this is the largest power of two that passes.
  EXPECT_EQ(repr(object(LongInt{std::move(two_pow)})).size(), 4300u);
  // 5000 hex digits are 20000 bits, or 6021 decimal digits, well past the limit.
  const Value hex =
      Value::intern_long_int(interns_.intern_long_int(BigInt::from_digits(std::string(5000, 'f'), 16).value()));
  EXPECT_EQ(repr(hex), refused);
  EXPECT_EQ(str_of(hex), refused);
}

TEST_F(ReprTest, CyclesShowTheirMarkerInStrAsInRepr) {
  const Value self = list({i(1)});
  // The list now contains itself. The renderer meets it again while it is still open and writes
  // the marker instead of descending forever.
  testing::list_push(heap_, self.as_ref(), share(self));
  EXPECT_EQ(repr(self), "[1, [...]]");
  EXPECT_EQ(str_of(self), "[1, [...]]");

  const Value inner = list({});
  // The cycle runs tuple, list, tuple, so the marker has the tuple's round brackets. The comma
  // after the list is that of a one-element tuple.
  const Value t = tuple({inner});
  testing::list_push(heap_, inner.as_ref(), share(t));
  EXPECT_EQ(repr(t), "([(...)],)");
  EXPECT_EQ(str_of(t), "([(...)],)");

  const Value d = dict({});
  ASSERT_TRUE(dict_set_item(*heap_.get_as<Dict>(d.as_ref()), str("k"), share(d), ctx_).ok());
  // The test fills the dict directly, so it also sets the flag for held references itself.
  heap_.get_as<Dict>(d.as_ref())->has_refs = true;
  EXPECT_EQ(repr(d), "{'k': {...}}");
  EXPECT_EQ(str_of(d), "{'k': {...}}");

  // The same list twice side by side is not a cycle: the first visit has ended before the second
  // begins, so both are written in full.
  const Value a = list({i(1)});
  EXPECT_EQ(repr(list({a, a})), "[[1], [1]]");

  const Value q = deque({});
  Deque* dq = heap_.get_as<Deque>(q.as_ref());
  // Pushing into the ring bypasses the deque's own operations, so len and has_refs are brought up
  // to date by hand.
  ASSERT_TRUE(dq->ring.push_back(heap_.account(), share(q)).ok());
  dq->len = 1;
  dq->has_refs = true;
  EXPECT_EQ(repr(q), "deque([[...]])");
  EXPECT_EQ(str_of(q), "deque([[...]])");

  const Value values_holder = dict({});
  // The view's single element is the view itself, so rendering goes from dict to view and stops at
  // the view's second appearance.
  const Value values_view = view<DictValues>(values_holder);
  ASSERT_TRUE(dict_set_item(*heap_.get_as<Dict>(values_holder.as_ref()), str("k"), share(values_view), ctx_).ok());
  EXPECT_EQ(repr(values_holder), "{'k': dict_values([...])}");

  const Value nt = named("Point", {list({})});
  // The list inside the tuple gets the tuple as its element. The square brackets in the expected
  // text are the list's; the repeated named tuple shows as three bare dots, unlike the (...) of a
  // plain tuple.
  testing::list_push(heap_, heap_.get_as<NamedTuple>(nt.as_ref())->items[0].as_ref(), share(nt));
  heap_.get_as<NamedTuple>(nt.as_ref())->field_names = {interns_.intern_str("x")};
  EXPECT_EQ(repr(nt), "Point(x=[...])");
}

TEST_F(ReprTest, StrForms) {
  // A KeyError's str is the repr of its message, so k comes out with quotes, while the ValueError
  // below gives its message bare.
  const Value exc_k = object(ExceptionObject{SimpleException{ExcType::KeyError, "k", {}}});
  const Value exc_x = object(ExceptionObject{SimpleException{ExcType::ValueError, "x", {}}});
  const Value exc_none = object(ExceptionObject{SimpleException{ExcType::KeyError, std::nullopt, {}}});
  const Value json = object(ExceptionObject{SimpleException{ExcType::JsonDecodeError, "m", {}}});
  EXPECT_EQ(str_of(exc_k), "'k'");
  EXPECT_EQ(str_of(exc_x), "x");
  EXPECT_EQ(repr(exc_x), "ValueError('x')");
  EXPECT_EQ(str_of(exc_none), "");
  EXPECT_EQ(repr(exc_none), "KeyError()");
  EXPECT_EQ(repr(json), "json.JSONDecodeError('m')");
  auto empty = value_to_str(env(), exc_none);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->as_string_id(), id_of(StaticString::EmptyString));
  EXPECT_EQ(str_of(Value::intern_bytes(interns_.intern_bytes("a"))), "b'a'");
  EXPECT_EQ(str_of(object(Path{"/tmp/it's", 0})), "/tmp/it's");
  // A bound method's str is a new heap str each time.
  const Value bm = object(BoundMethod{Value::none(), Value::none()});
  auto first = value_to_str(env(), bm);
  // Both results are alive at once, so different refs prove two allocations and not one slot used
  // twice.
  auto second = value_to_str(env(), bm);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_TRUE(first->is(ValueKind::Ref));
  EXPECT_NE(first->as_ref(), second->as_ref());
  EXPECT_EQ(take_text(std::move(first)), "<bound method>");
  heap_.release(*second);
  // A one-character text is the interned character.
  auto one = value_to_str(env(), long_int("5"));
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->as_string_id(), static_cast<StringId>('5'));
  EXPECT_EQ(str_of(object(DataclassParams{DataclassOptions{true, false}})),
            "_DataclassParams(init=True,repr=True,eq=False,order=False,unsafe_hash=False,frozen=True,"
            "match_args=True,kw_only=False,slots=False,weakref_slot=False)");
}

TEST_F(ReprTest, IdentityNumbers) {
  auto small = value_id_int(heap_, Value::ref(5));
  ASSERT_TRUE(small.ok());
  // 32 * 5 + 16 is 176, which fits an immediate integer.
  EXPECT_EQ(small->as_int(), 32 * 5 + 16);
  // A key of 2^63 or more becomes a big integer with the same digits.
  const Value wide = Value::builtin(BuiltinKind::of_type(Type::instance(uint64_t(1) << 60)));
  const IdentityKey key = value_identity_key(wide);
  // Guards the premise: below 2^63 the id could be an immediate integer, and the LongInt read
  // further down would not apply.
  ASSERT_GE(key, IdentityKey(1) << 63);
  auto big = value_id_int(heap_, wide);
  ASSERT_TRUE(big.ok());
  std::string hex;
  GrowableText sink(hex);
  ASSERT_TRUE(write_identity_hex(key, sink));
  const BigInt& value = heap_.get_as<LongInt>(big->as_ref())->value;
  // mpz_sizeinbase counts digits alone; the two extra bytes are for a possible sign and the
  // terminating NUL. The text is then cut at that NUL before comparing.
  std::string from_big(mpz_sizeinbase(value.raw(), 16) + 2, '\0');
  mpz_get_str(from_big.data(), 16, value.raw());
  from_big.resize(from_big.find('\0'));
  EXPECT_EQ(hex, from_big);
  heap_.release(*big);
  std::string zero;
  GrowableText zero_sink(zero);
  // Zero has no significant digits, yet one digit must still be written.
  ASSERT_TRUE(write_identity_hex(0, zero_sink));
  EXPECT_EQ(zero, "0");
}

// A rendering whose text would outgrow what the run may take ends with the
// MemoryError, before the process holds the text.
TEST_F(ReprTest, TheTextGrowsOnlyWithinTheRunsBound) {
  ResourceTracker limits;
  limits.memory_limit = 20000;
  Heap small(limits);
  Interns names;
  testing::ScriptedContext ctx(small, names);
  const TextEnv e{ctx, functions_};
  // The 1000 characters are stored once and shared by 30 items, so building the list fits in 20000
  // bytes. Its repr needs over 30000 characters, so the limit is met while rendering.
  const HeapId s = small.allocate_object(HeapStr{std::string(1000, 'x'), 0}).value();
  ValueVec items;
  for (int k = 0; k < 30; ++k) {
    // Each item owns a reference of its own, besides the one from the allocation that is dropped
    // at the end.
    small.inc_ref(s);
    ASSERT_TRUE(items.push_back(small.account(), Value::ref(s)).ok());
  }
  const HeapId l = small.allocate_object(List{std::move(items), true}).value();
  auto r = repr_text(e, Value::ref(l));
  ASSERT_FALSE(r.ok());
  // The expected prefix is exactly 36 characters long; whatever follows it is not compared.
  EXPECT_EQ(shown(r.error()).substr(0, 36), "!MemoryError: memory limit exceeded:");
  small.dec_ref(l);
  small.dec_ref(s);
}

}  // namespace
}  // namespace jeq::interp
