// open() and file objects in whole programs against a scripted host that
// answers from a table of files: one OS call loads a file on its first read
// and every later read, line read and seek is cut from that buffer; each
// write is one OS call; refused calls send nothing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::host_exception;
using testing::RunHarness;

ExternalResult returns(TeskObject t) { return ExternalResult{ExternalResult::Return{std::move(t)}}; }
// A raised answer travels back like a returned one: the program sees it as a Python exception at
// the line that made the OS call, so `except` clauses in the test programs can catch it.
ExternalResult raises(ExcType t, std::string m) {
  return ExternalResult{ExternalResult::Error{host_exception(t, std::move(m))}};
}

// Counts characters of UTF-8 text by skipping continuation bytes, whose top two bits are 10.
// "\xc3\xa9\n" is three bytes and gives 2. The input has to be well-formed UTF-8, since nothing is
// validated here.
uint64_t char_count(const std::string& s) {
  uint64_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A host over a table of files: open answers a handle at position 0 of the
// mode asked for; a read answers the file's content, or FileNotFoundError
// for a name outside the table; a write answers the count it took.
struct FileHost {
  std::map<std::string, std::string> files;
  // Counted before the table is searched, so a request that ends in FileNotFoundError counts as
  // well. Tests use this to tell one load from a repeated one.
  std::map<std::string, uint64_t> reads;  // read requests by path

  // The read handlers capture `this`, so the host must stay alive for as long as the harness runs
  // programs. A handler registered later for the same name takes over from the one set here.
  void serve(RunHarness& h) {
    // open never consults the table. A name outside it still opens, and the error appears at the
    // first read, which is when the content is asked for.
    h.on_os_call("open", [](const OsCallPause& p) {
      const auto& a = std::get<OsOpenArgs>(p.request.args());
      return returns(TeskObject::file_handle(TeskFileHandle{a.path, a.mode, 0}));
    });
    // Both names share one handler, and the request's function decides whether the content goes
    // back as str or bytes. The stored bytes are the same in either case.
    for (const char* name : {"Path.read_text", "Path.read_bytes"}) {
      h.on_os_call(name, [this](const OsCallPause& p) {
        const std::string& path = std::get<OsPathArgs>(p.request.args()).path;
        ++reads[path];
        auto it = files.find(path);
        // The message always names 'a', so a program that compares this text has to open that
        // path.
        if (it == files.end()) return raises(ExcType::FileNotFoundError, "[Errno 2] No such file or directory: 'a'");
        if (p.request.function() == OsFunction::PathReadBytes) return returns(TeskObject::bytes(it->second));
        return returns(TeskObject::string(it->second));
      });
    }
    // Text writes are answered in characters and byte writes in bytes, because the file object
    // returns the count to the program. Writing "\xc3\xa9\r\n" as text answers 3, though the data
    // is 4 bytes long.
    for (const char* name : {"Path.write_text", "Path.append_text"}) {
      h.on_os_call(name, [](const OsCallPause& p) {
        return returns(
            TeskObject::integer(static_cast<int64_t>(char_count(std::get<OsTextWrite>(p.request.args()).data))));
      });
    }
    for (const char* name : {"Path.write_bytes", "Path.append_bytes"}) {
      h.on_os_call(name, [](const OsCallPause& p) {
        return returns(TeskObject::integer(static_cast<int64_t>(std::get<OsBytesWrite>(p.request.args()).data.size())));
      });
    }
  }
};

// One whole program and its outcome: `expected` is the run's summary, "ok " followed by the repr
// of the last expression, and `pauses` is the full list of OS calls. An empty `pauses` therefore
// asserts that the host was never asked.
struct FileCase {
  std::string source;
  std::string expected;
  std::vector<std::string> pauses;  // "name: field, field" per OS call, in order
};

// Each case gets a new harness and a new host with its own copy of the table, so no loaded buffer,
// position or read count passes from one program to the next.
void expect_file_programs(const std::vector<FileCase>& cases, const std::map<std::string, std::string>& files) {
  for (const FileCase& c : cases) {
    RunHarness h;
    FileHost host{files, {}};
    host.serve(h);
    auto r = h.run(c.source);
    EXPECT_EQ(r.summary(), c.expected) << c.source;
    // Compares the whole list, so an extra request, a lost one or a changed order fails the case
    // even when the program's result is right.
    EXPECT_EQ(r.pause_lines(), c.pauses) << c.source;
  }
}

// Python helper put in front of programs that collect refusals. It returns the exception, whose
// repr lands in the result list; a call that raises nothing gives None and so fails the
// comparison. The calls are wrapped in lambdas so that they run inside the `try`.
const std::string kErr =
    "def err(f):\n    try:\n        f()\n    except Exception as e:\n"
    "        return e\n";

// The first two programs make nothing but bad calls and expect no pause at all. They also fix
// which check answers: errors=5 fails on its type while errors='x' is a str and fails as
// unsupported, and 'rbt' is told about text and binary, not about an invalid mode. The last
// program holds the accepted forms: an omitted mode is 'r', 'UTF8' passes as an encoding, a bytes
// path arrives as str, and Path('c//d') is sent as c/d while the plain string '../x' is sent
// untouched.
TEST(Open, ChecksEveryArgumentBeforeAsking) {
  expect_file_programs(
      {
          {kErr + "[err(lambda: open('a', 'r+')), err(lambda: open('a', 'x')), err(lambda: open('a', 'rbt')),"
                  " err(lambda: open('a', mode=None)), err(lambda: open('a', encoding='latin-1')),"
                  " err(lambda: open('a', newline='')), err(lambda: open(5))]\n",
           "ok [ValueError(\"update modes ('+') are not yet supported\"),"
           " ValueError('exclusive creation mode is not supported'),"
           " ValueError(\"can't have text and binary mode at once\"),"
           " TypeError(\"open() argument 'mode' must be str, not None\"),"
           " TypeError(\"'encoding' argument is not yet supported\"),"
           " TypeError(\"'newline' argument is not yet supported\"),"
           " TypeError('expected str, bytes or os.PathLike object, not int')]",
           {}},
          {kErr + "[err(lambda: open('a', buffering=0)), err(lambda: open('a', errors=5)), err(lambda: open('a', "
                  "errors='x')),"
                  " err(lambda: open(b'\\xff')), err(lambda: open('a', 'q')), err(lambda: open('a', 'rw')),"
                  " err(lambda: open('a', encoding=1)), err(lambda: open('a', closefd=1)), err(lambda: open('a', "
                  "opener=len)),"
                  " err(lambda: open()), err(lambda: open('a', nope=1)), err(lambda: open('a', 5))]\n",
           "ok [TypeError(\"'buffering' argument is not yet supported\"),"
           " TypeError(\"open() argument 'errors' must be str or None, not int\"),"
           " TypeError(\"'errors' argument is not yet supported\"),"
           " UnicodeDecodeError(\"can't decode bytes path as UTF-8\"), ValueError(\"invalid mode: 'q'\"),"
           " ValueError('must have exactly one of create/read/write/append mode'),"
           " TypeError(\"open() argument 'encoding' must be str or None, not int\"),"
           " TypeError(\"'closefd' argument is not yet supported\"), TypeError(\"'opener' argument is not yet "
           "supported\"),"
           " TypeError(\"open() missing 1 required positional argument: 'file'\"),"
           " TypeError(\"open() got an unexpected keyword argument 'nope'\"),"
           " TypeError(\"open() argument 'mode' must be str, not int\")]",
           {}},
          {"from pathlib import Path\n[open('../x').name, open('a', encoding='UTF8').mode, open('a', 'wb', -1, "
           "None).mode,"
           " open(b'b', encoding='utf-8', closefd=True).name, Path('c//d').open('a').mode, open(Path('/e')).name]\n",
           "ok ['../x', 'r', 'wb', 'b', 'a', '/e']",
           {"open: ../x, r", "open: a, r", "open: a, wb", "open: b, r", "open: c/d, a", "open: /e, r"}},
      },
      {});
}

TEST(FileReads, OneLoadServesEveryRead) {
  // notes.txt holds 4 characters in 5 bytes, and bin holds the same bytes. Opened as text,
  // positions count characters; opened as binary, they count bytes.
  const std::map<std::string, std::string> files = {{"notes.txt", "a\xc3\xa9\nb"},
                                                    {"crlf", "x\r\ny"},
                                                    {"two", "a\nb"},
                                                    {"bin", "a\xc3\xa9\nb"}};
  // In the first program read(2) gives 'a\xc3\xa9' and tell gives 2, readline takes the rest of
  // that line, '\\n', and seek(0, 2) answers 4, the length in characters. In bin the same read(2)
  // cuts the two-byte character in half. A position past the end is kept: after seek(10) reads are
  // empty and tell still answers 10. The crlf case shows that "\r\n" is passed on untranslated,
  // and its pauses show that loading waits for the first read, since both opens come before both
  // loads.
  expect_file_programs(
      {
          {"with open('notes.txt') as f:\n"
           "    head, pos, line, end, rest = f.read(2), f.tell(), f.readline(), f.seek(0, 2), f.read()\n"
           "    back = f.seek(1), f.read(), f.seek(0), f.readlines(), f.seek(3, 0), f.read(5), f.seek(-2, 1), "
           "f.readline()\n"
           "(head, pos, line, end, rest, back, f.closed)\n",
           "ok ('a\xc3\xa9', 2, '\\n', 4, '', (1, '\xc3\xa9\\nb', 0, ['a\xc3\xa9\\n', 'b'], 3, 'b', 2, '\\n'), True)",
           {"open: notes.txt, r", "Path.read_text: notes.txt"}},
          {"f = open('notes.txt')\ns = f.read()\nf.seek(0)\n(f.read() is s, f.read(), f.readline(), f.readlines())\n",
           "ok (True, '', '', [])",
           {"open: notes.txt, r", "Path.read_text: notes.txt"}},
          {"f = open('crlf')\ng = open('two')\n(f.readline(), f.readline(), f.readline(), g.readlines())\n",
           "ok ('x\\r\\n', 'y', '', ['a\\n', 'b'])",
           {"open: crlf, r", "open: two, r", "Path.read_text: crlf", "Path.read_text: two"}},
          {"f = open('notes.txt')\n(f.seek(10), f.read(), f.readline(), f.tell(), f.seek(-1, 2), f.read())\n",
           "ok (10, '', '', 10, 3, 'b')",
           {"open: notes.txt, r", "Path.read_text: notes.txt"}},
          {"f = open('bin', 'rb')\n(f.read(2), f.tell(), f.readline(), f.read(), f.seek(0), f.readlines())\n",
           "ok (b'a\\xc3', 2, b'\\xa9\\n', b'b', 0, [b'a\\xc3\\xa9\\n', b'b'])",
           {"open: bin, rb", "Path.read_bytes: bin"}},
          {"f = open('notes.txt')\n(f.read(0), f.read(None), f.read(-1), f.read(True))\n",
           "ok ('', 'a\xc3\xa9\\nb', '', '')",
           {"open: notes.txt, r", "Path.read_text: notes.txt"}},
      },
      files);
}

TEST(FileReads, OffsetsFollowTheCharactersOverLongText) {
  // Lines of Greek and ASCII text long enough to be walked a word at a time:
  // every line read and seek from each of the three nearest points must
  // land on the same characters as Python's.
  std::string text;
  // Even lines are 17 ASCII characters; odd lines start with three two-byte letters, so byte and
  // character offsets drift apart by 3 on every second line. The text has 575 characters in 635
  // bytes.
  for (int i = 0; i < 40; ++i)
    text += i % 2 ? "\xce\xb1\xce\xb2\xce\xb3 line " + std::to_string(i) + "\n" : "plain ascii line\n";
  // The program first rebuilds the text from its lines and compares it with one full read, then
  // seeks about. With 575 characters, seek(-5, 2) answers 570 and seek(len(all) - 12) answers 563;
  // seek(400) followed by seek(-390, 1) lands on 10. Each read after a seek is compared with a
  // slice of the full text, so an offset that is wrong by one byte or character shows up.
  expect_file_programs(
      {
          {"f = open('g')\nlines = []\njoined = ''\nwhile True:\n    l = f.readline()\n    if not l:\n        break\n"
           "    lines = lines + [l]\n    joined = joined + l\nf.seek(0)\nall = f.read()\n"
           "(len(lines), joined == all, f.seek(100), f.read(3) == all[100:103], f.seek(-5, 2), f.read() == all[-5:],"
           " f.seek(400), f.seek(-390, 1), f.read(7) == all[10:17], f.seek(len(all) - 12), f.read(4) == all[-12:-8])\n",
           "ok (40, True, 100, True, " + std::to_string(char_count(text) - 5) + ", True, 400, 10, True, " +
               std::to_string(char_count(text) - 12) + ", True)",
           {"open: g, r", "Path.read_text: g"}},
      },
      {{"g", text}});
}

TEST(FileReads, RefusalsSendNothing) {
  // The first program mixes bad arguments with valid queries on a readable file, and a single load
  // is the most it may cost. The second uses write-mode files: even read(0) is refused there, no
  // read request goes out, and yet seek(3) moves the position, as tell confirms. The class name in
  // the AttributeError follows the mode, TextIOWrapper for text and BufferedWriter for 'ab'.
  expect_file_programs(
      {
          {kErr +
               "f = open('notes.txt')\n[err(lambda: f.seek(-1)), err(lambda: f.seek(0, 3)), err(lambda: f.read(1, 2)),"
               " err(lambda: f.seek()), err(lambda: f.read(size=1)), err(lambda: f.read('x')),"
               " err(lambda: f.read(2**70)), err(lambda: f.seek(1, 2, 3)), err(lambda: f.readline(1)),"
               " err(lambda: f.tell(x=1)), err(lambda: f.nope()), f.readable(), f.writable(), f.seekable()]\n",
           "ok [OSError('[Errno 22] Invalid argument'), ValueError('whence value 3 unsupported'),"
           " TypeError('read expected at most 1 argument, got 2'), TypeError('seek expected at least 1 argument, got "
           "0'),"
           " TypeError('read expected at most 1 argument, got 0'),"
           " TypeError(\"'str' object cannot be interpreted as an integer\"),"
           " OverflowError('Python int too large to convert to C ssize_t'),"
           " TypeError('seek expected at most 2 arguments, got 3'), TypeError('readline() takes no arguments (1 "
           "given)'),"
           " TypeError('tell() takes no keyword arguments'),"
           " AttributeError(\"'_io.TextIOWrapper' object has no attribute 'nope'\"), True, False, True]",
           {"open: notes.txt, r", "Path.read_text: notes.txt"}},
          {kErr +
               "f = open('w.txt', 'w')\ng = open('w.bin', 'ab')\n"
               "[err(lambda: f.read(0)), err(lambda: f.read()), err(lambda: f.readline()), err(lambda: g.readlines()),"
               " f.seek(3), f.tell(), f.readable(), f.writable(), err(lambda: g.nope)]\n",
           "ok [io.UnsupportedOperation('not readable'), io.UnsupportedOperation('not readable'),"
           " io.UnsupportedOperation('not readable'), io.UnsupportedOperation('not readable'), 3, 3, False, True,"
           " AttributeError(\"'_io.BufferedWriter' object has no attribute 'nope'\")]",
           {"open: w.txt, w", "open: w.bin, ab"}},
      },
      {{"notes.txt", "a\xc3\xa9\nb"}});
}

TEST(FileReads, AFailedFirstReadAsksAgain) {
  RunHarness h;
  // The table is empty, so each request for 'a' ends in FileNotFoundError.
  FileHost host;
  host.serve(h);
  auto r = h.run(
      "f = open('a')\nout = []\nfor _ in range(2):\n    try:\n        f.read()\n    except FileNotFoundError as e:\n"
      "        out = out + [str(e)]\n(out, f.tell())\n");
  EXPECT_EQ(r.summary(),
            "ok ([\"[Errno 2] No such file or directory: 'a'\", \"[Errno 2] No such file or directory: 'a'\"], 0)");
  // Two requests show that a failed load is not remembered as empty content. The position of 0 in
  // the result shows that it did not move the file either.
  EXPECT_EQ(host.reads["a"], 2u);
}

TEST(FileReads, AReadInsideANestedCallIsRefusedAndLeavesTheFileUsable) {
  RunHarness h;
  FileHost host{{{"a", "xyz"}}, {}};
  host.serve(h);
  // The read happens inside a lambda called by map, where the interpreter cannot pause for the
  // host, so it becomes NotImplementedError. The two reads after it run at the top level and give
  // 'x' and 'yz'.
  auto r = h.run(
      "f = open('a')\ntry:\n    list(map(lambda g: g.read(), [f]))\nexcept NotImplementedError as e:\n    m = str(e)\n"
      "(m, f.read(1), f.read())\n");
  EXPECT_EQ(r.summary(),
            "ok (\"map(): OS function 'Path.read_text' is not yet supported in this context\", 'x', 'yz')");
  // One request in total: the refused read did not reach the host, and the file was not marked as
  // loaded, so the next read could still fetch it.
  EXPECT_EQ(host.reads["a"], 1u);
}

TEST(FileWrites, EachWriteIsOneRequest) {
  // Mode 'w' sends append requests too, because each write carries just its own data. An empty
  // write is still sent, while tell, flush and both closes send nothing. The position is the sum
  // of the counts, 2 + 1 = 3. In the 'ab' case seek(0) resets it, so the following one-byte write
  // ends at 1. The explicit length 24 in the expected pause (22 characters of prefix and 2 data
  // bytes) is needed because the data contains a NUL, where a plain literal would end.
  expect_file_programs(
      {
          {"f = open('o', 'w')\n(f.write('ab'), f.write('c'), f.tell(), f.write(''), f.flush(), f.close(), "
           "f.close())\n",
           "ok (2, 1, 3, 0, None, None, None)",
           {"open: o, w", "Path.append_text: o, ab", "Path.append_text: o, c", "Path.append_text: o, "}},
          {"f = open('o', 'ab')\n(f.write(b'\\x00\\xff'), f.tell(), f.seek(0), f.write(b'z'), f.tell())\n",
           "ok (2, 2, 0, 1, 1)",
           {"open: o, ab", std::string("Path.append_bytes: o, \x00\xff", 24), "Path.append_bytes: o, z"}},
          {"with open('o', 'w') as f:\n    f.write('\xc3\xa9\\r\\n')\n(f.closed, f.name, f.mode, f.encoding)\n",
           "ok (True, 'o', 'w', 'utf-8')",
           {"open: o, w", "Path.append_text: o, \xc3\xa9\r\n"}},
      },
      {});
}

TEST(FileWrites, RefusalsSendNothing) {
  // On a file open for reading, the argument's type is checked before the mode: b.write('x')
  // reports the type, b.write(b'x') the missing support. Keywords are not counted, hence "0 given"
  // for data='x'. Once closed, the closed check comes before the mode check, so read() on a 'w'
  // file no longer says "not readable". The last program closes a file whose content was already
  // loaded, and the buffer is no longer served.
  expect_file_programs(
      {
          {kErr + "b = open('a', 'rb')\nt = open('a')\n"
                  "[err(lambda: b.write(b'x')), err(lambda: b.write('x')), err(lambda: t.write(b'x')),"
                  " err(lambda: t.write('x')), err(lambda: t.write()), err(lambda: t.write('x', 'y')),"
                  " err(lambda: t.write(data='x'))]\n",
           "ok [io.UnsupportedOperation('write'), TypeError(\"a bytes-like object is required, not 'str'\"),"
           " TypeError('write() argument must be str, not bytes'), io.UnsupportedOperation('not writable'),"
           " TypeError('write() takes exactly one argument (0 given)'),"
           " TypeError('write() takes exactly one argument (2 given)'),"
           " TypeError('write() takes exactly one argument (0 given)')]",
           {"open: a, rb", "open: a, r"}},
          {kErr +
               "f = open('a', 'w')\nf.close()\n"
               "[err(lambda: f.read()), err(lambda: f.write('x')), err(lambda: f.tell()), err(lambda: f.seek(0)),"
               " err(lambda: f.flush()), err(lambda: f.readable()), err(lambda: f.read(0)), err(lambda: f.readline()),"
               " f.close()]\n",
           "ok [ValueError('I/O operation on closed file.'), ValueError('I/O operation on closed file.'),"
           " ValueError('I/O operation on closed file.'), ValueError('I/O operation on closed file.'),"
           " ValueError('I/O operation on closed file.'), ValueError('I/O operation on closed file.'),"
           " ValueError('I/O operation on closed file.'), ValueError('I/O operation on closed file.'), None]",
           {"open: a, w"}},
          {kErr + "f = open('a')\nf.read()\nf.close()\n[err(lambda: f.read()), err(lambda: f.seek(0)), err(lambda: "
                  "f.__enter__())]\n",
           "ok [ValueError('I/O operation on closed file.'), ValueError('I/O operation on closed file.'),"
           " ValueError('I/O operation on closed file.')]",
           {"open: a, r", "Path.read_text: a"}},
      },
      {{"a", "text"}});
}

TEST(FileWrites, AFailedWriteLeavesThePosition) {
  RunHarness h;
  FileHost host;
  host.serve(h);
  // Must come after serve, since it replaces the host's append handler; with the order reversed
  // "bad" would be accepted.
  h.on_os_call("Path.append_text", [](const OsCallPause& p) {
    if (std::get<OsTextWrite>(p.request.args()).data == "bad") {
      return raises(ExcType::PermissionError, "[Errno 13] Permission denied: 'o'");
    }
    // The constant fits because "ok", the one accepted write, has two characters.
    return returns(TeskObject::integer(2));
  });
  auto r = h.run(
      "f = open('o', 'w')\nf.write('ok')\ntry:\n    f.write('bad')\nexcept PermissionError as e:\n    m = str(e)\n"
      "(m, f.tell(), f.seek(0, 2))\n");
  // tell and seek(0, 2) both answer 2, so the refused write changed neither the position nor the
  // length the file object knows.
  EXPECT_EQ(r.summary(), "ok (\"[Errno 13] Permission denied: 'o'\", 2, 2)");
}

// File handles the host hands in: the position is also the known length,
// "w" handles append, and update-mode handles read but refuse to write.
TEST(FileHandles, HostHandlesKeepTheirPositionAndMode) {
  // The handles all start at 5. In the Write case seek(0, 2) answers 5, though the table's text
  // has 7 characters, because nothing is fetched to find the end. The Read case loads the text and
  // continues from 5, giving 'fg' and ending at 7.
  struct Case {
    FileAccess access;
    bool binary;
    std::string source;
    std::string expected;
    std::vector<std::string> pauses;
  };
  const Case cases[] = {
      {FileAccess::Write,
       false,
       "(f.tell(), f.seek(0, 2), f.write('xy'), f.tell())\n",
       "ok (5, 5, 2, 7)",
       {"Path.append_text: h, xy"}},
      {FileAccess::Append,
       true,
       "(f.tell(), f.write(b'q'), f.tell(), f.mode)\n",
       "ok (5, 1, 6, 'ab')",
       {"Path.append_bytes: h, q"}},
      {FileAccess::Read, false, "(f.tell(), f.read(), f.tell())\n", "ok (5, 'fg', 7)", {"Path.read_text: h"}},
  };
  for (const Case& c : cases) {
    RunHarness h;
    FileHost host{{{"h", "abcdefg"}}, {}};
    host.serve(h);
    // The handle is bound to `f` before the program starts, so no open request appears among the
    // expected pauses.
    h.input("f", TeskObject::file_handle(TeskFileHandle{"h", FileMode{c.access, c.binary}, 5}));
    auto r = h.run(c.source);
    EXPECT_EQ(r.summary(), c.expected) << c.source;
    EXPECT_EQ(r.pause_lines(), c.pauses) << c.source;
  }
  // open() refuses modes with '+', so a handle from the host is how a program here comes to hold
  // one. writable() answers True for them even though write raises.
  for (FileAccess access : {FileAccess::ReadUpdate, FileAccess::WriteUpdate, FileAccess::AppendUpdate}) {
    RunHarness h;
    FileHost host{{{"h", "abc"}}, {}};
    host.serve(h);
    h.input("f", TeskObject::file_handle(TeskFileHandle{"h", FileMode{access, false}, 0}));
    auto r = h.run(
        "try:\n    f.write('x')\nexcept ValueError as e:\n    m = str(e)\n(m, f.read(), f.readable(), f.writable())\n");
    EXPECT_EQ(r.summary(), "ok (\"update modes ('+') are not yet supported\", 'abc', True, True)");
    // The single pause is the read, which shows that the refused write sent nothing. It is an
    // ASSERT because the next line indexes the list.
    ASSERT_EQ(r.pauses.size(), 1u);
    EXPECT_EQ(r.pauses[0].name, "Path.read_text");
  }
}

}  // namespace
}  // namespace jeq::interp
