/*
 * Checks what the bridge measures before it lets an exception or a result through: the accounted
 * bytes of an exception, the accounted bytes of a result, and the depth and type objects of a
 * result. The builders below make small values whose cost can be summed by hand, and the tests
 * place limits exactly at and one below that sum. The last test repeats the result checks on a
 * value nested far too deep for recursion.
 */
#include "engine/bridge/admission.h"

#include <gtest/gtest.h>

#include "support/small_stack.h"

namespace jeq::engine {
namespace {

using interp::ExcType;
using interp::TeskException;
using interp::TeskObject;
using interp::TeskType;

TeskException value_error_with_frame() {
  TeskException e;
  e.exc_type = ExcType::ValueError;
  e.message = "bad";
  interp::StackFrame f;
  f.filename = "<jeq>";
  f.frame_name = "f";
  f.start = {2, 5};
  f.end = {2, 28};
  f.preview_line = std::make_shared<const std::string>("    raise ValueError(\"bad\")");
  e.traceback.push_back(std::move(f));
  return e;
}

TeskObject ints(int n) {
  std::vector<TeskObject> items;
  for (int i = 0; i < n; ++i) items.push_back(TeskObject::integer(i));
  return TeskObject::list(std::move(items));
}

TeskObject nested_lists(size_t depth, TeskObject innermost = TeskObject::none()) {
  // `depth` lists around `innermost`: the outermost list is level 1.
  TeskObject v = std::move(innermost);
  // Builds from the inside out, moving the value so far into each new list. An initializer list
  // would copy its element, which is why push_back is used.
  for (size_t i = 0; i < depth; ++i) {
    std::vector<TeskObject> one;
    one.push_back(std::move(v));
    v = TeskObject::list(std::move(one));
  }
  return v;
}

TEST(ExceptionAdmission, MeasuresMessageFramesAndData) {
  EXPECT_EQ(exception_size(TeskException{}), 72u);
  EXPECT_EQ(exception_size(value_error_with_frame()), 196u);

  TeskException decode;
  decode.exc_type = ExcType::UnicodeDecodeError;
  decode.data = interp::ExceptionData::decode_error("utf-8", "\xff\xfe", 0, 1, "invalid start byte");
  // The object's 2 bytes, "utf-8" and the 18 bytes of the reason are added to the base; the two
  // positions add nothing.
  EXPECT_EQ(exception_size(decode), 72u + 2 + 5 + 18);

  TeskException json;
  json.exc_type = ExcType::JsonDecodeError;
  json.data = interp::ExceptionData::json({"Expecting value", std::string("[1,"), 3, 1, 4});
  EXPECT_EQ(exception_size(json), 72u + 15 + 3);
}

TEST(ExceptionAdmission, AdmitsUpToTheLimit) {
  TeskError admitted = exception_accounted_size(196, TeskPhase::Runtime, value_error_with_frame());
  ASSERT_NE(admitted.as<TeskError::Interpreter>(), nullptr);
  EXPECT_EQ(admitted.as<TeskError::Interpreter>()->phase, TeskPhase::Runtime);
  EXPECT_EQ(admitted.as<TeskError::Interpreter>()->exception.message, "bad");

  // One byte less than the 196 needed turns the same exception into a budget failure that gives
  // both numbers.
  EXPECT_EQ(exception_accounted_size(195, TeskPhase::Runtime, value_error_with_frame()).text(),
            "execution budget failure: exception bytes limit exceeded: 196 > 195");
  EXPECT_EQ(exception_accounted_size(72, TeskPhase::Compile, TeskException{}).text(),
            "Tesk Compile failure: Exception");
}

TEST(ResultSize, SumsEveryNodeAndReportsTheRunningSum) {
  EXPECT_EQ(check_result_size(TeskObject::integer(1), 72).value(), 72u);
  EXPECT_EQ(check_result_size(ints(3), 288).value(), 288u);
  auto over = check_result_size(ints(3), 200);
  ASSERT_FALSE(over.ok());
  // The sum stops at the node that passes the limit: the list and two integers make 72 * 3 = 216,
  // so 216 is reported and not the full 288.
  EXPECT_EQ(over.error(), (LimitExceeded{LimitKind::ResultBytes, 200, 216}));
  EXPECT_EQ(TeskError::budget(over.error()).text(), "execution budget failure: result bytes limit exceeded: 216 > 200");

  // Dict keys and values, named-tuple values and instance attributes count.
  std::vector<interp::TeskPair> pairs;
  pairs.push_back({TeskObject::string("ab"), TeskObject::bytes("xyz")});
  // The dict costs 72, the key 72 + 2 and the value 72 + 3.
  EXPECT_EQ(check_result_size(TeskObject::dict(std::move(pairs)), 1000).value(), 72u + 74 + 75);
  interp::TeskClassInstance inst;
  inst.type.name = "C";
  inst.attrs.push_back({TeskObject::string("a"), TeskObject::integer(1)});
  EXPECT_EQ(check_result_size(TeskObject::class_instance(std::move(inst)), 1000).value(), 185u + 73 + 72);
}

TEST(ResultDepth, TwoHundredLevelsPass) {
  EXPECT_TRUE(check_result_depth(nested_lists(199), true).ok());  // None at level 200
  auto deep = check_result_depth(nested_lists(200), true);        // None at level 201
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), ResultShapeError(ResultTooDeep{200, 201}));
  // With false as second argument, 5000 levels pass: the depth limit is not applied.
  EXPECT_TRUE(check_result_depth(nested_lists(5000), false).ok());
}

TEST(ResultDepth, TypeObjectsWithoutAPythonProjection) {
  struct Case {
    TeskType type;
    std::optional<std::string> refused;
  };
  Case cases[] = {
      {TeskType::bare(21), "dict_keys"},
      {TeskType::bare(19), "namedtuple"},
      {TeskType::bare(67), "datetime.time"},
      {TeskType::bare(14), std::nullopt},  // list
      {TeskType::bare(39), std::nullopt},  // PosixPath
      {TeskType::exception(ExcType::ValueError), std::nullopt},
      {TeskType::exception(ExcType::RePatternError), "re.PatternError"},
      {TeskType::exception(ExcType::JsonDecodeError), "json.JSONDecodeError"},
  };
  for (Case& c : cases) {
    // The name is taken first because c.type is moved into the value below.
    const std::string name(c.type.display());
    // Alone, as a dict value, and nested in a list.
    std::vector<interp::TeskPair> pairs;
    // A type that is accepted comes first, so the check has to go on past it to find the refused
    // one.
    pairs.push_back({TeskObject::string("k"), TeskObject::type(TeskType::bare(3))});
    pairs.push_back({TeskObject::string("v"), nested_lists(3, TeskObject::type(std::move(c.type)))});
    auto r = check_result_depth(TeskObject::dict(std::move(pairs)), true);
    if (c.refused) {
      ASSERT_FALSE(r.ok()) << name;
      EXPECT_EQ(r.error(), ResultShapeError(UnprojectableType{*c.refused}));
    } else {
      EXPECT_TRUE(r.ok()) << name;
    }
  }
  interp::TeskClassType cls;
  cls.name = "Mine";
  // A class defined by the program is refused under its own name.
  EXPECT_EQ(check_result_depth(TeskObject::type(TeskType::class_type(std::move(cls))), true).error(),
            ResultShapeError(UnprojectableType{"Mine"}));
}

TEST(ResultChecks, AMillionLevelsOnASmallStack) {
  testing::run_on_small_stack([] {
    TeskObject deep = nested_lists(1000000);
    // The million lists and the innermost None make 1000001 nodes of 72. Measuring and destroying
    // the value must both avoid one stack frame per level.
    EXPECT_EQ(check_result_size(deep, UINT64_MAX).value(), 72u * 1000001);
    // The reported depth is 201, the first level past the limit, not the real depth.
    EXPECT_EQ(check_result_depth(deep, true).error(), ResultShapeError(ResultTooDeep{200, 201}));
  });
}

}  // namespace
}  // namespace jeq::engine
