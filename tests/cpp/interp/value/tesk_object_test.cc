/*
 * Checks the object tree that carries values across the interpreter's boundary: its size
 * estimates, type names, type codes and deep copies. A TeskObject owns its children, so
 * estimated_size covers one node and tree_estimated_size adds up the nodes below it. TeskType
 * mirrors the internal Type by a small numeric code, and several internal types may share one
 * code. Exceptions and classes carry more than a code and are built by their own functions.
 */
#include "interp/value/tesk_object.h"

#include <gtest/gtest.h>

#include "support/expect_fatal.h"

#include <limits>

namespace jeq::interp {
namespace {

// Builds a vector of integer objects, used as the children of lists, tuples and named tuples.
std::vector<TeskObject> ints(std::initializer_list<int64_t> xs) {
  std::vector<TeskObject> out;
  for (auto x : xs) out.push_back(TeskObject::integer(x));
  return out;
}

// Gives each class the same id bytes, so the tests here tell classes apart by name alone.
TeskClassType class_named(std::string name) {
  TeskClassType c;
  c.name = std::move(name);
  c.id.fill(7);
  return c;
}

// Each node counts a base of 72 plus the bytes of its own text or digits: "abc" gives 75. Children
// are left to the tree sum.
TEST(TeskObject, EstimatedSizes) {
  const TeskObject list = TeskObject::list(ints({1, 2, 3}));
  EXPECT_EQ(list.estimated_size(), 72u);
  // The list and its three integers are four nodes of 72 each, 288 in all.
  EXPECT_EQ(tree_estimated_size(list), 288u);
  // The digits are 64-bit words with the lowest first, so {0, 1} is 2^64. That needs 65 bits, or 9
  // bytes, and 72 + 9 is 81.
  EXPECT_EQ(TeskObject::big_int(TeskBigInt{BigIntSign::Positive, {0, 1}}).estimated_size(), 81u);
  EXPECT_EQ(TeskObject::big_int(TeskBigInt{BigIntSign::Zero, {}}).estimated_size(), 72u);
  // Zero digits on top do not count.
  EXPECT_EQ(TeskObject::big_int(TeskBigInt{BigIntSign::Positive, {255, 0, 0}}).estimated_size(), 73u);
  // The figure fits 72, one byte for "P" and 25 for each one-letter field name: 72 + 1 + 50 is
  // 123. The two values are not in it.
  EXPECT_EQ(TeskObject::named_tuple(TeskNamedTuple{"P", {"x", "y"}, ints({1, 2})}).estimated_size(), 123u);
  EXPECT_EQ(TeskObject::string("abc").estimated_size(), 75u);
  EXPECT_EQ(TeskObject::path("/a").estimated_size(), 74u);
  EXPECT_EQ(TeskObject::file_handle(TeskFileHandle{"x.txt", {}, 0}).estimated_size(), 77u);
  EXPECT_EQ(TeskObject::cycle(TeskCycle{3, "[...]"}).estimated_size(), 77u);
  EXPECT_EQ(TeskObject::exception(TeskExceptionValue{ExcType::KeyError, "k"}).estimated_size(), 73u);
  // A missing message adds nothing to the base.
  EXPECT_EQ(TeskObject::exception(TeskExceptionValue{ExcType::KeyError, std::nullopt}).estimated_size(), 72u);
  EXPECT_EQ(TeskObject::time_zone(TeskTimeZone{3600, "CET"}).estimated_size(), 75u);
  EXPECT_EQ(TeskObject::type(TeskType::class_type(class_named("Foo"))).estimated_size(), 147u);
  EXPECT_EQ(TeskObject::type(TeskType::bare(4)).estimated_size(), 72u);
  TeskClassInstance ci;
  ci.type = class_named("Point");
  EXPECT_EQ(TeskObject::class_instance(std::move(ci)).estimated_size(), 189u);
  // Both texts count: one byte for the name and three for the doc.
  EXPECT_EQ(TeskObject::function(TeskFunction{"f", "doc"}).estimated_size(), 76u);
  EXPECT_EQ(TeskObject::date(TeskDate{2024, 1, 2}).estimated_size(), 72u);
}

TEST(TeskObject, SizeSumsSaturate) {
  EXPECT_EQ(saturating_add(UINT64_MAX - 1, 1), UINT64_MAX);
  // A plain sum would wrap round to 0 here and make a huge tree look tiny. The line above reaches
  // the maximum exactly, without overflow.
  EXPECT_EQ(saturating_add(UINT64_MAX - 1, 2), UINT64_MAX);
  EXPECT_EQ(saturating_add(UINT64_MAX, UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(saturating_add(40, 2), 42u);
  std::vector<TeskObject> items;
  const std::string big(1 << 20, 'x');
  for (int i = 0; i < 3; ++i) items.push_back(TeskObject::string(big));
  // Four nodes of 72 and three texts of 1048576 bytes make 3146016.
  EXPECT_EQ(tree_estimated_size(TeskObject::list(std::move(items))), 72u * 4 + 3u * (1 << 20));
  TeskNamedTuple t;
  t.type_name = "T";
  EXPECT_EQ(TeskObject::named_tuple(std::move(t)).estimated_size(), 73u);
}

TEST(TeskObject, TypeNames) {
  auto handle = [](FileAccess a, bool binary) {
    // Copies the name into a std::string while the temporary object still exists, in case
    // type_name returns a view into it.
    return std::string(TeskObject::file_handle(TeskFileHandle{"f", FileMode{a, binary}, 0}).type_name());
  };
  EXPECT_EQ(handle(FileAccess::Read, true), "BufferedReader");
  EXPECT_EQ(handle(FileAccess::Read, false), "TextIOWrapper");
  // For binary files the class depends on the access: reading, writing and both at once have
  // different names. Text files have one name.
  EXPECT_EQ(handle(FileAccess::ReadUpdate, true), "BufferedRandom");
  EXPECT_EQ(handle(FileAccess::Write, true), "BufferedWriter");
  EXPECT_EQ(handle(FileAccess::Append, true), "BufferedWriter");
  EXPECT_EQ(handle(FileAccess::AppendUpdate, false), "TextIOWrapper");
  EXPECT_EQ(TeskObject::none().type_name(), "NoneType");
  EXPECT_EQ(TeskObject::big_int(TeskBigInt{}).type_name(), "int");
  EXPECT_EQ(TeskObject::date(TeskDate{}).type_name(), "date");
  EXPECT_EQ(TeskObject::repr("x").type_name(), "repr");
  EXPECT_EQ(TeskObject::cycle(TeskCycle{}).type_name(), "cycle");
  EXPECT_EQ(TeskObject::path("p").type_name(), "PosixPath");
  EXPECT_EQ(TeskObject::builtin_function(BuiltinFunctionKind::Len).type_name(), "builtin_function_or_method");
  TeskClassInstance ci;
  ci.type = class_named("Point");
  // An instance answers with the name of its own class, not with a fixed name for its kind.
  EXPECT_EQ(TeskObject::class_instance(std::move(ci)).type_name(), "Point");
}

// Covers the display names and both directions of the mapping between internal types and codes.
// Going from internal type to code can lose detail; going from code to internal type and back must
// not.
TEST(TeskType, DisplayAndMappings) {
  EXPECT_EQ(TeskType::exception(ExcType::KeyError).display(), "KeyError");
  EXPECT_EQ(TeskType::exception(ExcType::JsonDecodeError).display(), "json.JSONDecodeError");
  // The three dict types share code 20, so a Counter that crosses the boundary comes back as a
  // plain dict.
  for (TypeCode t : {TypeCode::Dict, TypeCode::DefaultDict, TypeCode::Counter}) {
    const TeskType mirror = TeskType::from_internal(t);
    EXPECT_EQ(mirror.code(), 20);
    EXPECT_EQ(mirror.display(), "dict");
    EXPECT_EQ(mirror.to_internal(), Type(TypeCode::Dict));
  }
  EXPECT_EQ(TeskType::from_internal(TypeCode::DequeIterator).code(), 31);
  // Another merge: the deque iterator returns as the general Iterator type.
  EXPECT_EQ(TeskType::from_internal(TypeCode::DequeIterator).to_internal(), Type(TypeCode::Iterator));
  EXPECT_EQ(TeskType::from_internal(TypeCode::TextIOWrapper).code(), 34);
  EXPECT_EQ(TeskType::from_internal(TypeCode::Partial).code(), 68);
  EXPECT_EQ(TeskType::from_internal(TypeCode::NotImplementedType).code(), 60);
  EXPECT_EQ(TeskType::from_internal(Type::exception(ExcType::OSError)).exc(), ExcType::OSError);
  EXPECT_EQ(TeskType::class_type(class_named("Foo")).display(), "Foo");
  // Every code comes back as an internal type that maps to the same code.
  for (uint8_t code = 0; code < kTeskTypeCount; ++code) {
    // These two need an exception type or a class beside the code, so bare refuses them.
    if (code == kTeskTypeClass || code == kTeskTypeException) continue;
    const TeskType t = TeskType::bare(code);
    EXPECT_EQ(TeskType::from_internal(t.to_internal()).code(), code);
    // Bare codes display the internal type's Python name.
    EXPECT_EQ(t.display(), type_static_name(t.to_internal())) << int(code);
  }
  // The type shows its module, while the object of that type above answers just "date".
  EXPECT_EQ(TeskType::bare(8).display(), "datetime.date");
}

// Looks up each bare type by its display name and expects its own code back, which also shows that
// no two bare codes share a name.
TEST(TeskType, BuiltinNamesComeBack) {
  int found = 0;
  for (uint8_t code = 0; code < kTeskTypeCount; ++code) {
    if (code == kTeskTypeClass || code == kTeskTypeException) continue;
    auto t = TeskType::builtin_from_name(TeskType::bare(code).display());
    ASSERT_TRUE(t.has_value()) << int(code);
    EXPECT_EQ(t->code(), code);
    ++found;
  }
  // There are 69 codes, less the two that are skipped.
  EXPECT_EQ(found, 67);
  // Exception and class names, other letter case and the empty text are no builtin type names.
  for (std::string_view miss : {"ValueError", "Int", "int ", "datetime", "", "Foo"}) {
    EXPECT_FALSE(TeskType::builtin_from_name(miss).has_value()) << miss;
  }
}

TEST(TeskTypeFatalTest, UnmirroredTypesAreFatal) {
  EXPECT_FATAL_MATCHES(TeskType::from_internal(TypeCode::HostClass),
                       "Type::HostClass has no boundary mirror \xE2\x80\x94 host instances cross as TeskClassType");
  // Codes end at 68, so 69 is the first one out of range. The next case, 26, is in range but
  // belongs to one of the two kinds that carry data.
  EXPECT_FATAL_MATCHES(TeskType::bare(69), "not a bare type code");
  EXPECT_FATAL_MATCHES(TeskType::bare(26), "not a bare type code");
}

// Builds a tuple whose six children nest further objects in pairs, class attributes and named
// tuple values, then reads the copy at each of those places. A new kind of object with children
// should get a child here too.
TEST(TeskObject, CloneIsDeepAndEqualInContent) {
  std::vector<TeskPair> pairs;
  pairs.push_back(TeskPair{TeskObject::string("k"), TeskObject::list(ints({1, 2}))});
  TeskClassType host = class_named("Host");
  host.origin = ClassOrigin::Host;
  host.attrs.push_back(TeskPair{TeskObject::string("a"), TeskObject::tuple(ints({9}))});
  TeskClassInstance ci;
  ci.type = class_named("Inst");
  ci.attrs.push_back(TeskPair{TeskObject::string("x"), TeskObject::floating(1.5)});
  ci.instance_id.fill(3);
  std::vector<TeskObject> items;
  items.push_back(TeskObject::dict(std::move(pairs)));
  items.push_back(TeskObject::type(TeskType::class_type(std::move(host))));
  items.push_back(TeskObject::class_instance(std::move(ci)));
  items.push_back(TeskObject::named_tuple(TeskNamedTuple{"P", {"x"}, ints({4})}));
  items.push_back(TeskObject::big_int(TeskBigInt{BigIntSign::Negative, {5, 6}}));
  items.push_back(TeskObject::date_time(TeskDateTime{2024, 2, 29, 1, 2, 3, 4, 3600, "X"}));
  const TeskObject original = TeskObject::tuple(std::move(items));

  TeskObject copy = original.clone();
  ASSERT_EQ(copy.kind(), TeskKind::Tuple);
  ASSERT_EQ(copy.items().size(), 6u);
  const auto& d = copy.items()[0].pairs();
  EXPECT_EQ(d[0].key.text(), "k");
  EXPECT_EQ(d[0].value.items()[1].as_int(), 2);
  // Equal contents could also come from sharing, so the addresses of a nested item are compared as
  // well.
  EXPECT_NE(&d[0].value.items()[1], &original.items()[0].pairs()[0].value.items()[1]);
  const TeskClassType& hc = copy.items()[1].as_type().class_type();
  EXPECT_EQ(hc.name, "Host");
  EXPECT_EQ(hc.origin, ClassOrigin::Host);
  EXPECT_EQ(hc.attrs[0].value.items()[0].as_int(), 9);
  const TeskClassInstance& inst = copy.items()[2].as_class_instance();
  EXPECT_EQ(inst.attrs[0].value.as_float(), 1.5);
  // The id was filled with one value, so reading a late byte shows that more than its start was
  // copied.
  EXPECT_EQ(inst.instance_id[15], 3);
  EXPECT_EQ(copy.items()[3].as_named_tuple().values[0].as_int(), 4);
  EXPECT_EQ(copy.items()[4].as_big_int().magnitude, (std::vector<uint64_t>{5, 6}));
  EXPECT_EQ(copy.items()[5].as_date_time().timezone_name, "X");
  // The equal total is a quick check of the parts not read one by one.
  EXPECT_EQ(tree_estimated_size(copy), tree_estimated_size(original));
}

TEST(TeskObject, BigIntRoundTrip) {
  // This is 2^64, the smallest value that needs a second 64-bit digit.
  const BigInt two64 = BigInt::from_digits("18446744073709551616", 10).value();
  const TeskObject o = TeskObject::big_int(two64);
  EXPECT_EQ(o.as_big_int().sign, BigIntSign::Positive);
  EXPECT_EQ(o.as_big_int().magnitude, (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(o.estimated_size(), 81u);
  const auto back = BigInt::from_magnitude(o.as_big_int().sign, o.as_big_int().magnitude).value();
  EXPECT_EQ(back, two64);
  const TeskObject zero = TeskObject::big_int(BigInt(0));
  EXPECT_EQ(zero.as_big_int().sign, BigIntSign::Zero);
  // Zero has its own sign and no digits, so it adds nothing to the base size.
  EXPECT_TRUE(zero.as_big_int().magnitude.empty());
  EXPECT_EQ(zero.estimated_size(), 72u);
}

// The arguments are mode, link count, size and three times. They fill st_mode, st_nlink, st_size
// and the time fields; the inode, device, user and group fields are set to 0.
TEST(TeskObject, StatResult) {
  const TeskObject st = stat_result_value(33188, 1, 3, 1.5, 2.5, 3.5);
  ASSERT_EQ(st.kind(), TeskKind::NamedTuple);
  const auto& t = st.as_named_tuple();
  EXPECT_EQ(t.type_name, "StatResult");
  EXPECT_EQ(t.field_names, (std::vector<std::string>{"st_mode", "st_ino", "st_dev", "st_nlink", "st_uid", "st_gid",
                                                     "st_size", "st_atime", "st_mtime", "st_ctime"}));
  ASSERT_EQ(t.values.size(), 10u);
  const int64_t ints_expected[] = {33188, 0, 0, 1, 0, 0, 3};
  // The first seven fields are integers and the last three are floats, so the kind is checked
  // along with the value.
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(t.values[i].kind(), TeskKind::Int);
    EXPECT_EQ(t.values[i].as_int(), ints_expected[i]);
  }
  EXPECT_EQ(t.values[7].as_float(), 1.5);
  EXPECT_EQ(t.values[8].as_float(), 2.5);
  EXPECT_EQ(t.values[9].as_float(), 3.5);
}

}  // namespace
}  // namespace jeq::interp
