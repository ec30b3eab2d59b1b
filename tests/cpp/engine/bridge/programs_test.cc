// Whole programs served by the bridge, as a run path serves them.
#include <gtest/gtest.h>

#include "support/engine_harness.h"

namespace jeq::engine::testing {
namespace {

// Each test gets a fresh harness, and its programs run against this small tree. The tree holds one
// file for each special case: ".env" is matched by a protected pattern, and "bin.dat" is not valid
// UTF-8.
class EngineProgramsTest : public ::testing::Test {
 protected:
  EngineProgramsTest() {
    h.tree().file("README.md", "# Fixture\n").file(".env", "TOKEN=1\n").file("src/app.py", "print('app')\n");
    // 0xff cannot start a UTF-8 sequence, so reading this file as text fails at position 0.
    h.tree().file("bin.dat", "\xff\xfe");
  }
  EngineHarness h;
};

TEST_F(EngineProgramsTest, ToolsReadAndChangeTheWorkspace) {
  // The program makes six host calls: two writes, a mkdir with its parent, a read, a recursive
  // remove and a read that is denied. Its last expression gathers the results, so one summary
  // checks them all.
  EngineReport r = h.run(
      "n = jeq_write('out.txt', 'h\xc3\xa9llo')\n"
      "jeq_mkdir('d/e')\n"
      "w = jeq_write('d/e/f.bin', b'xy')\n"
      "r = jeq_read('out.txt')\n"
      "jeq_remove('d', recursive=True)\n"
      "try:\n"
      "    jeq_read('.env')\n"
      "except PermissionError as e:\n"
      "    denied = e\n"
      "(n, w, r, denied)\n");
  // The write returns 5 because it counts characters for text; the same text is 6 bytes, as é
  // takes two.
  EXPECT_EQ(r.summary(), "ok (5, 2, 'h\xc3\xa9llo', PermissionError(\"[Errno 13] Permission denied: '.env'\"))");
  EXPECT_EQ(r.denials(), "denied .env **/.env Read\n");
  // The directory "d" was both made and removed during the run, so only "out.txt" is left as a net
  // change.
  EXPECT_EQ(r.diff(), "diff create out.txt\n");
  // The denied read counts as a call too, although it adds nothing to the bytes read.
  EXPECT_EQ(r.run.counters.os_calls, 6u);
  // 6 bytes of text plus the 2 bytes of b'xy'.
  EXPECT_EQ(r.run.counters.write_bytes, 8u);
  EXPECT_EQ(r.run.counters.read_bytes, 6u);
  // The recursive removal meets two entries below "d": "e" and "e/f.bin".
  EXPECT_EQ(r.run.counters.directory_entries, 2u);
  EXPECT_EQ(r.run.counters.denied_accesses, 1u);
  for (const vfs::OverlayEffect& e : r.overlay->effects()) EXPECT_EQ(e.origin, vfs::EffectOrigin::TeskToolCall);
}

TEST_F(EngineProgramsTest, ProgramOutcomes) {
  // The first case ends the run over its budget, whereas the wrong arguments, the undecodable file
  // and the outside path surface as ordinary Python exceptions. A path is shown as the program
  // wrote it, so "/etc/passwd" stays absolute in its message.
  const std::pair<std::string, std::string> cases[] = {
      {"jeq_read('a' * 16385)", "failed execution budget failure: path bytes limit exceeded: 16385 > 16384"},
      {"jeq_read('a', False, 1)", "TypeError: jeq_read() takes at most 2 arguments (3 given)"},
      {"jeq_read()", "TypeError: jeq_read() missing required argument \"path\""},
      {"jeq_remove('missing', missing_ok=True)", "ok None"},
      {"try:\n    jeq_remove('missing')\nexcept FileNotFoundError as e:\n    x = e\nx",
       "ok FileNotFoundError(\"[Errno 2] No such file or directory: 'missing'\")"},
      {"jeq_read('bin.dat')",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
      {"jeq_patch('src/app.py', 'app', 'tool')", "ok 1"},
      {"jeq_read('/etc/passwd')", "PermissionError: [Errno 13] Permission denied: '/etc/passwd'"},
  };
  for (const auto& [source, want] : cases) EXPECT_EQ(h.run(source).summary(), want) << source;
}

TEST_F(EngineProgramsTest, BudgetsEndTheRun) {
  // The fourth call is counted before it is refused, which gives "4 > 3". Its write does not
  // happen, while the three writes served earlier stay in the diff.
  h.config().budget.max_os_calls = 3;
  EngineReport r = h.run("jeq_write('f0', 'x')\njeq_write('f1', 'x')\njeq_write('f2', 'x')\njeq_write('f3', 'x')\n");
  EXPECT_EQ(r.summary(), "failed execution budget failure: OS calls limit exceeded: 4 > 3");
  EXPECT_EQ(r.diff(), "diff create f0\ndiff create f1\ndiff create f2\n");
  // The call limit is put back so that the checks below can fail only on the result size.
  h.config().budget.max_os_calls = 10000;

  h.config().budget.max_result_bytes = 200;
  // The size measures the value in memory and not its printed text: three integers come to 216 and
  // one to 144, so 200 lies between them.
  EXPECT_EQ(h.run("[1, 2, 3]").summary(), "failed execution budget failure: result bytes limit exceeded: 216 > 200");
  EngineReport sized = h.run("[1]");
  EXPECT_EQ(sized.run.counters.result_bytes, 144u);
}

TEST_F(EngineProgramsTest, PrintedTextIsKeptUpToTheOutputLimit) {
  EngineReport r = h.run("print('hé', 1)\nprint()\n2");
  EXPECT_EQ(r.summary(), "ok 2");
  EXPECT_EQ(r.run.printed, "hé 1\n\n");
  // Output is counted in UTF-8 bytes: "hé 1" and its newline make 6, and the empty print adds 1.
  EXPECT_EQ(r.run.counters.output_bytes, 7u);

  h.config().budget.max_output_bytes = 5;
  // Catching the refused write does not save the run: it ends over its
  // budget, with the text that fitted kept.
  EngineReport over = h.run("print('abc')\ntry:\n    print('de')\nexcept MemoryError:\n    pass\n1");
  EXPECT_EQ(over.summary(), "failed execution budget failure: output bytes limit exceeded: 6 > 5");
  EXPECT_EQ(over.run.printed, "abc\n");
  EXPECT_EQ(over.run.counters.output_bytes, 4u);
  // A run that passes the limit stops serving the host at its next pause.
  EngineReport stopped = h.run("try:\n    print('abcdef')\nexcept MemoryError:\n    pass\njeq_write('f', 'x')");
  EXPECT_EQ(stopped.summary(), "failed execution budget failure: output bytes limit exceeded: 6 > 5");
  EXPECT_EQ(stopped.diff(), "");
}

TEST_F(EngineProgramsTest, RaisedExceptionsAreAdmittedOrRefused) {
  const std::string raising = "x = 1\nraise ValueError('bad')\n";
  EngineReport r = h.run(raising);
  EXPECT_EQ(r.summary(), "ValueError: bad");
  ASSERT_TRUE(r.run.failure.has_value());
  EXPECT_EQ(r.run.failure->text(),
            "Tesk Runtime failure: Traceback (most recent call last):\n"
            "  File \"<jeq>\", line 2, in <module>\n"
            "    raise ValueError('bad')\n"
            "ValueError: bad");
  // The size is measured from the real exception, so the limit can be set exactly one byte below
  // it without fixing the size as a number here.
  const uint64_t size = exception_size(*r.run.raised());
  h.config().budget.max_exception_bytes = size - 1;
  EXPECT_EQ(h.run(raising).summary(), "failed execution budget failure: exception bytes limit exceeded: " +
                                          std::to_string(size) + " > " + std::to_string(size - 1));
  // The default limit returns first; otherwise the compile error below could be reported as an
  // oversized exception.
  h.config().budget.max_exception_bytes = 262144;
  EngineReport c = h.run("def (:\n");
  ASSERT_TRUE(c.run.failure.has_value());
  // A search anchored at position 0 tests for the prefix alone, which leaves the parser's own
  // wording free to change.
  EXPECT_EQ(c.run.failure->text().rfind("Tesk Compile failure: ", 0), 0u) << c.run.failure->text();
}

}  // namespace
}  // namespace jeq::engine::testing
