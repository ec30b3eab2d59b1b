// The attributes of an instance in each of its forms (the slot's two
// values, the block past them, its own dict), as reads, the ordered walk,
// a move of the payload and the account see them.
#include "interp/heap/instance_attrs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp/heap/names.h"
#include "test_util.h"

namespace jeq::interp {
namespace {

using testing::new_str;
using testing::ScriptedContext;

struct Form {
  const char* what;
  std::vector<std::string> names;  // program names, in the order stored
  const char* built_name;          // a name no program spells, stored last; null for none
  bool dict_form;
};

// The key text and the integer value of every attribute, in order, with
// the text value of the attribute named "text" standing for its number.
std::vector<std::pair<std::string, int64_t>> walk(Heap& heap, Interns& interns, HeapId id) {
  std::vector<std::pair<std::string, int64_t>> out;
  const Instance& inst = *heap.get_as<Instance>(id);
  Value key_store;
  for (size_t i = 0;; ++i) {
    const auto entry = instance_entry(heap, inst, i, key_store);
    if (!entry) break;
    const auto text = str_text(*entry->first, heap, interns);
    const Value& v = *entry->second;
    out.emplace_back(text ? std::string(*text) : "?",
                     v.is(ValueKind::Ref) ? -static_cast<int64_t>(heap.get_as<HeapStr>(v.as_ref())->text.size())
                                          : v.as_int());
  }
  EXPECT_EQ(out.size(), instance_len(inst));
  return out;
}

TEST(InstanceAttrs, EachFormKeepsItsAttributesInOrderThroughAMoveAndGivesBackWhatItWasCharged) {
  const Form forms[] = {
      {"the slot's two", {"a", "b"}, nullptr, false},
      {"a block past the slot", {"a", "b", "c", "d", "e", "f"}, nullptr, false},
      {"a block grown past its room", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, nullptr, false},
      {"a dict from the slot", {"a"}, "built", true},
      {"a dict from a block", {"a", "b", "c", "d"}, "built", true},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.what);
    Heap heap;
    Interns interns;
    ScriptedContext ctx{heap, interns};
    const HeapId cls = heap.allocate_object(ClassObject{}).value();
    heap.inc_ref(cls);
    const HeapId id = heap.allocate_instance(cls).value();
    std::vector<std::pair<std::string, int64_t>> expected;
    for (size_t i = 0; i < f.names.size(); ++i) {
      ASSERT_TRUE(instance_store_name(ctx, id, interns.intern_str(f.names[i]), Value::integer(int64_t(i))).ok());
      expected.emplace_back(f.names[i], int64_t(i));
    }
    // A value holding a reference, and a name stored again in place.
    const Value text = Value::ref(new_str(heap, std::string(40, 't')));
    ASSERT_TRUE(instance_store_name(ctx, id, interns.intern_str("text"), text).ok());
    expected.emplace_back("text", -40);
    auto replaced = instance_store_name(ctx, id, interns.intern_str(f.names[0]), Value::integer(100));
    ASSERT_TRUE(replaced.ok());
    EXPECT_TRUE(*replaced && replaced->value().as_int() == 0);
    expected[0].second = 100;
    if (f.built_name != nullptr) {
      ASSERT_TRUE(instance_store(ctx, id, Value::ref(new_str(heap, f.built_name)), Value::integer(7)).ok());
      expected.emplace_back(f.built_name, 7);
    }
    EXPECT_EQ(heap.get_as<Instance>(id)->dict_form(), f.dict_form);
    EXPECT_EQ(walk(heap, interns, id), expected);

    HeapObject& slot = heap.get(id);
    HeapObject held(std::move(slot));
    EXPECT_FALSE(held.get<Instance>() == nullptr);
    slot = std::move(held);
    EXPECT_EQ(walk(heap, interns, id), expected);
    const Value* read = instance_get_name(heap, interns, *heap.get_as<Instance>(id), interns.intern_str("text"));
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->is(ValueKind::Ref) && read->as_ref() == text.as_ref());

    heap.dec_ref(id);
    EXPECT_FALSE(heap.is_live(text.as_ref()));
    heap.dec_ref(cls);
    EXPECT_EQ(heap.account().live(), 0u);
  }
}

}  // namespace
}  // namespace jeq::interp
