/*
 * Checks concatenation of strings, bytes, lists and tuples, in-place list extension and big
 * integer addition by comparing results rendered as text. Operands are built on the fixture's heap
 * and wrapped in keep; most results go through items, which renders a result and releases it. A
 * second fixture puts a 100000 byte limit on the heap, and its tests pin the sizes at which an
 * operation fails and the state the operands are left in.
 */
#include "interp/ops/seq.h"

#include "../heap/test_util.h"
#include "interp/ops/long_int.h"
#include "ops_test_util.h"

namespace jeq::interp {
namespace {

class SeqTest : public testing::OpsTest {
 protected:
  explicit SeqTest(std::optional<uint64_t> limit = std::nullopt) : OpsTest(limit) {}

  Value list(std::vector<Value> items) { return keep(Value::ref(testing::new_list(heap_, std::move(items)))); }
  Value tuple(std::vector<Value> items) { return keep(Value::ref(testing::new_tuple(heap_, std::move(items)))); }
  Value str(std::string t) { return keep(Value::ref(testing::new_str(heap_, std::move(t)))); }
  Value bytes(std::string b) { return keep(Value::ref(heap_.allocate_object(HeapBytes{std::move(b), 0}).value())); }

  // Items of a list or tuple result as text, or the text of a str or bytes
  // result; the result is released.
  std::string items(StepResult r) {
    // NotHandled and errors carry no object to look up, so show renders them.
    if (!r.is_value()) return show(std::move(r));
    const Value v = r.value();
    std::string out;
    // An interned string is found through interns_, not the heap, so this case must come before
    // as_ref. The suffix tells it from a heap string with the same text.
    if (v.is(ValueKind::InternString)) {
      out = "'" + std::string(interns_.get_str(v.as_string_id())) + "' interned";
    } else {
      const HeapObject& o = heap_.get(v.as_ref());
      if (const HeapStr* s = o.get<HeapStr>()) out = "'" + s->text + "'";
      if (const HeapBytes* b = o.get<HeapBytes>()) out = "b'" + b->bytes + "'";
      ItemsPtr list = nullptr;
      if (const List* l = o.get<List>()) {
        list = &l->items;
        out = "[";
      }
      if (const Tuple* t = o.get<Tuple>()) {
        list = &t->items;
        out = v.as_ref() == Heap::kEmptyTuple ? "shared (" : "(";
      }
      if (list != nullptr) {
        for (size_t i = 0; i < list->size(); ++i) out += (i ? ", " : "") + text((*list)[i]);
        out += o.get<List>() ? "]" : ")";
      }
    }
    // The release comes last because s, b and list point into the object.
    heap_.release(v);
    return out;
  }

  Interns interns_;
};

TEST_F(SeqTest, StrConcatenation) {
  EXPECT_EQ(items(str_add(heap_, interns_, str("ab").as_ref(), str("cd"))), "'abcd'");
  EXPECT_EQ(items(str_add(heap_, interns_, str("ab").as_ref(), Value::intern_string(interns_.intern_str("xyz")))),
            "'abxyz'");
  // Results of 0 and 1 byte are the interned strings.
  EXPECT_EQ(items(str_concat(heap_, "a", "")), "'a' interned");
  // The id of the interned one-character string is its ASCII code, 97 for "a".
  EXPECT_EQ(show(str_concat(heap_, "a", "")), "<InternString(StringId(97))>");
  EXPECT_EQ(items(str_concat(heap_, "", "")), "'' interned");
  EXPECT_EQ(items(str_add(heap_, interns_, str("ab").as_ref(), Value::integer(1))), "NotHandled");
  EXPECT_EQ(items(str_add(heap_, interns_, str("ab").as_ref(), bytes("cd"))), "NotHandled");
}

TEST_F(SeqTest, BytesConcatenationIsAlwaysANewObject) {
  EXPECT_EQ(items(bytes_add(heap_, interns_, bytes("ab").as_ref(), bytes("c"))), "b'abc'");
  EXPECT_EQ(items(bytes_add(heap_, interns_, bytes("").as_ref(), Value::intern_bytes(interns_.intern_bytes("z")))),
            "b'z'");
  // The text comes from the HeapBytes branch of items, so even an empty result is a heap object,
  // where str_concat gives the interned empty string.
  EXPECT_EQ(items(bytes_concat(heap_, "", "")), "b''");
  EXPECT_EQ(items(bytes_add(heap_, interns_, bytes("ab").as_ref(), str("cd"))), "NotHandled");
}

TEST_F(SeqTest, ListAndTupleConcatenation) {
  // 2^64 does not fit in 64 bits, so the value is a heap object with a reference count to watch.
  const Value inner = big("18446744073709551616");
  EXPECT_EQ(items(list_add(heap_, list({Value::integer(1)}).as_ref(), list({Value::integer(2)}))), "[1, 2]");
  // A shared item gains a reference per copy.
  const Value l = list({clone_ref(inner, heap_)});
  StepResult sum = list_add(heap_, l.as_ref(), l);
  ASSERT_TRUE(sum.is_value());
  // The four references are inner itself, the one in l, and one for each of the two copies in the
  // sum.
  EXPECT_EQ(heap_.refcount(inner.as_ref()), 4u);
  EXPECT_TRUE(heap_.get(sum.value().as_ref()).get<List>()->has_refs);
  heap_.release(sum.value());
  // Releasing the sum also releases its two items, so 4 goes back to 2.
  EXPECT_EQ(heap_.refcount(inner.as_ref()), 2u);

  EXPECT_EQ(items(list_add(heap_, list({}).as_ref(), tuple({Value::integer(2)}))), "NotHandled");
  EXPECT_EQ(items(tuple_add(heap_, tuple({Value::integer(1)}).as_ref(), tuple({Value::integer(2)}))), "(1, 2)");
  EXPECT_EQ(items(tuple_add(heap_, tuple({Value::integer(1)}).as_ref(), list({Value::integer(2)}))), "NotHandled");
  EXPECT_EQ(items(tuple_add(heap_, Heap::kEmptyTuple, Value::ref(Heap::kEmptyTuple))), "shared ()");
}

TEST_F(SeqTest, ListInPlaceAddition) {
  const Value x = list({Value::integer(1), Value::integer(2)});
  // With the same list on both sides, the items to append come from the storage that grows. The
  // two original items must be added exactly once.
  auto r = list_iadd(heap_, x.as_ref(), x);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  // items releases its argument, but x is still held by keep, so the extra reference pays for that
  // release.
  heap_.inc_ref(x.as_ref());
  EXPECT_EQ(items(x), "[1, 2, 1, 2]");
  auto refused = list_iadd(heap_, x.as_ref(), tuple({Value::integer(3)}));
  ASSERT_TRUE(refused.ok());
  // A refused operand is not an error: the result is ok and holds false.
  EXPECT_FALSE(*refused);
  auto refused_int = list_iadd(heap_, x.as_ref(), Value::integer(3));
  ASSERT_TRUE(refused_int.ok());
  EXPECT_FALSE(*refused_int);
}

TEST_F(SeqTest, BigIntegerAddition) {
  EXPECT_EQ(show(long_int_add(heap_, BigInt(1), big("18446744073709551616"))), "L18446744073709551617");
}

class SeqLimitTest : public SeqTest {
 protected:
  // The limit equals the figure reported in the messages below.
  SeqLimitTest() : SeqTest(100000) {}
};

TEST_F(SeqLimitTest, ConcatenationChecksFrom100001Bytes) {
  const std::string a(50000, 'a');
  EXPECT_EQ(show(str_concat(heap_, a, std::string(50001, 'b'))),
            "!MemoryError: memory limit exceeded: 100001 bytes > 100000 bytes");
  EXPECT_EQ(show(bytes_concat(heap_, a, std::string(50001, 'b'))),
            "!MemoryError: memory limit exceeded: 100001 bytes > 100000 bytes");
  // 50000 + 50000 is exactly the limit and still passes; only the 100001st byte is refused.
  StepResult ok = str_concat(heap_, a, a);
  ASSERT_TRUE(ok.is_value());
  EXPECT_EQ(heap_.get(ok.value().as_ref()).get<HeapStr>()->text.size(), 100000u);
  heap_.release(ok.value());
}

TEST_F(SeqLimitTest, ItemCopiesAreAlwaysChecked) {
  // 6251 items are 100016 bytes; the left copy is dropped when the right fails.
  const Value inner = big("18446744073709551616");
  // small holds a reference to inner, so a copy that was not dropped would show in the count.
  const Value small = list({clone_ref(inner, heap_)});
  const Value large = list(std::vector<Value>(6251, Value::integer(0)));
  EXPECT_EQ(show(list_add(heap_, small.as_ref(), large)),
            "!MemoryError: memory limit exceeded: 100016 bytes > 100000 bytes");
  EXPECT_EQ(heap_.refcount(inner.as_ref()), 2u);
  // 3126 items * 32 bytes for the extension check.
  const Value half = list(std::vector<Value>(3126, Value::integer(0)));
  // At 16 bytes an item, 3126 items would be 50016 bytes and pass, so this refusal depends on the
  // 32 bytes counted per item.
  auto r = list_iadd(heap_, small.as_ref(), half);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().raise().exc.arg.value_or(""), "memory limit exceeded: 100032 bytes > 100000 bytes");
  // The check comes before any item is added, so the left list keeps its single item.
  EXPECT_EQ(heap_.get(small.as_ref()).get<List>()->items.size(), 1u);
}

}  // namespace
}  // namespace jeq::interp
