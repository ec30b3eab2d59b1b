// The native binder against the static records: what lands in the slots,
// which errors are raised at once and which wait for the callable, and the
// invariants every record keeps.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/heap/names.h"
#include "interp/value/static_string.h"

namespace jeq::interp {
namespace {

// A keyword for a pack: an interned name or, with `heap_name`, a heap str.
struct Kw {
  std::string name;
  Value value;
  // Defaults to false so that a two-value initialiser such as {"sep", dash} gives an interned
  // name; a third value of true asks for a heap str.
  bool heap_name = false;
};

// Holds one heap and one intern table for the helpers to share. GoogleTest builds a new fixture
// for each TEST_F, so the leak checks see only that test's allocations. A BoundArgs local to a
// test body is destroyed before TearDown runs, so the values it still owns must have been given
// back by then.
class BindTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The scan starts at id 1 and stops before next_id(), which is the next id to hand out.
    for (HeapId id = 1; id < heap_.next_id(); ++id) EXPECT_FALSE(heap_.is_live(id)) << "leaked slot " << id;
    // Slots and charges are checked apart, because vector storage is charged to the account
    // without having a heap id of its own.
    EXPECT_EQ(heap_.account().live(), 0u) << "charges not given back";
  }

  // The caller owns the returned reference. Tests pass it into a pack and don't release it, so the
  // binder or the BoundArgs has to.
  Value str(const std::string& text) { return Value::ref(heap_.allocate_object(HeapStr{text, 0}).value()); }

  // A pack of positional values and keywords, as a call site builds it.
  ArgValues pack(std::vector<Value> positional, std::vector<Kw> keywords = {}) {
    auto items = ValueVec::copy_of(heap_.account(), positional.data(), positional.size());
    // With no keywords the pack takes the plain vector form, so both forms of ArgValues reach the
    // binder. Either way, items is moved out once.
    if (keywords.empty()) return ArgValues::from_vec(std::move(items).value());
    RunVec<ValuePair> pairs;
    for (const Kw& k : keywords) {
      // A heap name is a new object on each call, so an interned "key" and a heap "key" in one
      // pack are different values with equal text.
      const Value name = k.heap_name ? str(k.name) : Value::intern_string(interns_.intern_str(k.name));
      EXPECT_TRUE(pairs.push_back(heap_.account(), ValuePair{name, k.value}).ok());
    }
    return ArgValues::with_keywords(std::move(items).value(), KwargsValues::of_pairs(std::move(pairs)));
  }

  // The text is dereferenced without a check, so this suits only errors that carry a message.
  std::string message(const RunError& e) { return *e.raise().exc.arg; }

  // Binds and, like a callable, takes the slots in order, then the
  // deferred error: the first error's text, or "ok".
  template <size_t N>
  std::string bind(const NativeSignature& s, ArgValues args) {
    // N has to match the record's parameter count: it sizes the slots and also bounds the index
    // into s.params() below.
    BoundArgs<N> bound(s, heap_);
    auto r = bind_native_args(bound, std::move(args), interns_);
    // An error raised at once ends the bind before a slot is read. Slots already filled are left
    // to the destructor of bound.
    if (!r.ok()) return message(r.error());
    for (size_t i = 0; i < N; ++i) {
      // Optional slots are not taken here; their values stay with bound, whose destruction must
      // release them.
      if (!s.params()[i].required) continue;
      // A missing required argument can surface here, when the callable asks for the slot, and not
      // in the bind itself.
      auto v = bound.take_required(i);
      if (!v.ok()) return message(v.error());
      // Taking a slot passes ownership to the taker, so without this release a heap argument would
      // show up as a leak in TearDown.
      heap_.release(*v);
    }
    // Asked for last, so a missing required argument is reported ahead of a deferred error.
    if (auto deferred = bound.take_deferred()) return message(*deferred);
    return "ok";
  }

  Heap heap_;
  Interns interns_;
};

// Recomputes from the parameter list what each record states as plain numbers, so a record edited
// in one place but not the other fails here by name.
TEST_F(BindTest, RecordsKeepTheBinderInvariants) {
  const auto all = all_native_signatures();
  // Pins the table size; adding or removing a record means changing this number and the distinct
  // count below.
  EXPECT_EQ(all.size(), 114u);
  size_t qualified = 0;
  // Collects addresses, so a record listed twice makes the set smaller than the table.
  std::set<const NativeSignature*> distinct;
  for (const NativeSignature* s : all) {
    distinct.insert(s);
    qualified += s->qualified_name.has_value();
    uint64_t max = 0, req = 0, req_only = 0;
    int last_kind = 0;
    bool optional_seen = false;
    for (const NativeParam& p : s->params()) {
      // Kinds may repeat but not go back: in the enum's order, positional-only parameters have to
      // come before keyword-only ones.
      EXPECT_GE(static_cast<int>(p.kind), last_kind) << s->name << " " << p.name;
      last_kind = static_cast<int>(p.kind);
      if (p.string_id) {
        const StringId id = *p.string_id;
        // Ids below 128 stand for one-character names and are read through one_char_text; the
        // others must be known static strings. Either way the id's text has to equal the name, or
        // a keyword would match the wrong parameter.
        EXPECT_TRUE(id < 128 || is_static_string_id(id)) << p.name;
        EXPECT_EQ(id < 128 ? one_char_text(id) : static_string_text(id), p.name);
      }
      if (p.kind == ParamKind::KeywordOnly) {
        // Keyword-only parameters are outside the positional counts and must be optional, so the
        // loop moves on before the counters.
        EXPECT_FALSE(p.required) << s->name << " " << p.name;
        continue;
      }
      // Once an optional positional parameter has been seen, no required one may follow. That
      // keeps the required ones a prefix, which the single count required_positional can describe.
      EXPECT_FALSE(p.required && optional_seen) << s->name << " " << p.name;
      optional_seen = optional_seen || !p.required;
      ++max;
      // The bool adds 0 or 1. Two required parameters followed by an optional one give max 3 and
      // req 2.
      req += p.required;
      req_only += p.required && p.kind == ParamKind::PositionalOnly;
    }
    EXPECT_EQ(s->max_positional, max) << s->name;
    EXPECT_EQ(s->required_positional, req) << s->name;
    EXPECT_EQ(s->required_positional_only, req_only) << s->name;
  }
  EXPECT_EQ(distinct.size(), 114u);
  EXPECT_EQ(qualified, 5u);
}

// Calls the binder directly and looks at the slots without taking them, so the values are released
// by the BoundArgs when the test body ends.
TEST_F(BindTest, ShortcutsAndExtrasFillTheSlots) {
  BoundArgs<4> print(kPrintSignature, heap_);
  const Value dash = str("-");
  ASSERT_TRUE(bind_native_args(print, pack({Value::integer(1), Value::integer(2)}, {{"sep", dash}}), interns_).ok());
  EXPECT_EQ(print.var_positional.size(), 2u);
  ASSERT_TRUE(print.peek(0).has_value());
  // Comparing references, not text, shows that the slot holds the very object that was passed.
  EXPECT_EQ(print.peek(0)->as_ref(), dash.as_ref());
  // An argument that was not given leaves its slot empty; the binder does not put a default there.
  EXPECT_FALSE(print.peek(1).has_value());

  // A heap-str keyword name finds its parameter by text.
  BoundArgs<2> max(kMaxSignature, heap_);
  ASSERT_TRUE(bind_native_args(max, pack({Value::integer(1)}, {{"key", Value::none(), true}}), interns_).ok());
  EXPECT_TRUE(max.peek(0).has_value());

  // dict's source has no string id: a keyword of that name is collected.
  BoundArgs<1> dict(kDictSignature, heap_);
  ASSERT_TRUE(
      bind_native_args(dict, pack({}, {{"source", Value::integer(1)}, {"a", Value::integer(2)}}), interns_).ok());
  EXPECT_FALSE(dict.peek(0).has_value());
  // Both keywords land in the extras, "source" included, and slot 0 stays empty.
  EXPECT_EQ(dict.var_keyword.size(), 2u);
}

// The same mistake is worded differently from record to record, so the full texts are compared.
// Sharing i1 between packs is fine because an integer value owns no heap slot.
TEST_F(BindTest, ErrorsByStyle) {
  const Value i1 = Value::integer(1);
  EXPECT_EQ(bind<2>(kRoundSignature, pack({})), "round() missing required argument 'number' (pos 1)");
  // Two faults at once: the unknown "foo" gives way to the missing 'number'.
  EXPECT_EQ(bind<2>(kRoundSignature, pack({}, {{"ndigits", i1}, {"foo", i1}})),
            "round() missing required argument 'number' (pos 1)");
  EXPECT_EQ(bind<2>(kRoundSignature, pack({i1}, {{"number", i1}})),
            "argument for round() given by name ('number') and position (1)");
  EXPECT_EQ(bind<2>(kSumSignature, pack({}, {{"start", i1}})), "sum() takes at least 1 positional argument (0 given)");
  EXPECT_EQ(bind<2>(kSumSignature, pack({i1, i1, i1})), "sum() takes at most 2 arguments (3 given)");
  EXPECT_EQ(bind<3>(kPowSignature, pack({i1, i1}, {{"modulus", i1}})), "pow() does not yet support keyword arguments");
  EXPECT_EQ(bind<2>(kNextSignature, pack({i1}, {{"default", i1}})), "next() takes no keyword arguments");
  EXPECT_EQ(bind<2>(kNormalizeSignature, pack({i1}, {{"form", i1}})),
            "unicodedata.normalize() takes no keyword arguments");
  EXPECT_EQ(bind<1>(kReversedSignature, pack({})), "reversed expected 1 argument, got 0");
  EXPECT_EQ(bind<4>(kPrintSignature, pack({i1}, {{"x", i1}})), "print() got an unexpected keyword argument 'x'");
  EXPECT_EQ(bind<3>(kStrSignature, pack({i1, i1, i1, i1})), "str expected at most 3 arguments, got 4");
  // With a keyword present the count is the total, 3 positional plus 1 keyword making 4, and the
  // wording changes from "str expected" to "str() takes".
  EXPECT_EQ(bind<3>(kStrSignature, pack({i1, i1, i1}, {{"x", i1}})), "str() takes at most 3 arguments (4 given)");
  // One "key" is a heap str and the other is interned, so the duplicate is found only if names are
  // compared by text.
  EXPECT_EQ(bind<2>(kMaxSignature, pack({i1}, {{"key", i1, true}, {"key", i1}})),
            "max() got multiple values for keyword argument 'key'");
  EXPECT_EQ(bind<2>(kMaxSignature, pack({i1}, {{"1", i1}})), "max() got an unexpected keyword argument '1'");
}

TEST_F(BindTest, KeywordsMustBeStrings) {
  RunVec<ValuePair> pairs;
  // Built by hand because pack() can only make string names. The value is a heap str, so TearDown
  // also checks that the refused pair is released.
  ASSERT_TRUE(pairs.push_back(heap_.account(), ValuePair{Value::integer(3), str("v")}).ok());
  ArgValues args = ArgValues::with_keywords(ValueVec(), KwargsValues::of_pairs(std::move(pairs)));
  EXPECT_EQ(bind<2>(kMaxSignature, std::move(args)), "keywords must be strings");
}

TEST_F(BindTest, RecordsOfTheOtherCallables) {
  const Value i1 = Value::integer(1);
  // The duplicate at the lowest position wins over the first one met.
  EXPECT_EQ(bind<9>(kDateTimeSignature,
                    pack({Value::integer(2024), i1, i1}, {{"month", Value::integer(2)}, {"year", i1}})),
            "argument for function given by name ('year') and position (1)");
  EXPECT_EQ(bind<6>(kTimeSignature, pack({}, {{"fold", i1}, {"foo", Value::integer(2)}})),
            "this function got an unexpected keyword argument 'foo'");
  EXPECT_EQ(bind<3>(kDateSignature, pack({i1, i1, i1, i1})), "function takes at most 3 arguments (4 given)");
  EXPECT_EQ(bind<4>(kIsliceSignature, pack({i1})), "islice expected at least 2 arguments, got 1");
  EXPECT_EQ(bind<4>(kIsliceSignature, pack({i1, i1, i1, i1, i1})), "islice expected at most 4 arguments, got 5");
  // One positional value is below the minimum of 2, yet the keyword refusal is the error reported.
  EXPECT_EQ(bind<4>(kIsliceSignature, pack({i1}, {{"stop", i1}})), "islice() takes no keyword arguments");
  // An unknown keyword is blamed on JSONEncoder.__init__(), while too many positional values are
  // blamed on dumps() itself.
  EXPECT_EQ(bind<7>(kJsonDumpsSignature, pack({i1}, {{"foo", i1}})),
            "JSONEncoder.__init__() got an unexpected keyword argument 'foo'");
  EXPECT_EQ(bind<7>(kJsonDumpsSignature, pack({i1, i1})), "dumps() takes 1 positional argument but 2 were given");
  EXPECT_EQ(bind<7>(kTimedeltaSignature, pack({i1, i1, i1, i1})), "timedelta expected at most 3 arguments, got 4");
  EXPECT_EQ(bind<4>(kOsReplaceSignature, pack({i1, i1, i1})),
            "replace() takes exactly 2 positional arguments (3 given)");
  EXPECT_EQ(bind<4>(kOsReplaceSignature, pack({i1, i1}, {{"src", i1}})),
            "argument for replace() given by name ('src') and position (1)");
  EXPECT_EQ(bind<4>(kIscloseSignature, pack({i1}, {{"a", i1}})),
            "argument for isclose() given by name ('a') and position (1)");
  EXPECT_EQ(bind<5>(kNamedtupleSignature, pack({i1})),
            "namedtuple() missing 1 required positional argument: 'field_names'");
  EXPECT_EQ(bind<5>(kReSubSignature, pack({})),
            "sub() missing 3 required positional arguments: 'pattern', 'repl', and 'string'");
  EXPECT_EQ(bind<1>(kDataclassWrapSignature, pack({i1}, {{"cls", i1}})),
            "dataclass.<locals>.wrap() got multiple values for argument 'cls'");
  // A Python-style excess counts the keyword-only arguments given.
  EXPECT_EQ(
      bind<5>(kNamedtupleSignature, pack({i1, i1, i1}, {{"rename", i1}})),
      "namedtuple() takes 2 positional arguments but 3 positional arguments (and 1 keyword-only argument) were given");
  EXPECT_EQ(bind<2>(kListSortSignature, pack({i1})), "sort expected at most 0 arguments, got 1");
}

// Only a TypeError is reworded. Another exception, here a ValueError, passes through with its own
// text.
TEST_F(BindTest, ReduceIterationErrorIsReplacedOnlyForTypeErrors) {
  EXPECT_EQ(message(reduce_not_iterable_error(exc_error(ExcType::TypeError, "x"))),
            "reduce() arg 2 must support iteration");
  EXPECT_EQ(message(reduce_not_iterable_error(exc_error(ExcType::ValueError, "x"))), "x");
}

}  // namespace
}  // namespace jeq::interp
