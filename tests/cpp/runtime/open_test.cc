#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string_view>

#include "runtime/host_paths.h"
#include "runtime/reservation_hold.h"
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

// The refusal of workspace `v` by data directory `d` serving `w`, as far as
// the disagreement; `rest` is the rest of the text.
std::string serves_another(const std::string& d, const std::string& w, const std::string& v, const std::string& why) {
  return "data directory " + d + " serves workspace " + w + "; it cannot serve workspace " + v + ": " + why +
         "; open it with a data directory of its own, or, if it is that workspace and nothing else uses " + d +
         ", remove " + d + "/workspace to bind the data directory to it";
}

int shell(const std::string& command) { return ::system(command.c_str()); }

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void replace_with(const std::string& path, const std::string& bytes) {
  ASSERT_EQ(::unlink(path.c_str()), 0);
  std::ofstream out(path, std::ios::binary);
  out << bytes;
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
  const std::string other = canonicalize(b.path()).value();
  EXPECT_EQ(open_failure(trusted(b.path(), data)),
            std::make_pair(27, serves_another(data_canonical, served, other,
                                              "its identity " + other +
                                                  "/.jeq-runtime/workspace-id is another than the one recorded in " +
                                                  data_canonical + "/workspace")));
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
  ASSERT_EQ(shell("rm -rf '" + a.at(".jeq-runtime") + "'"), 0);
  EXPECT_EQ(open_failure(trusted(a.path(), data)),
            std::make_pair(27, serves_another(data_canonical, served, served,
                                              "its identity " + served +
                                                  "/.jeq-runtime/workspace-id is another than the one recorded in " +
                                                  data_canonical + "/workspace")));
}

// A copy keeps the identity's bytes but not the runtime directory that holds
// them, hard-linked files or not; a rename keeps both. The refusal says how
// the identity disagrees, names the record and what the open leaves
// unrecovered; following its advice binds the data directory anew.
TEST(RuntimeOpen, ACopyOrALossOfTheIdentityIsToldApart) {
  struct Case {
    const char* name;
    const char* change;  // shell commands over $W (the workspace) and $O (beside it)
    const char* why;     // with {V} the refused workspace's path, {D} the data directory's
  };
  const Case cases[] = {
      {"copy", "cp -a \"$W\" \"$O/v\"",
       "its identity {V}/.jeq-runtime/workspace-id is the one recorded in {D}/workspace, in another runtime "
       "directory than the recorded one: the workspace is a copy, or was moved to another file system or restored"},
      {"copy of hard links", "cp -al \"$W\" \"$O/v\"",
       "its identity {V}/.jeq-runtime/workspace-id is the one recorded in {D}/workspace, in another runtime "
       "directory than the recorded one: the workspace is a copy, or was moved to another file system or restored"},
      {"identity deleted", "mv \"$W\" \"$O/v\" && rm \"$O/v/.jeq-runtime/workspace-id\"",
       "its identity file {V}/.jeq-runtime/workspace-id is missing, so it cannot be matched with the one "
       "recorded in {D}/workspace"},
      {"identity damaged",
       "mv \"$W\" \"$O/v\" && rm \"$O/v/.jeq-runtime/workspace-id\" && "
       "printf JEQWSID1 > \"$O/v/.jeq-runtime/workspace-id\"",
       "its identity file {V}/.jeq-runtime/workspace-id is damaged, so it cannot be matched with the one "
       "recorded in {D}/workspace"},
      {"identity a link",
       "mv \"$W\" \"$O/v\" && cp \"$O/v/.jeq-runtime/workspace-id\" \"$O/id\" && "
       "ln -sf \"$O/id\" \"$O/v/.jeq-runtime/workspace-id\"",
       "its identity file {V}/.jeq-runtime/workspace-id is damaged, so it cannot be matched with the one "
       "recorded in {D}/workspace"},
      {"moved", "mv \"$W\" \"$O/v\"", nullptr},
  };
  auto fill = [](std::string text, const std::string& v, const std::string& d) {
    for (const auto& [key, value] : {std::make_pair(std::string("{V}"), v), std::make_pair(std::string("{D}"), d)})
      for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir outside;
    const std::string w = outside.at("w"), v = outside.at("v"), data = outside.at("data");
    ASSERT_EQ(::mkdir(w.c_str(), 0755), 0);
    ASSERT_TRUE(opened_ok(TransactionRuntime::open(trusted(w, data))));
    // An interrupted commit's directory, which the refusal must not hide.
    const std::string interrupted(64, 'a');
    ASSERT_EQ(::mkdir((w + "/.jeq-runtime/transactions/" + interrupted).c_str(), 0700), 0);
    ASSERT_EQ(shell("W='" + w + "' O='" + outside.path() + "'; " + c.change), 0);
    const std::string d = canonicalize(data).value(), served = canonicalize(outside.path()).value() + "/w";
    const std::string vc = canonicalize(v).value();
    if (c.why == nullptr) {
      ASSERT_EQ(::rmdir((v + "/.jeq-runtime/transactions/" + interrupted).c_str()), 0);
      auto opened = TransactionRuntime::open(trusted(v, data));
      ASSERT_TRUE(opened_ok(opened));
      continue;
    }
    // A copy or a moved tree keeps the commit whole for whichever open
    // goes through; a lost identity waits for the data directory.
    const bool copied = std::string_view(c.why).find("is a copy") != std::string_view::npos;
    const std::string left = copied ? " is kept whole, nothing lost: the files it replaced wait in its quarantine, "
                                      "and whichever open then succeeds rolls it back"
                                    : " is left unrecovered until the workspace opens with the data directory that "
                                      "began it";
    EXPECT_EQ(open_failure(trusted(v, data)),
              std::make_pair(27, serves_another(d, served, vc, fill(c.why, vc, d)) + "; the interrupted commit " +
                                     interrupted + " in " + vc + "/.jeq-runtime/transactions" + left));
    EXPECT_TRUE(exists(v + "/.jeq-runtime/transactions/" + interrupted));
    ASSERT_EQ(::rmdir((v + "/.jeq-runtime/transactions/" + interrupted).c_str()), 0);
    ASSERT_EQ(::unlink((data + "/workspace").c_str()), 0);
    EXPECT_TRUE(opened_ok(TransactionRuntime::open(trusted(v, data))));
  }
}

// A record from before records named the runtime directory holds the
// identity alone: the workspace it names opens and completes it, and a copy
// opened after that is told apart.
TEST(RuntimeOpen, ABareRecordIsCompletedByItsWorkspace) {
  TestDir outside;
  const std::string w = outside.at("w"), data = outside.at("data");
  ASSERT_EQ(::mkdir(w.c_str(), 0755), 0);
  ASSERT_TRUE(opened_ok(TransactionRuntime::open(trusted(w, data))));
  const std::string id = slurp(w + "/.jeq-runtime/workspace-id");
  ASSERT_EQ(id.size(), 40u);
  replace_with(data + "/workspace", "JEQSRV01" + id.substr(8) + "/the/first/path");
  ASSERT_TRUE(opened_ok(TransactionRuntime::open(trusted(w, data))));
  EXPECT_EQ(file_size(data + "/workspace"), 8 + 32 + 16 + 15);
  ASSERT_EQ(shell("cp -a '" + w + "' '" + outside.at("v") + "'"), 0);
  EXPECT_EQ(open_failure(trusted(outside.at("v"), data)).first, 27);
}

// A data directory inside its workspace serves that workspace whatever
// happened to the identity, and a copy opens with its copied one; given by
// its path to the copy's twin, it is still refused.
TEST(RuntimeOpen, TheDataDirectoryInsideItsWorkspaceAlwaysServesIt) {
  for (const char* change :
       {"rm \"$W/.jeq-runtime/workspace-id\"",
        "rm \"$W/.jeq-runtime/workspace-id\" && printf x > \"$W/.jeq-runtime/workspace-id\"",
        "ln -sf /dev/null \"$W/.jeq-runtime/workspace-id\"",
        "rm \"$W/.jeq-runtime/data/workspace\" && printf JEQSRV02 > \"$W/.jeq-runtime/data/workspace\"",
        "rm \"$W/.jeq-runtime/workspace-id\" && mkdir -p \"$W/.jeq-runtime/workspace-id/held\"",
        "rm \"$W/.jeq-runtime/workspace-id\" && mkfifo \"$W/.jeq-runtime/workspace-id\"",
        "rm \"$W/.jeq-runtime/data/workspace\" && mkdir -p \"$W/.jeq-runtime/data/workspace/held\"",
        "mkdir \"$W/.jeq-runtime/data/workspace.next\" && printf x > \"$W/.jeq-runtime/data/workspace\""}) {
    SCOPED_TRACE(change);
    RuntimeFixture f;
    f.file("x", "old");
    f.open();
    f.runtime.reset();
    ASSERT_EQ(shell("W='" + f.ws.path() + "'; " + change), 0);
    TransactionRuntime& rt = f.open();
    const auto id = f.preview("jeq_write('x', 'new')", "after");
    auto committed = rt.commit(id, 1);
    ASSERT_TRUE(committed.ok()) << committed.error().text();
    EXPECT_EQ(f.read("x"), "new");
    EXPECT_EQ(file_size(f.ws.at(".jeq-runtime/workspace-id")), 40);
    f.runtime.reset();
    ASSERT_TRUE(opened_ok(TransactionRuntime::open(f.config)));
  }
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

// A reservation file an earlier version left open to others may be locked
// through a descriptor opened then, which would make its transaction's
// commit wait for good: the open puts a fresh one in its place, which
// recovery then finds abandoned and removes, so that lock holds nothing the
// owner waits on.
TEST(RuntimeOpen, AReservationFileOpenToOthersIsReplaced) {
  RuntimeFixture f;
  f.open();
  f.runtime.reset();
  const std::string name(64, 'a');
  const std::string path = f.data_at("reservations/" + name);
  host::Fd earlier(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(earlier.valid());
  ASSERT_EQ(::fchmod(earlier.get(), 0644), 0);
  ASSERT_EQ(::flock(earlier.get(), LOCK_EX | LOCK_NB), 0);

  f.open();
  EXPECT_EQ(::access(path.c_str(), F_OK), -1);
  host::Fd reservations(::open(f.data_at("reservations").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto hold = ReservationHold::try_take(reservations.get(), vfs::digest_from_hex(name).value());
  ASSERT_TRUE(hold.ok()) << hold.error().text();
  EXPECT_TRUE(hold->has_value());
  struct stat now, old;
  ASSERT_EQ(::lstat(path.c_str(), &now), 0);
  ASSERT_EQ(::fstat(earlier.get(), &old), 0);
  EXPECT_NE(now.st_ino, old.st_ino);
  EXPECT_EQ(now.st_mode, S_IFREG | 0600);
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
