/*
 * Tests how a run takes its snapshot of the workspace: which limits it keeps, which host nodes it
 * refuses, and what it leaves out. The tests build a directory tree through the fixture, open the
 * runtime and run a tiny program, so a capture failure shows up as the error of that run. Several
 * add a file after a first successful run; the next run sees it, since the workspace is captured
 * again.
 */
#include <sys/file.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commit/seam.h"
#include "runtime/capture.h"
#include "support/runtime_fixture.h"
#include "support/tesk_render.h"

namespace jeq::runtime::testing {
namespace {

// The text of a run that must fail, after checking that it left the lock free.
std::string failure(RuntimeFixture& f, std::string_view code, std::string_view intent) {
  auto r = f.run(code, intent);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(f.lock_is_free());
  // A run that wrongly succeeds gives an empty text, so the caller's comparison fails as well and
  // error() is not asked of a success.
  if (r.ok()) return "";
  EXPECT_EQ(r.error().kind(), 2) << r.error().text();
  return r.error().text();
}

// Both outcomes become a string, so a failed run shows its error text in the comparison instead of
// stopping at the access to a missing result.
std::string result_of(const RunResult& r) {
  if (!r.ok()) return "error " + r.error().text();
  return interp::testing::render_tesk(r->result);
}

TEST(RuntimeCapture, DepthIsBoundedBelowTheRoot) {
  RuntimeFixture f;
  std::string path = "d";
  // The last round does not extend the path, so it ends naming the deepest directory that exists,
  // 128 levels below the root. The next "/d" is level 129, the first one refused.
  for (int level = 1; level <= 128; ++level) {
    f.dir(path);
    if (level < 128) path += "/d";
  }
  f.open();
  EXPECT_EQ(result_of(f.run("1 + 1", "deep")), "2");
  f.dir(path + "/d");
  EXPECT_EQ(failure(f, "1 + 1", "deeper"), "snapshot depth limit exceeded: observed 129, maximum 128");
}

TEST(RuntimeCapture, TheRootCountsAsOneNode) {
  RuntimeFixture f;
  f.config.limits.snapshot_max_nodes = 10;
  // Nine files and the root make exactly 10 nodes. The file f9 brings the count to 11.
  for (int i = 0; i < 9; ++i) f.file("f" + std::to_string(i), "x");
  f.open();
  EXPECT_EQ(result_of(f.run("1 + 1", "nine")), "2");
  f.file("f9", "x");
  EXPECT_EQ(failure(f, "1 + 1", "ten"), "snapshot node-count limit exceeded: observed 11, maximum 10");
}

TEST(RuntimeCapture, TotalFileBytesAreBounded) {
  RuntimeFixture f;
  f.config.limits.snapshot_max_file_bytes = 10;
  f.file("a", "12345");
  f.dir("d");
  f.file("d/b", "12345");
  f.open();
  EXPECT_EQ(result_of(f.run("1 + 1", "at the limit")), "2");
  // The sum runs over all directories: 5 bytes in the root and 5 in d reach the limit of 10, and
  // one more byte makes 11.
  f.file("d/c", "1");
  EXPECT_EQ(failure(f, "1 + 1", "over"), "snapshot total-file-bytes limit exceeded: observed 11, maximum 10");
}

TEST(RuntimeCapture, NodesTheSnapshotCannotHoldFailTheRun) {
  {
    RuntimeFixture f;
    f.dir("sub");
    ASSERT_EQ(::mkfifo(f.ws.at("sub/p").c_str(), 0644), 0);
    f.open();
    EXPECT_EQ(failure(f, "1", "fifo"), "unsupported host node at sub/p");
  }
  {
    RuntimeFixture f;
    // 0xff cannot occur in valid UTF-8. The message shows it as U+FFFD, whose bytes are EF BF BD,
    // and writes the root as ".".
    f.file(std::string("a\xff"), "x");
    f.open();
    EXPECT_EQ(failure(f, "1", "name"), "non-UTF-8 entry a\xEF\xBF\xBD below .");
  }
}

// A backslash would make the name another path: "x\.." the root, "c\d" the
// child of a directory c beside it.
TEST(RuntimeCapture, NamesHoldingABackslashAreUnsupportedNodes) {
  struct Case {
    std::vector<std::string> dirs;
    std::string file;
    std::string text;
  };
  const Case cases[] = {
      {{}, "x\\.", "unsupported host node at x\\."},
      {{}, "x\\..", "unsupported host node at x\\.."},
      {{}, "x\\..\\y", "unsupported host node at x\\..\\y"},
      {{"c"}, "c\\d", "unsupported host node at c\\d"},
      {{"sub"}, "sub/x\\..", "unsupported host node at sub/x\\.."},
      {{"sub", "sub/c"}, "sub/c\\d", "unsupported host node at sub/c\\d"},
      {{"sub"}, "sub/\\", "unsupported host node at sub/\\"},
  };
  for (const Case& c : cases) {
    RuntimeFixture f;
    // Directories are made in the order listed, so a parent has to stand before its child, as
    // "sub" does before "sub/c".
    for (const std::string& d : c.dirs) f.dir(d);
    f.file(c.file, "x");
    f.open();
    EXPECT_EQ(failure(f, "1", "backslash"), c.text) << c.file;
  }
  // A directory so named is refused alike, before anything below it is read.
  RuntimeFixture f;
  f.dir("x\\..");
  f.file("x\\../y", "x");
  f.open();
  EXPECT_EQ(failure(f, "1", "backslash directory"), "unsupported host node at x\\..");
}

TEST(RuntimeCapture, ADirectoryThatChangesBetweenItsStampsFailsTheRun) {
  RuntimeFixture f;
  f.dir("sub");
  f.open();
  struct Context {
    std::string victim;
    bool done = false;
  } context{f.ws.at("new"), false};
  // The callback is a lambda without captures and gets its state through the pointer. The done
  // flag limits the disturbance to the first time the point is reached.
  commit::seam::set(
      [](void* c, std::string_view point, uint64_t*) {
        auto* ctx = static_cast<Context*>(c);
        if (point != kCaptureListedSeam || ctx->done) return;
        ctx->done = true;
        const int fd = ::open(ctx->victim.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
      },
      &context);
  const std::string text = failure(f, "1", "changed");
  // The seam still points at the local context, and the last run of this test has to go
  // undisturbed, so it is cleared first.
  commit::seam::clear();
  // The file appears in the root between its two stamps.
  EXPECT_EQ(text.rfind("host node changed during capture at .: FileStamp { kind: Directory, ", 0), 0u) << text;
  EXPECT_NE(text.find(" -> FileStamp { kind: Directory, "), std::string::npos) << text;
  EXPECT_EQ(result_of(f.run("1", "settled")), "1");
}

TEST(RuntimeCapture, OnlyTheRootRuntimeDirectoryIsLeftOut) {
  RuntimeFixture f;
  f.dir("sub");
  f.dir("sub/.jeq-runtime");
  f.file("sub/.jeq-runtime/x", "kept");
  TransactionRuntime& rt = f.open();
  auto snapshot = capture_workspace(rt.workspace().root, rt.blobs().access(), CaptureLimits{});
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().text();
  EXPECT_EQ((*snapshot)->get(vfs::VPath::parse(".jeq-runtime").value()), nullptr);
  EXPECT_NE((*snapshot)->get(vfs::VPath::parse("sub/.jeq-runtime/x").value()), nullptr);
  EXPECT_EQ(result_of(f.run("jeq_read('sub/.jeq-runtime/x')", "read")), "'kept'");
  // No content was read while capturing: the file is read when the program asks.
  EXPECT_EQ(f.blob_count(), 1u);
}

// A one-segment protected pattern matches the last component at any depth:
// a directory named ".jeq-runtime" below the root cannot be listed.
TEST(RuntimeCapture, ListingBelowANestedRuntimeDirectory) {
  RuntimeFixture f;
  f.dir("sub");
  f.dir("sub/.jeq-runtime");
  f.file("sub/.jeq-runtime/x", "kept");
  f.open();
  const char* program =
      "try:\n"
      "    jeq_list('sub/.jeq-runtime')\n"
      "    r = 'listed'\n"
      "except PermissionError as e:\n"
      "    r = str(e)\n"
      "r";
  EXPECT_EQ(result_of(f.run(program, "list")), "\"[Errno 13] Permission denied: 'sub/.jeq-runtime'\"");
}

}  // namespace
}  // namespace jeq::runtime::testing
