// pathlib paths in whole programs: the pure methods and the "/" operator
// answer without the host; every other method leaves the run with one OS
// request, whose fields the scripted host records, and a refused call sends
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;
using testing::ProgramCase;
using testing::RunHarness;

// err(f) gives what f raises.
const std::string kErr =
    "from pathlib import Path\ndef err(f):\n    try:\n        f()\n    except Exception as e:\n"
    "        return e\n";

// Paths are normalised as text: repeated slashes, "." parts and a trailing slash go, and a
// backslash becomes a slash, but ".." stays, since resolving it would need the file system.
// Path('') keeps an empty text while Path() is ".".
TEST(PurePaths, NormaliseJoinAndSplit) {
  // A part that starts with a slash discards what came before it, so '/a' joined with 'b', '/c',
  // 'd' is '/c/d'. Just the last suffix is replaced: 'c.tar.gz' becomes 'c.tar.zip'. A suffix
  // without a dot gains one, and an empty suffix removes the old one. '.bashrc' counts as all
  // stem, so with_stem('x') gives 'x'. A path hashes like its text but does not equal a str.
  expect_programs({
      {"from pathlib import Path\np = Path('//a//b/') / 'c.tar.gz'\n"
       "(str(p), p.name, p.stem, p.suffix, str(p.with_suffix('.zip')), str(p.with_stem('d')), str('x' / Path('y')),"
       " str(Path('a') / '/etc'), p.is_absolute(), Path('a') == Path('a/'))\n",
       "ok ('/a/b/c.tar.gz', 'c.tar.gz', 'c.tar', '.gz', '/a/b/c.tar.zip', '/a/b/d.gz', 'x/y', '/etc', True, True)"},
      {"from pathlib import Path\n[str(Path(t)) for t in ['a/./b', './', '///', 'a/..', 'a/../b', 'a\\\\b', '']] + "
       "[str(Path())]\n",
       "ok ['a/b', '.', '/', 'a/..', 'a/../b', 'a/b', '', '.']"},
      {"from pathlib import Path\n(hash(Path('a/b')) == hash('a/b'), Path('a') == 'a', 'a' == Path('a'),"
       " Path('a') != Path('b'), {Path('a/'): 1}[Path('a')])\n",
       "ok (True, False, False, True, 1)"},
      {"from pathlib import Path\n[str(x) for x in [Path('a') / 'b', 'a' / Path('b'), Path('a') / Path('b'),"
       " Path('.') / 'b', 'a/' / Path('b'), Path('/srv') / 'x', Path('') / 'x', Path('a') / '', 'a/./' / "
       "Path('/b')]]\n",
       "ok ['a/b', 'a/b', 'a/b', 'b', 'a/b', '/srv/x', 'x', 'a', '/b']"},
      {"from pathlib import Path\np = Path('a')\np /= 'b'\nstr(p)\n", "ok 'a/b'"},
      {"from pathlib import Path\n(str(Path('/a').joinpath('b', '/c', 'd')), str(Path('.').joinpath('x')),"
       " str(Path('a').joinpath('')), str(Path('a').joinpath()), str(Path('a').joinpath(Path('b'), 'c')))\n",
       "ok ('/c/d', 'x', 'a', 'a', 'a/b/c')"},
      {"from pathlib import Path\n[str(Path(p).with_name('y')) for p in ['x', '/x', '.', 'a/b.c']] + "
       "[str(Path('a.txt').with_suffix(s)) for s in ['md', '', '.gz']] + "
       "[str(Path('a.tar.gz').with_stem('b')), str(Path('.bashrc').with_stem('x')), "
       "str(Path('a').with_name(Path('q')))]\n",
       "ok ['y', '/y', 'y', 'a/y', 'a.md', 'a', 'a.gz', 'b.gz', 'x', 'q']"},
      {"from pathlib import Path\np = Path('a/b')\n(p.as_posix(), p.__fspath__(), Path('').as_posix(), "
       "Path('/x').is_absolute(),"
       " Path('').is_absolute(), Path('x').as_posix() == 'x')\n",
       "ok ('a/b', 'a/b', '', True, False, True)"},
  });
}

// Each program gathers the exceptions in a list and compares their printed form, which covers type
// and text together. A call that raised nothing would show up as None.
TEST(PurePaths, RefuseBadNamesAndArguments) {
  // The dot is added to a suffix before the separator check, so '/x' is reported as "./x". Names
  // are escaped inside the message, which is why a newline and a quote appear with backslashes.
  // Both the root and the empty path have no name to replace. The argument count in with_name
  // errors covers positional arguments alone, so name='a' is reported as 0 given.
  expect_programs({
      {kErr + "[err(lambda: Path('/').with_name('y')), err(lambda: Path('a.txt').with_suffix('/x')),"
              " err(lambda: Path('a').joinpath(1)), err(lambda: Path('a').nope()), err(lambda: Path('a') / 1)]\n",
       "ok [ValueError('Path has no name'), ValueError('Invalid suffix: \"./x\" contains path separator'),"
       " TypeError('expected str or Path, got int'), AttributeError(\"'PosixPath' object has no attribute 'nope'\"),"
       " TypeError(\"unsupported operand type(s) for /: 'PosixPath' and 'int'\")]"},
      {kErr + "[err(lambda: Path('x').with_name('')), err(lambda: Path('x').with_name('a/b')),"
              " err(lambda: Path('x').with_stem('')), err(lambda: Path('x').with_stem('a/b')),"
              " err(lambda: Path('').with_name('y')), err(lambda: Path('').with_suffix('.y')),"
              " err(lambda: Path('/').with_stem('y')), err(lambda: Path('x').with_name('a/\\n\"'))]\n",
       "ok [ValueError('Invalid name: empty string'), ValueError('Invalid name: \"a/b\" contains path separator'),"
       " ValueError('Invalid stem: empty string'), ValueError('Invalid stem: \"a/b\" contains path separator'),"
       " ValueError('Path has no name'), ValueError('Path has no name'), ValueError('Path has no name'),"
       " ValueError('Invalid name: \"a/\\\\n\\\\\"\" contains path separator')]"},
      {kErr + "[err(lambda: Path('a').joinpath(x=1)), err(lambda: Path('a').with_name('a', 'b')),"
              " err(lambda: Path('a').with_name(name='a')), err(lambda: Path('a').is_absolute(1)),"
              " err(lambda: Path('a').as_posix(k=1)), err(lambda: b'a' / Path('b')), err(lambda: 1 / Path('b')),"
              " err(lambda: Path('a').with_suffix(3))]\n",
       "ok [TypeError('joinpath() takes no keyword arguments'), TypeError('with_name() takes exactly one argument (2 "
       "given)'),"
       " TypeError('with_name() takes exactly one argument (0 given)'), TypeError('is_absolute() takes no arguments (1 "
       "given)'),"
       " TypeError('as_posix() takes no keyword arguments'),"
       " TypeError(\"unsupported operand type(s) for /: 'bytes' and 'PosixPath'\"),"
       " TypeError(\"unsupported operand type(s) for /: 'int' and 'PosixPath'\"), TypeError('expected str or Path, got "
       "int')]"},
  });
}

// One program's run with every OS call answered `answer` (None when absent).
struct OsCase {
  // The Python program to run; its last expression is the result.
  std::string source;
  // The summary the run must end with: "ok" and the printed value, or the error text.
  std::string expected;
  std::vector<std::string> pauses;  // "name: field, field" per OS call, in order
};

// Runs each case against a host that gives one fixed answer, so a case checks two things: what the
// program sees and which requests left it.
void expect_os_programs(const std::vector<OsCase>& cases, TeskObject answer) {
  for (const OsCase& c : cases) {
    // A new harness per case keeps the recorded pauses apart; with a shared one, later cases would
    // also see the requests of earlier ones.
    RunHarness h;
    for (const char* name :
         {"Path.exists", "Path.read_text", "Path.mkdir", "Path.rename", "Path.write_text", "Path.append_text",
          "Path.write_bytes", "Path.append_bytes", "Path.stat", "Path.iterdir", "Path.unlink", "Path.rmdir",
          "Path.resolve", "Path.absolute", "Path.is_file", "Path.is_dir", "Path.is_symlink", "Path.read_bytes"}) {
      // The answer is captured by reference, which holds because the handlers are used while this
      // function runs. Each call returns a clone, since one program may ask many times: the
      // longest case makes nine requests.
      h.on_os_call(name,
                   [&answer](const OsCallPause&) { return ExternalResult{ExternalResult::Return{answer.clone()}}; });
    }
    auto r = h.run(c.source);
    EXPECT_EQ(r.summary(), c.expected) << c.source;
    // The whole list is compared, so an extra, missing or reordered request fails the case, and an
    // empty list states that nothing was sent.
    EXPECT_EQ(r.pause_lines(), c.pauses) << c.source;
  }
}

// The host answers False throughout, so a result of False shows that the answer came back as the
// value of the call. Methods inside one list expression send their requests in the order they are
// written.
TEST(PathOsCalls, EachMethodSendsItsRequest) {
  const std::string p = "from pathlib import Path\n";
  // mkdir accepts a mode but sends just the path, parents and exist_ok. Those two are reduced to
  // bools by truth value: parents=[1] goes out as True and exist_ok=0 as False. Text goes out
  // unchanged, with "\r\n" kept. The expected line with a NUL byte states its length, 23, because
  // a plain C string would end at that byte. Paths are normalised before sending, so 'c//d' leaves
  // as c/d, while 'a/../b' keeps its "..".
  expect_os_programs(
      {
          {p + "Path('a').exists()\n", "ok False", {"Path.exists: a"}},
          {p + "Path('a/../b').read_text()\n", "ok False", {"Path.read_text: a/../b"}},
          {p + "Path('/etc/x').is_file()\n", "ok False", {"Path.is_file: /etc/x"}},
          {p + "Path('d').mkdir(448, True)\n", "ok False", {"Path.mkdir: d, True, False"}},
          {p + "Path('d').mkdir(parents=[1], exist_ok=0)\n", "ok False", {"Path.mkdir: d, True, False"}},
          {p + "Path('d').mkdir(exist_ok=True, mode=True)\n", "ok False", {"Path.mkdir: d, False, True"}},
          {p + "Path('a').rename('../b')\n", "ok False", {"Path.rename: a, ../b"}},
          {p + "Path('a').rename(Path('c//d'))\n", "ok False", {"Path.rename: a, c/d"}},
          {p + "Path('a').write_text(Path('p/q'))\n", "ok False", {"Path.write_text: a, p/q"}},
          {p + "Path('a').append_text('x\\r\\n')\n", "ok False", {"Path.append_text: a, x\r\n"}},
          {p + "Path('a').write_bytes(b'\\x00z')\n", "ok False", {std::string("Path.write_bytes: a, \0z", 23)}},
          {p + "Path('a').append_bytes(b'z')\n", "ok False", {"Path.append_bytes: a, z"}},
          {p + "[Path('x').stat(), Path('x').iterdir(), Path('x').unlink(), Path('x').rmdir(), Path('x').resolve(),"
               " Path('x').absolute(), Path('x').is_dir(), Path('x').is_symlink(), Path('x').read_bytes()]\n",
           "ok [False, False, False, False, False, False, False, False, False]",
           {"Path.stat: x", "Path.iterdir: x", "Path.unlink: x", "Path.rmdir: x", "Path.resolve: x", "Path.absolute: x",
            "Path.is_dir: x", "Path.is_symlink: x", "Path.read_bytes: x"}},
      },
      TeskObject::boolean(false));
}

// The empty request list is the point of these cases: arguments are checked before the run pauses,
// so a bad call leaves no trace at the host and fails inside the program, where it can be caught.
TEST(PathOsCalls, RefusedArgumentsSendNothing) {
  // The mode of mkdir is checked even though it is not sent: a str and None are type errors, and
  // 2**70 overflows. For write_text, leaving out the argument and passing it by keyword give
  // different texts: the first names the missing 'data', the second counts 0 positional arguments.
  // write_text refuses bytes and write_bytes refuses a str; neither converts.
  expect_os_programs(
      {
          {kErr + "[err(lambda: Path('a').mkdir(mode='x')), err(lambda: Path('a').mkdir(mode=2**70)),"
                  " err(lambda: Path('a').mkdir(mode=None)), err(lambda: Path('a').mkdir(1, 2, 3, 4)),"
                  " err(lambda: Path('a').mkdir(nope=1))]\n",
           "ok [TypeError(\"'str' object cannot be interpreted as an integer\"),"
           " OverflowError('Python int too large to convert to C long'),"
           " TypeError(\"'None' object cannot be interpreted as an integer\"),"
           " TypeError('Path.mkdir() takes from 0 to 3 positional arguments but 4 were given'),"
           " TypeError(\"Path.mkdir() got an unexpected keyword argument 'nope'\")]",
           {}},
          {kErr + "[err(lambda: Path('a').write_text(b'x')), err(lambda: Path('a').write_bytes('x')),"
                  " err(lambda: Path('a').write_text()), err(lambda: Path('a').write_text(data='x')),"
                  " err(lambda: Path('a').append_bytes(1, 2)), err(lambda: Path('a').rename(5)),"
                  " err(lambda: Path('a').rename()), err(lambda: Path('a').stat(1)), err(lambda: "
                  "Path('a').exists(x=1))]\n",
           "ok [TypeError('data must be str, not bytes'),"
           " TypeError(\"memoryview: a bytes-like object is required, not 'str'\"),"
           " TypeError(\"Path.write_text() missing 1 required positional argument: 'data'\"),"
           " TypeError('write_text() takes exactly one argument (0 given)'),"
           " TypeError('append_bytes() takes exactly one argument (2 given)'),"
           " TypeError(\"Path.rename() argument 'target' must be str or Path\"),"
           " TypeError('rename() takes exactly one argument (0 given)'),"
           " TypeError('stat() takes no arguments (1 given)'), TypeError('exists() takes no keyword arguments')]",
           {}},
      },
      TeskObject::none());
}

TEST(PathOsCalls, HostAnswersAndFailuresReachTheCall) {
  RunHarness h;
  // A host may return paths in any spelling. They are normalised on the way in, so "d//x" prints
  // as 'd/x'.
  h.on_os_call("Path.iterdir", [](const OsCallPause&) {
    std::vector<TeskObject> items;
    items.push_back(TeskObject::path("d//x"));
    items.push_back(TeskObject::path("d/y"));
    return ExternalResult{ExternalResult::Return{TeskObject::list(std::move(items))}};
  });
  // An error answer is raised at the call that asked, with the type the host chose, so an ordinary
  // except clause can catch it.
  h.on_os_call("Path.read_text", [](const OsCallPause&) {
    return ExternalResult{ExternalResult::Error{
        testing::host_exception(ExcType::FileNotFoundError, "[Errno 2] No such file or directory: 'm'")}};
  });
  // One run takes both a value and an error from the host, which shows that the program carries on
  // correctly after each pause: out still holds the two paths when the caught message is appended.
  auto r = h.run(
      "from pathlib import Path\nout = [str(p) for p in Path('d').iterdir()]\n"
      "try:\n    Path('m').read_text()\nexcept FileNotFoundError as e:\n    out = out + [str(e)]\nout\n");
  // The message contains single quotes, so its printed form switches to double quotes.
  EXPECT_EQ(r.summary(), "ok ['d/x', 'd/y', \"[Errno 2] No such file or directory: 'm'\"]");
}

// map calls the lambda from inside a builtin, and a run cannot be suspended there to wait for the
// host. The request is refused with an error that names both the builtin and the OS function.
TEST(PathOsCalls, ANestedCallCannotPause) {
  // Opening a file is reported as 'open', without the "Path." prefix that read_text carries, so
  // the text must not be built from the method name alone.
  expect_programs({
      {"from pathlib import Path\nlist(map(lambda p: p.read_text(), [Path('a')]))\n",
       "NotImplementedError: map(): OS function 'Path.read_text' is not yet supported in this context"},
      {"from pathlib import Path\nlist(map(lambda p: p.open(), [Path('a')]))\n",
       "NotImplementedError: map(): OS function 'open' is not yet supported in this context"},
  });
}

}  // namespace
}  // namespace jeq::interp
