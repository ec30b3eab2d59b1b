// The name sets collected from a body before it is prepared.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace jeq::interp::testing {
namespace {

// The ids are turned into text before sorting, so the result depends on neither the set's
// iteration order nor the numbers the interner handed out. Names are joined by one space, and an
// empty set gives an empty string: a set holding x and g reads "g x".
std::string sorted(const NameSet& s, const Interns& interns) {
  std::vector<std::string> names;
  for (StringId n : s) names.emplace_back(interns.get_str(n));
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

// The sets of the first statement of `src`, a def, as
// "G:.. N:.. A:.. C:.. F:..".
std::string info_of(std::string_view src) {
  // The sets hold ids, not text, so the interner that parses the source must also be the one that
  // turns the results back into names.
  Interns interns;
  auto parsed = parse_program(src, "<jeq>", interns);
  // A parse error is returned as text, so a broken row fails its comparison and shows the reason.
  if (!parsed.ok()) return error_text(parsed.error());
  // std::get throws if the first statement is not a def, so each row has to start with one.
  const auto& def = std::get<stmt::FunctionDef>(parsed->at(0).v);
  NameCache cache;
  // Parameters are passed beside the body and are not reported as assigned: in `def f(s)` the name
  // s shows up under neither A nor F.
  ScopeInfo info = collect_scope_info(def.body, param_names(def.signature), cache);
  return "G:" + sorted(info.global_names, interns) + " N:" + sorted(info.nonlocal_names, interns) +
         " A:" + sorted(info.assigned_names, interns) + " C:" + sorted(info.captured_names, interns) +
         " F:" + sorted(info.free_names, interns);
}

// A captured name stays in A as well, so C marks which of the function's own names an inner scope
// needs. A nested `nonlocal x` counts as a capture even when the inner function merely writes x.
TEST(CollectTest, CapturedLocals) {
  // In the row with g and h, h reads a, which g does not bind, so the read reaches f and gives
  // C:a. The lambda's b stops at g, which assigns it, so f's own b is not captured.
  const std::pair<const char*, const char*> cases[] = {
      {"def f():\n    x = 1\n    return lambda: x", "G: N: A:x C:x F:"},
      {"def f():\n    x = 1\n    return x", "G: N: A:x C: F:"},
      {"def f():\n    x = 1\n    raise ValueError((lambda: x)())", "G: N: A:x C:x F:ValueError"},
      {"def f():\n    x = 1\n    assert g(lambda: x)", "G: N: A:x C:x F:g"},
      {"def f(s):\n    x = 1\n    return s[(lambda: x)():]", "G: N: A:x C:x F:"},
      {"def f():\n    x = 1\n    try:\n        pass\n    except (lambda: x)():\n        pass", "G: N: A:x C:x F:"},
      {"def f(v):\n    x = 1\n    return f'{v:{(lambda: x)()}}'", "G: N: A:x C:x F:"},
      {"def f():\n    return lambda p: (lambda: p)", "G: N: A: C: F:"},
      {"def f():\n    x = 1\n    def g(a=x): pass", "G: N: A:g x C:x F:"},
      {"def f():\n    x = 1\n    def g():\n        nonlocal x\n        x = 2", "G: N: A:g x C:x F:"},
      {"def f():\n    x = 1\n    class C:\n        y = x", "G: N: A:C x C:x F:"},
      // Reads from deeper scopes count; a shadowing scope stops them.
      {"def f(a, b):\n    def g():\n        def h(): return a\n        b = 1\n        return lambda: b",
       "G: N: A:g C:a F:"},
      {"def f():\n    x = 1\n    return [lambda: x for y in s]", "G: N: A:x C:x F:s"},
  };
  for (const auto& [src, want] : cases) EXPECT_EQ(info_of(src), want) << src;
}

// A `:=` in a comprehension binds in the function around it, giving A:y, while one in a lambda
// binds in the lambda and leaves A empty.
TEST(CollectTest, BoundAndReadNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"def f(s):\n    [y := 0 for _ in s]", "G: N: A:y C: F:"},
      {"def f():\n    return lambda: (y := 0)", "G: N: A: C: F:"},
      {"def f():\n    x += 1", "G: N: A:x C: F:"},
      {"def f():\n    global x\n    x += 1", "G:x N: A:x C: F:"},
      {"def f():\n    x += 1\n    return y", "G: N: A:x C: F:y"},
      {"def f():\n    try:\n        pass\n    except E as e:\n        pass\n    import math as m\n"
       "    from os import path\n    with cm as (a, *b): pass\n    for c, *d in s: pass",
       "G: N: A:a b c d e m path C: F:E cm s"},
      {"def f():\n    return [x for x in x]", "G: N: A: C: F:x"},
      {"def f():\n    x = 1\n    global x", "G:x N: A:x C: F:"},
      // A nested def reads what it does not bind; a class body's reads stay
      // inside it, its decorators are read here.
      {"def f():\n    def g(p):\n        return p, q\n    @deco\n    class C:\n        y = z",
       "G: N: A:C g C: F:deco q"},
      // A callee's name is read.
      {"def f():\n    return print(v)", "G: N: A: C: F:print v"},
  };
  for (const auto& [src, want] : cases) EXPECT_EQ(info_of(src), want) << src;
}

TEST(CollectTest, WalksAreShared) {
  Interns interns;
  auto parsed = parse_program("x = 1\n(lambda a: a + b)(c)\n", "<jeq>", interns);
  ASSERT_TRUE(parsed.ok());
  // The lambda's own parameter a is not a read of the surrounding scope, which leaves b from its
  // body and c from the call.
  NameSet reads;
  collect_referenced_in_expr(std::get<stmt::Expr>(parsed->at(1).v).value, reads);
  EXPECT_EQ(sorted(reads, interns), "b c");
  NameSet g, n, a;
  collect_bound_names(*parsed, g, n, a);
  EXPECT_EQ(sorted(a, interns), "x");
  // Captures are limited to the names listed here. The lambda reads b, so b is reported; x is
  // listed too, but no inner scope reads it.
  NameSet visible;
  visible.insert(interns.intern_str("b"));
  visible.insert(interns.intern_str("x"));
  NameSet captured;
  NameCache cache;
  collect_captured_names(*parsed, visible, captured, cache);
  EXPECT_EQ(sorted(captured, interns), "b");
}

}  // namespace
}  // namespace jeq::interp::testing
