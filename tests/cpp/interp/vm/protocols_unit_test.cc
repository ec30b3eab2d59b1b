// Attributes, subscripts and iteration of kinds no program can make yet
// (deques, named tuples, paths, files, matches, host objects, ...), on
// objects built here over a machine whose module code defined the user
// functions and classes a case needs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "interp/heap/dict.h"
#include "interp/heap/set_storage.h"
#include "interp/heap/test_util.h"
#include "interp/vm/attrs.h"
#include "interp/vm/call_result.h"
#include "interp/vm/calls.h"
#include "interp/vm/exchange.h"
#include "interp/vm/iter.h"
#include "interp/vm/subscript.h"
#include "interp/vm/text.h"
#include "support/vm_assembler.h"

namespace jeq::interp {
namespace {

// Builds objects of the interpreter's heap by hand, applies the attribute, subscript and iteration
// functions to them, and compares the outcome as text. make compiles and runs a module, which
// leaves a machine whose globals hold the functions and classes a case needs; the helpers then add
// objects to the same heap. Errors and values both become strings, so one comparison covers
// either. References are counted by hand: what the helpers keep is released at tear-down, after
// which drop requires that no slot is live and that the memory account is back at zero. A test
// that releases too little therefore fails even if its comparisons hold. The last two tests run
// hand-assembled bytecode without this fixture.
class ProtocolUnit : public ::testing::Test {
 protected:
  void TearDown() override { drop(); }

  // A machine whose module code has run `source`.
  void make(const std::string& source = "x = 1\n", ResourceTracker tracker = {}) {
    // Lets a test call make again: the earlier machine is taken down and checked for leaks before
    // a new one replaces it. On the first call there is nothing to release and no heap to check.
    drop();
    install_builtins();
    install_modules();
    auto p = CompiledProgram::compile(source, "u.py", {});
    ASSERT_TRUE(p.ok());
    program = std::make_unique<CompiledProgram>(std::move(*p));
    heap = std::make_unique<Heap>(tracker);
    // The machine is built on the program and heap by reference, so both must exist first and
    // outlive it. The globals start as one default Value for each global the program counts.
    vm = std::make_unique<Vm>(*program, *heap, testing::values(*heap, std::vector<Value>(program->global_count)));
    LoopResult r = vm->run();
    ASSERT_TRUE(r.ok());
    // A module that ends in a return hands its value to the caller. Unless it is released here, a
    // heap value would show up as a leak in drop.
    if (auto* ret = std::get_if<ReturnExit>(&*r)) heap->release(ret->value);
  }
  // The order matters: the kept values go first, while the heap can still take them back, then the
  // machine with the references its globals hold, and only then are the slots counted. With the
  // machine still alive, the module's functions and classes would be reported as leaks.
  void drop() {
    for (const Value& v : owned) heap->release(v);
    owned.clear();
    vm.reset();
    if (heap) {
      // Objects that refer to each other are not freed by counting references, so cycles are
      // collected before any slot is called leaked.
      heap->collect_cycles();
      // Ids are checked from 1 up to the last one handed out, so the message names the exact slot
      // that was left over.
      for (uint64_t id = 1; id < heap->next_id(); ++id) EXPECT_FALSE(heap->is_live(id)) << "leaked slot " << id;
      EXPECT_EQ(heap->account().live(), 0u);
    }
    heap.reset();
  }

  // A value released at tear-down.
  Value keep(Value v) {
    // Takes over the caller's reference, so the same one must not be released or handed on
    // elsewhere. A call that consumes its argument needs vm->copy of the kept value.
    owned.push_back(v);
    return v;
  }
  template <class T>
  Value object(T payload) {
    return keep(Value::ref(heap->allocate_object(std::move(payload)).value()));
  }
  Value str(const std::string& text) { return keep(fresh_str(text)); }
  // A str handed over to a call that consumes it.
  Value fresh_str(const std::string& text) { return Value::ref(heap->allocate_object(HeapStr{text, 0}).value()); }
  // Finds the value by position: the i-th name of the module's namespace belongs to the i-th
  // global. The result is borrowed, which is why the tests copy it before giving it to a function
  // object, an argument list or render. An unknown name records a failure and gives None.
  Value global(const std::string& name) {
    const auto& names = program->module_namespace.names();
    for (size_t i = 0; i < names.size(); ++i) {
      if (program->interns.get_str(names[i]) == name) return vm->globals[i];
    }
    ADD_FAILURE() << "no global " << name;
    return Value::none();
  }
  // Gives the interned id if the program already knows the text and otherwise the text itself, so
  // lookups run with both forms of a name. A name passed to id() earlier in a test is found as an
  // id from then on.
  AttrName name_of(const std::string& text) {
    if (auto id = program->interns.find_str(text)) return *id;
    return text;
  }

  // Consumes the value it is given: the reference is released once the repr has been taken. A
  // value that is only borrowed has to be copied first, as the read of the global `n` does.
  std::string render(Result<Value, RunError> r) {
    if (!r.ok()) return error_text(r.error());
    const Value v = *r;
    auto text = value_repr(*vm, v);
    // Released before the repr's own outcome is looked at, so a failed repr does not leak the
    // value.
    heap->release(v);
    return text.ok() ? *text : "<no repr>";
  }
  // An internal error carries only its text and no raised exception, so it must be told apart
  // before raise() is read. An exception without an argument gives its type name alone, with no
  // colon.
  static std::string error_text(const RunError& e) {
    if (e.kind() == RunErrorKind::Internal) return "internal: " + e.internal_text();
    std::string t = std::string(exc_type_name(e.raise().exc.exc_type));
    return e.raise().exc.arg ? t + ": " + *e.raise().exc.arg : t;
  }
  // An attribute read can answer with something other than a value, such as a lookup for the host
  // to carry out. That becomes an internal error here, so a test that expects such an answer calls
  // get_attr directly. A value that comes back belongs to the caller.
  Result<Value, RunError> attr_value(const Value& o, const std::string& name) {
    auto r = get_attr(*vm, o, name_of(name));
    if (!r.ok()) return err(r.take_error());
    auto* v = std::get_if<call::Value>(&*r);
    if (v == nullptr) {
      // The answer may hold references of its own, which would otherwise count as leaks.
      release_call_result(*heap, *r);
      return err(RunError::internal("not a value"));
    }
    return v->value;
  }
  std::string attr(const Value& o, const std::string& name) { return render(attr_value(o, name)); }
  // The container and the key are only borrowed, so kept objects can be passed and used again.
  // Just the result is released, by render.
  std::string item(const Value& c, const Value& key) { return render(get_item(*vm, c, key)); }
  // The key and the value are consumed, also when the store is refused, so callers pass a fresh
  // string or a copy for them. The container stays with the caller.
  std::string store(const Value& c, Value key, Value value) {
    auto r = set_item(*vm, c, key, value);
    return r.ok() ? "ok" : error_text(r.error());
  }

  Value deque_of(std::vector<Value> items, std::optional<size_t> maxlen = std::nullopt) {
    const size_t n = items.size();
    return object(Deque{testing::values(*heap, items), 0, n, maxlen, 0, false});
  }
  // An absent bound stands for one left out in the source, and reads back as None.
  Value slice(std::optional<int64_t> a, std::optional<int64_t> b, std::optional<int64_t> c) {
    return object(Slice{a, b, c});
  }
  Value range(int64_t a, int64_t b, int64_t c = 1) { return object(Range{a, b, c}); }
  StringId id(const std::string& text) { return program->interns.intern_str(text); }
  // Defaults belong to the last fields: with fields a and b and the single default 2, it is b that
  // has it.
  Value point_class(std::vector<std::string> fields, std::vector<Value> defaults = {}) {
    std::vector<StringId> ids;
    for (const auto& f : fields) ids.push_back(id(f));
    return object(
        NamedTupleClass{"P", ids, {}, testing::values(*heap, defaults), Value::intern_string(id("m")), false});
  }
  Value point(const Value& cls, std::vector<Value> items) {
    // The instance holds a reference to its class besides the one the fixture keeps, and each of
    // them is released separately.
    heap->inc_ref(cls.as_ref());
    const NamedTupleClass& c = *heap->get(cls.as_ref()).get<NamedTupleClass>();
    return object(NamedTuple{cls.as_ref(), "P", c.field_names, testing::values(*heap, items), false, 0, {}});
  }

  // Members are destroyed in reverse order, so the machine goes before the heap and the heap
  // before the program. drop keeps to the same order.
  std::unique_ptr<CompiledProgram> program;
  std::unique_ptr<Heap> heap;
  std::unique_ptr<Vm> vm;
  std::vector<Value> owned;
};

// A deque without a maximum length and one with maximum 0 must stay distinct, None against 0. The
// class's doc text is built from its field names like a tuple's repr, so a single field keeps its
// comma, 'P(x,)', and no fields give 'P()'. An instance answers its fields first-hand and also
// gives the class's _fields and __doc__.
TEST_F(ProtocolUnit, FixedAttributesOfLibraryKinds) {
  make();
  EXPECT_EQ(attr(deque_of({}), "maxlen"), "None");
  EXPECT_EQ(attr(deque_of({}, 0), "maxlen"), "0");
  const Value p = point_class({"a", "b", "c"});
  EXPECT_EQ(attr(p, "__doc__"), "'P(a, b, c)'");
  EXPECT_EQ(attr(point_class({"x"}), "__doc__"), "'P(x,)'");
  EXPECT_EQ(attr(point_class({}), "__doc__"), "'P()'");
  EXPECT_EQ(attr(p, "_field_defaults"), "{}");
  EXPECT_EQ(attr(point_class({"a", "b"}, {Value::integer(2)}), "_field_defaults"), "{'b': 2}");
  EXPECT_EQ(attr(p, "_fields"), "('a', 'b', 'c')");
  EXPECT_EQ(attr(p, "__name__"), "'P'");
  // The class itself is reported as "type object 'P'", while its instance below is reported as
  // "'P' object".
  EXPECT_EQ(attr(p, "z"), "AttributeError: type object 'P' has no attribute 'z'");
  const Value inst = point(p, {Value::integer(1), Value::integer(2), Value::integer(3)});
  EXPECT_EQ(attr(inst, "b"), "2");
  EXPECT_EQ(attr(inst, "_fields"), "('a', 'b', 'c')");
  EXPECT_EQ(attr(inst, "__doc__"), "'P(a, b, c)'");
  EXPECT_EQ(attr(inst, "z"), "AttributeError: 'P' object has no attribute 'z'");
  const Value s = slice(std::nullopt, 5, std::nullopt);
  EXPECT_EQ(attr(s, "start"), "None");
  EXPECT_EQ(attr(s, "stop"), "5");
  EXPECT_EQ(attr(s, "nope"), "AttributeError: 'slice' object has no attribute 'nope'");
}

TEST_F(ProtocolUnit, PathsFilesAndRecords) {
  make();
  // Reads the text out of the path object rather than its repr. The string to return is made
  // before owned_v gives the reference back, so it does not depend on the path staying alive.
  auto path_text = [&](const Value& p, const std::string& name) {
    auto v = attr_value(p, name);
    if (!v.ok()) return error_text(v.error());
    OwnedValue owned_v(*heap, *v);
    return heap->get(v->as_ref()).get<Path>()->text;
  };
  // Parents follow from the text alone: a bare name has the parent '.', and the root is its own
  // parent.
  EXPECT_EQ(path_text(object(Path{"/a", 0}), "parent"), "/");
  EXPECT_EQ(path_text(object(Path{"a", 0}), "parent"), ".");
  EXPECT_EQ(path_text(object(Path{"/", 0}), "parent"), "/");
  EXPECT_EQ(path_text(object(Path{"/a/b/c", 0}), "parent"), "/a/b");
  EXPECT_EQ(attr(object(Path{"/a/b", 0}), "parts"), "('/', 'a', 'b')");
  // Each dot after the name's first character starts a suffix, even with nothing behind it, so
  // 'a..' has two. The dot that begins '.bashrc' is part of the name and starts none. stem takes
  // off only the last suffix, which leaves 'a.tar' of 'a.tar.gz'.
  EXPECT_EQ(attr(object(Path{"a.tar.gz", 0}), "suffixes"), "['.tar', '.gz']");
  EXPECT_EQ(attr(object(Path{"a..", 0}), "suffixes"), "['.', '.']");
  EXPECT_EQ(attr(object(Path{".bashrc", 0}), "suffixes"), "[]");
  EXPECT_EQ(attr(object(Path{"d/a.tar.gz", 0}), "stem"), "'a.tar'");
  EXPECT_EQ(attr(object(Path{"d/a.tar.gz", 0}), "suffix"), "'.gz'");
  EXPECT_EQ(attr(object(Path{"d/a.tar.gz", 0}), "name"), "'a.tar.gz'");
  EXPECT_EQ(attr(object(Path{"a", 0}), "nope"), "AttributeError: 'PosixPath' object has no attribute 'nope'");
  // Only the fields that the reads below depend on are set. Because the file is binary, its mode
  // contains a 'b', its type name is that of a buffered file, and it has no encoding attribute.
  OpenFile f;
  f.path = "data.bin";
  f.mode_kind = 1;
  f.binary = true;
  const Value file = object(std::move(f));
  EXPECT_EQ(attr(file, "mode"), "'rb+'");
  EXPECT_EQ(attr(file, "name"), "'data.bin'");
  EXPECT_EQ(attr(file, "closed"), "False");
  EXPECT_EQ(attr(file, "encoding"), "AttributeError: '_io.BufferedRandom' object has no attribute 'encoding'");
  // The field has no default, so reading `default` would need the MISSING marker, and it raises.
  // Its other attributes still answer.
  const Value field = object(DataclassField{Value::none(), std::nullopt, id("x")});
  EXPECT_EQ(attr(field, "default"),
            "NotImplementedError: Field.default is not yet supported, dataclasses.MISSING is not implemented");
  EXPECT_EQ(attr(field, "name"), "'x'");
  EXPECT_EQ(attr(field, "init"), "True");
  // Counter and defaultdict share the Dict payload and differ only in the tag of their kind.
  // default_factory must therefore be decided by the tag, and the Counter refuses it.
  Dict counter;
  counter.kind = std::make_unique<DictKind>(DictKind{DictKind::Tag::Counter, std::nullopt});
  EXPECT_EQ(attr(object(std::move(counter)), "default_factory"),
            "AttributeError: 'Counter' object has no attribute 'default_factory'");
  EXPECT_EQ(attr(object(ExceptionObject{SimpleException{ExcType::ValueError, "m", {}}}), "args"), "('m',)");
}

TEST_F(ProtocolUnit, TimezoneUtcIsOneObject) {
  make();
  const Value tz = Value::builtin(BuiltinKind::of_type(Type{TypeCode::TimeZone}));
  auto a = attr_value(tz, "utc");
  auto b = attr_value(tz, "utc");
  ASSERT_TRUE(a.ok() && b.ok());
  // Compares the references and not the values, so two equal but separate objects would fail.
  EXPECT_EQ(a->as_ref(), b->as_ref());
  // Each read handed out a reference of its own, and both must be given back before the object can
  // be freed.
  heap->release(*a);
  heap->release(*b);
  // Once freed, the next read makes a new one.
  auto c = attr_value(tz, "utc");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(heap->get(c->as_ref()).kind(), HeapKind::TimeZone);
  heap->release(*c);
}

// An attribute stored on the object is answered here, a name that starts with an underscore is
// refused here, and any other missing name becomes a request that is returned for the host to
// carry out. The same rule is checked for reads on the instance, reads on its class and method
// calls.
TEST_F(ProtocolUnit, HostObjectsAnswerLocallyOrAskTheHost) {
  make();
  BoundaryId identity{};
  // Gives the instance an identity that differs from the zero one of its class, so the checks
  // below can tell which of the two a request carries.
  for (size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<uint8_t>(i + 1);
  const Value type = object(HostClassType{"H", Dict{}, BoundaryId{}});
  // The instance owns a reference to its type in addition to the one the fixture releases.
  heap->inc_ref(type.as_ref());
  const Value h = object(HostClass{type.as_ref(), Dict{}, identity});
  ASSERT_TRUE(set_attr(*vm, h, name_of("stored"), Value::integer(5)).ok());
  EXPECT_EQ(attr(h, "stored"), "5");
  EXPECT_EQ(attr(h, "_x"), "AttributeError: 'H' object has no attribute '_x'");
  // The request has to carry all that the host needs: the type name, the attribute, the instance's
  // identity and whether a class was asked. No fallback is set, as a plain read has no default to
  // offer.
  auto lookup = get_attr(*vm, h, name_of("y"));
  ASSERT_TRUE(lookup.ok());
  auto* l = std::get_if<call::AttributeLookup>(&*lookup);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->type_name, "H");
  EXPECT_EQ(l->name, "y");
  EXPECT_EQ(l->fallback.kind, FallbackSlot::Kind::None);
  EXPECT_EQ(l->identity, identity);
  EXPECT_FALSE(l->is_class);
  EXPECT_EQ(attr(type, "__name__"), "'H'");
  EXPECT_EQ(attr(type, "_x"), "AttributeError: type object 'H' has no attribute '_x'");
  auto class_lookup = get_attr(*vm, type, name_of("z"));
  ASSERT_TRUE(class_lookup.ok());
  ASSERT_NE(std::get_if<call::AttributeLookup>(&*class_lookup), nullptr);
  EXPECT_TRUE(std::get_if<call::AttributeLookup>(&*class_lookup)->is_class);

  // call_attr consumes the object it is given, so it gets a copy and h stays usable. The argument
  // travels inside the request, still in the form for a single value.
  auto call = call_attr(*vm, vm->copy(h), name_of("fetch"), ArgValues::one(Value::integer(1)));
  ASSERT_TRUE(call.ok());
  auto* m = std::get_if<call::HostMethodCall>(&*call);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "fetch");
  EXPECT_EQ(m->identity, identity);
  ASSERT_EQ(m->args.form, ArgValues::Form::One);
  EXPECT_EQ(m->args.first.as_int(), 1);
  // The request still owns what was passed in, and this gives it back.
  release_call_result(*heap, *call);
  // The refusal comes before any request is made, and the copy handed over must be released on
  // this path as well.
  auto refused = call_attr(*vm, vm->copy(h), name_of("_f"), ArgValues::one(Value::integer(1)));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_text(refused.error()), "AttributeError: 'H' object has no attribute '_f'");
}

TEST_F(ProtocolUnit, StoresOfLibraryKinds) {
  make("class F:\n    pass\nf = F()\n");
  const Value d = deque_of({Value::integer(1)});
  // The value is a heap string on purpose: a refused store that forgot to release it would be
  // found as a leak at tear-down.
  auto refuse = [&](const Value& o, const std::string& name) {
    auto r = set_attr(*vm, o, name_of(name), fresh_str("v"));
    return r.ok() ? std::string("ok") : error_text(r.error());
  };
  EXPECT_EQ(refuse(d, "maxlen"), "AttributeError: attribute 'maxlen' of 'collections.deque' objects is not writable");
  EXPECT_EQ(refuse(d, "other"),
            "AttributeError: 'collections.deque' object has no attribute 'other' and no __dict__ for setting new "
            "attributes");
  EXPECT_EQ(refuse(range(0, 1), "x"),
            "AttributeError: 'range' object has no attribute 'x' and no __dict__ for setting new attributes");
  Dict dd;
  dd.kind = std::make_unique<DictKind>(DictKind{DictKind::Tag::DefaultDict, std::nullopt});
  const Value ddict = object(std::move(dd));
  // The factory can be set to any value, here a string, without being called. Setting None
  // afterwards has to release that string and reads back as None.
  ASSERT_TRUE(set_attr(*vm, ddict, name_of("default_factory"), fresh_str("f")).ok());
  EXPECT_EQ(attr(ddict, "default_factory"), "'f'");
  ASSERT_TRUE(set_attr(*vm, ddict, name_of("default_factory"), Value::none()).ok());
  EXPECT_EQ(attr(ddict, "default_factory"), "None");

  // object.__setattr__ stores into a frozen dataclass's instance.
  const Value f = global("f");
  // The module defined a plain class, so the flag is set directly on the class object. A store by
  // name is then refused with FrozenInstanceError.
  heap->get(heap->instance_class(f.as_ref())).get<ClassObject>()->dataclass.frozen = true;
  EXPECT_EQ(refuse(f, "x"), "FrozenInstanceError: cannot assign to field 'x'");
  // The same attribute is now stored through the builtin, which does not ask whether the class is
  // frozen. The argument list is consumed, so f is copied into it.
  auto r =
      call_value_to_completion(*vm, "t", Value::builtin(BuiltinKind::of_function(BuiltinFunctionKind::ObjectSetattr)),
                               ArgValues::from_vec(testing::values(*heap, {vm->copy(f), Value::intern_string(id("x")),
                                                                           Value::integer(7)})));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(attr(f, "x"), "7");
}

TEST_F(ProtocolUnit, ReadsOfLaterKinds) {
  make("def make():\n    return [0]\nclass I:\n    def __index__(self):\n        return 0\ni = I()\n");
  Dict c;
  c.kind = std::make_unique<DictKind>(DictKind{DictKind::Tag::Counter, std::nullopt});
  const Value counter = object(std::move(c));
  // A missing key counts as 0 and is not added: the length stays 0 after the read.
  EXPECT_EQ(item(counter, str("k")), "0");
  EXPECT_EQ(heap->get(counter.as_ref()).get<Dict>()->len(), 0u);
  Dict dd;
  // The dict owns its factory and global only lends the function, hence the copy. Reading a
  // missing key calls it, stores the result under the key and returns it, so the length becomes 1.
  dd.kind = std::make_unique<DictKind>(DictKind{DictKind::Tag::DefaultDict, vm->copy(global("make"))});
  const Value ddict = object(std::move(dd));
  EXPECT_EQ(item(ddict, str("k")), "[0]");
  EXPECT_EQ(heap->get(ddict.as_ref()).get<Dict>()->len(), 1u);
  Dict none;
  none.kind = std::make_unique<DictKind>(DictKind{DictKind::Tag::DefaultDict, std::nullopt});
  // Without a factory a missing key is an ordinary KeyError.
  EXPECT_EQ(item(object(std::move(none)), Value::intern_string(id("q"))), "KeyError: q");
  Dict host;
  host.kind = std::make_unique<DictKind>(DictKind{DictKind::Tag::DefaultDict, std::nullopt});
  auto foo = heap->external_function_ref("foo");
  ASSERT_TRUE(foo.ok());
  // The reference obtained above passes to the dict, which releases it along with itself.
  host.kind->default_factory = *foo;
  EXPECT_EQ(item(object(std::move(host)), Value::integer(1)),
            "NotImplementedError: default_factory: external function 'foo' is not yet supported in this context");

  // range(0, 10, 3) holds 0, 3, 6 and 9, so -1 gives 9 and 4 is the first position out of range.
  EXPECT_EQ(item(range(0, 10, 3), Value::integer(-1)), "9");
  EXPECT_EQ(item(range(0, 10, 3), Value::integer(4)), "IndexError: range object index out of range");
  EXPECT_EQ(item(range(0, 0), Value::integer(0)), "IndexError: range object index out of range");
  const Value dq = deque_of({Value::integer(1), Value::integer(2)});
  EXPECT_EQ(item(dq, Value::integer(-2)), "1");
  EXPECT_EQ(item(dq, slice(0, 1, std::nullopt)), "TypeError: sequence index must be integer, not 'slice'");
  EXPECT_EQ(item(dq, global("i")), "TypeError: sequence index must be integer, not 'I'");
  EXPECT_EQ(item(dq, Value::integer(2)), "IndexError: deque index out of range");
  const Value p = point(point_class({"a", "b"}), {Value::integer(1), Value::integer(2)});
  EXPECT_EQ(item(p, Value::integer(-1)), "2");
  EXPECT_EQ(item(p, Value::boolean(true)), "TypeError: tuple indices must be integers, not 'bool'");
  EXPECT_EQ(item(p, global("i")), "TypeError: tuple indices must be integers, not 'I'");
  // A slice of a named tuple is a plain tuple, without the class's name.
  EXPECT_EQ(item(p, slice(0, 1, std::nullopt)), "(1,)");
  EXPECT_EQ(item(p, Value::integer(2)), "IndexError: tuple index out of range");

  // (?P<a>x)(y)? matched on 'x'.
  ReMatch m;
  // Spans are byte offsets into the subject with the end left out. The first entry of `groups` is
  // group 1, and the whole match is group 0, held in start_byte and end_byte. The second group
  // took no part in the match, so its span is empty and it reads as None.
  m.subject = Value::intern_string(id("x"));
  m.start_byte = 0;
  m.end_byte = 1;
  m.groups = {std::pair<uint64_t, uint64_t>{0, 1}, std::nullopt};
  m.group_names = {{"a", 1}};
  const Value match = object(std::move(m));
  EXPECT_EQ(item(match, Value::intern_string(id("a"))), "'x'");
  EXPECT_EQ(item(match, Value::integer(0)), "'x'");
  EXPECT_EQ(item(match, Value::integer(2)), "None");
  // A number past the two groups, a negative one, an unknown name and a key of the wrong type all
  // give the same error.
  for (const Value& key : {Value::integer(3), Value::integer(-1), str("zz"), Value::floating(1.5)}) {
    EXPECT_EQ(item(match, key), "IndexError: no such group");
  }
  EXPECT_EQ(attr(match, "string"), "'x'");
}

TEST_F(ProtocolUnit, DequeStoresAndRangeSlices) {
  make();
  const Value dq = deque_of({Value::integer(1), Value::integer(2)});
  // Position -2 of two items is the first, so the string replaces the 1, as the next read shows.
  EXPECT_EQ(store(dq, Value::integer(-2), fresh_str("a")), "ok");
  EXPECT_EQ(item(dq, Value::integer(0)), "'a'");
  EXPECT_EQ(store(dq, Value::integer(2), Value::integer(0)), "IndexError: deque index out of range");
  // The slice is copied because the store consumes its key even though it is refused; the fixture
  // still holds the original.
  EXPECT_EQ(store(dq, vm->copy(slice(0, 1, 1)), Value::integer(0)),
            "TypeError: sequence index must be integer, not 'slice'");
  EXPECT_EQ(store(range(0, 3), Value::integer(0), Value::integer(0)),
            "TypeError: 'range' object does not support item assignment");
  auto method = call_attr(*vm, vm->copy(range(0, 3)), name_of("index"), ArgValues::one(Value::integer(1)));
  ASSERT_FALSE(method.ok());
  EXPECT_EQ(error_text(method.error()), "AttributeError: 'range' object has no attribute 'index'");
  // Copies the three numbers out before the release, as the object may be gone afterwards. They
  // are compared as they stand because different ranges can hold the same items.
  auto range_text = [&](const Value& r, const Value& s) {
    auto v = get_item(*vm, r, s);
    if (!v.ok()) return error_text(v.error());
    const Range x = *heap->get(v->as_ref()).get<Range>();
    heap->release(*v);
    return std::to_string(x.start) + " " + std::to_string(x.stop) + " " + std::to_string(x.step);
  };
  // Positions 1, 4 and 7 are selected, and the stop of 10 is one step past the last of them.
  // Reversing the whole range likewise ends at -1, one step below 0.
  EXPECT_EQ(range_text(range(0, 10), slice(1, 8, 3)), "1 10 3");
  EXPECT_EQ(range_text(range(0, 10), slice(std::nullopt, std::nullopt, -1)), "9 -1 -1");
  // Both bounds are clamped to the length 0, so the slice is an empty range at 0.
  EXPECT_EQ(range_text(range(0, 0), slice(2, 5, std::nullopt)), "0 0 1");
  EXPECT_EQ(range_text(range(0, 10), slice(5, 2, std::nullopt)), "5 2 1");
  EXPECT_EQ(range_text(range(0, 10), slice(std::nullopt, std::nullopt, 0)), "ValueError: slice step cannot be zero");
}

TEST_F(ProtocolUnit, SliceWalksCheckTheClockFromThe64thItem) {
  make();
  heap->tracker().time_limit = Duration{0, 1};
  heap->tracker().time_used_total = Duration{1, 0};  // already past the limit
  std::vector<Value> items(64, Value::integer(1));
  const Value list = Value::ref(testing::new_list(*heap, items));
  keep(list);
  // 63 items end before the first look at the clock, so the slice succeeds although the time is
  // already used up.
  EXPECT_EQ(item(list, slice(0, 63, std::nullopt)).substr(0, 4), "[1, ");
  // One item more reaches the check and fails. A string slice of 64 characters is held to the same
  // count below.
  const std::string failed = item(list, slice(0, 64, std::nullopt));
  EXPECT_TRUE(failed.starts_with("TimeoutError: time limit exceeded")) << failed;
  EXPECT_TRUE(item(str(std::string(64, 'a')), slice(0, 64, std::nullopt)).starts_with("TimeoutError"));
}

TEST_F(ProtocolUnit, IteratorsOfEveryKind) {
  make("n = 0\ndef f():\n    global n\n    n += 1\n    return n\n");
  // The iterator is a new heap object, and owned_it releases it once the name of its type has been
  // taken.
  auto type_of_iter = [&](const Value& v) {
    auto it = get_iter(*vm, v);
    EXPECT_TRUE(it.ok());
    OwnedValue owned_it(*heap, *it);
    return heap_type_name(heap->get(it->as_ref()), *heap, vm->interns());
  };
  // The kind of iterator depends on the text: one with a character outside ASCII gets the general
  // iterator, and an all-ASCII one its own kind, whether the string is on the heap or interned.
  EXPECT_EQ(type_of_iter(str("héllo")), "str_iterator");
  EXPECT_EQ(type_of_iter(str(std::string(100, 'a'))), "str_ascii_iterator");
  EXPECT_EQ(type_of_iter(Value::intern_string(id("hello"))), "str_ascii_iterator");
  EXPECT_EQ(type_of_iter(deque_of({})), "_collections._deque_iterator");

  // iterator_collect consumes the iterator, so nothing is released here for it. The items come
  // back owned, and render releases each one as it is turned into text.
  auto drain = [&](const Value& iterable) {
    auto it = get_iter(*vm, iterable);
    if (!it.ok()) return error_text(it.error());
    auto items = iterator_collect(*vm, *it);
    if (!items.ok()) return error_text(items.error());
    std::string out;
    for (const Value& v : *items) {
      out += (out.empty() ? "" : " ") + render(v);
    }
    return out;
  };
  // The stop itself is left out for either direction: 12 would pass 10, and -12 would pass -10. A
  // range whose stop already lies behind its start gives nothing.
  EXPECT_EQ(drain(range(0, 10, 3)), "0 3 6 9");
  EXPECT_EQ(drain(range(5, 0)), "");
  EXPECT_EQ(drain(range(0, -10, -4)), "0 -4 -8");
  EXPECT_EQ(drain(range(INT64_MAX - 1, INT64_MAX)), std::to_string(INT64_MAX - 1));
  // The last item is never stepped past: no signed overflow near the top.
  EXPECT_EQ(drain(range(INT64_MAX - 1, INT64_MAX, 5)), std::to_string(INT64_MAX - 1));
  EXPECT_EQ(drain(range(INT64_MIN + 1, INT64_MIN, -7)), std::to_string(INT64_MIN + 1));
  EXPECT_EQ(drain(str("aé")), "'a' 'é'");

  // An iterator is its own iterator.
  const Value list = Value::ref(testing::new_list(*heap, {Value::integer(1)}));
  keep(list);
  auto it = get_iter(*vm, list);
  ASSERT_TRUE(it.ok());
  keep(*it);
  auto again = get_iter(*vm, *it);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->as_ref(), it->as_ref());
  // Asking an iterator for its iterator gives the same object, but with a reference of its own
  // that must be given back.
  heap->release(*again);
  // A list iterator that answered no item yields an element appended later.
  auto step = [&](const Value& iter) {
    HeapPtr guard = heap->read_ptr(iter.as_ref());
    auto r = iter_advance(*vm, iter.as_ref());
    if (!r.ok()) return error_text(r.error());
    if (!*r) return std::string("end");
    return render(**r);
  };
  EXPECT_EQ(step(*it), "1");
  EXPECT_EQ(step(*it), "end");
  testing::list_push(*heap, list.as_ref(), Value::integer(2));
  EXPECT_EQ(step(*it), "2");

  // Sets and deques refuse to go on after a change; an exhausted dict
  // iterator stays exhausted after the dict grows.
  const Value set = object(Set{});
  ASSERT_TRUE(set_add(heap->get(set.as_ref()).get<Set>()->storage, Value::integer(1), *vm).ok());
  auto set_it = get_iter(*vm, set);
  ASSERT_TRUE(set_it.ok());
  keep(*set_it);
  // The second element is added behind the iterator's back, after it was made for a set of one.
  ASSERT_TRUE(set_add(heap->get(set.as_ref()).get<Set>()->storage, Value::integer(2), *vm).ok());
  EXPECT_EQ(step(*set_it), "RuntimeError: Set changed size during iteration");
  const Value dq = deque_of({Value::integer(1)});
  auto dq_it = get_iter(*vm, dq);
  ASSERT_TRUE(dq_it.ok());
  keep(*dq_it);
  // Only the counter is raised and the items stay as they were, so it is the counter, and not the
  // length, that must reveal the change.
  heap->get(dq.as_ref()).get<Deque>()->mutations++;
  EXPECT_EQ(step(*dq_it), "RuntimeError: deque mutated during iteration");
  const Value dict = object(Dict{});
  auto dict_it = get_iter(*vm, dict);
  ASSERT_TRUE(dict_it.ok());
  keep(*dict_it);
  EXPECT_EQ(step(*dict_it), "end");
  // The dict grows from 0 to 1 only after the iterator has answered its end. The next step must
  // give the end again, neither the new key nor the error for a changed size.
  auto added = dict_set_item(*heap->get(dict.as_ref()).get<Dict>(), Value::integer(1), Value::integer(2), *vm);
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(step(*dict_it), "end");

  // iter(f, 3): f gives 1, 2, 3; the iterator stops at 3 and calls f no more.
  const Value callable_it = object(CallableIterator{vm->copy(global("f")), Value::integer(3), false});
  EXPECT_EQ(step(callable_it), "1");
  EXPECT_EQ(step(callable_it), "2");
  EXPECT_EQ(step(callable_it), "end");
  EXPECT_EQ(step(callable_it), "end");
  EXPECT_EQ(render(vm->copy(global("n"))), "3");
}

// Loads the int 5, which has no attribute x, and reads x with the import form of the instruction.
// The failure has to arrive as an ImportError that names x; an int gives no module name, so the
// text says '<unknown>'. hide_caret must be set on the error as well.
TEST(ProtocolAssembled, LoadAttrImportTurnsAttributeErrorsIntoImportError) {
  testing::Assembler a;
  const StringId x = a.name("x");
  a.op(Opcode::LoadSmallInt, Operand::i8(5)).op(Opcode::LoadAttrImport, Operand::u16(static_cast<uint16_t>(x)));
  a.op(Opcode::ReturnValue);
  testing::AsmRun run(a.finish());
  LoopResult r = run.vm->run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::ImportError);
  EXPECT_EQ(*r.error().raise().exc.arg, "cannot import name 'x' from '<unknown>' (unknown location)");
  EXPECT_TRUE(r.error().raise().hide_caret);
}

// The attribute read here raises NotImplementedError, because the field has no default. Only
// AttributeError may be rewritten, so this error has to keep its type.
TEST(ProtocolAssembled, LoadAttrImportPassesOtherErrorsUnchanged) {
  testing::Assembler a(1);
  a.op(Opcode::LoadGlobal, Operand::u16(0));
  a.op(Opcode::LoadAttrImport, Operand::u16(static_cast<uint16_t>(a.name("default"))));
  a.op(Opcode::ReturnValue);
  // The name is added before finish() builds the program, so that the field made below can refer
  // to it by id.
  const StringId field = a.name("x");
  testing::AsmRun run(a.finish());
  // The object is put straight into the program's one global slot before the run, and LoadGlobal 0
  // then pushes it.
  run.vm->globals[0] =
      Value::ref(run.heap->allocate_object(DataclassField{Value::none(), std::nullopt, field}).value());
  LoopResult r = run.vm->run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::NotImplementedError);
}

}  // namespace
}  // namespace jeq::interp
