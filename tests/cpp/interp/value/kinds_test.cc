/*
 * Pins the enumerations of exceptions, types, builtin functions and module functions, together
 * with the names they print and the lookups from text back to an enumerator. Several tests walk an
 * enumeration by casting indexes from zero up to its count, so they need contiguous enumerators.
 * One table lists which handlers catch each raised kind and serves as the reference for
 * exc_matches. Some numeric values are fixed too, because the keys checked in identity_test.cc are
 * built from them.
 */
#include "interp/value/kinds.h"

#include <gtest/gtest.h>

#include "support/expect_fatal.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace jeq::interp {
namespace {

using E = ExcType;

// Raised kind, and every handler kind other than itself that catches it.
const std::vector<std::pair<E, std::vector<E>>> kCaughtBy = {
    {E::Exception, {E::BaseException}},
    {E::BaseException, {}},
    {E::SystemExit, {E::BaseException}},
    {E::KeyboardInterrupt, {E::BaseException}},
    {E::ArithmeticError, {E::Exception, E::BaseException}},
    {E::OverflowError, {E::ArithmeticError, E::Exception, E::BaseException}},
    {E::ZeroDivisionError, {E::ArithmeticError, E::Exception, E::BaseException}},
    {E::LookupError, {E::Exception, E::BaseException}},
    {E::IndexError, {E::LookupError, E::Exception, E::BaseException}},
    {E::KeyError, {E::LookupError, E::Exception, E::BaseException}},
    {E::RuntimeError, {E::Exception, E::BaseException}},
    {E::NotImplementedError, {E::RuntimeError, E::Exception, E::BaseException}},
    {E::RecursionError, {E::RuntimeError, E::Exception, E::BaseException}},
    {E::AttributeError, {E::Exception, E::BaseException}},
    {E::FrozenInstanceError, {E::AttributeError, E::Exception, E::BaseException}},
    {E::NameError, {E::Exception, E::BaseException}},
    {E::UnboundLocalError, {E::NameError, E::Exception, E::BaseException}},
    {E::ValueError, {E::Exception, E::BaseException}},
    {E::UnicodeDecodeError, {E::ValueError, E::Exception, E::BaseException}},
    {E::UnicodeEncodeError, {E::ValueError, E::Exception, E::BaseException}},
    {E::JsonDecodeError, {E::ValueError, E::Exception, E::BaseException}},
    {E::ImportError, {E::Exception, E::BaseException}},
    {E::ModuleNotFoundError, {E::ImportError, E::Exception, E::BaseException}},
    {E::OSError, {E::Exception, E::BaseException}},
    {E::FileNotFoundError, {E::OSError, E::Exception, E::BaseException}},
    {E::FileExistsError, {E::OSError, E::Exception, E::BaseException}},
    {E::IsADirectoryError, {E::OSError, E::Exception, E::BaseException}},
    {E::NotADirectoryError, {E::OSError, E::Exception, E::BaseException}},
    {E::PermissionError, {E::OSError, E::Exception, E::BaseException}},
    {E::UnsupportedOperation, {E::OSError, E::ValueError, E::Exception, E::BaseException}},
    {E::TimeoutError, {E::OSError, E::Exception, E::BaseException}},
    {E::AssertionError, {E::Exception, E::BaseException}},
    {E::MemoryError, {E::Exception, E::BaseException}},
    {E::StopIteration, {E::Exception, E::BaseException}},
    {E::SyntaxError, {E::Exception, E::BaseException}},
    {E::TypeError, {E::Exception, E::BaseException}},
    {E::RePatternError, {E::Exception, E::BaseException}},
    {E::BinasciiError, {E::ValueError, E::Exception, E::BaseException}}};

// Compares exc_matches with kCaughtBy for every pair of raised kind and handler, the misses as
// well as the hits. A handler also catches its own kind, which the table leaves out, so equality
// is added when the expected result is worked out.
TEST(ExcType, MatchingFollowsTheCaughtByTable) {
  // A new exception kind without a row stops the test here; the loop alone would pass over it.
  ASSERT_EQ(kCaughtBy.size(), kExcTypeCount);
  for (size_t i = 0; i < kCaughtBy.size(); ++i) {
    const auto& [raised, handlers] = kCaughtBy[i];
    // Row i must describe enumerator i; with the size check this proves that each kind has exactly
    // one row.
    ASSERT_EQ(static_cast<size_t>(raised), i);
    for (uint32_t h = 0; h < kExcTypeCount; ++h) {
      const E handler = static_cast<E>(h);
      const bool expected = handler == raised || std::find(handlers.begin(), handlers.end(), handler) != handlers.end();
      EXPECT_EQ(exc_matches(raised, handler), expected) << exc_type_name(raised) << " by " << exc_type_name(handler);
    }
  }
}

TEST(ExcType, MatchingExamples) {
  for (E e : {E::JsonDecodeError, E::UnsupportedOperation, E::BinasciiError, E::UnicodeDecodeError}) {
    EXPECT_TRUE(exc_matches(e, E::ValueError));
  }
  EXPECT_TRUE(exc_matches(E::TimeoutError, E::OSError));
  // UnsupportedOperation is caught as a ValueError in the loop above and as an OSError here.
  // Neither of those catches the other, so a single parent link per kind would not be enough.
  EXPECT_TRUE(exc_matches(E::UnsupportedOperation, E::OSError));
  // These three stand outside Exception, so a handler for Exception lets them through.
  for (E e : {E::SystemExit, E::KeyboardInterrupt, E::BaseException}) EXPECT_FALSE(exc_matches(e, E::Exception));
  EXPECT_TRUE(exc_matches(E::KeyError, E::LookupError));
  for (uint32_t i = 0; i < kExcTypeCount; ++i) {
    const E e = static_cast<E>(i);
    // FileNotFoundError has no kinds below it and catches itself alone, while BaseException
    // catches every kind, itself included.
    EXPECT_EQ(exc_matches(e, E::FileNotFoundError), e == E::FileNotFoundError);
    EXPECT_TRUE(exc_matches(e, E::BaseException));
  }
}

// exc_type_name gives the Python name, with a module prefix for some kinds, as in
// json.JSONDecodeError; exc_variant_name gives the enumerator's own spelling, JsonDecodeError.
TEST(ExcType, PythonAndVariantNames) {
  EXPECT_EQ(exc_type_name(E::Exception), "Exception");
  EXPECT_EQ(exc_type_name(E::JsonDecodeError), "json.JSONDecodeError");
  EXPECT_EQ(exc_type_name(E::UnsupportedOperation), "io.UnsupportedOperation");
  EXPECT_EQ(exc_type_name(E::RePatternError), "re.PatternError");
  EXPECT_EQ(exc_type_name(E::BinasciiError), "binascii.Error");
  EXPECT_EQ(exc_type_name(E::FrozenInstanceError), "FrozenInstanceError");
  EXPECT_EQ(exc_type_name(E::TypeError), "TypeError");
  EXPECT_EQ(exc_variant_name(E::JsonDecodeError), "JsonDecodeError");
  EXPECT_EQ(static_cast<int>(E::BinasciiError), 37);
  // ValueError as 17 is the last byte, 0x11, of the payload behind the identity key 2105898, so
  // moving the enumerator would change that key.
  EXPECT_EQ(static_cast<int>(E::ValueError), 17);
}

// The lookup must invert exc_type_name for every kind and match the whole text: it folds no case,
// trims no spaces and needs the module prefix, so JSONDecodeError alone misses.
TEST(ExcType, ExactNamesComeBack) {
  for (uint8_t i = 0; i < kExcTypeCount; ++i) {
    const auto e = static_cast<E>(i);
    EXPECT_EQ(exc_type_from_name(exc_type_name(e)), e);
  }
  for (std::string_view miss : {"valueerror", "ValueError ", " ValueError", "JSONDecodeError", "Error", ""}) {
    EXPECT_FALSE(exc_type_from_name(miss).has_value()) << miss;
  }
}

TEST(Type, NamesAndOrder) {
  EXPECT_EQ(static_cast<int>(TypeCode::Partial), 72);
  // Instance and Exception appear as the bytes 0x1B and 0x1C in the packed keys of
  // identity_test.cc.
  EXPECT_EQ(static_cast<int>(TypeCode::Instance), 27);
  EXPECT_EQ(static_cast<int>(TypeCode::Exception), 28);
  EXPECT_EQ(type_static_name(TypeCode::Ellipsis), "ellipsis");
  EXPECT_EQ(type_static_name(TypeCode::Date), "datetime.date");
  EXPECT_EQ(type_static_name(TypeCode::TextIOWrapper), "_io.TextIOWrapper");
  EXPECT_EQ(type_static_name(TypeCode::DequeIterator), "_collections._deque_iterator");
  EXPECT_EQ(type_static_name(TypeCode::DataclassField), "Field");
  EXPECT_EQ(type_static_name(TypeCode::Path), "PosixPath");
  EXPECT_EQ(type_static_name(TypeCode::Partial), "functools.partial");
  EXPECT_EQ(type_static_name(TypeCode::Time), "datetime.time");
  EXPECT_EQ(type_static_name(TypeCode::Object), "object");
  // An exception type takes its name from the kind it carries, so it must be asked for here and
  // not through type_static_name, which is fatal for it.
  EXPECT_EQ(type_name_without_heap(Type::exception(E::KeyError)), "KeyError");
  EXPECT_EQ(type_name_without_heap(TypeCode::BuiltinFunction), "builtin_function_or_method");
  EXPECT_EQ(type_debug(Type::exception(E::KeyError)), "Exception(KeyError)");
  EXPECT_EQ(type_debug(Type::instance(7)), "Instance(HeapId(7))");
  EXPECT_EQ(type_debug(TypeCode::ItertoolsStarMap), "ItertoolsStarMap");
  // Every type but the two computed ones has a distinct static name.
  std::set<std::string_view> names;
  for (uint32_t i = 0; i < kTypeCount; ++i) {
    const Type t(static_cast<TypeCode>(i));
    // These two must be skipped before the call, because type_static_name is fatal for them.
    if (t.code == TypeCode::Instance || t.code == TypeCode::Exception) continue;
    // insert reports false for a name already present, so two types sharing a name fail at the
    // second.
    EXPECT_TRUE(names.insert(type_static_name(t)).second);
  }
  EXPECT_EQ(names.size(), kTypeCount - 2);
}

TEST(TypeFatalTest, ComputedNamesHaveNoStaticName) {
  EXPECT_FATAL_MATCHES(type_static_name(Type::instance(3)), "no static name");
  EXPECT_FATAL_MATCHES(type_static_name(Type::exception(E::KeyError)), "no static name");
}

// The accepted set is put together from the function names, the 38 exception names and 15 type
// names, which leaves 33 functions in the total of 86. Each name must be found exactly as spelled,
// and near misses must be refused.
TEST(BuiltinKind, FromNameAcceptsExactly86Names) {
  std::vector<std::string> accepted;
  for (uint32_t i = 0; i < kBuiltinFunctionCount; ++i) {
    accepted.emplace_back(builtin_function_name(static_cast<BuiltinFunctionKind>(i)));
  }
  for (uint32_t i = 0; i < kExcTypeCount; ++i) accepted.emplace_back(exc_type_name(static_cast<E>(i)));
  for (const char* t : {"bool", "int", "float", "range", "slice", "str", "bytes", "list", "tuple", "dict", "set",
                        "frozenset", "iter", "property", "object"}) {
    accepted.emplace_back(t);
  }
  // The literal total catches a function or exception added to its enumeration, which the two
  // loops alone would take in silently.
  ASSERT_EQ(accepted.size(), 86u);
  for (const auto& name : accepted) {
    EXPECT_TRUE(builtin_kind_from_name(name)) << name;
    std::string upper = name;
    // Flipping bit 0x20 swaps the case of an ASCII letter: l (0x6C) becomes L (0x4C), and the V of
    // ValueError becomes v.
    upper[0] = static_cast<char>(upper[0] ^ 0x20);
    EXPECT_FALSE(builtin_kind_from_name(upper)) << upper;
    EXPECT_FALSE(builtin_kind_from_name(name + " ")) << name;
  }
  // A type's name is not enough: ellipsis is the static name of TypeCode::Ellipsis but no builtin
  // name. JSONDecodeError and its like lack their module prefix, and the last entry is one
  // underscore short.
  for (const char* miss : {"", "Int", "JSONDecodeError", "UnsupportedOperation", "PatternError", "Error", "function",
                           "type_", "NoneType", "ellipsis", "NotImplemented", "Ellipsis", "object.__setattr_"}) {
    EXPECT_FALSE(builtin_kind_from_name(miss)) << miss;
  }
  // The explicit length puts a NUL inside the text; a comparison that stopped there would take it
  // for print.
  EXPECT_FALSE(builtin_kind_from_name(std::string_view("print\0", 6)));
}

TEST(BuiltinKind, FromNameResults) {
  // iter resolves to a type, Iterator, while type on the next line resolves to a function, so the
  // name alone does not tell which table holds it.
  EXPECT_EQ(*builtin_kind_from_name("iter"), BuiltinKind::of_type(TypeCode::Iterator));
  EXPECT_EQ(*builtin_kind_from_name("type"), BuiltinKind::of_function(BuiltinFunctionKind::Type));
  EXPECT_EQ(*builtin_kind_from_name("json.JSONDecodeError"), BuiltinKind::of_exception(E::JsonDecodeError));
  EXPECT_EQ(*builtin_kind_from_name("object"), BuiltinKind::of_type(TypeCode::Object));
  EXPECT_EQ(*builtin_kind_from_name("object.__setattr__"),
            BuiltinKind::of_function(BuiltinFunctionKind::ObjectSetattr));
  EXPECT_EQ(*builtin_kind_from_name("len"), BuiltinKind::of_function(BuiltinFunctionKind::Len));
  EXPECT_EQ(*builtin_kind_from_name("binascii.Error"), BuiltinKind::of_exception(E::BinasciiError));
  EXPECT_EQ(*builtin_kind_from_name("frozenset"), BuiltinKind::of_type(TypeCode::FrozenSet));
}

TEST(BuiltinFunction, FromName) {
  EXPECT_EQ(builtin_function_from_name("object.__setattr__"), BuiltinFunctionKind::ObjectSetattr);
  EXPECT_EQ(builtin_function_from_name("abs"), BuiltinFunctionKind::Abs);
  EXPECT_EQ(builtin_function_from_name("zip"), BuiltinFunctionKind::Zip);
  // This lookup knows functions alone, so int and ValueError miss here although
  // builtin_kind_from_name finds them as a type and an exception.
  EXPECT_FALSE(builtin_function_from_name("int"));
  EXPECT_FALSE(builtin_function_from_name("ValueError"));
  EXPECT_FALSE(builtin_function_from_name("Len"));
  for (uint32_t i = 0; i < kBuiltinFunctionCount; ++i) {
    const auto f = static_cast<BuiltinFunctionKind>(i);
    EXPECT_EQ(builtin_function_from_name(builtin_function_name(f)), f);
  }
  EXPECT_EQ(static_cast<int>(BuiltinFunctionKind::Len), 14);
  EXPECT_EQ(builtin_function_variant_name(BuiltinFunctionKind::ObjectSetattr), "ObjectSetattr");
}

TEST(BuiltinKind, Debug) {
  // The argument is printed in its enumerator spelling, Len and not len.
  EXPECT_EQ(builtin_kind_debug(BuiltinKind::of_function(BuiltinFunctionKind::Len)), "Function(Len)");
  EXPECT_EQ(builtin_kind_debug(BuiltinKind::of_exception(E::ValueError)), "ExcType(ValueError)");
  EXPECT_EQ(builtin_kind_debug(BuiltinKind::of_type(TypeCode::Int)), "Type(Int)");
}

TEST(ModuleFunction, NamesCountsAndDebug) {
  // The counts are literals, so adding or removing a function in a listed module shows up here.
  const std::pair<ModuleKind, uint32_t> counts[] = {{ModuleKind::Asyncio, 2},     {ModuleKind::Collections, 1},
                                                    {ModuleKind::Json, 2},        {ModuleKind::Math, 51},
                                                    {ModuleKind::Os, 11},         {ModuleKind::Re, 9},
                                                    {ModuleKind::Unicodedata, 6}, {ModuleKind::Itertools, 11},
                                                    {ModuleKind::Dataclasses, 3}, {ModuleKind::Functools, 1},
                                                    {ModuleKind::Base64, 20},     {ModuleKind::Binascii, 7}};
  for (auto [m, n] : counts) EXPECT_EQ(module_function_count(m), n) << module_variant_name(m);
  EXPECT_EQ(module_function_name(ModuleFunctionKind::of(MathFn::Sqrt)), "sqrt");
  EXPECT_EQ(module_function_name(ModuleFunctionKind::of(MathFn::Erfc)), "erfc");
  EXPECT_EQ(module_function_name(ModuleFunctionKind::of(MathFn::Floor)), "floor");
  EXPECT_EQ(module_function_name(ModuleFunctionKind::of(OsFn::Fspath)), "fspath");
  EXPECT_EQ(module_function_name(ModuleFunctionKind::of(Base64Fn::A85Decode)), "a85decode");
  EXPECT_EQ(module_function_name(ModuleFunctionKind::of(BinasciiFn::B2aBase64)), "b2a_base64");
  EXPECT_EQ(module_function_name(ModuleFunctionKind::of(UnicodedataFn::IsNormalized)), "is_normalized");
  EXPECT_EQ(module_function_name(ModuleFunctionKind::of(CollectionsFn::Namedtuple)), "namedtuple");
  // The options given to dataclass do not alter its name; they show in the debug text below and in
  // the identity key.
  EXPECT_EQ(module_function_name(ModuleFunctionKind::configured_dataclass({true, false})), "dataclass");
  EXPECT_EQ(module_function_debug(ModuleFunctionKind::of(MathFn::Sqrt)), "Math(Sqrt)");
  EXPECT_EQ(module_function_debug(ModuleFunctionKind::of(MathFn::Log1p)), "Math(Log1p)");
  EXPECT_EQ(module_function_debug(ModuleFunctionKind::of(ItertoolsFn::Takewhile)), "Itertools(Takewhile)");
  // Collections and Functools have one function each and print the module alone, without a
  // function in brackets.
  EXPECT_EQ(module_function_debug(ModuleFunctionKind::of(CollectionsFn::Namedtuple)), "Collections");
  EXPECT_EQ(module_function_debug(ModuleFunctionKind::of(FunctoolsFn::Reduce)), "Functools");
  EXPECT_EQ(module_function_debug(ModuleFunctionKind::configured_dataclass({true, false})),
            "Dataclasses(Configured(DataclassOptions { frozen: true, eq: false }))");
}

}  // namespace
}  // namespace jeq::interp
