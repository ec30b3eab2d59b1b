#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "runtime/host_paths.h"
#include "runtime/runtime.h"
#include "support/runtime_fixture.h"

namespace jeq::runtime::testing {
namespace {

using jeq::testing::TestDir;

// The error text of an open that must fail, and its kind.
std::pair<int, std::string> open_failure(const RuntimeConfig& config) {
  auto opened = TransactionRuntime::open(config);
  EXPECT_FALSE(opened.ok());
  if (opened.ok()) return {-1, ""};
  return {opened.error().kind(), opened.error().text()};
}

template <class Opened>
bool opened_ok(const Opened& opened) {
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().text());
  return opened.ok();
}

RuntimeConfig trusted(const std::string& workspace, const std::string& data) {
  return assemble_runtime_config(workspace, data, policy::PolicyProfile::Balanced, std::nullopt, std::nullopt);
}

class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& to) {
    char* cwd = ::getcwd(nullptr, 0);
    saved_ = cwd;
    std::free(cwd);
    EXPECT_EQ(::chdir(to.c_str()), 0);
  }
  ~ScopedChdir() { (void)::chdir(saved_.c_str()); }

 private:
  std::string saved_;
};

TEST(RuntimeOpen, ProtectedDataDirectoryIsLaidOutInsideTheWorkspace) {
  RuntimeFixture f;
  TransactionRuntime& rt = f.open();
  struct stat st;
  for (const char* d : {".jeq-runtime", ".jeq-runtime/transactions", ".jeq-runtime/data", ".jeq-runtime/data/blobs"}) {
    ASSERT_EQ(::lstat(f.ws.at(d).c_str(), &st), 0) << d;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
  }
  EXPECT_EQ(file_size(f.ws.at(".jeq-runtime/commit.lock")), 0);
  EXPECT_EQ(file_size(f.data_at("transactions.lock")), 90);
  EXPECT_EQ(file_size(f.data_at("transactions.jeq")), 8);
  EXPECT_EQ(f.blob_count(), 0u);
  const RecoveryReport& report = rt.startup_report();
  EXPECT_EQ(report.finalized_commits + report.rolled_back + report.cleaned + report.orphaned, 0u);
  EXPECT_TRUE(report.conflicts.empty());
  EXPECT_EQ(rt.startup_recovered(), 0u);
  EXPECT_EQ(rt.workspace().path, canonicalize(f.ws.path()).value());

  // A second runtime on the same workspace keeps its own previews.
  auto second = TransactionRuntime::open(f.config);
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_NE(second->get(), &rt);
  ASSERT_TRUE(f.run("1 + 1", "first").ok());
  EXPECT_EQ(rt.previews().len().value(), 1u);
  EXPECT_EQ((*second)->previews().len().value(), 0u);
  EXPECT_NE(&(*second)->previews(), &rt.previews());
}

TEST(RuntimeOpen, OverlappingTrustedDataDirectoriesAreRefusedBeforeAnythingIsCreated) {
  TestDir ws, outside;
  {
    ScopedChdir in(ws.path());
    EXPECT_EQ(open_failure(trusted(ws.path(), "inner/data")),
              std::make_pair(10, "trusted data directory inner/data must be disjoint from workspace " + ws.path()));
  }
  EXPECT_FALSE(exists(ws.at("inner")));
  EXPECT_FALSE(exists(ws.at(".jeq-runtime")));

  // A link outside that resolves into the workspace.
  ASSERT_EQ(::symlink(ws.path().c_str(), outside.at("into").c_str()), 0);
  const std::string through_link = outside.at("into/data");
  EXPECT_EQ(open_failure(trusted(ws.path(), through_link)),
            std::make_pair(10,
                           "trusted data directory " + through_link + " must be disjoint from workspace " + ws.path()));
  EXPECT_FALSE(exists(ws.at("data")));
  // A data directory holding the workspace, and the workspace itself.
  ASSERT_EQ(::mkdir(outside.at("ws").c_str(), 0755), 0);
  EXPECT_EQ(open_failure(trusted(outside.at("ws"), outside.path())).first, 10);
  EXPECT_EQ(open_failure(trusted(ws.path(), ws.path() + "/.")).first, 10);
}

TEST(RuntimeOpen, TrustedDataDirectoriesAreCreatedAndPinned) {
  TestDir ws, outside;
  const std::string nested = outside.at("a/b/data");
  auto opened = TransactionRuntime::open(trusted(ws.path(), nested));
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  EXPECT_EQ(file_size(nested + "/transactions.lock"), 90);
  EXPECT_TRUE(exists(nested + "/blobs"));
  EXPECT_FALSE(exists(ws.at(".jeq-runtime/data")));
  EXPECT_TRUE(exists(ws.at(".jeq-runtime/commit.lock")));

  ASSERT_EQ(::mkdir(outside.at("real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(outside.at("real").c_str(), outside.at("link").c_str()), 0);
  EXPECT_EQ(open_failure(trusted(ws.path(), outside.at("link"))),
            std::make_pair(0, "verify trusted data directory at " + outside.at("link") +
                                  ": internal JEQ path is not a real directory"));
  {
    const int fd = ::open(outside.at("file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  EXPECT_EQ(open_failure(trusted(ws.path(), outside.at("file"))),
            std::make_pair(0,
                           "create trusted data directory at " + outside.at("file") + ": File exists (os error 17)"));
}

// A data directory serves the workspace it was first opened for: its
// transactions' commit directories are in that workspace, and recovery
// elsewhere would settle them from the wrong tree. The workspace is known
// by the identity its runtime directory keeps, not by the path it is named
// by.
TEST(RuntimeOpen, ADataDirectoryServesOneWorkspace) {
  TestDir a, b, outside;
  const std::string data = outside.at("data");
  auto first = TransactionRuntime::open(trusted(a.path(), data));
  ASSERT_TRUE(opened_ok(first));
  const std::string served = canonicalize(a.path()).value();
  const std::string data_canonical = canonicalize(data).value();
  EXPECT_EQ(open_failure(trusted(b.path(), data)),
            std::make_pair(27, "data directory " + data_canonical + " serves workspace " + served +
                                   "; it cannot serve workspace " + canonicalize(b.path()).value()));
  EXPECT_EQ(file_size(b.at(".jeq-runtime/workspace-id")), 40);

  // The same workspace through a link, or spelt otherwise, while the first
  // runtime is still open.
  ASSERT_EQ(::symlink(a.path().c_str(), outside.at("alias").c_str()), 0);
  for (const std::string& spelt : {outside.at("alias"), a.path() + "/./", outside.at("alias") + "//."}) {
    auto again = TransactionRuntime::open(trusted(spelt, data));
    EXPECT_TRUE(opened_ok(again)) << spelt;
  }
  // A workspace made anew at the served path is another workspace.
  first->reset();
  ASSERT_EQ(::system(("rm -rf '" + a.at(".jeq-runtime") + "'").c_str()), 0);
  EXPECT_EQ(open_failure(trusted(a.path(), data)),
            std::make_pair(27, "data directory " + data_canonical + " serves workspace " + served +
                                   "; it cannot serve workspace " + served));
}

TEST(RuntimeOpen, AnEmptyTrustedDataDirectoryCannotBeMadeAbsolute) {
  TestDir ws, elsewhere;
  ScopedChdir in(elsewhere.path());
  EXPECT_EQ(open_failure(trusted(ws.path(), "")),
            std::make_pair(0, std::string("resolve trusted data directory at : cannot make an empty path absolute")));
}

TEST(RuntimeOpen, AMissingWorkspaceIsRefused) {
  TestDir outside;
  const std::string missing = outside.at("missing");
  EXPECT_EQ(open_failure(trusted(missing, outside.at("data"))),
            std::make_pair(10, "trusted data directory " + outside.at("data") + " must be disjoint from workspace " +
                                   missing));
  EXPECT_FALSE(exists(outside.at("data")));
  const RuntimeConfig protected_config =
      assemble_runtime_config(missing, std::nullopt, policy::PolicyProfile::Balanced, std::nullopt, std::nullopt);
  EXPECT_EQ(open_failure(protected_config),
            std::make_pair(2,
                           std::string("canonicalize workspace capability: No such file or directory (os error 2)")));
}

TEST(HostPaths, AbsoluteFormIsLexical) {
  struct Case {
    std::string path;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/a/b/../c", "/a/c"}, {"/a/./b//", "/a/b"}, {"/..", std::nullopt}, {"/a/../..", std::nullopt}, {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(absolute_form(c.path), c.expected) << c.path;
  char* cwd = ::getcwd(nullptr, 0);
  const std::string here = cwd;
  std::free(cwd);
  EXPECT_EQ(absolute_form(""), here);
  EXPECT_EQ(absolute_form("x/y"), here + "/x/y");
}

TEST(HostPaths, CanonicalFormsReachThroughTheNearestAncestor) {
  TestDir d;
  ASSERT_EQ(::symlink(d.path().c_str(), d.at("link").c_str()), 0);
  const std::string real = canonicalize(d.path()).value();
  EXPECT_EQ(canonical_through_ancestor(d.at("link/x/y")), real + "/x/y");
  EXPECT_EQ(canonical_through_ancestor(d.at("link")), real);
  EXPECT_EQ(make_absolute("").error().text(), "cannot make an empty path absolute");
  EXPECT_EQ(make_absolute("/a/./b/../c").value(), "/a/b/../c");
}

}  // namespace
}  // namespace jeq::runtime::testing
