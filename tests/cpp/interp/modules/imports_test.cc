// Imports of the built-in modules: their attributes, identity across
// imports, the import errors, and os.environ read through the host.
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "interp/modules/modules.h"
#include "interp/modules/table.h"
#include "interp/value/os_call.h"
#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::ProgramCase;
using testing::RunHarness;

// Runs programs that import the built-in modules and compares their attributes, errors and pauses
// with fixed expectations, then inspects the C++ attribute tables behind them. Each import yields
// a new module object, while the classes and functions inside are shared, so two imports of
// collections differ but their deque is the same. The memory test depends on that. Reading
// os.environ stops the run and asks the host, which the harness answers through a registered
// handler and records as a pause.
TEST(Imports, AttributesOfTheModules) {
  testing::expect_programs({
      {"import sys\nimport math\nimport math as m2\nfrom typing import List\nimport typing\n"
       "(sys.version_info[0], sys.version_info.releaselevel, sys.platform, sys.version,\n"
       " List is typing.List, typing.TYPE_CHECKING, math is m2, math.tau == 2 * math.pi)",
       "ok (3, 'final', 'tesk', '3.14.0 (Tesk)', True, False, False, True)"},
      {"import re, os, base64, unicodedata\n"
       "(re.I, re.S, re.A, re.NOFLAG, re.error is re.PatternError, os.sep, os.altsep, os.name, os.devnull,\n"
       " base64.MAXBINSIZE, base64.MAXLINESIZE, unicodedata.unidata_version)",
       "ok (2, 16, 256, 0, True, '/', None, 'posix', '/dev/null', 57, 76, '16.0.0')"},
      {"import math, os\n(math.pi, math.e, math.inf, math.nan != math.nan, os.linesep, os.pardir, os.extsep)",
       "ok (3.141592653589793, 2.718281828459045, inf, True, '\\n', '..', '.')"},
      {"import sys\n(sys.version_info.major, sys.version_info.minor, sys.version_info)",
       "ok (3, 14, sys.version_info(major=3, minor=14, micro=0, releaselevel='final', serial=0))"},
      {"import collections as a\nimport collections as b\n(a is b, a.deque is b.deque, a.Counter is b.Counter)",
       "ok (False, True, True)"},
      {"import sys, typing, math\n(type(typing.Any).__name__, type(typing.Union).__name__, type(sys.stdout).__name__,\n"
       " type(math.floor) is type(len), type(math.floor).__name__)",
       "ok ('_SpecialForm', 'type', 'TextIOWrapper', True, 'builtin_function_or_method')"},
      {"import datetime, functools, pathlib, json, binascii, dataclasses\n"
       "(datetime.date, datetime.timedelta, functools.partial, pathlib.Path, json.JSONDecodeError,\n"
       " binascii.Error, dataclasses.FrozenInstanceError)",
       "ok (<class 'datetime.date'>, <class 'datetime.timedelta'>, <class 'functools.partial'>, "
       "<class 'PosixPath'>, <class 'json.JSONDecodeError'>, <class 'binascii.Error'>, "
       "<class 'FrozenInstanceError'>)"},
      {"import math\nmath", "ok <module 'math'>"},
  });
}

TEST(Imports, ImportAndAttributeErrors) {
  // A missing attribute is worded in two ways: calling math.foo(1) names the module 'math', while
  // only reading math.foo speaks of a 'module' object. The caught error keeps its exact type
  // although the handler names its base, ImportError.
  testing::expect_programs({
      {"import csv", "ModuleNotFoundError: No module named 'csv'"},
      {"import os.path", "ModuleNotFoundError: No module named 'os.path'"},
      {"from re import nope", "ImportError: cannot import name 'nope' from 're' (unknown location)"},
      {"import math\nmath.foo(1)", "AttributeError: module 'math' has no attribute 'foo'"},
      {"import math\nmath.foo", "AttributeError: 'module' object has no attribute 'foo'"},
      {"try:\n    import csv\nexcept ImportError as e:\n    r = e\nr",
       "ok ModuleNotFoundError(\"No module named 'csv'\")"},
      // The import fails only when its statement runs.
      {"def f():\n    import nothere\n1", "ok 1"},
  });
}

TEST(Imports, ModuleNotFoundHidesTheCaret) {
  RunHarness h;
  auto out = h.run("x = 1\nimport csv\n");
  // Fatal on purpose, since the next line indexes the first frame and must not run on an empty
  // list.
  ASSERT_EQ(out.frames.size(), 1u);
  EXPECT_TRUE(out.frames[0].hide_caret);
}

// Building a module charges the run's account like any other object: at
// the limit the run ends with the memory error, never a fatal one.
TEST(Imports, ModulesBuiltAtTheMemoryLimitEndTheRunWithMemoryError) {
  for (const char* module : {"math", "sys", "unicodedata"}) {
    RunHarness h;
    h.memory_limit(300000);
    // The list keeps each new module alive, so the charge grows with every round until the limit
    // is met.
    auto out = h.run(std::string("kept = []\nwhile True:\n    import ") + module + " as m\n    kept += [m]\n");
    EXPECT_EQ(out.type, "MemoryError") << module;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
    // missing message becomes empty text and fails the check without throwing.
    EXPECT_EQ(out.message.value_or("").rfind("memory limit exceeded", 0), 0u) << out.summary();
  }
}

TEST(Imports, EnvironIsReadFromTheHostOnEveryRead) {
  for (const std::string source : {"import os\n(os.environ, os.environ)", "from os import environ\nenviron"}) {
    RunHarness h;
    h.on_os_call("os.environ", [](const OsCallPause& p) {
      EXPECT_EQ(p.request.function(), OsFunction::OsEnviron);
      std::vector<TeskPair> pairs;
      pairs.push_back(TeskPair{TeskObject::string("HOME"), TeskObject::string("/home/jeq")});
      // The handler builds a fresh dict for each request, so it can answer any number of reads.
      return ExternalResult{ExternalResult::Return{TeskObject::dict(std::move(pairs))}};
    });
    auto out = h.run(source);
    const bool twice = source.find("(os.environ, os.environ)") != std::string::npos;
    EXPECT_EQ(out.summary(), twice ? "ok ({'HOME': '/home/jeq'}, {'HOME': '/home/jeq'})" : "ok {'HOME': '/home/jeq'}");
    // The count is what proves the rule, because a cached value would print the same text. Two
    // attribute reads pause twice; the from-import reads once, and using the name afterwards does
    // not ask again.
    ASSERT_EQ(out.pauses.size(), twice ? 2u : 1u);
    for (size_t i = 0; i < out.pauses.size(); ++i) {
      EXPECT_EQ(out.pauses[i].name, "os.environ");
      // Call ids start at 0 and follow the order of the pauses.
      EXPECT_EQ(out.pauses[i].call_id, i);
    }
  }
}

// (unit) The tables themselves.
TEST(ModuleTables, FunctionBytesAndConstants) {
  const auto find = [](uint8_t id, std::string_view name) {
    for (const modules::ModuleAttr& a : modules::module_table(id).attrs()) {
      // Table entries are keyed by the id of a name, so the text is turned into its id before
      // comparing.
      if (a.name == modules::builtin_name_id(name)) return a.value;
    }
    // Records the failure but does not leave the lambda, hence the none value returned after it.
    ADD_FAILURE() << name;
    return Value::none();
  };
  EXPECT_EQ(find(6, "loads").as_module_function(), ModuleFunctionKind::of(JsonFn::Loads));
  // Here and for escape the function is given by its bare number, so renumbering the functions of
  // os or re shows up as a failure.
  EXPECT_EQ(find(4, "fspath").as_module_function(), ModuleFunctionKind::of(ModuleKind::Os, 10));
  EXPECT_EQ(find(7, "escape").as_module_function(), ModuleFunctionKind::of(ModuleKind::Re, 8));
  // Compared by bits because a NaN is unequal even to itself.
  EXPECT_EQ(find(5, "nan").float_bits(), 0x7ff8000000000000u);
  EXPECT_EQ(modules::module_table(5).attrs().size(), 56u);  // 51 functions and 5 floats
  EXPECT_EQ(modules::module_table(1).attrs().size(), 26u);
  // Python names of every function, a configured decorator included.
  EXPECT_EQ(module_function_name(ModuleFunctionKind::of(MathFn::Floor)), "floor");
  EXPECT_EQ(module_function_name(ModuleFunctionKind::of(Base64Fn::B85Encode)), "b85encode");
  // A decorator that already carries options is a function value of its own, yet must still report
  // the plain name.
  EXPECT_EQ(module_function_name(ModuleFunctionKind::configured_dataclass({true, false})), "dataclass");
}

TEST(ModuleTables, EveryModuleImports) {
  std::string source = "(";
  // Numbered aliases give each module its own variable. The comma after the last one is valid in a
  // Python tuple.
  for (uint8_t id = 0; id < kLoadModuleCount; ++id) source += "__import_" + std::to_string(id) + ", ";
  std::string imports;
  for (uint8_t id = 0; id < kLoadModuleCount; ++id) {
    const std::string name(load_module_name(id));
    imports += "import " + name + " as __import_" + std::to_string(id) + "\n";
  }
  RunHarness h;
  // The imports go first, as the tuple reads the names they bind; one module that fails to import
  // ends the run and clears out.ok.
  auto out = h.run(imports + source + ")");
  EXPECT_TRUE(out.ok) << out.summary();
  // Looks into the printed tuple to see that a real module object came out, beyond the run having
  // ended well.
  EXPECT_NE(out.result.find("<module 'binascii'>"), std::string::npos) << out.result;
}

}  // namespace
}  // namespace jeq::interp
