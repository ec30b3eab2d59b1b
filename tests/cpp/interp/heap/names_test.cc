/*
 * Exercises the helpers that copy heap references, name values by type, read and build string
 * values, and look things up in class namespaces. The tests build heap objects by hand, pass their
 * ids or values to a helper, then check both the answer and, where ownership matters, the
 * reference counts left behind. Ordinary misuse, such as a non-string where a string is expected,
 * comes back as an error result, while a freed slot or a non-class id ends the process, so those
 * cases sit in separate fatal tests that build their own heap.
 */
#include "interp/heap/names.h"

#include <gtest/gtest.h>
#include <cstring>

#include "support/expect_fatal.h"

#include "test_util.h"

namespace jeq::interp {
namespace {

using testing::file_str_entry;
using testing::new_list;
using testing::new_str;

// GoogleTest constructs the fixture anew for each test, so ids, counts and interned names never
// carry over from one test to another.
class NamesTest : public ::testing::Test {
 protected:
  Heap heap;
  Interns interns;
};

// The list starts with one reference and the clone adds a second, so two dec_ref calls are needed
// to free it. The integer has no slot, so cloning it touches no count.
TEST_F(NamesTest, CloneRefCountsHeapValuesOnly) {
  const HeapId l = new_list(heap);
  const Value v = clone_ref(Value::ref(l), heap);
  EXPECT_EQ(heap.refcount(l), 2u);
  EXPECT_EQ(v.as_ref(), l);
  EXPECT_EQ(clone_ref(Value::integer(3), heap).as_int(), 3);
  heap.dec_ref(l);
  heap.dec_ref(l);
}

// Every field of a value survives the copy, the small ones beside the kind
// included: the copy is made after the count goes up, and a copy of the
// wrong width or layout would change what the value names.
TEST_F(NamesTest, CloneRefKeepsEveryFieldOfTheValue) {
  // The options are set away from their defaults so that a copy that dropped them would differ in
  // its bytes.
  ModuleFunctionKind frozen_eq = ModuleFunctionKind::of(ModuleKind::Asyncio, 3);
  frozen_eq.options.frozen = true;
  frozen_eq.options.eq = true;
  const HeapId l = new_list(heap);
  const Value cases[] = {
      Value::none(),
      Value::boolean(true),
      Value::integer(-7),
      Value::floating(-0.5),
      Value::intern_string(StringId{10007}),
      Value::def_function(FunctionId{42}),
      Value::module_function(frozen_eq),
      Value::ref(l),
  };
  for (const Value& v : cases) {
    const Value copy = clone_ref(v, heap);
    // Comparing bytes catches a lost field whatever the kind, without an accessor for each one; a
    // failure prints the kind.
    EXPECT_EQ(std::memcmp(&copy, &v, sizeof(Value)), 0) << value_kind_name(v.kind());
  }
  // Only the last case refers to the list, so the whole loop raises its count just once, from 1 to
  // 2.
  EXPECT_EQ(heap.refcount(l), 2u);
  heap.dec_ref(l);
  heap.dec_ref(l);
}

TEST(NamesFatalTest, CloneRefOfAFreedSlotIsFatal) {
  Heap heap;
  const HeapId l = new_list(heap);
  heap.dec_ref(l);
  // The dec_ref above gave back the only reference. Raising the count has to go through the slot,
  // which is where the freed id is caught.
  EXPECT_FATAL_MATCHES(clone_ref(Value::ref(l), heap), "HeapEntries::get - data already freed");
}

TEST_F(NamesTest, TypesAndTypeNames) {
  ClassObject c;
  c.name.id = interns.intern_str("Point");
  const HeapId cls = heap.allocate_object(std::move(c)).value();
  // The instance takes over one reference to its class and gives it back when freed, so this extra
  // one keeps the class alive for the test's own later use.
  heap.inc_ref(cls);
  const Value inst = Value::ref(heap.allocate_object(Instance(cls)).value());
  EXPECT_EQ(py_type(inst, heap), Type::instance(cls));
  EXPECT_EQ(value_type_name(inst, heap, interns), "Point");
  EXPECT_EQ(class_name(heap, interns, cls), "Point");
  ClassObject owned;
  // A class name can be held as its own text instead of an interned id; type_name has to resolve
  // both forms.
  owned.name.text = "Owned";
  const HeapId cls2 = heap.allocate_object(std::move(owned)).value();
  EXPECT_EQ(type_name(Type::instance(cls2), heap, interns), "Owned");

  NamedTuple nt;
  nt.type_name = "Pair";
  const Value ntv = Value::ref(heap.allocate_object(std::move(nt)).value());
  EXPECT_EQ(dynamic_type_name(ntv, heap), std::optional<std::string>("Pair"));
  EXPECT_EQ(value_type_name(ntv, heap, interns), "Pair");
  // The type alone says only "namedtuple". The name "Pair" lives in the object, so it is found
  // only by helpers that are given the value or its heap object.
  EXPECT_EQ(type_name(py_type(ntv, heap), heap, interns), "namedtuple");

  Dict counter;
  counter.kind = std::make_unique<DictKind>(DictKind{DictKind::Tag::Counter, std::nullopt});
  const Value cv = Value::ref(heap.allocate_object(std::move(counter)).value());
  EXPECT_EQ(value_type_name(cv, heap, interns), "Counter");
  Dict dd;
  dd.kind = std::make_unique<DictKind>(DictKind{DictKind::Tag::DefaultDict, std::nullopt});
  EXPECT_EQ(value_type_name(Value::ref(heap.allocate_object(std::move(dd)).value()), heap, interns),
            "collections.defaultdict");
  ExceptionObject e;
  e.exc.exc_type = ExcType::KeyError;
  EXPECT_EQ(value_type_name(Value::ref(heap.allocate_object(std::move(e)).value()), heap, interns), "KeyError");
  EXPECT_EQ(value_type_name(Value::ref(
                                heap.allocate_object(ItertoolsIterator{ItertoolsKind::Chain, {}, {}, {}}).value()),
                            heap, interns),
            "itertools.chain");
  EXPECT_EQ(value_type_name(Value::ref(heap.allocate_object(StrIterator{Value::intern_string(97), 0, true}).value()),
                            heap, interns),
            "str_ascii_iterator");
  EXPECT_EQ(value_type_name(Value::integer(1), heap, interns), "int");
  // An integer stored in the heap must report the same name as an inline one, so the two
  // representations look like one type.
  EXPECT_EQ(value_type_name(Value::ref(heap.allocate_object(LongInt{BigInt(1)}).value()), heap, interns), "int");
  EXPECT_EQ(value_type_name(heap.external_function_ref("f").value(), heap, interns), "function");
  EXPECT_EQ(heap_type_name(heap.get(inst.as_ref()), heap, interns), "Point");
  EXPECT_EQ(heap_type_name(heap.get(ntv.as_ref()), heap, interns), "Pair");
  // Asked about the class object itself, the answer is "type"; "Point" is the name its instances
  // report.
  EXPECT_EQ(heap_type_name(heap.get(cls), heap, interns), "type");
  HostClassType host_type;
  host_type.name = "HostThing";
  HostClass hc;
  // The host object stores no name here, only the id of its type object, so the three checks below
  // must follow that id to reach "HostThing".
  hc.class_type = heap.allocate_object(std::move(host_type)).value();
  const Value hcv = Value::ref(heap.allocate_object(std::move(hc)).value());
  EXPECT_EQ(value_type_name(hcv, heap, interns), "HostThing");
  EXPECT_EQ(dynamic_type_name(hcv, heap), std::optional<std::string>("HostThing"));
  EXPECT_EQ(heap_type_name(heap.get(hcv.as_ref()), heap, interns), "HostThing");
  heap.release(hcv);
  heap.release(inst);
}

TEST(NamesFatalTest, ClassNameOfAnotherKindIsFatal) {
  Heap heap;
  Interns interns;
  const HeapId l = new_list(heap);
  EXPECT_FATAL_MATCHES(class_name(heap, interns, l),
                       "internal error: entered unreachable code: class_name called with a non-class heap id");
}

TEST_F(NamesTest, StrValues) {
  const Value heap_str = Value::ref(new_str(heap, "h\xc3\xa9"));
  auto a = value_expect_str(heap_str, heap, interns);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, "h\xc3\xa9");
  auto b = value_expect_str(Value::intern_string(interns.intern_str("program")), heap, interns);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, "program");
  // A value of the wrong kind yields a TypeError whose text names the actual type.
  auto c = value_expect_str(Value::integer(4), heap, interns);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().raise().exc.exc_type, ExcType::TypeError);
  EXPECT_EQ(*c.error().raise().exc.arg, "expected string, not int");
  NamedTuple nt;
  nt.type_name = "Point";
  auto d = value_expect_str(Value::ref(heap.allocate_object(std::move(nt)).value()), heap, interns);
  ASSERT_FALSE(d.ok());
  // The message uses the tuple's own name, not the general "namedtuple".
  EXPECT_EQ(*d.error().raise().exc.arg, "expected string, not Point");

  // Unlike value_expect_str, this call consumes the reference it is given. The string had just
  // one, so its slot is free afterwards.
  auto owned = str_value_to_string(heap_str, heap, interns);
  ASSERT_TRUE(owned.ok());
  EXPECT_EQ(*owned, "h\xc3\xa9");
  EXPECT_FALSE(heap.is_live(heap_str.as_ref()));
  const HeapId l = new_list(heap);
  auto refused = str_value_to_string(Value::ref(l), heap, interns);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(*refused.error().raise().exc.arg, "expected string, not list");
  // The reference is consumed on refusal too, so a caller must not release the value again after
  // an error.
  EXPECT_FALSE(heap.is_live(l));
}

TEST_F(NamesTest, StrFromChar) {
  // An ASCII character becomes an interned string whose id is its code point, 97 for "a", so there
  // is nothing to release.
  const Value a = str_value_from_char(U'a', heap).value();
  ASSERT_TRUE(a.is(ValueKind::InternString));
  EXPECT_EQ(a.as_string_id(), 97u);
  // One character for each longer UTF-8 length: two, three and four bytes. Each gets a heap string
  // that the test must release.
  const struct {
    char32_t c;
    const char* utf8;
  } cases[] = {{U'\u00e9', "\xc3\xa9"}, {U'\u20ac', "\xe2\x82\xac"}, {U'\U0001F600', "\xf0\x9f\x98\x80"}};
  for (const auto& c : cases) {
    const Value v = str_value_from_char(c.c, heap).value();
    ASSERT_TRUE(v.is(ValueKind::Ref));
    EXPECT_EQ(heap.get_as<HeapStr>(v.as_ref())->text, c.utf8);
    heap.release(v);
  }
}

TEST_F(NamesTest, ClassLookupsAndDataclassAccessors) {
  Dict fields;
  DataclassField fx;
  fx.name = interns.intern_str("x");
  DataclassField fy;
  fy.name = interns.intern_str("y");
  fy.default_value = Value::integer(0);
  file_str_entry(heap, fields, interns, "x", Value::ref(heap.allocate_object(std::move(fx)).value()));
  // This entry is not a field object, so dataclass_field_list must pass over it: three entries
  // give a list of two.
  file_str_entry(heap, fields, interns, "skip", Value::integer(3));
  file_str_entry(heap, fields, interns, "y", Value::ref(heap.allocate_object(std::move(fy)).value()));
  const HeapId fields_id = heap.allocate_object(std::move(fields)).value();
  ClassObject c;
  c.name.text = "D";
  c.dataclass = {true, true};
  file_str_entry(heap, c.namespace_dict, interns, "__dataclass_fields__", Value::ref(fields_id));
  const HeapId method = new_list(heap);
  file_str_entry(heap, c.namespace_dict, interns, "method", Value::ref(method));
  const HeapId cls = heap.allocate_object(std::move(c)).value();

  // The lookup returns a borrowed pointer and leaves the count alone.
  const Value* m = class_method_lookup(heap, interns, cls, "method");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->as_ref(), method);
  EXPECT_EQ(class_method_lookup(heap, interns, cls, "absent"), nullptr);
  auto got = class_namespace_get(heap, interns, cls, "method");
  ASSERT_TRUE(got.has_value());
  // One reference belongs to the namespace and one to the value just returned, which is why that
  // value is released next.
  EXPECT_EQ(heap.refcount(method), 2u);
  heap.release(*got);

  heap.inc_ref(cls);
  const HeapId inst = heap.allocate_object(Instance(cls)).value();
  // The lookup takes a class id and does not go from an instance to its class, so even a method
  // the class has is not found.
  EXPECT_EQ(class_method_lookup(heap, interns, inst, "method"), nullptr);
  EXPECT_FALSE(is_dataclass(heap, interns, inst));

  EXPECT_EQ(is_dataclass(heap, interns, cls), std::optional<HeapId>(fields_id));
  const auto list = dataclass_field_list(heap, fields_id);
  ASSERT_EQ(list.size(), 2u);
  // The flag in each pair tells whether the field has a default: x was given none, y was given 0.
  EXPECT_EQ(list[0], std::make_pair(interns.intern_str("x"), false));
  EXPECT_EQ(list[1], std::make_pair(interns.intern_str("y"), true));
  // An id that is not a fields dict, here a list, gives an empty result instead of a fatal stop.
  EXPECT_TRUE(dataclass_field_list(heap, method).empty());
  EXPECT_EQ(class_dataclass_flags(heap, interns, cls), std::optional<DataclassOptions>(DataclassOptions{true, true}));
  const auto names = dataclass_field_names(heap, interns, cls);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->size(), 2u);

  ClassObject plain;
  plain.name.text = "P";
  plain.dataclass = {true, true};  // options without the fields dict: no dataclass
  const HeapId pcls = heap.allocate_object(std::move(plain)).value();
  EXPECT_FALSE(class_dataclass_flags(heap, interns, pcls));
  EXPECT_FALSE(dataclass_field_names(heap, interns, pcls));
  heap.dec_ref(inst);
}

}  // namespace
}  // namespace jeq::interp
