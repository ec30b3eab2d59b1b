/*
 * Pins down how interpreter values hash, and checks the typed comparisons that must agree with
 * those hashes. A value goes through value_hash, which yields a 64-bit code, and hash_from_code
 * turns that into the signed hash the tests compare; code 0 is set aside for "unhashable". Some
 * tests pin literal hashes, others rebuild the expected SipHasher13 stream by hand, and others
 * require two forms of an equal value to meet. Caches on heap strings and tuples, the recursion
 * depth and the time limit are shared state, so failing runs are also checked for what they leave
 * behind. The last tests cover float_to_big_int, long_int_cmp_float and eq_key_typed, where
 * equality must be exact.
 */
#include "interp/heap/hash.h"

#include <gtest/gtest.h>

#include "support/expect_fatal.h"

#include <cmath>
#include <limits>

#include "interp/heap/instance_attrs.h"
#include "interp/heap/set_storage.h"
#include "interp/heap/typed_eq.h"
#include "test_util.h"

namespace jeq::interp {
namespace {

using testing::file_entry;
using testing::file_str_entry;
using testing::new_list;
using testing::new_str;
using testing::new_tuple;
using testing::ScriptedContext;

// GoogleTest builds a new fixture for each test, so limits set on the heap's tracker, interned
// strings and filled caches do not carry over from one test to the next.
class HashTest : public ::testing::Test {
 protected:
  // Takes an ok result with code 0 as a failure too. Both checks are non-fatal: after an error the
  // helper returns 0, so a test that expects hash 0 still fails through the recorded check.
  int64_t hash_of(const Value& v) {
    auto r = value_hash(v, ctx);
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return 0;
    EXPECT_NE(*r, 0u) << "unhashable";
    return hash_from_code(*r);
  }
  // Wants an ok result holding code 0. A raised error gives false here, which keeps "has no hash"
  // apart from "hashing failed".
  bool unhashable(const Value& v) {
    auto r = value_hash(v, ctx);
    return r.ok() && *r == 0;
  }
  // Internal errors carry their text in another place than raised ones, so the kind must be looked
  // at before either accessor is used. The argument of a raised error is dereferenced unchecked,
  // so the error must have one.
  std::string error_text(const Value& v) {
    auto r = value_hash(v, ctx);
    if (r.ok()) return "no error";
    return r.error().kind() == RunErrorKind::Internal ? r.error().internal_text() : *r.error().raise().exc.arg;
  }
  // Makes a LongInt even where the number would fit an int64, which lets tests compare both
  // storages of one number. The text must not be empty, since its first character is read.
  Value big(const std::string& decimal) {
    const bool neg = decimal[0] == '-';
    auto b = BigInt::from_digits(neg ? decimal.substr(1) : decimal, 10);
    BigInt v = std::move(b).value();
    // The digits were parsed without their sign, so a negative number is rebuilt from the same
    // magnitude with the sign set.
    if (neg) {
      auto digits = v.magnitude_digits();
      v = BigInt::from_magnitude(BigIntSign::Negative, digits).value();
    }
    return Value::ref(heap.allocate_object(LongInt{std::move(v)}).value());
  }
  Value tuple(std::vector<Value> items) { return Value::ref(new_tuple(heap, std::move(items))); }

  Heap heap;
  Interns interns;
  // Built from heap and interns, so it has to be declared after them: members are initialised in
  // the order of declaration and destroyed in reverse.
  ScriptedContext ctx{heap, interns};
};

TEST_F(HashTest, Numbers) {
  // The cache and result code is the complement of the hash, so hash -1 would be code 0, the mark
  // for "unhashable". That is why -1 gives -2, for the float as well, as equal numbers must hash
  // alike.
  EXPECT_EQ(hash_of(Value::integer(-1)), -2);
  EXPECT_EQ(hash_of(Value::floating(-1.0)), -2);
  EXPECT_EQ(hash_of(Value::integer(INT64_MAX)), INT64_MAX);
  EXPECT_EQ(hash_of(Value::integer(INT64_MIN)), INT64_MIN);
  // This LongInt fits an int64 and must hash as the plain integer does; -2^63 is also exact as a
  // double, so all three forms meet.
  EXPECT_EQ(hash_of(big("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(hash_of(Value::floating(-9223372036854775808.0)), INT64_MIN);
  for (const Value& one : {Value::integer(1), Value::floating(1.0), Value::boolean(true)}) EXPECT_EQ(hash_of(one), 1);
  for (const Value& zero : {Value::floating(0.0), Value::floating(-0.0), Value::boolean(false)}) {
    EXPECT_EQ(hash_of(zero), 0);
  }
  // 2^70 lies outside int64 but is exact as a double, so the float has to hash as the big integer
  // of the same value.
  EXPECT_EQ(hash_of(Value::floating(std::ldexp(1.0, 70))), hash_of(big("1180591620717411303424")));
  // Floats with no integral value hash to their bit pattern: 1.5 is 0x3FF8000000000000, which is
  // 4609434218613702656. Infinity and the quiet NaN below follow the same rule.
  EXPECT_EQ(hash_of(Value::floating(1.5)), 4609434218613702656);
  EXPECT_EQ(hash_of(Value::floating(std::numeric_limits<double>::infinity())), 9218868437227405312);
  EXPECT_EQ(hash_of(Value::floating(std::numeric_limits<double>::quiet_NaN())), 9221120237041090560);
  // 2^64 and its negative have the same magnitude but different hashes, so the sign takes part.
  EXPECT_EQ(hash_of(big("18446744073709551616")), 8046616581814151796);
  EXPECT_EQ(hash_of(big("-18446744073709551616")), 2812355838062146569);
}

TEST_F(HashTest, FixedStreams) {
  EXPECT_EQ(hash_of(Value::none()), -176652938616201990);
  EXPECT_EQ(hash_of(Value::ref(Heap::kEmptyTuple)), -3315872660926475476);
  EXPECT_EQ(hash_of(tuple({Value::integer(1), Value::integer(2)})), -358736473817604792);
  NamedTuple nt;
  nt.type_name = "P";
  nt.items = testing::values(heap, {Value::integer(1), Value::integer(2)});
  // The same number as the plain tuple (1, 2) above: the type name "P" stays out of the hash.
  EXPECT_EQ(hash_of(Value::ref(heap.allocate_object(std::move(nt)).value())), -358736473817604792);
  // The hash of a frozenset is the XOR of its elements' hashes, and with no elements that is 0. It
  // is a valid hash, since its code is ~0 and not 0.
  EXPECT_EQ(hash_of(Value::ref(heap.allocate_object(FrozenSet{}).value())), 0);
  const int64_t empty_bytes = hash_of(Value::ref(heap.allocate_object(HeapBytes{"", 0}).value()));
  EXPECT_EQ(empty_bytes, -4800647303603446203);
  EXPECT_EQ(hash_of(Value::ref(heap.allocate_object(Range{0, 0, 1}).value())), empty_bytes);
  EXPECT_EQ(hash_of(Value::ref(heap.allocate_object(Range{0, 5, 1}).value())), -5596326518825634893);
  // Both ranges hold just the number 1, as 1 + 10 is already past 5. Ranges with the same items
  // must hash alike, so the differing stop and step may not show.
  EXPECT_EQ(hash_of(Value::ref(heap.allocate_object(Range{1, 2, 1}).value())),
            hash_of(Value::ref(heap.allocate_object(Range{1, 5, 10}).value())));
  EXPECT_EQ(hash_of(Value::ref(heap.allocate_object(Path{"a/b", 0}).value())),
            hash_of(Value::ref(new_str(heap, "a/b"))));
  EXPECT_EQ(hash_of(Value::ref(new_str(heap, "abc"))), -1222198482973350627);
}

TEST_F(HashTest, EnumOrdersArePinned) {
  // Literal numbers catch what a comparison of two computed hashes would miss: a changed
  // enumerator value moves both sides of such a comparison together, but not these constants.
  EXPECT_EQ(hash_of(Value::builtin(BuiltinKind::of_function(BuiltinFunctionKind::Len))), 2004139828825831366);
  EXPECT_EQ(hash_of(Value::builtin(BuiltinKind::of_type(TypeCode::Int))), -5017978648320773722);
  EXPECT_EQ(hash_of(Value::builtin(BuiltinKind::of_exception(ExcType::ValueError))), -5771303266049911377);
  EXPECT_EQ(hash_of(Value::module_function(ModuleFunctionKind::of(MathFn::Sqrt))), 1069660947015105383);
}

TEST_F(HashTest, ModuleFunctionStreams) {
  SipHasher13 ns;
  // The expected stream holds the module alone and nothing of the function, so the module kind is
  // the single word written.
  ns.write_le64(static_cast<uint64_t>(ModuleKind::Collections));
  EXPECT_EQ(hash_of(Value::module_function(ModuleFunctionKind::of(CollectionsFn::Namedtuple))),
            hash_from_raw(ns.finish()));
  SipHasher13 dc;
  // The order and width of the writes are part of the result: two 64-bit words, then one byte per
  // option. The options are given as {frozen, eq} but streamed eq first, so {false, true} writes 1
  // and then 0.
  dc.write_le64(8);
  dc.write_le64(2);
  dc.write_u8(1);  // eq
  dc.write_u8(0);  // frozen
  EXPECT_EQ(hash_of(Value::module_function(ModuleFunctionKind::configured_dataclass({false, true}))),
            hash_from_raw(dc.finish()));
  EXPECT_NE(hash_of(Value::module_function(ModuleFunctionKind::configured_dataclass({false, true}))),
            hash_of(Value::module_function(ModuleFunctionKind::configured_dataclass({true, false}))));
}

TEST_F(HashTest, StringsMeetWhateverTheirStorage) {
  const StringId program = interns.intern_str("hello world");
  // An interned string and a heap string of the same text are equal as keys, so a lookup with one
  // must find an entry filed under the other.
  EXPECT_EQ(hash_of(Value::intern_string(program)), hash_of(Value::ref(new_str(heap, "hello world"))));
  EXPECT_EQ(hash_of(Value::intern_string(101)), hash_of(Value::intern_string(1256)));  // both "e"
  EXPECT_EQ(hash_of(Value::intern_string(101)), str_hash("e"));
  // The bare function value, a closure and a function with defaults, all made with function id 7,
  // must share one hash.
  EXPECT_EQ(hash_of(Value::def_function(7)), hash_of(Value::ref(heap.allocate_object(Closure{7, {}, {}}).value())));
  EXPECT_EQ(hash_of(Value::def_function(7)),
            hash_of(Value::ref(heap.allocate_object(FunctionDefaults{7, {}}).value())));
}

TEST_F(HashTest, CachesFillOnceAndFailuresLeaveThemEmpty) {
  const HeapId s = new_str(heap, "cached");
  hash_of(Value::ref(s));
  // The cache stores the complement of the hash, not the hash. A zero field can then mean "not
  // hashed yet", since the hash it would stand for, -1, is turned into -2.
  EXPECT_EQ(heap.get_as<HeapStr>(s)->hash_cache, ~static_cast<uint64_t>(str_hash("cached")));
  const HeapId t = new_tuple(heap, {Value::integer(1)});
  hash_of(Value::ref(t));
  EXPECT_NE(heap.get_as<Tuple>(t)->hash_cache, 0u);
  const HeapId bad = new_tuple(heap, {Value::ref(new_list(heap))});
  // The inner list makes the tuple unhashable. Its cache must stay 0, as some other number left
  // there would be read as a finished hash.
  EXPECT_TRUE(unhashable(Value::ref(bad)));
  EXPECT_EQ(heap.get_as<Tuple>(bad)->hash_cache, 0u);
}

TEST_F(HashTest, UnhashableKinds) {
  EXPECT_TRUE(unhashable(Value::ref(new_list(heap))));
  EXPECT_TRUE(unhashable(Value::ref(heap.allocate_object(Dict{}).value())));
  EXPECT_TRUE(unhashable(Value::ref(heap.allocate_object(Set{}).value())));
  EXPECT_TRUE(unhashable(Value::ref(heap.allocate_object(RePattern{}).value())));
}

TEST_F(HashTest, SetElementErrorNamesTheInnerType) {
  const Value t = tuple({Value::integer(1), Value::ref(new_list(heap, {Value::integer(2)}))});
  auto r = set_element_hash(t, ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::TypeError);
  // Two types are named: the outer one is what was put in the set, the inner one is the cause
  // found while hashing it.
  EXPECT_EQ(*r.error().raise().exc.arg, "cannot use 'tuple' as a set element (unhashable type: 'list')");
  auto ok = set_element_hash(Value::integer(-1), ctx);
  ASSERT_TRUE(ok.ok());
  // set_element_hash gives the signed hash itself, not the complemented code value_hash returns,
  // so nothing is decoded here.
  EXPECT_EQ(*ok, -2);
}

TEST_F(HashTest, FrozensetXorsElementHashes) {
  FrozenSet fs;
  fs.storage =
      set_from_entries(testing::run_vec<SetEntry>(heap, {{Value::integer(3), 3}, {Value::integer(5), 5}}), heap)
          .value();
  EXPECT_EQ(hash_of(Value::ref(heap.allocate_object(std::move(fs)).value())), 3 ^ 5);
  // In two's complement -3 ends in the bits 01 with ones above, and 2 is 10, so their XOR is all
  // ones, which is -1. The rule for -1 must therefore be applied after the XOR as well as to the
  // elements.
  FrozenSet minus;  // an XOR of -1 becomes -2
  minus.storage = set_from_entries(testing::run_vec<SetEntry>(heap, {{Value::integer(-3), static_cast<uint64_t>(-3)},
                                                                     {Value::integer(2), 2}}),
                                   heap)
                      .value();
  EXPECT_EQ(hash_of(Value::ref(heap.allocate_object(std::move(minus)).value())), -2);
}

TEST_F(HashTest, RecursionAndTimeLimits) {
  heap.tracker().recursion_limit = 20;
  Value v = Value::integer(0);
  // 25 nested tuples against a limit of 20, so hashing fails part of the way down, with outer
  // levels still open.
  for (int i = 0; i < 25; ++i) v = tuple({v});
  auto r = value_hash(v, ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), RunErrorKind::Exc);
  EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::RecursionError);
  // The levels entered before the failure have to be given back; otherwise later calls on this
  // context would start with less room.
  EXPECT_EQ(ctx.depth(), 0u);
  EXPECT_EQ(heap.get_as<Tuple>(v.as_ref())->hash_cache, 0u);

  std::vector<Value> many(1000000, Value::integer(1));
  const Value longest = tuple(std::move(many));
  // The limit is set after the long tuple is built, so that only the hashing meets it. The time
  // used is already past the limit, so the test doesn't depend on the speed of the machine.
  heap.tracker().time_limit = Duration{0, 1};
  heap.tracker().time_used_total = Duration{0, 2};
  auto slow = value_hash(longest, ctx);
  ASSERT_FALSE(slow.ok());
  // Unlike the RecursionError above, which is of kind Exc, running out of time is of the
  // uncatchable kind.
  EXPECT_EQ(slow.error().kind(), RunErrorKind::UncatchableExc);
  EXPECT_EQ(slow.error().raise().exc.exc_type, ExcType::TimeoutError);
  EXPECT_EQ(heap.get_as<Tuple>(longest.as_ref())->hash_cache, 0u);
}

// Tuples of numbers and texts are hashed in place; each must give what the
// stream of its items' hashes gives, as every other tuple is hashed.
TEST_F(HashTest, TuplesOfNumbersAndTextsHashAsTheStreamOfTheirItems) {
  const StringId program = interns.intern_str("program text");
  const std::vector<std::vector<Value>> cases = {
      {Value::integer(1), Value::integer(2)},
      {Value::integer(-1)},
      {Value::integer(-1), Value::floating(-1.0), Value::boolean(true)},
      {Value::integer(INT64_MIN), Value::integer(INT64_MAX)},
      {Value::floating(1.5), Value::floating(std::ldexp(1.0, 70)), Value::floating(std::nan(""))},
      {Value::intern_string(97), Value::intern_string(program), Value::ref(new_str(heap, "heap text"))},
      {Value::ref(new_str(heap, "")), Value::ref(new_str(heap, "\xc3\xa9"))},
      {Value::none(), Value::integer(3)},                                  // an item the general hash takes
      {Value::integer(3), tuple({Value::integer(4), Value::integer(5)})},  // a nested tuple
      std::vector<Value>(62, Value::integer(7)),
      std::vector<Value>(63, Value::integer(7)),
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    SipHasher13 stream;
    // The stream takes the signed hashes, not the complemented codes: the items -1, -1.0 and true
    // go in as -2, -2 and 1. Hashing the items here also fills the caches of heap strings before
    // the tuple is hashed; the next test covers strings with empty caches.
    for (const Value& item : cases[c]) stream.write_le64(static_cast<uint64_t>(hash_of(item)));
    const Value t = tuple(cases[c]);
    EXPECT_EQ(hash_of(t), hash_from_raw(stream.finish())) << "case " << c;
    // The same raw result is read in two forms: hash_from_raw gives the hash, hash_code_from_raw
    // the complemented code kept in the cache.
    EXPECT_EQ(heap.get_as<Tuple>(t.as_ref())->hash_cache, hash_code_from_raw(stream.finish())) << "case " << c;
  }
}

// A heap str item is read from its cache where it was hashed before, and
// hashed (and its cache filled) where not: the tuple's hash is the same.
TEST_F(HashTest, TupleHeapStrItemsHashAlikeCachedOrNot) {
  for (const char* text : {"", "k", "a heap text past sixteen bytes"}) {
    const Value fresh = Value::ref(new_str(heap, text));
    const Value cached = Value::ref(new_str(heap, text));
    // Only this string is hashed ahead of its tuple; the other has the same text but an empty
    // cache.
    const int64_t item = hash_of(cached);
    // The same string stands at both ends, so one tuple can meet it first without and then with a
    // filled cache.
    const Value first = tuple({fresh, Value::integer(-1), fresh});
    const Value second = tuple({cached, Value::integer(-1), cached});
    EXPECT_EQ(hash_of(first), hash_of(second)) << text;
    EXPECT_EQ(heap.get_as<HeapStr>(fresh.as_ref())->hash_cache, hash_code_from_hash(item)) << text;
  }
}

// A tuple of ints takes no level while it is hashed, but one must be free,
// as the general hash enters one: at the limit it is a RecursionError.
TEST_F(HashTest, TupleOfIntsAtTheRecursionLimit) {
  heap.tracker().recursion_limit = 5;
  // Depth equal to the limit leaves no free level. Both a tuple of ints and one holding a heap
  // string must then fail and leave their caches empty.
  ctx.set_depth(5);
  for (const Value& t : {tuple({Value::integer(1), Value::integer(2)}), tuple({Value::ref(new_str(heap, "k"))})}) {
    auto r = value_hash(t, ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::RecursionError);
    EXPECT_EQ(heap.get_as<Tuple>(t.as_ref())->hash_cache, 0u);
  }
  // One level is free now, which is enough for a flat tuple. The pinned hash of (1, 2) comes out,
  // and the depth is 4 again afterwards.
  ctx.set_depth(4);
  EXPECT_EQ(hash_of(tuple({Value::integer(1), Value::integer(2)})), -358736473817604792);
  EXPECT_EQ(ctx.depth(), 4u);
  ctx.set_depth(0);
}

// Adds builders for classes, instances and dataclasses. The choice between a user hash, a hash of
// the fields, identity and no hash depends on the names in the class namespace and on its
// dataclass options, so the builders take both.
class InstanceHashTest : public HashTest {
 protected:
  // A class whose namespace binds the given names (None for a "= None").
  HeapId new_class(std::vector<std::pair<std::string, Value>> names, DataclassOptions dc = {}) {
    ClassObject c;
    c.name.text = "Point";
    c.dataclass = dc;
    for (auto& [n, v] : names) file_str_entry(heap, c.namespace_dict, interns, n, v);
    return heap.allocate_object(std::move(c)).value();
  }
  Value new_instance(HeapId cls, std::vector<std::pair<std::string, Value>> attrs = {}) {
    // The instance holds a reference to its class, so one is added for it; the caller's own id
    // stays usable for making further instances.
    heap.inc_ref(cls);
    const HeapId id = heap.allocate_object(Instance(cls)).value();
    for (auto& [n, v] : attrs) EXPECT_TRUE(instance_store_name(ctx, id, interns.intern_str(n), v).ok());
    return Value::ref(id);
  }
  // A dataclass with fields x and y.
  HeapId new_dataclass(DataclassOptions dc) {
    // Maps field names to DataclassField objects. The dict is filed in the class under
    // __dataclass_fields__, while the options are set on the class object itself. x is filed
    // before y, and the field hash depends on that order.
    Dict fields;
    for (const char* name : {"x", "y"}) {
      DataclassField f;
      f.type = Value::none();
      f.name = interns.intern_str(name);
      file_str_entry(heap, fields, interns, name, Value::ref(heap.allocate_object(std::move(f)).value()));
    }
    const Value fd = Value::ref(heap.allocate_object(std::move(fields)).value());
    return new_class({{"__dataclass_fields__", fd}}, dc);
  }
};

TEST_F(InstanceHashTest, EqWithoutHashIsUnhashableNeitherIsIdentity) {
  const HeapId with_eq = new_class({{"__eq__", Value::def_function(1)}});
  // A class that defines __eq__ without __hash__ has no hash: two equal instances could otherwise
  // get different identity hashes.
  EXPECT_TRUE(unhashable(new_instance(with_eq)));
  const HeapId plain = new_class({});
  const Value a = new_instance(plain);
  const Value b = new_instance(plain);
  SipHasher13 h;
  // The identity hash is a stream of just the heap id, so two instances of one class with the same
  // (empty) attributes still differ.
  h.write_le64(a.as_ref());
  EXPECT_EQ(hash_of(a), hash_from_raw(h.finish()));
  EXPECT_NE(hash_of(a), hash_of(b));
  const HeapId none_hash = new_class({{"__hash__", Value::none()}});
  EXPECT_TRUE(unhashable(new_instance(none_hash)));
  // All of these cases are settled by looking at the class, without calling a method of it.
  EXPECT_EQ(ctx.dunder_calls, 0);
}

TEST_F(InstanceHashTest, UserHashResults) {
  // The function value only makes the name present in the class; the replies come from on_dunder,
  // which each step below replaces.
  const HeapId cls = new_class({{"__hash__", Value::def_function(1)}});
  const Value inst = new_instance(cls);
  const struct {
    Value result;
    std::string expect;
  } cases[] = {
      {Value::intern_string(interns.intern_str("nope")), "__hash__ method should return an integer, not str"},
      {Value::floating(1.0), "__hash__ method should return an integer, not float"},
  };
  for (const auto& c : cases) {
    ctx.on_dunder = [&](HeapId, std::string_view name) -> Result<std::optional<Value>, RunError> {
      EXPECT_EQ(name, "__hash__");
      return std::optional<Value>(c.result);
    };
    EXPECT_EQ(error_text(inst), c.expect);
  }
  ctx.on_dunder = [](HeapId, std::string_view) -> Result<std::optional<Value>, RunError> {
    return std::optional<Value>(Value::boolean(true));
  };
  // A bool is accepted as an integer. The same instance gives -2 in the next step, so the result
  // of __hash__ has to be asked for anew and not cached.
  EXPECT_EQ(hash_of(inst), 1);
  ctx.on_dunder = [](HeapId, std::string_view) -> Result<std::optional<Value>, RunError> {
    return std::optional<Value>(Value::integer(-1));
  };
  EXPECT_EQ(hash_of(inst), -2);
  ctx.on_dunder = [](HeapId, std::string_view) -> Result<std::optional<Value>, RunError> {
    return err(exc_error(ExcType::ValueError, "boom"));
  };
  EXPECT_EQ(error_text(inst), "boom");
  ctx.on_dunder = nullptr;
  // The class still names __hash__, but the context has no scripted reply now. This must surface
  // as an error and not fall back to the identity hash.
  EXPECT_EQ(error_text(inst), "instance_user_hash: __hash__ vanished from the class");
}

TEST_F(InstanceHashTest, Dataclasses) {
  const HeapId eq_only = new_dataclass({false, true});
  // With eq but not frozen, the fields may change after hashing, so there is no hash.
  EXPECT_TRUE(unhashable(new_instance(eq_only, {{"x", Value::integer(1)}, {"y", Value::integer(2)}})));

  const HeapId frozen = new_dataclass({true, true});
  const Value p = new_instance(frozen, {{"x", Value::integer(1)}, {"y", Value::integer(2)}});
  EXPECT_EQ(hash_of(p), -358736473817604792);  // like (1, 2)
  // One read each for x and y. The count includes the unhashable instance above, so that one was
  // rejected before its fields were read.
  EXPECT_EQ(ctx.getattr_calls, 2);

  const Value with_list = new_instance(frozen, {{"x", Value::ref(new_list(heap))}, {"y", Value::integer(2)}});
  // A field with no hash gives a raised error here, whereas a tuple holding a list gives an ok
  // result with code 0.
  EXPECT_EQ(error_text(with_list), "unhashable type: 'list'");
  const Value missing = new_instance(frozen, {{"x", Value::integer(1)}});
  EXPECT_EQ(error_text(missing), "'Point' object has no attribute 'y'");

  // A dataclass without eq hashes by identity.
  const HeapId no_eq = new_dataclass({true, false});
  // No fields are stored on purpose: a hash that went through them would fail with a missing
  // attribute, as above.
  const Value q = new_instance(no_eq);
  SipHasher13 h;
  h.write_le64(q.as_ref());
  EXPECT_EQ(hash_of(q), hash_from_raw(h.finish()));
}

TEST_F(HashTest, DateFamilyHashesFollowTheInstant) {
  const HeapId plus1 = heap.allocate_object(TimeZone{3600, std::nullopt}).value();
  const HeapId utc = heap.allocate_object(TimeZone{0, std::nullopt}).value();
  // Noon at offset 0 and 13:00 at offset 3600 are one instant: 13 * 3600 - 3600 = 12 * 3600. The
  // naive noon shows the same clock time but has no offset, so it must hash apart.
  DateTime noon_utc{{2024, 3, 1}, 12 * 3600, 0, 0, std::nullopt, utc};
  DateTime one_pm_plus1{{2024, 3, 1}, 13 * 3600, 0, 3600, std::nullopt, std::nullopt};
  DateTime naive_noon{{2024, 3, 1}, 12 * 3600, 0, std::nullopt, std::nullopt, std::nullopt};
  // Each object that holds a zone gets a reference of its own, added before it is built; the test
  // keeps the first one and goes on using the ids.
  heap.inc_ref(utc);
  const int64_t a = hash_of(Value::ref(heap.allocate_object(noon_utc).value()));
  const int64_t b = hash_of(Value::ref(heap.allocate_object(one_pm_plus1).value()));
  const int64_t c = hash_of(Value::ref(heap.allocate_object(naive_noon).value()));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  heap.inc_ref(plus1);
  heap.inc_ref(utc);
  const int64_t t1 = hash_of(Value::ref(heap.allocate_object(Time{13, 0, 0, 0, false, plus1}).value()));
  const int64_t t2 = hash_of(Value::ref(heap.allocate_object(Time{12, 0, 0, 0, true, utc}).value()));
  const int64_t t3 = hash_of(Value::ref(heap.allocate_object(Time{12, 0, 0, 0, false, std::nullopt}).value()));
  EXPECT_EQ(t1, t2);  // fold plays no part
  EXPECT_NE(t2, t3);  // aware and naive differ
  const int64_t d1 = hash_of(Value::ref(heap.allocate_object(Date{2024, 2, 29}).value()));
  EXPECT_EQ(d1, hash_of(Value::ref(heap.allocate_object(Date{2024, 2, 29}).value())));
  EXPECT_NE(d1, hash_of(Value::ref(heap.allocate_object(Date{2024, 3, 1}).value())));
  EXPECT_NE(d1, hash_of(Value::ref(heap.allocate_object(Date{2023, 2, 28}).value())));
  // The packed date's flags: a leap year, 1 January a Monday.
  EXPECT_EQ(hash_of(Value::ref(heap.allocate_object(Date{2024, 1, 1}).value())), 2457095372769348491);
  EXPECT_EQ(hash_of(Value::ref(heap.allocate_object(TimeDelta{0, 0}).value())), 2435999049025295583);
  EXPECT_NE(hash_of(Value::ref(heap.allocate_object(TimeDelta{-1, 999999000}).value())),
            hash_of(Value::ref(heap.allocate_object(TimeDelta{0, 1000}).value())));
  // The zone's name plays no part: the same offset with and without "CET" hashes alike.
  EXPECT_EQ(hash_of(Value::ref(plus1)), hash_of(Value::ref(heap.allocate_object(TimeZone{3600, "CET"}).value())));
}

TEST(StaticHashTablesFatalTest, IdsOutsideTheRangesAreFatal) {
  // Static ids are not one unbroken range: 101 and 1256 are valid in the test above, while 500
  // between them is fatal.
  EXPECT_FATAL_MATCHES(static_str_hash_code(500), "Invalid static string ID");
}

TEST(FloatToBigInt, ExactIntegralParts) {
  EXPECT_FALSE(float_to_big_int(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(float_to_big_int(std::nan("")));
  // The fraction is cut off towards zero, so -2.9 gives -2 and not -3. Infinity and NaN have no
  // integral part and give an empty result.
  EXPECT_EQ(float_to_big_int(-2.9)->to_decimal(), "-2");
  EXPECT_EQ(float_to_big_int(0.5)->to_decimal(), "0");
  EXPECT_EQ(float_to_big_int(std::ldexp(1.0, 70))->to_decimal(), "1180591620717411303424");
  EXPECT_EQ(float_to_big_int(-1e300)->significant_bits(), 997u);
  // 2^53 + 1 has no double of its own, so the literal is already rounded to 2^53 before the call;
  // the conversion itself loses nothing.
  EXPECT_EQ(float_to_big_int(9007199254740993.0)->to_decimal(), "9007199254740992");
}

TEST(LongIntCmpFloat, Exact) {
  const BigInt two70 = *float_to_big_int(std::ldexp(1.0, 70));
  EXPECT_EQ(long_int_cmp_float(two70, std::ldexp(1.0, 70)), 0);
  EXPECT_EQ(long_int_cmp_float(two70, std::ldexp(1.0, 71)), -1);
  EXPECT_EQ(long_int_cmp_float(two70, std::ldexp(1.0, 69)), 1);
  const BigInt above = BigInt::from_digits("1180591620717411303425", 10).value();
  // 2^70 + 1 would round to 2^70 as a double, since doubles there lie 2^18 apart. Comparing
  // through a double would give 0 in place of 1.
  EXPECT_EQ(long_int_cmp_float(above, std::ldexp(1.0, 70)), 1);
  // The fraction must count: cutting 3.5 down to 3 and stopping there would make the two equal.
  EXPECT_EQ(long_int_cmp_float(BigInt(3), 3.5), -1);
}

class TypedEqTest : public HashTest {};

TEST_F(TypedEqTest, NumbersTextsAndBytes) {
  // Keys that compare Equal must also hash alike, so these pairs mirror the number and string
  // cases above, with 2^70 tried in both orders.
  const Value two70f = Value::floating(std::ldexp(1.0, 70));
  const Value two70 = big("1180591620717411303424");
  // Keys compare NaN by bits, unlike ==: the same bits are Equal, and a flipped sign bit makes
  // them Different.
  const Value nan = Value::floating(std::nan(""));
  const Value hs = Value::ref(new_str(heap, "abc"));
  const Value is = Value::intern_string(interns.intern_str("abc"));
  const Value hb = Value::ref(heap.allocate_object(HeapBytes{"abc", 0}).value());
  // Undecided is a third answer for pairs such as str with bytes or None with 0, and must not be
  // read as Different. The pair 2^63 and INT64_MAX checks exactness: INT64_MAX would round to 2^63
  // as a double and look equal.
  const struct {
    Value stored, probe;
    KeyEq want;
  } cases[] = {
      {Value::integer(1), Value::floating(1.0), KeyEq::Equal},
      {Value::integer(1), Value::boolean(true), KeyEq::Equal},
      {Value::boolean(true), Value::integer(1), KeyEq::Equal},
      {Value::integer(1), Value::floating(1.5), KeyEq::Different},
      {Value::floating(0.0), Value::floating(-0.0), KeyEq::Equal},
      {nan, Value::floating(std::nan("")), KeyEq::Equal},  // identical bits
      {nan, Value::floating(-std::nan("")), KeyEq::Different},
      {Value::floating(9223372036854775808.0), Value::integer(INT64_MAX), KeyEq::Different},
      {two70f, two70, KeyEq::Equal},
      {two70, two70f, KeyEq::Equal},
      {two70, Value::integer(5), KeyEq::Different},
      {hs, is, KeyEq::Equal},
      {is, hs, KeyEq::Equal},
      {hs, hb, KeyEq::Undecided},
      {hb, Value::ref(heap.allocate_object(HeapBytes{"abc", 0}).value()), KeyEq::Equal},
      {Value::integer(1), hs, KeyEq::Undecided},
      {Value::none(), Value::none(), KeyEq::Equal},
      {Value::none(), Value::integer(0), KeyEq::Undecided},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(eq_key_typed(cases[i].stored, cases[i].probe, heap, interns), cases[i].want) << i;
  }
}

}  // namespace
}  // namespace jeq::interp
