// Reprs of functions, classes, instances, modules, iterators and library
// objects built by hand; the instances' dunders are scripted.
#include <gtest/gtest.h>

#include <string>

#include "interp/types/re/match_span.h"
#include "interp/types/repr/write.h"
#include "text_fixture.h"

namespace jeq::interp {
namespace {

using testing::TextTest;

// Checks the text of functions, instances, library objects and more by placing the heap objects
// directly, so no program has to run. The helpers here wrap payloads through the base fixture's
// `object`, and the tests compare `repr` or `str_of` with literal text, an error string included.
// Instances answer `__repr__` and `__str__` from scripts that must be registered before the
// rendering. Literals that contain an address depend on allocation order, so several tests compare
// only the prefix. A test that forces the depth limit does so last, because the forced depth stays
// until teardown.
class ObjectReprTest : public TextTest {
 protected:
  // For Count, `values` holds the start and the step, and the step is left out of the text only
  // when it is the integer 1: {0, 1} gives "count(0)" but {0, 1.0} gives "count(0, 1.0)".
  // `remaining` matters to Repeat, where no value means the text shows no count.
  Value itertools(ItertoolsKind kind, std::vector<Value> values, std::optional<uint64_t> remaining = std::nullopt) {
    return object(ItertoolsIterator{kind, shared_run(std::move(values)), remaining, {}});
  }
  // The kind and `binary` together choose both the class name and the mode text: binary kinds 0, 2
  // and 5 show 'rb', 'wb' and 'ab+' under three different Buffered classes, while text kind 3
  // shows 'w+' under TextIOWrapper.
  Value open_file(std::string name, uint8_t mode_kind, bool binary) {
    OpenFile f;
    f.path = std::move(name);
    f.mode_kind = mode_kind;
    f.binary = binary;
    return object(std::move(f));
  }
  // Any non-zero `flags` makes the repr write the comma, even when no name follows: 4 gives
  // "re.compile('a', )". Names come in a fixed order, so 256 | 8 shows MULTILINE before ASCII.
  Value pattern(std::string text, uint32_t flags) { return object(RePattern{std::move(text), flags}); }
};

TEST_F(ObjectReprTest, FunctionsModulesAndFutures) {
  // The first number is an index into the fixture's function table of f, g and coro, so 1 here
  // prints 'g', and the coroutine's 2 prints 'coro'.
  const Value closure = object(Closure{1, {}, {}});
  const Value with_defaults = object(FunctionDefaults{0, {}});
  const Value cell = object(Cell{str("x")});
  const Value module = object(Module{interns_.intern_str("math"), Dict{}});
  const Value coroutine = object(Coroutine{2, {}});
  const Value future = object(ExternalFuture{3, std::nullopt, std::nullopt});
  const Value gather = object(GatherFuture{});
  const Value external = object(ExternalFunction{std::make_shared<const std::string>("tool")});
  const Value bound = object(BoundMethod{Value::none(), Value::none()});
  const Value host_cls = object(HostClassType{"Thing", Dict{}, {}});
  const Value user_cls = user_class("A");
  struct Case {
    Value v;
    std::string text;
  } cases[] = {
      {closure, "<function 'g' at 0x0>"},
      {with_defaults, "<function 'f' at 0x0>"},
      {cell, "<cell: str object>"},
      {module, "<module 'math'>"},
      {coroutine, "<coroutine object coro>"},
      {future, "<coroutine external_future(3)>"},
      {gather, "<gather(0)>"},
      {external, "<function 'tool' external>"},
      {bound, "<bound method>"},
      {host_cls, "<class 'Thing'>"},
      {user_cls, "<class 'A'>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(repr(c.v), c.text);
    // For every case but the bound method, str must give the same text as repr. The kind test
    // comes first because `as_ref` is meant for heap references.
    if (!c.v.is(ValueKind::Ref) || heap_.get(c.v.as_ref()).kind() != HeapKind::BoundMethod) {
      EXPECT_EQ(str_of(c.v), c.text);
    }
  }
}

TEST_F(ObjectReprTest, IteratorsShowTheirTypeAndIdentity) {
  // Slot 2 takes the identity 32 * 2 + 16 = 0x50.
  const Value l = list({});
  // The expected 0x50 holds only if the list took slot 1 and the iterator slot 2, so a changed
  // allocation order stops the test here instead of showing up as a puzzling address.
  ASSERT_EQ(l.as_ref(), 1u);
  const Value it = object(ListIterator{share(l).as_ref(), 0});
  ASSERT_EQ(it.as_ref(), 2u);
  EXPECT_EQ(repr(it), "<list_iterator object at 0x50>");
  const Value ascii = object(StrIterator{str("ab"), 0, true});
  const Value wide = object(StrIterator{str("\xc3\xa9"), 0, false});
  // Only the prefix up to the address is compared, since the address follows from the slot. The
  // iterator's ASCII flag alone picks between the two type names.
  EXPECT_EQ(repr(ascii).substr(0, 30), "<str_ascii_iterator object at ");
  EXPECT_EQ(repr(wide).substr(0, 24), "<str_iterator object at ");
  EXPECT_EQ(repr(object(DictItemIterator{share(dict({})).as_ref(), 0, 0})).substr(0, 19), "<dict_itemiterator ");
  EXPECT_EQ(repr(object(DequeIterator{share(deque({})).as_ref(), 0})).substr(0, 30), "<_collections._deque_iterator ");
}

TEST_F(ObjectReprTest, UserInstances) {
  const Value cls = user_class("A");
  const Value plain = instance(cls);
  const std::string text = repr(plain);
  const std::string hex = [&] {
    char buf[32];
    // Same slot-to-identity formula as in the iterator test, computed here because the instance's
    // slot is not pinned.
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(32 * plain.as_ref() + 16));
    return std::string(buf);
  }();
  EXPECT_EQ(text, "<A object at 0x" + hex + ">");
  EXPECT_EQ(str_of(plain), text);

  const Value own = instance(cls);
  dunder_returns(own, "__repr__", str("r"));
  EXPECT_EQ(repr(own), "r");
  EXPECT_EQ(str_of(own), "r");
  // The same instance twice side by side is not a cycle, so both places show the full text and no
  // marker.
  EXPECT_EQ(repr(list({own, own})), "[r, r]");

  const Value both = instance(cls);
  dunder_returns(both, "__repr__", str("r"));
  dunder_returns(both, "__str__", heap_str("the str"));
  EXPECT_EQ(str_of(both), "the str");
  EXPECT_EQ(repr(both), "r");

  const Value bad = instance(cls);
  // Each dunder gets a different wrong type, so the error shows which one was called: str asks
  // `__str__` and does not fall back to `__repr__` when the answer is bad.
  dunder_returns(bad, "__repr__", i(5));
  dunder_returns(bad, "__str__", list({}));
  EXPECT_EQ(repr(bad), "TypeError: __repr__ returned non-string (type int)");
  EXPECT_EQ(str_of(bad), "TypeError: __str__ returned non-string (type list)");
}

// A raising __repr__ deep in a rendering: every reference count, the guard
// set and the nesting depth are as they were (the fixture audits counts and
// depth at its end).
TEST_F(ObjectReprTest, ARaisingReprLeavesEverythingAsItWas) {
  const Value cls = user_class("A");
  const Value boom = instance(cls);
  dunder_raises(boom, "__repr__", "boom");
  const Value inner = list({i(1), boom});
  // `inner` is reachable both directly and through the dict; the walk meets `boom` on the direct
  // path and never gets to the dict.
  const Value outer = list({inner, dict({{str("k"), inner}})});
  const uint64_t count = heap_.refcount(inner.as_ref());
  EXPECT_EQ(repr(outer), "ValueError: boom");
  EXPECT_EQ(heap_.refcount(inner.as_ref()), count);
  EXPECT_EQ(ctx_.depth(), 0u);
  // Calls the writer directly because `repr` hides the guard set and the partial text. What was
  // written before the error stays in the sink: one bracket for `outer`, then "[1, " for `inner`,
  // with nothing closed.
  HeapIdSet guard;
  std::string text;
  GrowableText sink(text);
  EXPECT_FALSE(write_repr(env(), outer, sink, guard).ok());
  EXPECT_EQ(guard.size(), 0u);
  EXPECT_EQ(text, "[[1, ");
}

TEST_F(ObjectReprTest, DataclassInstances) {
  const Value cls = dataclass("P", {"x", "y"});
  const Value p = instance(cls, {{"x", i(1)}, {"y", str("a")}});
  EXPECT_EQ(repr(p), "P(x=1, y='a')");
  // Field names come from the class and values from the instance, so a field without a stored
  // attribute ends in an AttributeError, not a shortened text.
  const Value missing = instance(cls, {{"x", i(1)}});
  EXPECT_EQ(repr(missing), "AttributeError: 'P' object has no attribute 'y'");
  // A field that leads back to the instance.
  const Value back = list({});
  const Value self_ref = instance(cls, {{"x", back}, {"y", i(2)}});
  // The list must exist before the instance that stores it, so the cycle is closed afterwards. In
  // "x=[...]" the brackets belong to the list, and the dots are the instance's own marker.
  testing::list_push(heap_, back.as_ref(), share(self_ref));
  EXPECT_EQ(repr(self_ref), "P(x=[...], y=2)");
  at_depth_limit();
  EXPECT_EQ(repr(p), "...");
}

TEST_F(ObjectReprTest, HostObjects) {
  // String keys appear bare while values use their repr; the integer key 3 shows that keys need
  // not be strings.
  const Value h = host("Thing", {{str("a"), i(1)}, {str("b"), str("x")}, {i(3), Value::none()}});
  EXPECT_EQ(repr(h), "Thing(a=1, b='x', 3=None)");
  EXPECT_EQ(repr(host("Empty", {})), "Empty()");
  // An attribute that refers to the object itself.
  const Value self = host("Loop", {});
  ASSERT_TRUE(dict_set_item(heap_.get_as<HostClass>(self.as_ref())->attrs, str("me"), share(self), ctx_).ok());
  // Set by hand, as the entry just stored directly in `attrs` holds a heap reference.
  heap_.get_as<HostClass>(self.as_ref())->attrs.has_refs = true;
  EXPECT_EQ(repr(self), "Loop(me=...)");
  at_depth_limit();
  EXPECT_EQ(repr(h), "...");
}

// An entry that has gone by its turn shows "=<?>"; one that goes after its
// key was written shows "<?>".
TEST_F(ObjectReprTest, HostObjectAttributesThatGoWhileRendering) {
  const Value cls = user_class("A");
  const Value shrink = instance(cls);
  const Value h = host("Thing", {{str("a"), shrink}, {str("b"), i(2)}, {str("c"), i(3)}});
  // Runs while the value of "a" is being written, so the entries after it vanish in the middle of
  // the walk. The script fits a single rendering, because a second call would no longer find "b"
  // and "c".
  on_dunder(shrink, "__repr__", [this, h]() -> Result<std::optional<Value>, RunError> {
    Dict& attrs = heap_.get_as<HostClass>(h.as_ref())->attrs;
    for (const char* gone : {"b", "c"}) {
      auto removed = dict_remove(attrs, str(gone), ctx_);
      EXPECT_TRUE(removed.ok() && removed->has_value());
      // The removed pair comes back with its references, so key and value are both released here
      // to keep the fixture's count audit balanced.
      heap_.release((*removed)->first);
      heap_.release((*removed)->second);
    }
    return std::optional<Value>(str("S"));
  });
  // Three entries are still shown, so the walk keeps to the count it started with and puts a
  // placeholder where an entry has gone.
  EXPECT_EQ(repr(h), "Thing(a=S, =<?>, =<?>)");
}

TEST_F(ObjectReprTest, LibraryObjects) {
  const Value field = object(
      DataclassField{Value::builtin(BuiltinKind::of_type(TypeCode::Int)), Value::integer(0), interns_.intern_str("y")});
  const Value field_missing = object(
      DataclassField{Value::builtin(BuiltinKind::of_type(TypeCode::Str)), std::nullopt, interns_.intern_str("n")});
  const Value subject = heap_str("\xc3\xa9t\xc3\xa9");
  ReMatch m;
  // The match holds its own reference to the subject. Its offsets are bytes: 0 to 2 covers the
  // two-byte "é", which the repr reports as the character span (0, 1).
  m.subject = share(subject);
  m.start_byte = 0;
  m.end_byte = 2;
  const Value match = object(std::move(m));
  const Value f = Value::def_function(0);
  Partial partial;
  partial.function = f;
  partial.args = shared_run({i(1), i(2)});
  testing::push_run(heap_, partial.kwargs, ValuePair{str("a"), i(2)});
  const Value part = object(std::move(partial));
  struct Case {
    Value v;
    std::string text;
  } cases[] = {
      {field,
       "Field(name='y',type=<class 'int'>,default=0,default_factory=MISSING,init=True,repr=True,hash=None,"
       "compare=True,metadata=mappingproxy({}),kw_only=False,doc=None,_field_type=_FIELD)"},
      {field_missing,
       "Field(name='n',type=<class 'str'>,default=MISSING,default_factory=MISSING,init=True,repr=True,hash=None,"
       "compare=True,metadata=mappingproxy({}),kw_only=False,doc=None,_field_type=_FIELD)"},
      {object(DataclassParams{DataclassOptions{true, false}}),
       "_DataclassParams(init=True,repr=True,eq=False,order=False,unsafe_hash=False,frozen=True,match_args=True,"
       "kw_only=False,slots=False,weakref_slot=False)"},
      {object(Path{"it's", 0}), "PosixPath('it's')"},
      {open_file("a.txt", 0, true), "<_io.BufferedReader name='a.txt' mode='rb'>"},
      {open_file("a.txt", 5, true), "<_io.BufferedRandom name='a.txt' mode='ab+'>"},
      {open_file("a.txt", 2, true), "<_io.BufferedWriter name='a.txt' mode='wb'>"},
      {open_file("it's", 3, false), "<_io.TextIOWrapper name=\"it's\" mode='w+'>"},
      {pattern("a", 2 | 16), "re.compile('a', re.IGNORECASE|re.DOTALL)"},
      {pattern("a", 0), "re.compile('a')"},
      {pattern("a", 4), "re.compile('a', )"},
      {pattern("a\\d", 256 | 8), "re.compile('a\\\\d', re.MULTILINE|re.ASCII)"},
      {match, "<re.Match object; span=(0, 1), match='\xc3\xa9'>"},
      {itertools(ItertoolsKind::Count, {i(0), i(2)}), "count(0, 2)"},
      {itertools(ItertoolsKind::Count, {i(0), i(1)}), "count(0)"},
      {itertools(ItertoolsKind::Count, {i(0), Value::floating(1.0)}), "count(0, 1.0)"},
      {itertools(ItertoolsKind::Repeat, {str("a")}, 3), "repeat('a', 3)"},
      {itertools(ItertoolsKind::Repeat, {str("a")}), "repeat('a')"},
      {part, "functools.partial(<function 'f' at 0xc>, 1, 2, a=2)"},
  };
  // The quoting differs by type: the file name "it's" switches to double quotes, whereas the path
  // keeps single quotes around it.
  for (const Case& c : cases) EXPECT_EQ(repr(c.v), c.text);
  EXPECT_EQ(repr(itertools(ItertoolsKind::Chain, {})).substr(0, 27), "<itertools.chain object at ");
  const auto span = re_match_span(heap_, interns_, *heap_.get_as<ReMatch>(match.as_ref()));
  EXPECT_EQ(span, std::make_pair(int64_t{0}, int64_t{1}));
}

TEST_F(ObjectReprTest, PartialsStopAtTheDeadline) {
  Partial partial;
  partial.function = Value::def_function(0);
  std::vector<Value> args;
  for (int k = 0; k < 40; ++k) args.push_back(i(k));
  partial.args = shared_run(args);
  for (int k = 0; k < 40; ++k) testing::push_run(heap_, partial.kwargs, ValuePair{str("k" + std::to_string(k)), i(k)});
  const Value part = object(std::move(partial));
  // Called once the partial is complete, so only the rendering runs with the deadline behind it.
  deadline_passed();
  const std::string text = repr(part);
  const std::string tail = ", 39, k0=0, k1=1";
  EXPECT_NE(text.find(tail), std::string::npos);
  // A passed deadline does not cut at the first entry: all 40 positional values and k0 to k22 are
  // written, 63 entries in all, and then the marker ends the text without a closing parenthesis.
  EXPECT_TRUE(text.ends_with(", k22=22, ...[timeout])")) << text;
}

}  // namespace
}  // namespace jeq::interp
