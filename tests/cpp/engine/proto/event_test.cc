/*
 * Feeds hand-built wire bytes to ChildEvent::decode and checks the resulting fields, how repeated
 * fields merge, what is skipped and the exact text of refusals. The fixture turns a body into an
 * event or an error text and resets the decode budget before a test starts. The later part nests
 * values in several container forms, cuts them to the wire depth, sends them through complete,
 * function call and OS call events, and compares what comes back with the cut value. That round
 * trip runs on a thread whose stack has a set size.
 */
#include <gtest/gtest.h>

#include "engine/proto/event.h"
#include "engine/proto/frame.h"
#include "proto_fixture.h"
#include "support/small_stack.h"

namespace jeq::engine::testing {
namespace {

const std::string kPrefix = "failed to decode Protobuf message: ";

class EventDecode : public ::testing::Test {
 protected:
  // Without the reset, memory charged by one test's decodes could make a later test's decode fail.
  void SetUp() override { reset_decode_budget(); }

  static ChildEvent event(const Bytes& body) {
    auto r = ChildEvent::decode(body);
    // ASSERT macros need a void function, so a failed decode is recorded here and the test goes on
    // with an empty event.
    if (!r.ok()) {
      ADD_FAILURE() << r.error().display();
      return {};
    }
    return std::move(*r);
  }
  // A body that decodes yields "(decoded)", so one string comparison serves both for bodies that
  // must pass and for those that must fail.
  static std::string failure(const Bytes& body) {
    auto r = ChildEvent::decode(body);
    return r.ok() ? "(decoded)" : r.error().display();
  }
};

TEST_F(EventDecode, EmptyBody) {
  const ChildEvent e = event({});
  EXPECT_FALSE(e.kind.has_value());
  EXPECT_EQ(e.total_execution_micros, 0u);
  EXPECT_FALSE(e.max_duration_micros || e.restored_script_name || e.max_suspensions);
}

TEST_F(EventDecode, TopLevelFields) {
  // Field 21 is sent as an explicit 0 and must come back as a present 0, unlike the absent
  // optional in the empty body. Field 10 has no content, yet its presence alone selects the kind.
  const ChildEvent e = event(cat({vi(20, 7), vi(21, 0), ld(22, "s"), vi(23, 9), ld(10, Bytes{})}));
  EXPECT_EQ(e.total_execution_micros, 7u);
  EXPECT_EQ(e.max_duration_micros, 0u);
  EXPECT_EQ(e.restored_script_name, "s");
  EXPECT_EQ(e.max_suspensions, 9u);
  EXPECT_EQ(e.kind_field(), 10u);
}

TEST_F(EventDecode, CompleteWithoutAndWithAnEmptyValue) {
  // 0x32 is field 6 with a length. "32 00" carries no value field, "32 02 0A 00" carries one that
  // names no kind, and in "28 54" the varint 84 is zigzag for 42. The first two must stay
  // distinguishable.
  const ChildEvent without = event(hex("32 00"));
  ASSERT_NE(without.as<CompleteEvent>(), nullptr);
  EXPECT_FALSE(without.as<CompleteEvent>()->value.present);
  const ChildEvent empty = event(hex("32 02 0A 00"));
  EXPECT_TRUE(empty.as<CompleteEvent>()->value.present);
  EXPECT_FALSE(empty.as<CompleteEvent>()->value.object.has_value());
  const ChildEvent value = event(hex("32 04 0A 02 28 54"));
  EXPECT_EQ(value.as<CompleteEvent>()->value.object->as_int(), 42);
}

TEST_F(EventDecode, MergeRules) {
  // Packed and unpacked ids, mixed.
  EXPECT_EQ(event(hex("2A 06 0A 02 01 02 08 03")).as<ResolveFuturesEvent>()->pending_call_ids,
            (std::vector<uint32_t>{1, 2, 3}));
  // Any non-zero varint is true.
  const ChildEvent e1 = event(hex("1A 05 9A 01 02 10 02"));
  // The key 9A 01 is 154, field 19 with a length. Inside it "10 02" sets field 2 to 2, which reads
  // as true, while the unsent exist_ok stays false.
  const auto* mkdir = e1.as<OsCallEvent>();
  ASSERT_TRUE(mkdir && mkdir->call);
  EXPECT_TRUE(std::get<WireMkdir>(mkdir->call->payload).parents);
  EXPECT_FALSE(std::get<WireMkdir>(mkdir->call->payload).exist_ok);
  // A later member replaces an earlier one; the same member merges.
  const ChildEvent e2 = event(hex("1A 0A 08 07 12 01 61 72 03 0A 01 62"));
  // Field 2 arrives first with "a", then field 14 with path "b". The call id lies outside the
  // choice of members, so it survives the switch.
  const auto* os = e2.as<OsCallEvent>();
  EXPECT_EQ(os->call_id, 7u);
  EXPECT_EQ(os->call->field, 14u);
  EXPECT_EQ(std::get<WireTextWrite>(os->call->payload).path, "b");
  const ChildEvent e3 = event(hex("1A 06 12 01 61 12 01 62"));
  // Member 2 is a plain string, so its second occurrence overwrites the first instead of joining
  // it.
  const auto* twice = e3.as<OsCallEvent>();
  EXPECT_EQ(std::get<std::string>(twice->call->payload), "b");
  const ChildEvent e4 = event(cat({ld(3, cat({ld(14, ld(1, "p")), ld(14, ld(2, "d"))}))}));
  // Member 14 is a message, so its two halves combine: the path comes from the first occurrence
  // and the data from the second.
  const auto* merged = e4.as<OsCallEvent>();
  EXPECT_EQ(std::get<WireTextWrite>(merged->call->payload).path, "p");
  EXPECT_EQ(std::get<WireTextWrite>(merged->call->payload).data, "d");
  // Two Print members merge; a later different kind replaces them.
  const ChildEvent print = event(cat({ld(1, vi(1, 1)), ld(1, ld(2, "hi"))}));
  EXPECT_EQ(print.as<PrintEvent>()->stream, 1);
  EXPECT_EQ(print.as<PrintEvent>()->text, "hi");
  EXPECT_EQ(event(cat({ld(1, ld(2, "hi")), ld(10, Bytes{})})).kind_field(), 10u);
  // The low 32 bits of a stream.
  EXPECT_EQ(event(ld(1, vi(1, 4294967297ull))).as<PrintEvent>()->stream, 1);
  // An Error whose only field is field 2 has no exception.
  EXPECT_FALSE(event(ld(7, ld(2, "x"))).as<ErrorEvent>()->exception.has_value());
}

TEST_F(EventDecode, UnknownFieldsAndGroupsAreSkipped) {
  // Field 99 in four wire types: a varint, eight fixed bytes, a two-byte string and four fixed
  // bytes. A skip that took the wrong size would misread the key that follows.
  const Bytes field99 =
      cat({hex("98 06 FF 01"), hex("99 06 01 02 03 04 05 06 07 08"), hex("9A 06 02 AA BB"), hex("9D 06 01 02 03 04")});
  // Group 5 holds group 6, so the skip has to match end tags by nesting: 0x34 closes 6 and 0x2C
  // closes 5.
  const Bytes group = cat({hex("2B"), hex("33"), vi(1, 1), hex("34"), ld(2, "g"), hex("2C")});
  // Unknown fields stand before and after the kind, and the group stands inside Print, so skipping
  // is exercised at both levels.
  const ChildEvent e = event(cat({field99, ld(1, cat({group, ld(2, "ok")})), field99}));
  EXPECT_EQ(e.as<PrintEvent>()->text, "ok");
}

// Location names run from the innermost field outwards, as in "Print.text: ChildEvent.kind", and
// follow the common prefix. Failures at the top level, such as a zero tag, carry no location.
TEST_F(EventDecode, ExactTexts) {
  // Two length errors differ by which bound breaks: "0A 05 00" promises more bytes than the input
  // has, while "0A 02 12 05" and its five bytes fit the input but overrun the two-byte message
  // around them.
  const struct {
    // The key 80 80 80 80 80 01 is 1 << 35, or 34359738368: a valid varint but too large for a
    // key. A tenth varint byte of 02 would need a 65th bit, so that one fails as a varint.
    Bytes body;
    // Date limits depend on the month: EC 0E is 108 + 14 * 128 = 1900, not a leap year, so
    // February 29 is refused with 28 as the upper bound.
    const char* text;
  } cases[] = {
      {hex("0A 04 12 02 C3 28"), "Print.text: ChildEvent.kind: invalid string value: data is not UTF-8 encoded"},
      {cat({ld(2, ld(5, Bytes(15, 1)))}),
       "ChildEvent.kind: invalid value for FunctionCall.object_id: uuid must be 16 bytes, got 15"},
      {hex("32 0C 0A 0A 8A 01 07 08 EC 0E 10 02 18 1D"),
       "Complete.value: ChildEvent.kind: invalid value for Date.day: 29 is outside the range 1..=28"},
      {hex("0A 02 10 01"), "Print.text: ChildEvent.kind: invalid wire type: Varint (expected LengthDelimited)"},
      {hex("00"), "invalid tag value: 0"},
      {hex("0E"), "invalid wire type value: 6"},
      {hex("80 80 80 80 80 80 80 80 80 80 01"), "invalid varint"},
      {hex("80"), "invalid varint"},
      {hex("A0 80 80 80 80 80 80 80 80 02"), "invalid varint"},
      {hex("80 80 80 80 80 01"), "invalid key value: 34359738368"},
      {hex("0A 05 00"), "ChildEvent.kind: buffer underflow"},
      {hex("9A 06 05 00"), "buffer underflow"},
      {hex("0A 02 12 05 61 62 63 64 65"), "ChildEvent.kind: delimited length exceeded"},
      {hex("9C 06"), "unexpected end group tag"},
      {hex("9B 06 A4 06"), "unexpected end group tag"},
      {hex("9B 06"), "invalid varint"},
      // Arguments and keyword pairs must name kinds; FunctionCall adds no names of its own.
      {ld(2, ld(2, Bytes{})), "ChildEvent.kind: missing required field TeskObject.kind"},
      {ld(2, ld(3, ld(2, hex("12 00")))), "ChildEvent.kind: missing required field Pair.key"},
      {ld(2, ld(3, ld(1, hex("12 00")))), "ChildEvent.kind: missing required field Pair.value"},
      {ld(2, ld(3, cat({ld(1, hex("12 00")), ld(2, Bytes{})}))),
       "ChildEvent.kind: missing required field TeskObject.kind"},
      {ld(2, ld(3, cat({ld(1, hex("12 00")), ld(2, ld(17, Bytes{}))}))),
       "Pair.value: ChildEvent.kind: invalid value for Date.year: 0 is outside the range 1..=9999"},
      {ld(3, ld(15, ld(1, hex("C3 28")))),
       "TextWrite.path: OsCall.call: ChildEvent.kind: invalid string value: data is not UTF-8 encoded"},
      {ld(3, ld(24, ld(1, ld(2, hex("FF"))))),
       "TimeZone.name: DateTimeNow.tz: OsCall.call: ChildEvent.kind: invalid string value: data is not UTF-8 encoded"},
      {cat({ld(3, hex("08"))}), "OsCall.call_id: ChildEvent.kind: invalid varint"},
      {ld(20, "x"), "ChildEvent.total_execution_micros: invalid wire type: LengthDelimited (expected Varint)"},
  };
  // The body's bytes are printed on a mismatch, since several cases share the same expected text.
  for (const auto& c : cases) EXPECT_EQ(failure(c.body), kPrefix + c.text) << spaced_hex(c.body);
}

TEST_F(EventDecode, RecursionBudget) {
  // Builds `depth` nested groups of field 99: all start tags (9B 06) first, then as many end tags
  // (9C 06).
  auto groups = [](uint32_t depth) {
    Bytes b;
    for (uint32_t i = 0; i < depth; ++i) b.insert(b.end(), {0x9B, 0x06});
    for (uint32_t i = 0; i < depth; ++i) b.insert(b.end(), {0x9C, 0x06});
    return b;
  };
  const uint32_t budget = kRecursionBudget;
  EXPECT_EQ(failure(groups(budget)), "(decoded)");
  // The budget is inclusive: exactly that many open groups decode, and one more is refused.
  EXPECT_EQ(failure(groups(budget + 1)), kPrefix + "recursion limit reached");
  // One level less inside a kind member, two inside an OsCall payload.
  EXPECT_EQ(failure(ld(1, groups(budget - 1))), "(decoded)");
  // Entering Print uses one level, so a group depth that passes at the top level fails here.
  EXPECT_EQ(failure(ld(1, groups(budget))), kPrefix + "ChildEvent.kind: recursion limit reached");
  EXPECT_EQ(failure(ld(3, ld(14, groups(budget - 2)))), "(decoded)");
  // The OsCall message and its member 14 use two levels, so budget - 1 groups are one too many.
  EXPECT_EQ(failure(ld(3, ld(14, groups(budget - 1)))),
            kPrefix + "OsCall.call: ChildEvent.kind: recursion limit reached");
}

// One more level around `inner`, of the form `shape` names.
TeskObject wrapped(int shape, TeskObject inner) {
  // Filled with push_back because an initializer list would copy its elements; here the value is
  // moved.
  auto one = [](TeskObject v) {
    std::vector<TeskObject> items;
    items.push_back(std::move(v));
    return items;
  };
  auto attrs = [](TeskObject v) {
    std::vector<TeskPair> pairs;
    pairs.push_back({TeskObject::string("a"), std::move(v)});
    return pairs;
  };
  // Shapes 0 to 6 have a case of their own and 7 falls to the default. A new shape also needs
  // kShapes raised, or the depth test never reaches it.
  switch (shape) {
    case 0: return TeskObject::list(one(std::move(inner)));
    case 1: return TeskObject::tuple(one(std::move(inner)));
    case 2: return TeskObject::dict(attrs(std::move(inner)));
    // Here the nested value is the dict's key and the value is none; shape 2 nests through the
    // value. The walk in the depth test tells the two apart by the key's kind.
    case 3: {
      std::vector<TeskPair> pairs;
      pairs.push_back({std::move(inner), TeskObject::none()});
      return TeskObject::dict(std::move(pairs));
    }
    case 4: {
      interp::TeskNamedTuple t;
      t.type_name = "P";
      t.field_names = {"a"};
      t.values = one(std::move(inner));
      return TeskObject::named_tuple(std::move(t));
    }
    case 5: {
      interp::TeskClassInstance c;
      c.type = sample_class("C", 1, false);
      c.attrs = attrs(std::move(inner));
      return TeskObject::class_instance(std::move(c));
    }
    case 6: {  // the deepest form: a class attribute of an instance
      interp::TeskClassInstance c;
      c.type = sample_class("H", 2, true);
      c.type.attrs = attrs(std::move(inner));
      return TeskObject::class_instance(std::move(c));
    }
    default: {
      interp::TeskClassType cls = sample_class("T", 3, true);
      cls.attrs = attrs(std::move(inner));
      return TeskObject::type(interp::TeskType::class_type(std::move(cls)));
    }
  }
}
// Counts shapes 0 to 7. The depth test also passes 8 itself, which nested_value takes to mean a
// mix of them.
constexpr int kShapes = 8;

// A value of `levels` levels whose innermost one opens the most messages
// of its own: an instance without attributes.
TeskObject nested_value(int shape, int levels) {
  // The leaf is level 1, which is why the loop below starts at 1 and wraps levels - 1 times.
  interp::TeskClassInstance leaf;
  leaf.type = sample_class("L", 4, false);
  TeskObject v = TeskObject::class_instance(std::move(leaf));
  // For the mix the step number picks the form: i = 1 gives a tuple, i = 7 a class type and i = 8
  // a list again.
  for (int i = 1; i < levels; ++i) v = wrapped(shape < kShapes ? shape : i % kShapes, std::move(v));
  return v;
}

// The greatest depth of a value, counting what the depth check counts and
// the attributes of type objects.
uint64_t depth_of(const TeskObject& v) {
  uint64_t deepest = 0;
  // An explicit stack keeps the depth of the value off the thread's own stack. It holds pointers
  // into v, which must not change during the walk.
  std::vector<std::pair<const TeskObject*, uint64_t>> stack{{&v, 1}};
  // A key and its value lie at the same depth, one below their container.
  auto pairs = [&](const std::vector<TeskPair>& list, uint64_t d) {
    for (const TeskPair& p : list) {
      stack.push_back({&p.key, d});
      stack.push_back({&p.value, d});
    }
  };
  while (!stack.empty()) {
    // The entry is copied out before the pop, which would leave a reference to it dangling.
    auto [n, d] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, d);
    switch (n->kind()) {
      case TeskKind::List:
      case TeskKind::Tuple:
        for (const TeskObject& c : n->items()) stack.push_back({&c, d + 1});
        break;
      case TeskKind::NamedTuple:
        for (const TeskObject& c : n->as_named_tuple().values) stack.push_back({&c, d + 1});
        break;
      case TeskKind::Dict: pairs(n->pairs(), d + 1); break;
      case TeskKind::ClassInstance:
        // Attributes of the instance's class count at the same depth as its own attributes, so the
        // class adds no level in between.
        pairs(n->as_class_instance().type.attrs, d + 1);
        pairs(n->as_class_instance().attrs, d + 1);
        break;
      case TeskKind::Type:
        if (const auto* cls = n->as_type().class_ptr()) pairs(cls->attrs, d + 1);
        break;
      default: break;
    }
  }
  return deepest;
}

// Every value the wire carries decodes in each event that holds values,
// nested in every form up to the depth past the result limit; deeper values
// are cut there before they are sent.
void decode_values_as_deep_as_the_wire_carries() {
  const int deepest = static_cast<int>(kWireValueDepth);
  // The bound is inclusive so that the mixed form, shape 8, runs too.
  for (int shape = 0; shape <= kShapes; ++shape) {
    // The levels straddle the limit: one below, exact and one above catch an off-by-one, while 150
    // and three times the limit lie far from it.
    for (int levels : {150, deepest - 1, deepest, deepest + 1, 3 * deepest}) {
      SCOPED_TRACE(::testing::Message() << "shape " << shape << ", " << levels << " levels");
      TeskObject v = nested_value(shape, levels);
      // Checks the builder itself first; otherwise a wrong nesting could make the results below
      // meaningless.
      ASSERT_EQ(depth_of(v), static_cast<uint64_t>(levels));
      // Taken before the cut because cut_to_wire_depth changes v in place.
      const Bytes before = encoded(v);
      cut_to_wire_depth(v);
      EXPECT_EQ(depth_of(v), static_cast<uint64_t>(std::min(levels, deepest)));
      if (levels <= deepest) {
        EXPECT_EQ(encoded(v), before);
      } else {
        // The first value past the carried depth stands cut.
        const TeskObject* n = &v;
        // Starts on level 1 and takes deepest - 1 steps, so n ends on level `deepest`, the last
        // one left after the cut.
        for (int i = 1; i < deepest;) {
          switch (n->kind()) {
            case TeskKind::List:
            case TeskKind::Tuple: n = &n->items()[0]; break;
            case TeskKind::NamedTuple: n = &n->as_named_tuple().values[0]; break;
            case TeskKind::Dict: {
              const TeskPair& p = n->pairs()[0];
              // A string key is the "a" of shape 2, so the nesting continues in the value;
              // otherwise it is shape 3 and continues in the key.
              n = p.key.kind() == TeskKind::String ? &p.value : &p.key;
              break;
            }
            case TeskKind::ClassInstance: {
              const auto& c = n->as_class_instance();
              // Shape 5 nests in the instance's own attributes. Shape 6 leaves those empty and
              // nests in the class.
              n = c.attrs.empty() ? &c.type.attrs[0].value : &c.attrs[0].value;
              break;
            }
            default: n = &n->as_type().class_ptr()->attrs[0].value; break;
          }
          ++i;
        }
        EXPECT_EQ(n->kind(), TeskKind::Repr);
        EXPECT_EQ(n->text(), "<deeply nested>");
      }
      // As a run's result, a call's argument and keyword, and a default of os.getenv.
      interp::FunctionCallPause call;
      call.name = "jeq_write";
      // The events get clones, because v itself is still needed for the comparisons after
      // decoding.
      call.args.push_back(v.clone());
      call.kwargs.push_back({TeskObject::string("content"), v.clone()});
      const ChildEvent events[] = {
          complete_event(v.clone()),
          function_call_event(std::move(call)),
          os_call_event(
              {interp::OsFunctionCall::make(interp::OsFunction::OsGetenv, interp::OsGetenvArgs{"K", v.clone()}), 1}),
      };
      for (const ChildEvent& e : events) {
        auto frame = encode_event_frame(e);
        ASSERT_TRUE(frame.ok());
        // Three events are decoded per value, so the budget is reset before each one.
        reset_decode_budget();
        // The first four bytes of a frame precede the body, and decode expects the body alone.
        auto back = ChildEvent::decode(ByteView(frame->data() + 4, frame->size() - 4));
        ASSERT_TRUE(back.ok()) << back.error().display().substr(0, 200);
        const TeskObject* got = nullptr;
        if (const auto* c = back->as<CompleteEvent>()) got = &*c->value.object;
        if (const auto* f = back->as<FunctionCallEvent>()) {
          ASSERT_EQ(f->kwargs.size(), 1u);
          EXPECT_TRUE(same_value(f->kwargs[0].value, v));
          got = &f->args.at(0);
        }
        if (const auto* o = back->as<OsCallEvent>()) {
          ASSERT_TRUE(o->call.has_value());
          got = &*std::get<WireGetenv>(o->call->payload).default_value.object;
        }
        // Stays null if the event came back as none of the three kinds, which would otherwise go
        // unnoticed.
        ASSERT_NE(got, nullptr);
        EXPECT_TRUE(same_value(*got, v));
      }
    }
  }
}

TEST(OsCallMembers, MapToTheirFunctions) {
  // The offset between field and code is not constant: 11 maps to 9, but 12 and 13 map to 16 and
  // 17, 14 to 19 map to 10 to 15, and from 20 on the difference is 2 again.
  const std::pair<uint32_t, uint8_t> table[] = {
      {2, 0},   {3, 1},   {4, 2},   {5, 3},   {6, 4},   {7, 5},   {8, 6},   {9, 7},
      {10, 8},  {11, 9},  {12, 16}, {13, 17}, {14, 10}, {15, 11}, {16, 12}, {17, 13},
      {18, 14}, {19, 15}, {20, 18}, {21, 19}, {22, 20}, {23, 21}, {24, 22},
  };
  for (const auto& [field, code] : table) {
    // Both directions are checked, so the two functions must stay inverses of each other.
    EXPECT_EQ(static_cast<int>(os_function_of_member(field)), code) << field;
    EXPECT_EQ(member_of_os_function(static_cast<interp::OsFunction>(code)), field);
  }
}

// On a thread with the stack a worker's reader thread has.
TEST_F(EventDecode, ValuesAsDeepAsTheWireCarriesDecodeInEveryEvent) {
  // Recursion in the decoder must fit kDecodeStackBytes at the full wire depth, so a larger decode
  // frame or a deeper limit can break this test.
  jeq::testing::run_on_small_stack(decode_values_as_deep_as_the_wire_carries, kDecodeStackBytes);
}

}  // namespace
}  // namespace jeq::engine::testing
