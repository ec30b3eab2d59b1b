// What a listing of a transaction's kept places reports: each node mapped
// back to the path it was kept for, the directories a keep made on the way
// entered, and nothing that names no path of the commit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/kept_listing.h"
#include "vfs/digest.h"

namespace jeq::runtime::testing {
namespace {

namespace fs = std::filesystem;

// Checks list_kept_nodes against real directory trees in a temporary directory. SetUp creates the
// transaction's place under "kept" and opens the root, make fills the place from short entry
// names, and listed runs the listing and renders each node as "path <- place". Expected lists are
// compared whole, so the order of the nodes counts too. The descriptor stays on the root, which
// lets a test remove or replace "kept" beneath it.
store::TransactionId id_of(uint8_t b) {
  store::TransactionId id{};
  id.fill(b);
  return id;
}

class KeptListing : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/jeq-kept-listing-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    place_ = root_ / "kept" / vfs::digest_hex(id_);
    fs::create_directories(place_);
    fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    ::close(fd_);
    fs::remove_all(root_);
  }

  // `entries` below the transaction's place: a name ending in "/" is a
  // directory, one ending in "@" a link, any other a file.
  void make(const std::vector<std::string>& entries) const {
    for (std::string e : entries) {
      if (e.ends_with('/')) {
        fs::create_directories(place_ / e);
      } else if (e.ends_with('@')) {
        e.pop_back();
        fs::create_directories((place_ / e).parent_path());
        // The target does not exist, so the link can only be listed as itself.
        fs::create_symlink("elsewhere", place_ / e);
      } else {
        fs::create_directories((place_ / e).parent_path());
        std::ofstream(place_ / e) << "kept";
      }
    }
  }

  // Each reported node as "path <- place below the transaction's place".
  std::vector<std::string> listed(const std::vector<std::string>& plan_paths, bool with_plan = true) const {
    commit::CommitPlan plan;
    for (const std::string& p : plan_paths) {
      commit::PlanOperation op;
      op.path = vfs::VPath::parse(p).value();
      plan.operations.push_back(std::move(op));
    }
    // A null plan is a different request from an empty one: it asks for every leaf under its own
    // name.
    auto nodes = list_kept_nodes(fd_, id_, with_plan ? &plan : nullptr);
    EXPECT_TRUE(nodes.ok());
    std::vector<std::string> out;
    if (!nodes.ok()) return out;
    // Places are reported relative to the workspace, although the temporary root itself stands
    // where .jeq-runtime would be.
    const std::string prefix = ".jeq-runtime/kept/" + vfs::digest_hex(id_) + "/";
    for (const commit::KeptNode& k : *nodes) {
      EXPECT_EQ(k.transaction, id_);
      EXPECT_TRUE(k.place.starts_with(prefix)) << k.place;
      out.push_back(k.path.text() + " <- " + k.place.substr(prefix.size()));
    }
    return out;
  }

  const store::TransactionId id_ = id_of(7);
  fs::path root_, place_;
  int fd_ = -1;
};

struct Case {
  const char* name;
  std::vector<std::string> plan, entries, want;
};

// A plan path matches its own name first, so "v.1" is not read as a later keep of "v". Otherwise a
// numeric suffix is stripped: "a.12" gives "a", while "a.01", "a.x" and "a." match nothing. A
// directory is entered when it lies above a plan path: with "d" and "d/x" planned, a kept "d/x" is
// reported alone, but if only "d/other" is there, "d" itself is reported.
TEST_F(KeptListing, MapsEachPlaceBackToItsPath) {
  const std::vector<Case> cases = {
      {"a kept file", {"a", "b"}, {"a"}, {"a <- a"}},
      {"later keeps of one path", {"a"}, {"a", "a.1", "a.12"}, {"a <- a", "a <- a.1", "a <- a.12"}},
      {"a number that is no place number", {"a"}, {"a.01", "a.x", "a."}, {}},
      {"a name that is a path as it stands", {"v.1", "v"}, {"v.1"}, {"v.1 <- v.1"}},
      {"a numbered name whose stripped name is no path", {"a"}, {"c.1", "stray"}, {}},
      {"nested, through the directories a keep made",
       {"d/e/f"},
       {"d/e/f", "d/e/f.1"},
       {"d/e/f <- d/e/f", "d/e/f <- d/e/f.1"}},
      {"a kept directory with what it held", {"d"}, {"d/x", "d/y/"}, {"d <- d"}},
      {"a kept link, never followed", {"l"}, {"l@"}, {"l <- l"}},
      {"a directory above a path that holds no kept node", {"d", "d/x"}, {"d/other"}, {"d <- d"}},
      {"a directory above a path that holds one", {"d", "d/x"}, {"d/x"}, {"d/x <- d/x"}},
      {"a directory that is no path and above none", {"a"}, {"z/a"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty place, or entries of the previous one would appear in its
    // listing.
    fs::remove_all(place_);
    fs::create_directories(place_);
    make(c.entries);
    EXPECT_EQ(listed(c.plan), c.want);
  }
}

// With no paths to match, "a.1" keeps its suffix. Directories are entered down to their leaves,
// and an empty one counts as a leaf.
TEST_F(KeptListing, WithoutAPlanReportsEachLeafAtItsOwnPlace) {
  make({"a", "a.1", "d/e/f", "empty/", "l@"});
  EXPECT_EQ(listed({}, false),
            (std::vector<std::string>{"a <- a", "a.1 <- a.1", "d/e/f <- d/e/f", "empty <- empty", "l <- l"}));
}

// Both a missing "kept" and a regular file in its place must give a successful, empty listing,
// since listed also expects the call to succeed.
TEST_F(KeptListing, NothingKeptIsAnEmptyListing) {
  fs::remove_all(root_ / "kept");
  EXPECT_EQ(listed({"a"}), std::vector<std::string>{});
  std::ofstream(root_ / "kept") << "not a directory";
  EXPECT_EQ(listed({"a"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace jeq::runtime::testing
