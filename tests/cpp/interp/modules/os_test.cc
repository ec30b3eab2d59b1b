// The os functions: arguments checked with CPython's wording before any
// request, the request each sends (fields recorded by the scripted host),
// and the answers the program gets back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::RunHarness;

// Takes the object by value and moves it into the Return alternative, so a handler below can
// answer in a single expression.
ExternalResult returns(TeskObject t) { return ExternalResult{ExternalResult::Return{std::move(t)}}; }

// One program and what it must show. `source` runs after an `import os` line, `expected` is the
// run's summary ("ok " and the repr of the last value), and `pauses` holds one line per request in
// the order sent, so an empty list means that no request left the program.
struct OsCase {
  std::string source;
  std::string expected;
  std::vector<std::string> pauses;
};

// Every request is answered None, except the listing (three paths), getenv
// (its default) and the environment (one variable).
void expect_os(const std::vector<OsCase>& cases) {
  for (const OsCase& c : cases) {
    RunHarness h;
    for (const char* name : {"Path.stat", "Path.mkdir", "Path.unlink", "Path.rmdir", "Path.rename"}) {
      h.on_os_call(name, [](const OsCallPause&) { return returns(TeskObject::none()); });
    }
    // The items mix paths and a plain string: the program sees 'c.txt' for a/b/c.txt and 'd' for
    // a/b/d, the last component only, while the string 'e' comes through as it is. The answer is
    // the same whatever directory was asked for.
    h.on_os_call("Path.iterdir", [](const OsCallPause&) {
      std::vector<TeskObject> items;
      items.push_back(TeskObject::path("a/b/c.txt"));
      items.push_back(TeskObject::path("a/b/d"));
      items.push_back(TeskObject::string("e"));
      return returns(TeskObject::list(std::move(items)));
    });
    // The request is const here, so its default has to be cloned before it can be returned. The
    // program therefore gets back a value equal to its default but not the same object.
    h.on_os_call("os.getenv", [](const OsCallPause& p) {
      return returns(std::get<OsGetenvArgs>(p.request.args()).default_value.clone());
    });
    h.on_os_call("os.environ", [](const OsCallPause&) {
      std::vector<TeskPair> pairs;
      pairs.push_back(TeskPair{TeskObject::string("K"), TeskObject::string("v")});
      return returns(TeskObject::dict(std::move(pairs)));
    });
    auto r = h.run("import os\n" + c.source);
    EXPECT_EQ(r.summary(), c.expected) << c.source;
    EXPECT_EQ(r.pause_lines(), c.pauses) << c.source;
  }
}

// The exception object itself is returned, so the repr of the surrounding list shows its type and
// message. A call that raises nothing yields None, which would stand out in the expected list. The
// lambdas delay each call until it is inside the try.
const std::string kErr =
    "def err(f):\n    try:\n        f()\n    except Exception as e:\n"
    "        return e\n";

// Paths are sent without being resolved: 'x/..' stays 'x/..', though Path('q//r') has already
// become q/r. No argument and None both list ".". In a mkdir request the first flag is True for
// makedirs and False for mkdir, and the second follows exist_ok, where 1 becomes True. A mode is
// accepted but does not show in the request, and dir_fd=None counts as not given.
TEST(OsModule, RequestsCarryTheArgumentsAsGiven) {
  // The getenv case checks both sides of the default: it travels in the request with its nested
  // contents, and comes back with `v == d` True but `v is d` False. Each read of os.environ asks
  // the host again, hence two lines for two reads. os.fspath is answered without the host.
  expect_os({
      {"(os.listdir(), os.listdir(None), os.listdir('x/..'))\n",
       "ok (['c.txt', 'd', 'e'], ['c.txt', 'd', 'e'], ['c.txt', 'd', 'e'])",
       {"Path.iterdir: .", "Path.iterdir: .", "Path.iterdir: x/.."}},
      {"from pathlib import Path\n(os.makedirs('p', exist_ok=1), os.makedirs(Path('q//r')), os.mkdir('p', 448),"
       " os.mkdir('s', mode=True, dir_fd=None))\n",
       "ok (None, None, None, None)",
       {"Path.mkdir: p, True, True", "Path.mkdir: q/r, True, False", "Path.mkdir: p, False, False",
        "Path.mkdir: s, False, False"}},
      {"(os.replace('a', 'b'), os.rename('../a', '/b', dst_dir_fd=None), os.unlink('x'), os.remove('y'),"
       " os.rmdir('z'), os.stat('p', dir_fd=None, follow_symlinks=1))\n",
       "ok (None, None, None, None, None, None)",
       {"Path.rename: a, b", "Path.rename: ../a, /b", "Path.unlink: x", "Path.unlink: y", "Path.rmdir: z",
        "Path.stat: p"}},
      {"d = [1, {'k': (2, 'x')}]\nv = os.getenv('K', d)\n(v == d, v is d, os.getenv('K'))\n",
       "ok (True, False, None)",
       {"os.getenv: K, [1, {'k': (2, 'x')}]", "os.getenv: K, None"}},
      {"(os.environ, os.environ['K'])\n", "ok ({'K': 'v'}, 'v')", {"os.environ:", "os.environ:"}},
      {"s = 'abc'\nb = b'x'\nfrom pathlib import Path\n(os.fspath(s) is s, os.fspath(b) is b, os.fspath(Path('a/')))\n",
       "ok (True, True, 'a')",
       {}},
  });
}

// The range of an argument is checked before its support: dir_fd=2**40 is an OverflowError, while
// dir_fd=3, which fits, reaches the NotImplementedError. The mode bounds are tried one step
// outside a C int, 2**31 above and -2**31 - 1 below, and both give the same "too large" message.
TEST(OsModule, RefusalsSendNothing) {
  expect_os({
      {kErr +
           "[err(lambda: os.mkdir(3)), err(lambda: os.stat(b'x')), err(lambda: os.listdir([])),"
           " err(lambda: os.stat('p', follow_symlinks=False)), err(lambda: os.stat('p', dir_fd=2**40)),"
           " err(lambda: os.rename('a', 'b', src_dir_fd=1)), err(lambda: os.getenv(1)), err(lambda: os.fspath(1))]\n",
       "ok [TypeError('mkdir: path should be string, bytes or os.PathLike, not int'),"
       " TypeError('stat: path should be string or os.PathLike, not bytes'),"
       " TypeError('listdir: path should be string, bytes, os.PathLike, integer or None, not list'),"
       " NotImplementedError('stat: follow_symlinks unavailable on this platform'),"
       " OverflowError('fd is greater than maximum'),"
       " NotImplementedError('rename: src_dir_fd and dst_dir_fd unavailable on this platform'),"
       " TypeError('str expected, not int'), TypeError('expected str, bytes or os.PathLike object, not int')]",
       {}},
      {kErr +
           "[err(lambda: os.mkdir('p', mode=2**31)), err(lambda: os.mkdir('p', 'x')), err(lambda: os.makedirs(b'x')),"
           " err(lambda: os.stat('p', dir_fd='x')), err(lambda: os.stat('p', dir_fd=3)),"
           " err(lambda: os.unlink('p', dir_fd=-2**40)), err(lambda: os.getenv()), err(lambda: os.getenv('a', 'b', "
           "'c')),"
           " err(lambda: os.remove(1.5)), err(lambda: os.unlink(1.5)), err(lambda: os.rename('a', 5)),"
           " err(lambda: os.stat(5)), err(lambda: os.listdir(5)), err(lambda: os.listdir(b'x')),"
           " err(lambda: os.rmdir(True)), err(lambda: os.mkdir('p', mode=-2**31 - 1)), err(lambda: "
           "os.getenv(key='a'))]\n",
       "ok [OverflowError('Python int too large to convert to C int'),"
       " TypeError(\"'str' object cannot be interpreted as an integer\"),"
       " TypeError('expected str, bytes or os.PathLike object, not bytes'),"
       " TypeError('argument should be integer or None, not str'),"
       " NotImplementedError('dir_fd unavailable on this platform'), OverflowError('fd is less than minimum'),"
       " TypeError('os.getenv expected at least 1 argument, got 0'),"
       " TypeError('os.getenv expected at most 2 arguments, got 3'),"
       " TypeError('remove: path should be string, bytes or os.PathLike, not float'),"
       " TypeError('unlink: path should be string, bytes or os.PathLike, not float'),"
       " TypeError('rename: dst should be string, bytes or os.PathLike, not int'),"
       " TypeError('stat: path should be string or os.PathLike, not int'),"
       " TypeError('listdir: path should be string, os.PathLike or None, not int'),"
       " TypeError('listdir: path should be string, os.PathLike or None, not bytes'),"
       " TypeError('rmdir: path should be string, bytes or os.PathLike, not bool'),"
       " OverflowError('Python int too large to convert to C int'), TypeError('os.getenv expected at most 2 arguments, "
       "got 0')]",
       {}},
  });
}

// The container is right and the element is wrong, so the check has to look inside the list. The
// message names the element's type, int, and the error surfaces in the program as a RuntimeError
// at the listdir call.
TEST(OsModule, AListingThatIsNoListOfPathsIsRefused) {
  RunHarness h;
  h.on_os_call("Path.iterdir", [](const OsCallPause&) {
    std::vector<TeskObject> items;
    items.push_back(TeskObject::integer(1));
    return returns(TeskObject::list(std::move(items)));
  });
  EXPECT_EQ(h.run("import os\nos.listdir('d')\n").summary(),
            "RuntimeError: invalid return type: os.listdir requires the host to return a list of paths, got int");
}

}  // namespace
}  // namespace jeq::interp
