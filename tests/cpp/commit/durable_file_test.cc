// Small internal files written under a temporary name and moved into place.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../host/test_dir.h"
#include "call_log.h"
#include "commit/durable_file.h"

namespace jeq::commit::testing {
namespace {

using jeq::testing::TestDir;
using Step = DurableFileError::Step;

// An open that fails gives "<missing>", while an empty file gives an empty string, so the tests
// can tell the two apart. At most 64 bytes are read, enough for the short texts used here.
std::string content(const TestDir& d, const char* name) {
  int fd = ::open(d.at(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  char buf[64];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// Names starting with a dot are skipped, which drops "." and "..", unless they are temporary
// names: a leftover temporary therefore raises the count.
size_t entries(const TestDir& d) {
  size_t n = 0;
  DIR* dir = ::opendir(d.path().c_str());
  while (struct dirent* e = ::readdir(dir)) n += e->d_name[0] != '.' || is_temporary_name(e->d_name);
  ::closedir(dir);
  return n;
}

TEST(DurableFile, FlushedWholeBeforeItsNameAppears) {
  TestDir d;
  CallLog log(d.path());
  {
    Observing on(log);
    auto fd = write_durable_file(d.fd(), "plan", as_bytes("contents"));
    ASSERT_TRUE(fd.ok());
    ASSERT_EQ(::write(fd->get(), "+", 1), 1);  // positioned after the bytes
  }
  // The directory's own sync is expected under its last path component, so "/tmp/abc" gives "sync
  // abc".
  std::string dir = d.path().substr(d.path().rfind('/') + 1);
  // The order is the point: bytes synced before the rename keep the final name from ever standing
  // for unflushed contents, and the directory sync after it makes the new name itself durable.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"create <tmp>", "write <tmp>", "sync <tmp>", "rename <tmp> -> plan",
                                                 "sync " + dir}));
  EXPECT_EQ(content(d, "plan"), "contents+");
  EXPECT_EQ(entries(d), 1u);
}

TEST(DurableFile, AnExistingNameIsNeverReplaced) {
  TestDir d;
  ASSERT_TRUE(write_durable_file(d.fd(), "journal", as_bytes("first")).ok());
  auto again = write_durable_file(d.fd(), "journal", as_bytes("second"));
  ASSERT_FALSE(again.ok());
  // A plain rename would replace the first file silently; here the install step has to fail with
  // EEXIST.
  EXPECT_EQ(again.error().step, Step::Install);
  EXPECT_EQ(again.error().error.text(), "File exists (os error 17)");
  EXPECT_EQ(content(d, "journal"), "first");
  EXPECT_EQ(entries(d), 1u);
}

TEST(DurableFile, AFailedStepLeavesNoTemporary) {
  struct Case {
    size_t fail_at;
    Step step;
    bool named;
  };
  // fail_at counts calls from 0 in the order create, write, sync, rename, directory sync. At 4 the
  // rename has already happened, so the error comes back with the file in place under its final
  // name.
  for (const Case& c : {Case{0, Step::Create, false}, Case{1, Step::Write, false}, Case{2, Step::Sync, false},
                        Case{3, Step::Install, false}, Case{4, Step::SyncDirectory, true}}) {
    SCOPED_TRACE(c.fail_at);
    TestDir d;
    CallLog log(d.path());
    log.fail_at = c.fail_at;
    Observing on(log);
    auto r = write_durable_file(d.fd(), "commit-complete", as_bytes("m"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().step, c.step);
    EXPECT_EQ(content(d, "commit-complete") != "<missing>", c.named);
    EXPECT_EQ(entries(d), c.named ? 1u : 0u);
  }
}

TEST(DurableFile, TemporaryNames) {
  for (const char* yes : {".jeq-commit-12-0.tmp", ".jeq-commit-x.tmp"}) EXPECT_TRUE(is_temporary_name(yes)) << yes;
  // ".jeq-commit-.tmp" has the right prefix and suffix but nothing between them.
  for (const char* no : {"plan", "journal", "commit-complete", ".jeq-runtime-owner", "00000000", "00000000.link",
                         "00000000.dir", ".jeq-commit-.tmp", ".jeq-blob-1-0.tmp", "x.retired",
                         "ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12"}) {
    EXPECT_FALSE(is_temporary_name(no)) << no;
  }
}

}  // namespace
}  // namespace jeq::commit::testing
