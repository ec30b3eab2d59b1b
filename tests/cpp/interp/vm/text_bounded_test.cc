// The bounded repr against the growable one: for values of every kind and
// every budget from 0 to 200, the bounded text is the growable text cut at
// the last character boundary within the budget, followed by "…" when cut.
#include <gtest/gtest.h>

#include <string>

#include "text_fixture.h"

namespace jeq::interp {
namespace {

using testing::TextTest;

constexpr std::string_view kEllipsis = "\xe2\x80\xa6";

class BoundedReprTest : public TextTest {
 protected:
  // The model: the longest prefix within the budget that ends between two
  // characters.
  static std::string cut(const std::string& whole, size_t budget) {
    if (whole.size() <= budget) return whole;
    size_t k = budget;
    while (k > 0 && (static_cast<uint8_t>(whole[k]) & 0xC0) == 0x80) --k;
    return whole.substr(0, k) + std::string(kEllipsis);
  }

  std::vector<Value> every_kind() {
    const Value cls = user_class("A");
    const Value own = instance(cls);
    dunder_returns(own, "__repr__", heap_str("<\xc3\xa9t\xc3\xa9 \xe2\x82\xac>"));
    const Value self = list({str("x")});
    testing::list_push(heap_, self.as_ref(), share(self));
    const Value point = named("P", {i(1), str("\xf0\x9f\x98\x80")});
    heap_.get_as<NamedTuple>(point.as_ref())->field_names = {interns_.intern_str("a"), interns_.intern_str("b")};
    const Value base = dict({{str("k\xc3\xa9y"), list({i(1), Value::floating(2.5)})}, {i(7), Value::none()}});
    return {
        str("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 tab\t nl\n quote' end"),
        heap_str(std::string(150, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9"),
        Value::intern_bytes(interns_.intern_bytes(std::string("\x00\xff'\"ab\\", 7))),
        long_int("123456789012345678901234567890123456789012345678901234567890"),
        list({i(1), str("\xc3\xa9"), tuple({i(2)}), base, set({i(3)}), Value::floating(1e-7)}),
        self,
        point,
        counter({{"\xc3\xa9", i(3)}, {"b", i(5)}}),
        view<DictItems>(base),
        set({str("a"), str("\xe2\x82\xac")}, true),
        own,
        host("H", {{str("\xc3\xa9"), i(1)}, {i(2), str("two")}}),
        object(RePattern{"a\xc3\xa9\\d", 2 | 8}),
        object(Path{"/\xc3\xa9/x", 0}),
        Value::module_function(ModuleFunctionKind::of(MathFn::Sqrt)),
        object(ExceptionObject{SimpleException{ExcType::KeyError, "\xc3\xa9\xc3\xa9", {}}}),
    };
  }
};

TEST_F(BoundedReprTest, EveryBudgetCutsTheGrowableTextAtACharacterBoundary) {
  for (const Value& v : every_kind()) {
    const std::string whole = repr(v);
    ASSERT_EQ(whole.find("internal"), std::string::npos) << whole;
    for (uint32_t budget = 0; budget <= 200; ++budget) {
      auto bounded = bounded_repr(env(), v, budget);
      ASSERT_TRUE(bounded.ok()) << whole;
      ASSERT_EQ(*bounded, cut(whole, budget)) << "budget " << budget << " of " << whole;
    }
  }
  EXPECT_EQ(*bounded_repr(env(), i(5), 0), kEllipsis);
}

// An element whose __repr__ raises: before the cut the error is the result;
// once the budget is spent it only marks the cut.
TEST_F(BoundedReprTest, ARaisingReprBeforeAndAfterTheCut) {
  const Value cls = user_class("A");
  const Value boom = instance(cls);
  dunder_raises(boom, "__repr__", "boom");
  const Value early = list({i(1), boom});
  auto before = bounded_repr(env(), early, 100);
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(shown(before.error()), "ValueError: boom");
  const Value late = list({str(std::string(30, 'x')), boom});
  auto after = bounded_repr(env(), late, 10);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, "['xxxxxxxx" + std::string(kEllipsis));
}

}  // namespace
}  // namespace jeq::interp
