// Pinning the parents of a plan.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commit/parents.h"
#include "commit_fixture.h"

namespace jeq::commit::testing {
namespace {

std::vector<std::string> keys(const PinnedParents& p) {
  std::vector<std::string> out;
  for (const auto& [k, fd] : p) out.push_back(k.text());
  return out;
}

TEST(Parents, EachParentIsPinnedOnce) {
  Workspace w;
  w.dir("d");
  auto root_only = w.prepare([](vfs::Overlay& ov) {
    ASSERT_TRUE(ov.write_file(P("a"), B("1")).ok());
    ASSERT_TRUE(ov.write_file(P("b"), B("2")).ok());
  });
  auto pinned = pin_commit_parents(w.root(), root_only.reads, root_only.plan.operations);
  ASSERT_TRUE(pinned.ok()) << pinned.error().text();
  EXPECT_EQ(keys(*pinned), std::vector<std::string>{"."});
  EXPECT_NE(pinned->at(P(".")).get(), w.root());

  auto below = w.prepare([](vfs::Overlay& ov) {
    ASSERT_TRUE(ov.write_file(P("d/x"), B("1")).ok());
    ASSERT_TRUE(ov.write_file(P("d/y"), B("2")).ok());
    ASSERT_TRUE(ov.create_dir(P("n"), 0755).ok());
    ASSERT_TRUE(ov.write_file(P("n/z"), B("3")).ok());
  });
  pinned = pin_commit_parents(w.root(), below.reads, below.plan.operations);
  ASSERT_TRUE(pinned.ok()) << pinned.error().text();
  // "n" is recorded absent: the commit creates it and pins it then.
  EXPECT_EQ(keys(*pinned), (std::vector<std::string>{".", "d"}));
}

// A file or link the plan replaces by a directory is no parent to pin: the
// directory is made first and pinned then. A parent replaced by a link to a
// directory is not followed, and is stale.
TEST(Parents, ADirectoryThePlanMakesInPlaceOfAFileIsPinnedWhenMade) {
  Workspace w;
  w.file("x", "was a file");
  w.link("l", "elsewhere");
  w.dir("d");
  w.dir("real");
  auto p = w.prepare([](vfs::Overlay& ov) {
    ASSERT_TRUE(ov.remove_file(P("x")).ok());
    ASSERT_TRUE(ov.create_dir(P("x"), 0755).ok());
    ASSERT_TRUE(ov.write_file(P("x/y"), B("y")).ok());
    ASSERT_TRUE(ov.remove_file(P("l")).ok());
    ASSERT_TRUE(ov.create_dir(P("l"), 0755).ok());
    ASSERT_TRUE(ov.write_file(P("l/f"), B("f")).ok());
    ASSERT_TRUE(ov.write_file(P("d/new"), B("n")).ok());
  });
  auto pinned = pin_commit_parents(w.root(), p.reads, p.plan.operations);
  ASSERT_TRUE(pinned.ok()) << pinned.error().text();
  EXPECT_EQ(keys(*pinned), (std::vector<std::string>{".", "d"}));

  ASSERT_EQ(::rmdir(w.at("d").c_str()), 0);
  w.link("d", "real");
  auto through = pin_commit_parents(w.root(), p.reads, p.plan.operations);
  ASSERT_FALSE(through.ok());
  // The link is no directory; the root it changed is still one.
  EXPECT_EQ(through.error().text(), "commit dependencies are stale (1 conflict(s))");
  EXPECT_EQ(conflict_path(through.error().get<Stale>()->conflicts[0]), P("d"));
}

// A parent the run only wrote into is pinned as the directory there now,
// whatever its stamp; one it listed is pinned only unchanged. Every parent
// is examined, without a limit.
TEST(Parents, ChangedParentsAreStaleWithoutALimit) {
  Workspace w;
  for (const char* d : {"p", "q", "r", "s"}) w.dir(d);
  auto p = w.prepare([](vfs::Overlay& ov) {
    ASSERT_TRUE(ov.list_dir(P("s")).ok());
    for (const char* f : {"p/f", "q/f", "r/f", "s/f"}) ASSERT_TRUE(ov.write_file(P(f), B("x")).ok());
  });
  EXPECT_EQ(p.reads.at(P("p")).metadata, vfs::MetadataDependency(vfs::PresentAs{vfs::NodeKind::Directory}));
  // Set explicitly: a file created within the same clock tick as the capture
  // would leave the directory's times as they were.
  struct timespec times[2] = {{1, 0}, {1, 0}};
  for (const char* d : {"p", "s"}) ASSERT_EQ(::utimensat(AT_FDCWD, w.at(d).c_str(), times, 0), 0);
  ASSERT_EQ(::chmod(w.at("q").c_str(), 0700), 0);
  w.file("r/sibling", "s");
  auto one = pin_commit_parents(w.root(), p.reads, p.plan.operations);
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error().text(), "commit dependencies are stale (1 conflict(s))");
  EXPECT_EQ(conflict_path(one.error().get<Stale>()->conflicts[0]), P("s"));

  ASSERT_EQ(::rmdir(w.at("p").c_str()), 0);
  ASSERT_EQ(::unlink(w.at("r/sibling").c_str()), 0);
  ASSERT_EQ(::rmdir(w.at("r").c_str()), 0);
  w.file("r", "now a file");
  auto three = pin_commit_parents(w.root(), p.reads, p.plan.operations);
  ASSERT_FALSE(three.ok());
  EXPECT_EQ(three.error().text(), "commit dependencies are stale (3 conflict(s))");
  const auto* stale = three.error().get<Stale>();
  ASSERT_NE(stale, nullptr);
  const auto& gone = std::get<KindConflict>(stale->conflicts[0]);
  EXPECT_EQ(gone.path, P("p"));
  EXPECT_EQ(gone.expected, vfs::MetadataDependency(vfs::PresentAs{vfs::NodeKind::Directory}));
  EXPECT_FALSE(gone.observed.has_value());
  const auto& file = std::get<KindConflict>(stale->conflicts[1]);
  EXPECT_EQ(file.path, P("r"));
  ASSERT_TRUE(file.observed.has_value());
  EXPECT_EQ(file.observed->kind, vfs::NodeKind::File);
  EXPECT_TRUE(std::holds_alternative<NodeConflict>(stale->conflicts[2]));
}

}  // namespace
}  // namespace jeq::commit::testing
